// The transfer's window side under Xvfb: the replace prompt and its
// countdown, the error prompt, the progress dialog and its handlers, and
// whole transfers through the real main window, a device detached mid-run
// included. Any toolkit assert fails the test.
#include <gtest/gtest.h>

#include <glib-object.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include "DlgReplace.h"
#include "FrameTransferHost.h"
#include "HarbexFramePeer.h"
#include "ListBase.h"
#include "MyProgressDialog.h"
#include "ProgramTexts.h"
#include "transfer_test_util.h"

using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Turns a toolkit assert into a non-fatal test failure, so the test runs on and reports file, line
// and condition. The toolkit's default handling can open a dialog, which would hold up an
// unattended run.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << "wx assert " << U8(file) << ":" << line << " " << U8(func) << ": "
                  << U8(cond) << " " << U8(msg);
}

// Answers modal dialogs from a function; wxID_NONE lets the dialog show.
class ScriptHook : public wxModalDialogHook {
public:
    // The toolkit calls Enter as a dialog is about to go modal. Any value but wxID_NONE becomes
    // ShowModal's result without the dialog appearing. The function runs inside that call, so
    // whatever it captures by reference has to outlive the hook.
    explicit ScriptHook(std::function<int(wxDialog*)> fn) : m_fn(std::move(fn)) { Register(); }
    ~ScriptHook() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override { return m_fn(dialog); }
    void Exit(wxDialog*) override {}

private:
    std::function<int(wxDialog*)> m_fn;
};

