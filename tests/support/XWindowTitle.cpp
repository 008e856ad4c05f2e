// A window's title as the window manager shows it.
#include "XWindowTitle.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace harbex::test {

// Reads a window's title on the caller's connection: the UTF-8 property first, up to 4096 bytes,
// and the older WM_NAME through XFetchName when that one is missing, empty or of another type.
// Xlib allocates both results, so each is freed here after copying.
std::string XWindowTitle(Display* d, Window window) {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (XGetWindowProperty(d, window, name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success && data && count > 0)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* plain = nullptr;
        if (XFetchName(d, window, &plain) && plain) {
            title = plain;
            XFree(plain);
        }
    }
    return title;
}

}  // namespace harbex::test
