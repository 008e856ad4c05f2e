// Start-up of the toolkit for the model and window tests, with a watchdog:
// a test that hangs ends the program with a failure instead of blocking CI.
#include "model_support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "LibraryGlobals.h"

namespace harbex::test {

// Answers modal dialogs from a script and brings the toolkit up once for the whole test program. A
// ScriptedDialogs object is registered as a modal hook for its lifetime; Enter notes the text of a
// dialog and returns an answer, which takes the place of showing it. The environment at the end is
// handed to GoogleTest during static initialisation, so its SetUp runs before the first test and
// its TearDown after the last.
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
    // A dialog that is no message box is recorded, and passed to the answer function, as an empty
    // text.
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        text = std::string(box->GetMessage().utf8_str());
    {
        // The lock ends before m_answer runs, so an answer function may call Messages() without
        // deadlocking.
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.push_back(text);
    }
    return m_answer ? m_answer(text) : wxID_OK;
}

bool RunEventLoopUntil(const std::function<bool()>& done, int timeout_ms) {
    return PumpEventsUntil(done, timeout_ms);
}

namespace {

// A GLib warning or critical that no GLogCapture expects fails the test.
void FailOnWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    // Tested as a mask, since level can carry flag bits besides the severity.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        ADD_FAILURE() << "unexpected GLib message: " << (domain ? domain : "") << ": " << message;
    else
        g_log_default_handler(domain, level, message, nullptr);
}

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static, because the toolkit keeps using the arguments after SetUp returns.
        static int argc = 1;
        static char name[] = "harbex-test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "the toolkit did not start (no display?)";
        wxLog::EnableLogging(false);
        g_log_set_default_handler(FailOnWarning, nullptr);
        wxInitAllImageHandlers();
        iPods = new C_ItemList();
        InstallTestWatchdog(120);
        InstallTestEventLoop();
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