// Runs the main window on an event loop that the test turns by hand. Nothing queued for the window
// is handled until a test calls Pump or Pause, or opens a modal dialog, which runs a loop of its
// own.
class TransferWindow : public ::testing::Test {
protected:
    void SetUp() override {
        wxSetAssertHandler(&FailOnAssert);
        // Makes this loop the active one, as toolkit code that yields or opens a modal dialog
        // expects a current loop although none was started with Run.
        activator = std::make_unique<wxEventLoopActivator>(&loop);
        // The window deletes the device list with itself; each window gets one.
        if (!iPods)
            iPods = new C_ItemList();
        frame = new HarbexFrame();
        wxGetApp().SetFrame(frame);
        frame->Show();
    }
    void TearDown() override {
        // Lets events still queued for the window reach it before it is destroyed.
        Pause(50);
        frame->Destroy();
        // Destroy only schedules a top-level window for deletion. The idle step in Loop carries
        // the deletion out, so the loop has to turn once more while it is still the active one.
        Pause(50);
        activator.reset();
        // With a null handler asserts are ignored until the next SetUp installs one again.
        wxSetAssertHandler(nullptr);
    }
    // Handles events until done() or Scaled(milliseconds) runs out; done()'s
    // last value.
    bool Pump(const std::function<bool()>& done, int milliseconds = 30000) {
        return Loop(done, harbex::test::Scaled(milliseconds));
    }
    // Handles events for a while (a pause, not a limit).
    void Pause(int milliseconds) { Loop([] { return false; }, milliseconds); }
    // Tests done() before the clock, so a condition that already holds succeeds without handling
    // any event. The limit is looked at only between passes: a handler that blocks, or a modal
    // dialog opened from one, can overrun it.
    bool Loop(const std::function<bool()>& done, int milliseconds) {
        const wxLongLong end = wxGetLocalTimeMillis() + milliseconds;
        while (!done()) {
            if (wxGetLocalTimeMillis() > end)
                return false;
            // Runs what CallAfter and other threads have queued. These events do not come through
            // the toolkit's own queue, so Pending and Dispatch below are not enough.
            wxTheApp->ProcessPendingEvents();
            if (loop.Pending())
                loop.Dispatch();
            else
                wxMilliSleep(1);
            // Idle work includes deleting windows scheduled by Destroy. Without this step a
            // destroyed dialog would stay in memory and weak references to it would not clear.
            wxTheApp->ProcessIdle();
        }
        return true;
    }
    // Sends the button's event straight through its handlers and on up to the parent dialog, with
    // no pointer input involved. The handlers have finished when this returns.
    void Click(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // Declared before the activator so that it is destroyed after it, should TearDown not have
    // reset the activator.
    wxGUIEventLoop loop;
    std::unique_ptr<wxEventLoopActivator> activator;
    HarbexFrame* frame = nullptr;
};

// Opens a fresh prompt for each row, so neither the tick nor the answer carries over. The two
// cancelling rows expect REPLACE_AUTO and no apply-all even with the box ticked, so a caller has
// to look at ShowModal's result before it trusts the answer.
TEST_F(TransferWindow, ReplacePromptAnswers) {
    struct Case {
        const char* label;
        int button;  // 0 Replace, 1 Rename, 2 Skip, 3 Auto, 4 Cancel, 5 Escape
        bool tick;
        int result;
        int answer;
        bool applyAll;
    };
    const std::vector<Case> cases = {
        {"replace", 0, false, wxID_OK, REPLACE_OVERWRITE, false},
        {"replace all", 0, true, wxID_OK, REPLACE_OVERWRITE, true},
        {"rename", 1, false, wxID_OK, REPLACE_RENAME, false},
        {"rename all", 1, true, wxID_OK, REPLACE_RENAME, true},
        {"skip", 2, false, wxID_OK, REPLACE_SKIP, false},
        {"skip all", 2, true, wxID_OK, REPLACE_SKIP, true},
        {"auto", 3, false, wxID_OK, REPLACE_AUTO, false},
        {"auto all", 3, true, wxID_OK, REPLACE_AUTO, true},
        {"cancel ticked", 4, true, wxID_CANCEL, REPLACE_AUTO, false},
        {"escape", 5, false, wxID_CANCEL, REPLACE_AUTO, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CDlgReplace prompt(frame);
        prompt.m_strFileName = "/music/Band/Live/Intro.mp3";
        wxString shownPath, shownAuto;
        const auto opened = std::chrono::steady_clock::now();
        double shownAfter = 0;
        ScriptHook hook([&](wxDialog* dialog) {
            EXPECT_EQ(dialog, &prompt);
            // The hook runs before the dialog is shown, when there is no modal loop to end yet.
            // The queued function runs inside that loop, once ShowModal is under way, so its click
            // can close the prompt.
            prompt.CallAfter([&] {
                shownPath = prompt.m_staticFileName->GetLabel();
                shownAuto = prompt.m_buttonAuto->GetLabel();
                shownAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
                prompt.m_checkApplyAll->SetValue(c.tick);
                wxButton* buttons[] = {prompt.m_buttonReplace, prompt.m_buttonRename,
                                       prompt.m_buttonSkip, prompt.m_buttonAuto,
                                       prompt.m_buttonCancel};
                if (c.button < 5) {
                    Click(buttons[c.button]);
                } else {
                    // Escape has no button of its own. The key goes in as the char hook event,
                    // which a dialog sees before its focused control does.
                    wxKeyEvent key(wxEVT_CHAR_HOOK);
                    key.m_keyCode = WXK_ESCAPE;
                    key.SetEventObject(&prompt);
                    prompt.ProcessWindowEvent(key);
                }
            });
            return wxID_NONE;
        });
        EXPECT_EQ(prompt.ShowModal(), c.result);
        EXPECT_EQ(prompt.m_nAnswer, c.answer);
        EXPECT_EQ(prompt.m_bApplyAll, c.applyAll);
        EXPECT_EQ(shownPath, "/music/Band/Live/Intro.mp3");
        // 60 when it opens, one less for each second gone before the label
        // was read (several on a loaded machine).
        long count = -1;
        // Takes the number between the brackets: "Auto  (59)" gives "59" and then 59. If the label
        // has another form, count stays -1 and the lower bound below fails too.
        EXPECT_TRUE(shownAuto.StartsWith("Auto  (") && shownAuto.AfterFirst('(').BeforeFirst(')').ToLong(&count))
            << U8(shownAuto);
        EXPECT_LE(count, 60);
        // The cast drops the fraction, and 59 instead of 60 leaves room for one tick more than the
        // whole seconds gone. A label read after 2.4 seconds may show 57 or more.
        EXPECT_GE(count, 59 - static_cast<long>(shownAfter)) << U8(shownAuto) << " after " << shownAfter << " s";
        EXPECT_EQ(prompt.GetTitle(), "Confirm File Replace");
        // Checked while the prompt still exists: closing it has to stop the countdown, whichever
        // way it was closed.
        EXPECT_FALSE(prompt.m_timer.IsRunning());
    }
}

// Plays the whole minute by calling the timer handler 60 times. Labels are noted before each tick,
// so the first reads 60 and the last reads 1, and it is the sixtieth tick that has to close the
// prompt.
TEST_F(TransferWindow, ReplacePromptCountdownAnswersAutoForAll) {
    CDlgReplace prompt(frame);
    prompt.m_strFileName = "/x.mp3";
    std::vector<wxString> labels;
    ScriptHook hook([&](wxDialog*) {
        prompt.CallAfter([&] {
            EXPECT_TRUE(prompt.m_timer.IsRunning());
            EXPECT_EQ(prompt.m_timer.GetInterval(), 1000);
            // Start from a known count whatever ticked before this ran.
            prompt.m_nCountdown = 60;
            prompt.m_buttonAuto->SetLabel("Auto  (60)");
            // An event built from the prompt's own timer stands for a real tick. The loop below
            // does not return to the event loop between calls, so the running timer does not add
            // ticks of its own.
            wxTimerEvent tick(prompt.m_timer);
            for (int i = 0; i < 60; i++) {
                labels.push_back(prompt.m_buttonAuto->GetLabel());
                prompt.OnTimer(tick);
            }
        });
        return wxID_NONE;
    });
    EXPECT_EQ(prompt.ShowModal(), wxID_OK);
    EXPECT_EQ(prompt.m_nAnswer, REPLACE_AUTO);
    EXPECT_TRUE(prompt.m_bApplyAll);  // though the box was never ticked
    ASSERT_EQ(labels.size(), 60u);
    EXPECT_EQ(labels[0], "Auto  (60)");
    EXPECT_EQ(labels[1], "Auto  (59)");
    EXPECT_EQ(labels[59], "Auto  (1)");
}

// A worker thread asks as a transfer would, while the test's thread turns the event loop and so
// answers. The hook's vector is filled on the window's side; the worker's results are read only
// after the join.
TEST_F(TransferWindow, ReplaceAndErrorRequestsThroughTheWindow) {
    struct ErrorCase {
        int answer;
    };
    std::vector<std::string> shownErrors;
    ScriptHook hook([&](wxDialog* dialog) {
        if (auto* prompt = dynamic_cast<CDlgReplace*>(dialog)) {
            EXPECT_EQ(prompt->m_strFileName, "/dest/a.mp3");
            // The hook sets the fields that a click would have set, since the prompt is not shown.
            // The worker has to get both back along with wxID_OK.
            prompt->m_nAnswer = REPLACE_SKIP;
            prompt->m_bApplyAll = true;
            return int(wxID_OK);
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            shownErrors.push_back(U8(box->GetMessage()));
            EXPECT_EQ(box->GetTitle(), texts::kErrorPromptTitle);
            // Masks the style first, so other bits the box may carry do not matter while each of
            // these four has to be set.
            EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_ERROR),
                      wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_ERROR);
            // Answers by turn: Yes to the first error, No to the second, Cancel to the third. The
            // worker must receive them in that order.
            return shownErrors.size() == 1 ? int(wxID_YES) : shownErrors.size() == 2 ? int(wxID_NO) : int(wxID_CANCEL);
        }
        return int(wxID_NONE);
    });
    FrameTransferHost host(wxGetApp().Session());
    int result = 0, type = 0;
    bool all = false;
    std::vector<int> errors;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        host.AskReplace("/dest/a.mp3", result, all, type);
        for (int i = 0; i < 3; i++)
            errors.push_back(host.AskError("Error occurred when copy to:\n/dest/a.mp3\nwhy"));
        host.Sync();
        finished = true;
    });
    EXPECT_TRUE(Pump([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(all);
    EXPECT_EQ(type, REPLACE_SKIP);
    EXPECT_EQ(errors, (std::vector<int>{wxID_YES, wxID_NO, wxID_CANCEL}));
    ASSERT_EQ(shownErrors.size(), 3u);
    // The box shows the worker's message unchanged, then a blank line and the meaning of the three
    // buttons.
    EXPECT_EQ(shownErrors[0],
              "Error occurred when copy to:\n/dest/a.mp3\nwhy\n\nClick Yes button to retry, No "
              "button to ignore this error, Cancel button to abort.");
}

// Opens the two-line progress dialog and hands it to the window. It is a plain pointer: either the
// window destroys the dialog on PROGRESS_DONE, or the test clears the window's pointer and
// destroys it.
CMyProgressDialog* OpenProgress(HarbexFrame* frame) {
    auto* dlg = new CMyProgressDialog(
        "Transfer", "Transferring music, video, photo, book from iPad/iPod/iPhone to folder on "
        "computer, please wait...", 100, frame, wxPD_CAN_ABORT | wxPD_APP_MODAL);
    dlg->SetSize(600, 230);
    dlg->InitMaximum2("Wait until the transfer terminates", 100);
    // The window's update handlers find the dialog through this pointer, so a test that destroys
    // the dialog itself clears the pointer first.
    FramePeer(frame).m_pProgressDlg = dlg;
    return dlg;
}

TEST_F(TransferWindow, ProgressDialogLinesAndHandlers) {
    CMyProgressDialog* dlg = OpenProgress(frame);
    // Becomes null when the dialog is really deleted, which can be later than the moment the
    // window drops its pointer.
    wxWeakRef<CMyProgressDialog> alive(dlg);
    // The added text and gauge sit at 0 and 1, above the base dialog's own at 2 and 3. The tests
    // below fetch the base controls by those two positions.
    wxSizer* sizer = dlg->GetSizer();
    ASSERT_NE(sizer, nullptr);
    EXPECT_EQ(sizer->GetItem(size_t(0))->GetWindow(), dlg->m_pMessage2);
    EXPECT_EQ(sizer->GetItem(size_t(1))->GetWindow(), dlg->m_pGauge2);
    EXPECT_NE(dynamic_cast<wxStaticText*>(sizer->GetItem(size_t(2))->GetWindow()), nullptr);
    EXPECT_NE(dynamic_cast<wxGauge*>(sizer->GetItem(size_t(3))->GetWindow()), nullptr);
    EXPECT_FALSE(dlg->m_pGauge2->HasFlag(wxGA_SMOOTH));
    EXPECT_EQ(dlg->m_pMessage2->GetLabel(), "Wait until the transfer terminates");

    HarbexApp& app = wxGetApp();
    app.NotifyUpdate(40, "Transferring media files to computer: 1 / 3");
    app.NotifyUpdate(50, "");
    // A value past the range is held at the gauge's end: after 40, 50 and 250 it stands at 100.
    app.NotifyUpdate(250, "Transferring media files to computer: 1 / 3");
    app.NotifyUpdate1(0, "Intro");
    app.NotifyUpdate1(100, "Intro");
    Pause(100);
    EXPECT_EQ(dlg->m_pGauge2->GetValue(), 100);
    EXPECT_EQ(dlg->m_pMessage2->GetLabel(), "Transferring media files to computer: 1 / 3");
    // A progress dialog without wxPD_AUTO_HIDE that reaches its maximum waits for the user to
    // close it, so a full lower line stops at 99 of 100.
    EXPECT_EQ(dlg->GetValue(), 99);  // never the dialog's maximum
    EXPECT_EQ(dlg->GetMessage(), "Intro");

    // After a cancel the lower line stays; the upper still moves.
    {
        // The flag is set under the session's mutex, as elsewhere in these tests, because other
        // threads can read it.
        wxMutexLocker lock(wxGetApp().Session().m_mutex);
        wxGetApp().Session().m_bCancel = true;
    }
    app.NotifyUpdate1(10, "Other");
    app.NotifyUpdate(20, "Later");
    Pause(100);
    EXPECT_EQ(dlg->GetValue(), 99);
    EXPECT_EQ(dlg->m_pGauge2->GetValue(), 20);
    {
        wxMutexLocker lock(wxGetApp().Session().m_mutex);
        wxGetApp().Session().m_bCancel = false;
    }

    // PROGRESS_DONE queued before an update is handled: the update's yields
    // leave it queued, so the dialog is not destroyed under the update. The
    // update comes after a pause, so that it draws (and yields) at once.
    wxMilliSleep(CMyProgressDialog::kRedrawMs + 20);
    app.NotifyUpdate1(PROGRESS_DONE, "");
    wxCommandEvent update(wxEVT_UPDATE_PROGRESS, 0);
    update.SetInt(30);
    update.SetString("Next");
    // The numbering crosses over: OnUpdateProgress moves the lower line and OnUpdateProgress1 the
    // upper one, while NotifyUpdate moves the upper and NotifyUpdate1 the lower. Calling the
    // handlers directly puts the update ahead of the queued PROGRESS_DONE.
    FramePeer(frame).OnUpdateProgress(update);
    FramePeer(frame).OnUpdateProgress1(update);
    EXPECT_EQ(FramePeer(frame).m_pProgressDlg, dlg);
    EXPECT_TRUE(alive);
    // Only now does the loop turn freely and reach the queued PROGRESS_DONE, which destroys the
    // dialog and clears the window's pointer.
    EXPECT_TRUE(Pump([&] { return !alive; }, 5000));
    EXPECT_EQ(FramePeer(frame).m_pProgressDlg, nullptr);

    // Sync is answered with no dialog open.
    std::atomic<bool> synced{false};
    std::thread worker([&] {
        FrameTransferHost(wxGetApp().Session()).Sync();
        synced = true;
    });
    EXPECT_TRUE(Pump([&] { return synced.load(); }, 5000));
    worker.join();
}

namespace {

// Counts how often a toolkit widget's property changes: what the user sees
// change, however the window got there.
struct Changes {
    // Counts the widget's "notify" signals for one property. The address of count goes to the
    // toolkit, so the object must stay where it was made and must not be copied. It takes no
    // reference on the widget, which has to outlive it.
    Changes(wxWindow* window, const char* property) {
        const std::string signal = std::string("notify::") + property;
        m_object = G_OBJECT(window->GetHandle());
        // The plus sign turns the lambda, which captures nothing, into the plain function pointer
        // a C callback needs. The counter arrives as the user data instead.
        m_handler = g_signal_connect(m_object, signal.c_str(), G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) {
                                         ++*static_cast<int*>(count);
                                     }),
                                     &count);
    }
    ~Changes() { g_signal_handler_disconnect(m_object, m_handler); }
    int count = 0;

private:
    GObject* m_object;
    gulong m_handler;
};

}  // namespace

