// What the window manager tells of its windows, read over a test's own X
// connection: a window's title, the root's window lists.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace harbex::test {

// _NET_WM_NAME, else WM_NAME; empty when the window has neither.
std::string XWindowTitle(Display* display, Window window);

// The windows of a window-list property of the root (_NET_CLIENT_LIST...).
std::vector<Window> XRootWindows(Display* display, const char* property);

}  // namespace harbex::test
