// What the window manager tells of its windows.
#include "XWindowReads.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace harbex::test {

// Reads the properties in which a window manager describes its windows, on a connection that the
// caller opens and closes. XRootWindows gives the ids held by a root property, and XWindowTitle
// turns one such id into text.
std::string XWindowTitle(Display* d, Window window) {
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    // Asks for at most 1024 32-bit units, so 4096 bytes of title. A property of another type gives
    // a count of 0 and leads to the fallback.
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

std::vector<Window> XRootWindows(Display* d, const char* property) {
    std::vector<Window> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success && data &&
        format == 32)
        for (unsigned long i = 0; i < count; i++)
            out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    if (data)
        XFree(data);
    return out;
}

}  // namespace harbex::test