// A run of small files sends several updates a file, each after a sync, as
// the transfer thread does: the dialog's texts and gauges change at most
// about 20 times a second, and end on what was sent last.
TEST_F(TransferWindow, ProgressDialogDrawsAtMostTwentyTimesASecond) {
    CMyProgressDialog* dlg = OpenProgress(frame);
    Pump([] { return false; }, 100);
    wxWindow* text = dlg->GetSizer()->GetItem(size_t(2))->GetWindow();
    wxWindow* gauge = dlg->GetSizer()->GetItem(size_t(3))->GetWindow();
    // Connected after the pause above, so the dialog's first drawing is not counted.
    Changes texts(text, "label"), texts2(dlg->m_pMessage2, "label"), gauges2(dlg->m_pGauge2, "fraction");
    Changes gauges(gauge, "fraction");
    const int files = 600;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        FrameTransferHost host(wxGetApp().Session());
        for (int i = 0; i < files; i++) {
            // Sync waits until the window has answered, so updates arrive one after another
            // instead of piling up in the queue. Three updates for each of 600 files make 1800,
            // far more than may be drawn.
            host.Sync();
            host.PostUpdate1(0, wxString::Format("Song %d", i));
            host.Sync();
            // Integer division: the last file, i = 599, gives 599 * 99 / 600 = 98, the upper
            // gauge's expected end value.
            host.PostUpdate(i * 99 / files, wxString::Format("Transferring media files to computer: %d / %d", i + 1, files));
            host.Sync();
            // The empty text leaves the song name standing, which is why the last message is still
            // "Song 599". The last index is odd, so the final value is 100, shown as 99.
            host.PostUpdate1(i % 2 ? 100 : 50, "");
        }
        host.Sync();
        done = true;
    });
    EXPECT_TRUE(Pump([&] { return done.load(); }));
    worker.join();
    // What was sent last is drawn once the time is up.
    EXPECT_TRUE(Pump([&] { return dlg->GetMessage() == wxString::Format("Song %d", files - 1); }, 5000));
    EXPECT_TRUE(Pump([&] { return dlg->GetValue() == 99 && dlg->m_pGauge2->GetValue() == 98; }, 5000));
    EXPECT_EQ(dlg->m_pMessage2->GetLabel(),
              wxString::Format("Transferring media files to computer: %d / %d", files, files));
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // One drawing per interval plus three to spare for the edges of the run. At 20 a second, a run
    // of 3 seconds may change each widget 63 times.
    const double drawings = elapsedMs / CMyProgressDialog::kRedrawMs + 3;
    for (const Changes* changes : {&texts, &texts2, &gauges, &gauges2}) {
        // Without a lower bound, a counter attached to the wrong widget or property would stay at
        // 0 and pass.
        EXPECT_GE(changes->count, 1);
        EXPECT_LE(changes->count, drawings) << elapsedMs << " ms";
    }
    std::fprintf(stderr, "%d files in %.0f ms: texts changed %d and %d times, gauges %d and %d\n",
                 files, elapsedMs, texts.count, texts2.count, gauges.count, gauges2.count);
    FramePeer(frame).m_pProgressDlg = nullptr;
    // The deletion is deferred, so the widgets are still there when the four counters disconnect
    // at the end of this scope. Turning the loop here would delete the widgets first.
    dlg->Destroy();
}

