// Event-loop, assertion, watchdog and screen helpers of the toolkit tests.
#include "GuiSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "ScreenGrab.h"
#include "TestSupport.h"

namespace harbex::test {

namespace {

// The loop that InstallTestEventLoop made for the running test.
wxEventLoopBase* g_testLoop = nullptr;

// Made and activated before each test, deactivated and deleted after it:
// a dialog that finds no active loop makes a temporary one of its own and
// deletes it with itself, perhaps under a yield that runs on it.
class TestEventLoop : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        g_testLoop = new wxGUIEventLoop();
        wxEventLoopBase::SetActive(g_testLoop);
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (wxEventLoopBase::GetActive() == g_testLoop)
            wxEventLoopBase::SetActive(nullptr);
        delete g_testLoop;
        g_testLoop = nullptr;
    }
};

}  // namespace

void InstallTestEventLoop() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestEventLoop);
}

bool PumpEventsUntil(const std::function<bool()>& done, int timeout_ms) {
    wxEventLoopBase* running = wxEventLoopBase::GetActive();
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(timeout_ms));
    if (running) {
        // Yields only on the test's own loop or on one that runs (a modal
        // dialog's, from inside it): never on a loop that some window made
        // for itself and may delete during the yield.
        if (running != g_testLoop && !running->IsRunning()) {
            ADD_FAILURE() << "events pumped on an event loop the test harness did not make";
            return false;
        }
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            running->Yield(true);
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
    return ok;
}

void PumpEvents(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpEventsUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

void FailOnWxAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_str() << " (" << msg.utf8_str() << ") in "
                  << func.utf8_str() << " at " << file.utf8_str() << ":" << line;
}

namespace {

std::atomic<long long> g_deadline{0};
std::atomic<int> g_limitSeconds{0};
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
        g_deadline = NowMs() + 1000LL * g_limitSeconds;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { g_deadline = 0; }
};

}  // namespace

void InstallTestWatchdog(int seconds) {
    if (g_limitSeconds.exchange(Scaled(seconds)) != 0)
        return;
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const long long deadline = g_deadline;
            if (deadline != 0 && NowMs() > deadline) {
                std::lock_guard<std::mutex> lock(g_currentLock);
                std::fprintf(stderr, "watchdog: %s ran over %d s\n", g_current.c_str(), g_limitSeconds.load());
                std::_Exit(3);
            }
        }
    }).detach();
}

bool SaveScreenPng(wxWindow* window, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos)
        MakeDirs(path.substr(0, slash));
    const wxImage image = GrabScreen(window->GetScreenRect());
    return image.IsOk() && image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace harbex::test
