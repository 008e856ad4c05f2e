// Test support of the model and window tests: the application object made
// through the toolkit's start-up (under Xvfb), and scripted answers to
// message boxes.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <wx/modalhook.h>

#include "GuiSupport.h"

namespace harbex::test {

// Answers every modal dialog at once with what `answer` gives for its
// message, and records the messages; installed while it exists.
class ScriptedDialogs : public wxModalDialogHook {
public:
    explicit ScriptedDialogs(std::function<int(const std::string&)> answer = nullptr);
    ~ScriptedDialogs() override;

    std::vector<std::string> Messages() const;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::function<int(const std::string&)> m_answer;
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
};

// Runs the toolkit's event loop until done() is true or Scaled(timeout_ms)
// passes (a limit for a quiet machine); false on timeout. A pause that is
// no limit is PumpEvents(ms). Calling it also links in the toolkit start-up
// and the per-test watchdog of model_support.cpp.
bool RunEventLoopUntil(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace harbex::test