// The end of the run is drawn at once, even right after another drawing:
// the dialog is closed moments later.
TEST_F(TransferWindow, ProgressDialogDrawsTheFinishedRunAtOnce) {
    CMyProgressDialog* dlg = OpenProgress(frame);
    // Calls the window's handlers directly rather than queueing, so the updates follow each other
    // with no wait between them.
    auto post = [this](wxEventType type, int value, const char* text) {
        wxCommandEvent event(type, 0);
        event.SetInt(value);
        event.SetString(text);
        if (type == wxEVT_UPDATE_PROGRESS)
            FramePeer(frame).OnUpdateProgress(event);
        else
            FramePeer(frame).OnUpdateProgress1(event);
    };
    post(wxEVT_UPDATE_PROGRESS, 0, "Last song");
    post(wxEVT_UPDATE_PROGRESS1, 98, "Transferring media files to computer: 9 / 9");
    post(wxEVT_UPDATE_PROGRESS, 40, "");
    post(wxEVT_UPDATE_PROGRESS1, 100, "Completed.");
    post(wxEVT_UPDATE_PROGRESS, 99, "Completed.");
    // Read without turning the loop first, so an end state left for a later drawing would fail
    // here.
    EXPECT_EQ(dlg->m_pGauge2->GetValue(), 100);
    EXPECT_EQ(dlg->m_pMessage2->GetLabel(), "Completed.");
    EXPECT_EQ(dlg->GetValue(), 99);
    EXPECT_EQ(dlg->GetMessage(), "Completed.");
    FramePeer(frame).m_pProgressDlg = nullptr;
    dlg->Destroy();
}

