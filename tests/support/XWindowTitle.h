// A window's title as the window manager shows it, read over a test's own
// X connection.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace harbex::test {

// _NET_WM_NAME, else WM_NAME; empty when the window has neither.
std::string XWindowTitle(Display* display, Window window);

}  // namespace harbex::test
