// The child-process runner of the window tests.
#include "GuiHarness.h"

#include <signal.h>

#include <glib.h>

#include <wx/dialog.h>
#include <wx/msgdlg.h>

#include "TestSupport.h"

namespace gui_test {

// Runs one window test in a forked child and judges it from the parent. RunCase sets up the
// child's environment and hooks, hands the case's steps to a timer once the application has
// started, and stays in wxEntry until the application ends. Failed wx assertions, unexpected GLib
// warnings and failed checks raise the counter behind Failures(). That counter lives in the
// child's memory, so only the exit status carries the result to the parent.
int DialogAnswers::Enter(wxDialog* dialog) {
    Asked asked_now{dialog->GetTitle(), wxEmptyString, 0};
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        asked_now.message = box->GetMessage();
        asked_now.style = box->GetMessageDialogStyle();
    }
    // Recorded before the answer is chosen, so the answer function already finds this dialog in
    // the list. wxWidgets takes an id other than wxID_NONE as the dialog's result and does not
    // show it.
    asked.push_back(asked_now);
    return answer(asked_now);
}

void AssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
    std::fprintf(stderr, "wx assertion at %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()),
                 line, static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(cond.utf8_str()), static_cast<const char*>(msg.utf8_str()));
    ++Failures();
}

namespace {
// Any GLib or GTK warning or critical in the child fails its case, unless
// it is a warning the case expects.
GLogWriterOutput FailOnWarnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        const auto* allowed = static_cast<const std::vector<std::string>*>(data);
        // Only a warning can be excused; a critical or an error counts even when its text is
        // listed. A negative length marks a nul-terminated field, which can be read as a C string.
        if (allowed && (level & G_LOG_LEVEL_WARNING))
            for (gsize i = 0; i < count; i++)
                if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                    for (const std::string& text : *allowed)
                        if (std::string(static_cast<const char*>(fields[i].value)).find(text) !=
                            std::string::npos)
                            return G_LOG_WRITER_HANDLED;
        ++Failures();
        g_log_writer_standard_streams(level, fields, count, nullptr);
    }
    return G_LOG_WRITER_HANDLED;
}
}  // namespace

void RunCase(const Case& c) {
    // The child leaves through exit, which does not unwind this frame, so the folder object is
    // destroyed in the parent alone.
    const harbex::test::TempDir temporaries;
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("HOME", c.home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (c.home + "/.config").c_str(), 1);
        // Private temporaries (an iPhone's mirror, named by its UDID) of
        // the case's own: cases side by side attach the same simulated
        // phone.
        setenv("TMPDIR", temporaries.path().c_str(), 1);
        // fontconfig's cache outlives the case: building it costs seconds.
        setenv("XDG_CACHE_HOME", HARBEX_BUNDLE_PARENT "/test-cache", 1);
        if (chdir(HARBEX_BUNDLE_PARENT) != 0)
            _exit(90);
        wxSetAssertHandler(AssertHandler);
        g_log_set_writer_func(FailOnWarnings, const_cast<std::vector<std::string>*>(&c.allowedWarnings),
                              nullptr);
        g_startOptions.shutdownSleepMs = 0;
        harbex::seams::SetStarted([&c] {
            // The timer needs the running toolkit; it goes with the window.
            auto* script = new Script();
            if (c.script)
                c.script(*script);
            HarbexFrame* frame = Frame();
            // Destroy events of child windows travel up to the frame as well, so the source is
            // compared; otherwise the first destroyed control would delete the script while steps
            // remain.
            frame->Bind(wxEVT_DESTROY, [script, frame](wxWindowDestroyEvent& event) {
                if (event.GetEventObject() == frame)
                    delete script;
                event.Skip();
            });
            script->Begin();
        });
        if (c.before)
            c.before();
        int argc = 1;
        char name[] = "test_window";
        char* argv[] = {name, nullptr};
        const int status = wxEntry(argc, argv);
        if (c.after)
            c.after(status);
        std::fflush(stderr);
        // Exit handlers have to run here, since the leak check at process end can replace the
        // status.
        std::exit(Failures() ? 3 : 0);
    }

    const int limit = harbex::test::Scaled(c.timeoutSeconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    int status = 0;
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the application did not end within " << limit << " s";
        }
        usleep(20000);
    }
    // A child ended by a signal has no exit status, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status)) << "the application was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: checks failed, 23: leaks (see the output above)";
}

}  // namespace gui_test