// A Cancel between two drawings still turns the next update into the
// cancel request.
TEST_F(TransferWindow, ProgressDialogCancelBetweenDrawings) {
    CMyProgressDialog* dlg = OpenProgress(frame);
    wxCommandEvent update(wxEVT_UPDATE_PROGRESS, 0);
    update.SetInt(10);
    update.SetString("First");
    FramePeer(frame).OnUpdateProgress(update);
    // The button belongs to the base dialog and is found by its standard id.
    auto* cancel = dynamic_cast<wxButton*>(dlg->FindWindow(wxID_CANCEL));
    ASSERT_NE(cancel, nullptr);
    Click(cancel);
    update.SetInt(20);
    update.SetString("Second");
    // This update follows the first one closely, at a time when drawing may be put off. The click
    // has to be noticed all the same, and the session's cancel flag set.
    FramePeer(frame).OnUpdateProgress(update);
    EXPECT_TRUE(wxGetApp().Cancelled());
    {
        // The session belongs to the application and outlives this test, so the flag is cleared
        // for the tests that follow.
        wxMutexLocker lock(wxGetApp().Session().m_mutex);
        wxGetApp().Session().m_bCancel = false;
    }
    FramePeer(frame).m_pProgressDlg = nullptr;
    dlg->Destroy();
}

