// The outside view of the test display: managed windows read from the
// root window's properties, requests to the manager sent as the root takes
// them, keys given through XTest on a connection of the test's own.
#include "OutsideDisplay.h"

#include <thread>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "TestSupport.h"
#include "XWindowReads.h"

namespace harbex::test {

namespace {

// A window that went between the list's read and a property read raises
// BadWindow: not a fault of the test.
int IgnoreErrors(Display*, XErrorEvent*) {
    // Xlib ignores the value; what counts is that the handler returns, since Xlib's default one
    // prints the error and ends the process.
    return 0;
}

// Sends a 32-bit client message about the window to the root window. True means only that Xlib
// could send the event, not that the manager acted on it, so callers have to watch for the effect
// themselves.
bool SendToManager(Display* d, Window window, const char* type, long first, long second) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    // A window manager selects substructure redirection on the root, so this mask is what brings
    // the event to it.
    const Status sent = XSendEvent(d, DefaultRootWindow(d), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Flushes the request and waits until the server has handled it, so that an error it causes
    // reaches the handler before this returns.
    XSync(d, False);
    return sent != 0;
}

}  // namespace

OutsideDisplay::OutsideDisplay() : m_display(XOpenDisplay(nullptr)) {
    // Xlib keeps one error handler for the whole process, so this covers its other connections
    // too, not just m_display.
    XSetErrorHandler(IgnoreErrors);
}

OutsideDisplay::~OutsideDisplay() {
    if (m_display)
        XCloseDisplay(m_display);
}

std::vector<std::string> OutsideDisplay::Titles() {
    std::vector<std::string> titles;
    if (!m_display)
        return titles;
    for (Window window : XRootWindows(m_display, "_NET_CLIENT_LIST_STACKING"))
        titles.push_back(XWindowTitle(m_display, window));
    return titles;
}

OutsideDisplay::WindowId OutsideDisplay::Find(const std::string& title) {
    if (!m_display)
        return 0;
    const std::vector<Window> stack = XRootWindows(m_display, "_NET_CLIENT_LIST_STACKING");
    // The list runs bottom to top, so the walk starts at its end: of two windows titled "Error",
    // the upper one is returned.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (XWindowTitle(m_display, *it) == title)
            return *it;
    return 0;
}

OutsideDisplay::WindowId OutsideDisplay::WaitFor(const std::string& title,
                                                 std::chrono::milliseconds timeout) {
    // With a time scale of 4, a timeout of 500 ms waits up to 2 s. The deadline is looked at only
    // after a failed Find(), so even a timeout of 0 looks once.
    const auto until = std::chrono::steady_clock::now() + Scaled(timeout);
    for (;;) {
        if (WindowId window = Find(title))
            return window;
        if (std::chrono::steady_clock::now() > until)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool OutsideDisplay::Shown(WindowId window) {
    if (!m_display || !window)
        return false;
    for (Window managed : XRootWindows(m_display, "_NET_CLIENT_LIST_STACKING"))
        if (managed == window)
            return true;
    return false;
}

OutsideDisplay::WindowId OutsideDisplay::Active() {
    if (!m_display)
        return 0;
    const std::vector<Window> active = XRootWindows(m_display, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

// True once the request is sent; the window may stay open, for instance to ask a question. Shown()
// tells when it is gone.
bool OutsideDisplay::AskClose(WindowId window) {
    // Source 2: a pager or other direct user action.
    return m_display && window && SendToManager(m_display, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// Polls Active() until the manager reports the window. A window that is already active gives true
// without any request.
bool OutsideDisplay::Activate(WindowId window, std::chrono::milliseconds timeout) {
    if (!m_display || !window)
        return false;
    const auto until = std::chrono::steady_clock::now() + Scaled(timeout);
    // The clock's epoch stands for "not asked yet", so that the first pass sends the request at
    // once.
    auto asked = std::chrono::steady_clock::time_point();
    while (Active() != window) {
        const auto now = std::chrono::steady_clock::now();
        // A window that is no longer managed cannot become active, so the wait ends early instead
        // of running to the deadline.
        if (now > until || !Shown(window))
            return false;
        // Asked again now and then: a request that comes while the
        // manager maps another window may be passed over.
        if (now - asked > std::chrono::milliseconds(500)) {
            // This message takes the source first and the time second, the reverse of the close
            // request's order.
            SendToManager(m_display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
            asked = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Works in two passes: every name is turned into a key code first, then the events are sent. An
// unknown name therefore returns false before any key is down, and no modifier is left held.
bool OutsideDisplay::PressKeys(const std::string& keys) {
    if (!m_display)
        return false;
    std::vector<KeyCode> codes;
    size_t start = 0;
    for (;;) {
        const size_t plus = keys.find('+', start);
        // For "ctrl+f", plus is 4 and the name is "ctrl"; start becomes 5, no further plus is
        // found, and the rest, "f", is the last name.
        const std::string name = keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        KeySym sym = NoSymbol;
        if (name == "ctrl")
            sym = XK_Control_L;
        else if (name == "alt")
            sym = XK_Alt_L;
        else if (name == "shift")
            sym = XK_Shift_L;
        else
            sym = XStringToKeysym(name.c_str());
        // No real key has code 0, so it serves both for an unknown name and for a symbol that the
        // current keyboard map lacks.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display, sym);
        if (!code)
            return false;
        codes.push_back(code);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    std::vector<std::pair<KeyCode, Bool>> presses;
    for (KeyCode code : codes)
        presses.emplace_back(code, True);
    // Released in reverse order, so that modifiers stay down until the key is up: ctrl down, f
    // down, f up, ctrl up.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        presses.emplace_back(*it, False);
    for (const auto& [code, down] : presses) {
        XTestFakeKeyEvent(m_display, code, down, CurrentTime);
        // Without this the event could wait in Xlib's buffer during the pause, and the keys would
        // arrive without the gap between them.
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

}  // namespace harbex::test
