// The test display's window manager: openbox started with a home of its
// own, its readiness read from the root window, and the requests a user
// makes of it sent with Xlib on a connection of our own.
#include "WindowManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <wx/toplevel.h>

// After the toolkit's headers: Xlib defines names such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "XWindowReads.h"

namespace harbex::test {

namespace {

// Runs openbox as a child process and deals with it through the X server, beside the toolkit's own
// connection. Start forks the manager and polls the root window until the manager has announced
// itself; the destructor ends the child. The requests and reads further down work on short-lived
// connections held in a DisplayPtr, which closes them on every return path. They name a toolkit
// window by the XID that XidOf takes from it, since XIDs hold across connections. Requests travel
// as client messages to the root or as faked input through XTest, and results are read from window
// properties.
struct DisplayCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed XOpenDisplay never gets here.
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The root's _NET_SUPPORTING_WM_CHECK names a window of the manager once
// it has taken over the screen.
bool ManagerReady(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data);
    // A missing property still returns Success, but with type None and a count of 0, so the status
    // alone would not show that the manager is there.
    const bool ready = status == Success && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return ready;
}

::Window XidOf(wxTopLevelWindow* window) {
    // Gives 0 for a null window and for a widget not yet realized, which has no GdkWindow; callers
    // take 0 as a failure.
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

}  // namespace

WindowManager::WindowManager() {
    Start();
}

// Stands apart from the constructor because the ASSERT macros return from the function they are
// in, which gtest allows only in a void function. After a failed one m_running stays false.
void WindowManager::Start() {
    const std::string home = m_home.path();
    MakeDirs(home + "/config");
    MakeDirs(home + "/cache");
    // Emptied before the fork, or the child would hold a copy of the pending output and could
    // write it a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = fork();
    if (m_pid == 0) {
        // Set in the child only, so the test process keeps its own environment.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        // Its notes about a missing menu file are no concern of the tests.
        if (FILE* quiet = std::freopen("/dev/null", "w", stderr))
            (void)quiet;
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stream flushes copied
        // from the parent; the loop below then sees the child's end.
        _exit(127);
    }
    ASSERT_GT(m_pid, 0) << "cannot start the window manager";
    DisplayPtr display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display) << "no display";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ManagerReady(display.get())) {
        int status = 0;
        // With WNOHANG, waitpid answers 0 while the child still runs, so an early end fails at
        // once and not after the full wait.
        ASSERT_EQ(waitpid(m_pid, &status, WNOHANG), 0) << "the window manager ended at once";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window manager never took over";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_running = true;
}

WindowManager::~WindowManager() {
    // kill takes -1 as every process it may signal, so the value of a failed fork must not get
    // past here.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int status = 0;
    // Waits for the end, so that no zombie is left and a later manager does not meet this one.
    waitpid(m_pid, &status, 0);
}

namespace {

// A message about `window` to the manager, as the root window takes them.
bool SendToManager(wxTopLevelWindow* window, const char* type, long first, long second) {
    // True means that the message went out, not that the manager acted on it.
    const ::Window xid = XidOf(window);
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display || !xid)
        return false;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display.get(), type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    // A manager selects these substructure events on the root, which is how a message addressed to
    // the root reaches it.
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display.get(), False);
    return true;
}

}  // namespace

bool AskManagerToClose(wxTopLevelWindow* window) {
    // Source 2: a pager or other direct user action.
    return SendToManager(window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

bool ManagedFrame(wxTopLevelWindow* window, wxRect& frame, int& titleHeight) {
    const ::Window xid = XidOf(window);
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display || !xid)
        return false;
    Display* d = display.get();
    const Atom extentsAtom = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xid, extentsAtom, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        count != 4) {
        if (data)
            XFree(data);
        return false;
    }
    // Xlib hands over 32-bit items as an array of long, whatever the size of long, so the cast
    // must not be to a 32-bit type.
    const long* extents = reinterpret_cast<const long*>(data);
    const long left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
    XFree(data);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, xid, &attributes))
        return false;
    int x = 0, y = 0;
    ::Window child = 0;
    // The manager may have put the window inside its frame, and then the attributes' x and y count
    // from that parent; translating the origin gives root coordinates.
    XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    // A 400x300 window at (101, 120) with extents 1, 1, 20, 1 gives the frame (100, 100, 402,
    // 321).
    frame = wxRect(int(x - left), int(y - top), int(attributes.width + left + right),
                   int(attributes.height + top + bottom));
    titleHeight = int(top);
    // A frame without a title bar gives false, though both outputs are filled in by then.
    return top > 0;
}

wxPoint CloseBoxCentre(wxTopLevelWindow* window) {
    wxRect frame;
    int title = 0;
    // (-1, -1) tells the caller that there is no title bar to click.
    if (!ManagedFrame(window, frame, title))
        return wxPoint(-1, -1);
    // openbox's buttons are square, as high as the title bar less its
    // padding, and the close box is the last one on the right.
    return wxPoint(frame.GetRight() - title / 2 - 1, frame.y + title / 2);
}

bool ClickAt(const wxPoint& at) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    Display* d = display.get();
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
    XSync(d, False);
    // The button lands where the pointer has got to.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool AskManagerToActivate(wxTopLevelWindow* window) {
    return SendToManager(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

bool PressAltF4() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    Display* d = display.get();
    const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(d, XK_F4);
    // Keycode 0 means the keyboard map lacks the key. It is checked before the first press, so no
    // key is left held down.
    if (!alt || !f4)
        return false;
    // Alt goes down first and comes up last, so F4 is pressed and released while it is held.
    for (const auto& [key, down] : {std::pair{alt, True}, std::pair{f4, True}, std::pair{f4, False},
                                    std::pair{alt, False}}) {
        XTestFakeKeyEvent(d, key, down, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return true;
}

std::string ActiveTitle() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return std::string();
    const std::vector<::Window> active = XRootWindows(display.get(), "_NET_ACTIVE_WINDOW");
    // With no active window the property may still be there and hold 0, which is no window to ask
    // for a title.
    return active.empty() || !active[0] ? std::string() : XWindowTitle(display.get(), active[0]);
}

std::vector<std::string> ManagedStack() {
    std::vector<std::string> titles;
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return titles;
    for (::Window window : XRootWindows(display.get(), "_NET_CLIENT_LIST_STACKING"))
        titles.push_back(XWindowTitle(display.get(), window));
    return titles;
}

}  // namespace harbex::test