TEST_F(TransferWindow, ProgressDialogLinesKeepClearOfEachOther) {
    CMyProgressDialog* dlg = OpenProgress(frame);
    Pause(200);
    wxGauge* base = dynamic_cast<wxGauge*>(dlg->GetSizer()->GetItem(size_t(3))->GetWindow());
    wxWindow* cancel = dlg->FindWindow(wxID_CANCEL);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(cancel, nullptr);
    // Both gauges 20 pixels high and at least 620 wide (the sizer widens
    // them to the dialog).
    for (wxGauge* gauge : {base, dlg->m_pGauge2}) {
        EXPECT_EQ(gauge->GetSize().GetHeight(), 20);
        EXPECT_GE(gauge->GetSize().GetWidth(), 620);
    }
    // Top to bottom, none over the next: the upper gauge, the base text,
    // the base gauge, the Cancel button; all inside the dialog.
    const std::vector<wxWindow*> column = {dlg->m_pMessage2, dlg->m_pGauge2,
                                           dlg->GetSizer()->GetItem(size_t(2))->GetWindow(), base,
                                           cancel};
    // A rectangle's bottom is its last row of pixels, top + height - 1, so a control that starts
    // directly below its neighbour passes.
    for (size_t i = 0; i + 1 < column.size(); i++)
        EXPECT_LE(column[i]->GetRect().GetBottom(), column[i + 1]->GetRect().GetTop()) << i;
    EXPECT_LE(cancel->GetRect().GetBottom(), dlg->GetClientSize().GetHeight());
    EXPECT_LE(base->GetRect().GetRight(), dlg->GetClientSize().GetWidth());
    FramePeer(frame).m_pProgressDlg = nullptr;
    dlg->Destroy();
    Pause(50);
}

