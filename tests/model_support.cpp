// Start-up of the toolkit for the model and window tests, with a watchdog:
// a test that hangs ends the program with a failure instead of blocking CI.
#include "model_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "LibraryGlobals.h"

namespace harbex::test {

ScriptedDialogs::ScriptedDialogs(std::function<int(const std::string&)> answer)
    : m_answer(std::move(answer)) {
    Register();
}

ScriptedDialogs::~ScriptedDialogs() {
    Unregister();
}

std::vector<std::string> ScriptedDialogs::Messages() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
}

int ScriptedDialogs::Enter(wxDialog* dialog) {
    std::string text;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        text = std::string(box->GetMessage().utf8_str());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(text);
    }
    return m_answer ? m_answer(text) : wxID_OK;
}

bool RunEventLoopUntil(const std::function<bool()>& done, int timeout_ms) {
    wxEventLoopBase* running = wxEventLoopBase::GetActive();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (running) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    wxGUIEventLoop loop;
    bool ok = true;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done()) {
            loop.Exit();
        } else if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            loop.Exit();
        }
    });
    timer.Start(2);
    if (!done())
        loop.Run();
    timer.Stop();
    return ok && done();
}

namespace {

// Per-test watchdog: a test that hangs ends the program with its name
// instead of blocking the CI run.
std::atomic<long long> g_deadline{0};
std::string g_current;
std::mutex g_currentLock;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Watchdog : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        {
            std::lock_guard<std::mutex> lock(g_currentLock);
            g_current = std::string(info.test_suite_name()) + "." + info.name();
        }
        g_deadline = NowMs() + 30000;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { g_deadline = 0; }
};

// A GLib warning or critical that no GLogCapture expects fails the test.
void FailOnWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        ADD_FAILURE() << "unexpected GLib message: " << (domain ? domain : "") << ": " << message;
    else
        g_log_default_handler(domain, level, message, nullptr);
}

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "harbex-test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit did not start (no display?)";
        wxLog::EnableLogging(false);
        g_log_set_default_handler(FailOnWarning, nullptr);
        wxInitAllImageHandlers();
        iPods = new C_ItemList();
        ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const long long deadline = g_deadline;
                if (deadline != 0 && NowMs() > deadline) {
                    std::lock_guard<std::mutex> lock(g_currentLock);
                    std::fprintf(stderr, "watchdog: %s ran over 30 s\n", g_current.c_str());
                    std::_Exit(3);
                }
            }
        }).detach();
    }
    void TearDown() override {
        delete iPods;
        iPods = nullptr;
        wxEntryCleanup();
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

}  // namespace harbex::test
