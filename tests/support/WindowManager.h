// A real window manager (Debian's openbox) on the test display, and what a
// user asks of it: its close command for a window, the position of the
// close box it draws. Faults that only show with a manager (a close that
// arrives as the manager's message, placement) are tested with it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

#include "TestSupport.h"

class wxTopLevelWindow;

namespace harbex::test {

class WindowManager {
public:
    // Starts the manager on $DISPLAY and waits until it manages the screen;
    // fails the running test when it does not.
    WindowManager();
    // Ends it (windows still mapped stay, unmanaged).
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return m_running; }

private:
    void Start();

    TempDir m_home;  // the manager's own settings and cache
    pid_t m_pid = -1;
    bool m_running = false;
};

// Asks the running manager to close `window` (_NET_CLOSE_WINDOW), as its
// close command and a click on its close box do: the manager then sends
// the window its delete request. No input event goes with it.
bool AskManagerToClose(wxTopLevelWindow* window);

// The window's rectangle with the manager's frame around it, in screen
// coordinates, and the height of the frame's title bar; false when the
// manager has not framed it.
bool ManagedFrame(wxTopLevelWindow* window, wxRect& frame, int& titleHeight);

// The centre of the close box in the manager's title bar (the rightmost
// button of openbox's layout).
wxPoint CloseBoxCentre(wxTopLevelWindow* window);

// A click of the first pointer button at a screen point, sent to the X
// server on a connection of our own (XTest) as a user gives it: no toolkit
// event loop runs for it, so it may be given while the toolkit is inside
// one of its yields.
bool ClickAt(const wxPoint& at);
// Asks the running manager to make `window` the active one
// (_NET_ACTIVE_WINDOW, as a pager or a click on it asks).
bool AskManagerToActivate(wxTopLevelWindow* window);
// Alt+F4 pressed and released on the keyboard (XTest): the manager's key
// for closing the active window.
bool PressAltF4();
// The title of the window the manager has made active; empty for none.
std::string ActiveTitle();
// The titles of the managed windows, bottom to top, as the manager stacks
// them (_NET_CLIENT_LIST_STACKING).
std::vector<std::string> ManagedStack();

}  // namespace harbex::test
