// Support of the tests that run the toolkit (under Xvfb): the event loop run
// until a condition holds or a deadline passes, toolkit assertions as test
// failures, a watchdog per test, and pictures of the screen.
#pragma once

#include <functional>
#include <string>

#include <wx/string.h>

class wxWindow;

namespace harbex::test {

// Runs the toolkit's event loop until done() is true or Scaled(timeout_ms)
// passes (a limit for a quiet machine); false on timeout.
bool PumpEventsUntil(const std::function<bool()>& done, int timeout_ms = 10000);
// Handles events for ms milliseconds (a pause: not scaled).
void PumpEvents(int ms);
// Gives each test an event loop of its own, made and activated before the
// test and deleted after it, on which the two calls above yield. Once per
// program.
void InstallTestEventLoop();

// A toolkit assertion handler (wxSetAssertHandler) that fails the running
// test instead of opening a dialog.
void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg);

// Ends the program with the test's name when one test runs over
// Scaled(seconds), so that a hang fails instead of blocking the CI run.
// Once per program.
void InstallTestWatchdog(int seconds);

// Writes the screen area of window (its frame included) as a PNG file,
// making the file's folder when missing.
bool SaveScreenPng(wxWindow* window, const std::string& path);

}  // namespace harbex::test
