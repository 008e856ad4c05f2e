// Runs the real application under Xvfb in a child process per case: a
// temporary HOME, a watchdog in the parent, every wx assertion a failure,
// scripted steps on the real event loop, answers to modal dialogs through
// wxModalDialogHook, and screenshots of the screen into PNG files.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "GuiSupport.h"
#include "HarbexApp.h"
#include "HarbexFramePeer.h"
#include "TestSeams.h"
#include "TestSupport.h"

namespace gui_test {

inline int& Failures() {
    static int failures = 0;
    return failures;
}

// A failed check in the child: printed, counted, and the child's exit
// status says so.
#define GUI_CHECK(condition)                                                               \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++gui_test::Failures();                                                        \
        }                                                                                  \
    } while (0)

inline std::string Describe(const wxString& v) { return std::string(v.utf8_str()); }
inline std::string Describe(const wxSize& v) {
    return std::to_string(v.x) + "x" + std::to_string(v.y);
}
inline std::string Describe(const wxPoint& v) {
    return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + ")";
}
template <typename T>
std::string Describe(const T& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

#define GUI_CHECK_EQ(a, b)                                                                 \
    do {                                                                                   \
        const auto& gui_a = (a);                                                           \
        const auto& gui_b = (b);                                                           \
        if (!(gui_a == gui_b)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s == %s (%s vs %s)\n", __FILE__,   \
                         __LINE__, #a, #b, gui_test::Describe(gui_a).c_str(),          \
                         gui_test::Describe(gui_b).c_str());                                \
            ++gui_test::Failures();                                                        \
        }                                                                                  \
    } while (0)

inline HarbexFrame* Frame() { return wxTheApp ? wxGetApp().m_pFrame : nullptr; }
// The running window's peer (there must be a window); the peer of any
// window, too.
inline HarbexFramePeer FramePeer() { return ::FramePeer(Frame()); }
using ::FramePeer;

// Steps run one after another on the event loop; a step returns true when
// it is done and is called again (every 10 ms) until then, at most
// Scaled(timeoutMs).
class Script : public wxTimer {
public:
    using Step = std::function<bool()>;

    Script& Then(Step step, int timeoutMs = 10000, const char* what = "step") {
        m_steps.push_back({std::move(step), harbex::test::Scaled(timeoutMs), what});
        return *this;
    }
    // A step that always completes.
    Script& Do(std::function<void()> action) {
        return Then([action = std::move(action)] { action(); return true; }, 10000, "action");
    }
    // Handles events for a while (painting, idle sash handlers).
    Script& Settle(int ms = 300) {
        auto until = std::make_shared<std::chrono::steady_clock::time_point>();
        return Then([until, ms] {
            if (*until == std::chrono::steady_clock::time_point())
                *until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            return std::chrono::steady_clock::now() >= *until;
        }, ms + 5000, "settle");
    }

    void Begin() { Start(10); }

    void Notify() override {
        if (m_running)
            return;  // a step that shows a modal dialog runs this loop again
        m_running = true;
        while (m_next < m_steps.size()) {
            Entry& entry = m_steps[m_next];
            if (entry.started == std::chrono::steady_clock::time_point())
                entry.started = std::chrono::steady_clock::now();
            if (!entry.step()) {
                if (std::chrono::steady_clock::now() - entry.started >
                    std::chrono::milliseconds(entry.timeoutMs)) {
                    std::fprintf(stderr, "step %zu (%s) timed out\n", m_next, entry.what);
                    ++Failures();
                    m_next = m_steps.size();
                    if (HarbexFrame* frame = Frame())
                        frame->Close();
                }
                break;
            }
            ++m_next;
        }
        if (m_next >= m_steps.size())
            Stop();
        m_running = false;
    }

private:
    struct Entry {
        Step step;
        int timeoutMs;
        const char* what;
        std::chrono::steady_clock::time_point started{};
    };
    std::vector<Entry> m_steps;
    std::size_t m_next = 0;
    bool m_running = false;
};

// Answers every modal dialog without showing it; records what was asked.
class DialogAnswers : public wxModalDialogHook {
public:
    struct Asked {
        wxString title;
        wxString message;
        long style;
    };
    // Answer for a dialog: given what was asked, the id to return.
    std::function<int(const Asked&)> answer = [](const Asked&) { return wxID_OK; };
    std::vector<Asked> asked;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}
};

// A button's click handled at once, inside the running step.
inline void Press(wxWindow* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// A click as the user gives it: handled by the main loop after the step.
inline void PostClick(wxWindow* button) {
    auto* click = new wxCommandEvent(wxEVT_BUTTON, button->GetId());
    click->SetEventObject(button);
    button->GetEventHandler()->QueueEvent(click);
}

// Writes the screen area of `window` (its frame included) as a PNG.
inline bool Screenshot(wxWindow* window, const std::string& name) {
    return harbex::test::SaveScreenPng(window, std::string(HARBEX_SCREENSHOT_DIR) + "/" + name);
}

// What a case hands to the child.
struct Case {
    std::string home;  // HOME of the child
    // Sets the start-up seams (detection, hooks); the shutdown pauses are 0.
    std::function<void(Script&)> script;
    std::function<void()> before;            // in the child, before wxEntry
    std::function<void(int status)> after;   // in the child, after wxEntry returns
    int timeoutSeconds = 180;  // for a quiet machine: stretched by Scaled()
    // GLib warnings that hold one of these texts are expected (notes of the
    // database library about a device set); every other one fails.
    std::vector<std::string> allowedWarnings;
};

void AssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg);

// Forks, runs the application in the child and waits for it; fails the
// test on a non-zero exit (check failures, leaks: LSan's status) or when
// the watchdog's time runs out.
void RunCase(const Case& c);

}  // namespace gui_test