// Adds a generated device folder, loaded as a device, and an empty destination, then runs the real
// transfer thread against the window.
class TransferThroughWindow : public TransferWindow {
protected:
    void SetUp() override {
        TransferWindow::SetUp();
        MakeV73(device.path());
        pod = std::make_unique<LoadedDevice>(device.path());
        ASSERT_NE((*pod)->m_pItdb, nullptr);
    }
    void TearDown() override {
        // The device goes first, while the window and the application's device list still exist.
        // After a detach test the pointer is already empty and this does nothing.
        pod.reset();
        TransferWindow::TearDown();
    }
    // Sets up one run in the order it needs and starts it. Tests follow the run through
    // m_bTransferring and the dialogs, and leave the returned pointer alone.
    TransferThread* Start(const std::string& folder) {
        auto* thread =
            new TransferThread(std::make_unique<FrameTransferHost>(wxGetApp().Session()), false);
        TransferSettings settings;
        settings.mediaFolder = folder;
        Configure(thread, settings);
        {
            wxMutexLocker lock(wxGetApp().Session().m_mutex);
            // A cancel left from an earlier run would otherwise carry over into this one.
            wxGetApp().Session().m_bCancel = false;
        }
        OpenProgress(frame);
        // Set before the thread runs: the tests wait for this flag to drop, and would take a run
        // that had not begun for a finished one.
        wxGetApp().Session().m_bTransferring = true;
        EXPECT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        thread->Run();
        return thread;
    }

