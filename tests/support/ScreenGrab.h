// Pictures of the screen for the window tests, read from the X server at
// each call (the toolkit's screen context keeps the first picture it read).
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/window.h>

namespace harbex::test {

// The screen area `rect`, as the X server holds it now; an invalid image
// when there is no display.
wxImage GrabScreen(const wxRect& rect);

}  // namespace harbex::test
