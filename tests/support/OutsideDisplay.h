// The test display seen from outside the program, as a user sees it: the
// windows the window manager shows, found by their titles, the manager's
// close and activate requests, and keys pressed on the keyboard. An X11
// client of the test's own; no toolkit runs in the test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace harbex::test {

class OutsideDisplay {
public:
    using WindowId = unsigned long;

    // Opens $DISPLAY; ok() tells whether it could.
    OutsideDisplay();
    ~OutsideDisplay();
    OutsideDisplay(const OutsideDisplay&) = delete;
    OutsideDisplay& operator=(const OutsideDisplay&) = delete;

    bool ok() const { return m_display != nullptr; }

    // The titles of the managed windows, bottom to top as the manager
    // stacks them (_NET_CLIENT_LIST_STACKING).
    std::vector<std::string> Titles();
    // The topmost managed window of that exact title; 0 for none.
    WindowId Find(const std::string& title);
    // Waits up to Scaled(timeout) for a window of that title; 0 when none came.
    WindowId WaitFor(const std::string& title, std::chrono::milliseconds timeout);
    // Whether the window is still managed (shown).
    bool Shown(WindowId window);
    // The window the manager has made active; 0 for none.
    WindowId Active();

    // The manager's close of a window (_NET_CLOSE_WINDOW, as its close box
    // and its close command ask): it sends the window its delete request.
    bool AskClose(WindowId window);
    // Asks the manager to make the window active and waits up to
    // Scaled(timeout) until it is.
    bool Activate(WindowId window, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    // Presses and releases a key with its modifiers on the keyboard (XTest):
    // "Return", "Escape", "ctrl+f", "alt+o". The key goes to the focused
    // window.
    bool PressKeys(const std::string& keys);

private:
    Display* m_display = nullptr;
};

}  // namespace harbex::test