    // Declared before the loaded device, so the folders are removed after it has been let go.
    TempDir device, out;
    std::unique_ptr<LoadedDevice> pod;
};

TEST_F(TransferThroughWindow, WholeRunWithPromptsAndSummary) {
    // One existing destination: the prompt is answered Rename for all.
    MakeDirs(out / "Music/Digitalism/ILYD");
    WriteFile(out / "Music/Digitalism/ILYD/01-Stratosphere.mp3", "old");
    std::vector<std::string> messages;
    int prompts = 0;
    ScriptHook hook([&](wxDialog* dialog) {
        if (auto* prompt = dynamic_cast<CDlgReplace*>(dialog)) {
            prompts++;
            prompt->m_nAnswer = REPLACE_RENAME;
            // Apply-all has to spare the run further questions; the test expects exactly one
            // prompt.
            prompt->m_bApplyAll = true;
            return int(wxID_OK);
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(U8(box->GetMessage()));
            return int(wxID_OK);
        }
        return int(wxID_NONE);
    });
    Start(out.path());
    // Waits for both the flag and the summary box, as either may come first.
    EXPECT_TRUE(Pump([&] { return !wxGetApp().Session().m_bTransferring && !messages.empty(); }, 60000));
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Finished!\n142 files copied.\n0 duplicate files skipped.");
    EXPECT_EQ(ReadFile(out / "Music/Digitalism/ILYD/01-Stratosphere.mp3"), "old");
    // The hashes show that the renamed copy holds the device's song, while the file already there
    // still reads "old".
    EXPECT_EQ(Sha256File(out / "Music/Digitalism/ILYD/01-Stratosphere 1.mp3"),
              Sha256File(device / "iPod_Control/Music/F12/SFEG.mp3"));
    EXPECT_TRUE(Pump([&] { return FramePeer(frame).m_pProgressDlg == nullptr; }, 5000));
    // The 142 copies and the file that was there before the run.
    EXPECT_EQ(ListFiles(out.path()).size(), 143u);
    EXPECT_TRUE(TempLeftovers(out.path()).empty());
}

// Counts folders at any depth, so "Music/Digitalism/ILYD" counts as three. The tree grows while it
// is read, hence the error codes: a failed step ends the walk with the count so far instead of
// throwing, and a missing root gives 0.
size_t FoldersBelow(const std::string& root) {
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
        if (it->is_directory(error))
            count++;
    return count;
}

TEST_F(TransferThroughWindow, DeviceDetachedMidRun) {
    std::vector<std::string> messages;
    ScriptHook hook([&](wxDialog* dialog) {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(U8(box->GetMessage()));
            return int(wxID_OK);
        }
        return int(wxID_NONE);
    });
    Start(out.path());
    std::atomic<bool> detached{false};
    std::thread detach([&] {
        // As the disk-mode detection does: under g_cs, once copying began
        // (the run makes each song's folders before its copy; the copies
        // take their names only when the run's batch settles).
        while (FoldersBelow(out.path()) < 5)
            wxMilliSleep(1);
        wxCriticalSectionLocker lock(g_cs);
        // Unloads the device from a second thread while the run is copying. The test's own thread
        // leaves this pointer alone until after the join.
        pod.reset();
        detached = true;
    });
    EXPECT_TRUE(Pump([&] { return detached && !wxGetApp().Session().m_bTransferring; }, 60000));
    detach.join();
    // Gives the window time to close the dialog before the checks. The result is not tested here.
    Pump([&] { return FramePeer(frame).m_pProgressDlg == nullptr; }, 5000);
    ASSERT_GE(messages.size(), 1u);
    // The disconnect notice has to come first. Other messages may follow it, but none may be the
    // summary of a finished run.
    EXPECT_EQ(messages[0], texts::kDisconnectNotice);
    for (const auto& m : messages)
        EXPECT_EQ(m.find("Finished!"), std::string::npos);
    // A full run copies 142 files, so fewer shows that the detach really cut this one short.
    EXPECT_LT(ListFiles(out.path()).size(), 142u);
    EXPECT_TRUE(TempLeftovers(out.path()).empty());
}

}  // namespace
