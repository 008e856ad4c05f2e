// Reads the screen with Xlib on a connection of its own, after the toolkit
// has sent everything it drew.
#include "ScreenGrab.h"

#include <memory>

#include <wx/app.h>
#include <wx/window.h>

// After the toolkit's headers: Xlib defines names such as None and Status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace harbex::test {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

int ShiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

}  // namespace

wxImage GrabScreen(const wxRect& rect) {
    if (wxTheApp)
        wxTheApp->Yield(true);
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display || rect.IsEmpty())
        return wxImage();
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    XWindowAttributes screen;
    XGetWindowAttributes(d, root, &screen);
    // Only the part on the screen can be read.
    const wxRect area = rect.Intersect(wxRect(0, 0, screen.width, screen.height));
    if (area.IsEmpty())
        return wxImage();
    std::unique_ptr<XImage, ImageDestroyer> shot(
        XGetImage(d, root, area.x, area.y, unsigned(area.width), unsigned(area.height), AllPlanes,
                  ZPixmap));
    if (!shot)
        return wxImage();
    const int rs = ShiftOf(shot->red_mask), gs = ShiftOf(shot->green_mask),
              bs = ShiftOf(shot->blue_mask);
    wxImage image(area.width, area.height);
    unsigned char* out = image.GetData();
    for (int y = 0; y < area.height; y++)
        for (int x = 0; x < area.width; x++) {
            const unsigned long pixel = XGetPixel(shot.get(), x, y);
            *out++ = static_cast<unsigned char>((pixel & shot->red_mask) >> rs);
            *out++ = static_cast<unsigned char>((pixel & shot->green_mask) >> gs);
            *out++ = static_cast<unsigned char>((pixel & shot->blue_mask) >> bs);
        }
    return image;
}

}  // namespace harbex::test
