// The posting calls of the application object under a real event loop:
// order across event types, questions that wait for their answers, notices
// that do not, posts after the window is gone, and a device library
// unloaded while a transfer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/msgdlg.h>

#include "HarbexApp.h"
#include "HarbexFramePeer.h"
#include "Library.h"
#include "ProgramTexts.h"
#include "TestSupport.h"
#include "WaitingDlg.h"
#include "model_support.h"

using harbex::test::CopyTree;
using harbex::test::RunEventLoopUntil;
using harbex::test::ScriptedDialogs;
using harbex::test::SharedFixture;
using harbex::test::TempDir;

namespace {

// The window with its posted-event handlers recorded, in handling order.
class RecordingFrame : public HarbexFrame {
public:
    // The text is recorded before the call is forwarded, so the log keeps the order in which
    // handling began even if the real handler opens something.
    void OnShowWaitDlg(wxCommandEvent& event) override {
        Record("wait " + std::to_string(event.GetInt()) + " " + std::string(event.GetString().utf8_str()));
        FramePeer(this).OnShowWaitDlg(event);
        // After a hide the dialog pointer is null and waitText is left alone, so it still holds
        // the last text shown once the dialog has gone.
        if (FramePeer(this).m_pWaitDlg)
            waitText = std::string(FramePeer(this).m_pWaitDlg->m_staticText->GetLabel().utf8_str());
    }
    // IPC events are recorded and not passed on to the real window. Their client data is read for
    // IPC_DEVICE_REMOVED alone, where it must be a live CXiPod; with other codes a case may post
    // any pointer.
    void OnML(wxCommandEvent& event) override {
        Record("ipc " + std::to_string(event.GetInt()));
        if (event.GetInt() == IPC_DEVICE_REMOVED) {
            // The library's records are still there while the window drops them.
            auto* pod = static_cast<CXiPod*>(event.GetClientData());
            removedSongs = pod->m_Songs.count;
            // Each title is read because the count alone could look right on a list whose songs
            // were already freed.
            for (long i = 0; i < pod->m_Songs.count; i++)
                static_cast<Song*>(pod->m_Songs.Get(i))->m_strTitle.length();
        }
        if (onIpc)
            onIpc(event);
    }
    void OnUpdateProgress(wxCommandEvent& event) override {
        Record("progress " + std::to_string(event.GetInt()));
        FramePeer(this).OnUpdateProgress(event);
    }
    void OnMessageDialog(wxCommandEvent& event) override {
        Record("message " + std::string(event.GetString().utf8_str()));
        FramePeer(this).OnMessageDialog(event);
    }

    // Returns a copy made under the lock, so a caller can compare it while later events are still
    // being recorded.
    std::vector<std::string> Handled() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_handled;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_handled.size();
    }

    std::string waitText;
    // Stays -1 until a removal is handled, which keeps "not yet" apart from a library with no
    // songs.
    long removedSongs = -1;
    std::function<void(wxCommandEvent&)> onIpc;

private:
    // Takes m_lock itself; the mutex is not recursive, so a caller must not already hold it.
    void Record(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_handled.push_back(what);
    }
    std::mutex m_lock;
    std::vector<std::string> m_handled;
};

// Each case gets its own window, registered with the application object. A case may delete the
// window itself if it also sets frame to null; otherwise TearDown deletes it. Either way the
// application's pointer must be null afterwards, so destroying the window has to clear it.
class Posting : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's destructor deletes the device list with the
        // libraries; each case starts with a fresh one.
        if (!iPods)
            iPods = new C_ItemList();
        frame = new RecordingFrame();
        wxGetApp().SetFrame(frame);
    }
    void TearDown() override {
        if (frame) {
            delete frame;
            frame = nullptr;
        }
        EXPECT_EQ(wxGetApp().m_pFrame, nullptr);
    }
    RecordingFrame* frame = nullptr;
};

}  // namespace

TEST_F(Posting, HandledInPostingOrderAcrossTypes) {
    ScriptedDialogs dialogs;
    HarbexApp& app = wxGetApp();
    // Only the address travels, as opaque client data. The variable lives until the event loop
    // below has handled both IPC events.
    int device = 0;
    std::thread worker([&] {
        app.OnWaiting(WAIT_SHOW, "Trying to connect to device...");
        app.OnIPC(&device, IPC_REFRESH);
        // A box with just an OK button is a notice: the call returns wxOK at once, before the box
        // has been shown.
        EXPECT_EQ(app.NotifyMessage("notice", "Message", wxOK | wxCENTRE), wxOK);
        app.OnWaiting(WAIT_UPDATE, "Loading database from device, please wait...");
        app.NotifyUpdate1(100, "file");
        app.OnIPC(&device, IPC_DEVICE_ADDED);
        app.OnWaiting(WAIT_HIDE, "");
        // 7 is none of the wait codes used above. The event must still be delivered in its turn,
        // and must not bring the dialog back.
        app.OnWaiting(7, "ignored");
    });
    worker.join();  // nothing it posted waited for the main thread
    // Eight posts were made: four waiting calls, two IPC codes, one notice and one progress
    // update. They are all still queued here, since the main thread has not run its loop yet.
    ASSERT_TRUE(RunEventLoopUntil([&] { return frame->Count() == 8; }));
    // The progress entry reads 99 although the worker passed 100 to NotifyUpdate1.
    EXPECT_EQ(frame->Handled(), (std::vector<std::string>{
                                    "wait 0 Trying to connect to device...", "ipc 304",
                                    "message notice",
                                    "wait 1 Loading database from device, please wait...",
                                    "progress 99", "ipc 257", "wait 2 ", "wait 7 ignored"}));
    EXPECT_EQ(frame->waitText, "Loading database from device, please wait...");
    EXPECT_EQ(FramePeer(frame).m_pWaitDlg, nullptr);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"notice"});
}

TEST_F(Posting, QuestionWaitsForItsAnswer) {
    // The script answers by text, so a reply handed to the wrong thread would show as swapped
    // results below.
    ScriptedDialogs dialogs([](const std::string& text) { return text == "q1" ? wxID_YES : wxID_NO; });
    HarbexApp& app = wxGetApp();
    // Zero is neither wxYES nor wxNO, so it marks a question that has no answer yet.
    std::atomic<int> first{0}, second{0};
    std::atomic<bool> returned{false};
    std::thread a([&] {
        first = app.NotifyMessage("q1", "Error", wxYES_NO | wxICON_ERROR);
        returned = true;
    });
    // Without the main thread the question stays open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);
    // The second question starts after the first has had 200 ms to be queued, which fixes the
    // order of the two boxes.
    std::thread b([&] { second = app.NotifyMessage("q2", "Error", wxYES_NO); });
    // The loop has to run before the joins: both threads wait for the main thread to answer, so
    // joining first would never return.
    ASSERT_TRUE(RunEventLoopUntil([&] { return first != 0 && second != 0; }));
    a.join();
    b.join();
    EXPECT_EQ(first, wxYES);
    EXPECT_EQ(second, wxNO);
    EXPECT_EQ(dialogs.Messages(), (std::vector<std::string>{"q1", "q2"}));  // one after the other
}

// On the main thread the box must be shown directly. Queueing the question and waiting would block
// the one thread able to answer it.
TEST_F(Posting, MainThreadShowsAtOnce) {
    ScriptedDialogs dialogs([](const std::string&) { return wxID_YES; });
    EXPECT_EQ(wxGetApp().NotifyMessage("now", "Message", wxYES_NO), wxYES);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"now"});
    EXPECT_TRUE(RunEventLoopUntil([] { return true; }));
    EXPECT_EQ(frame->Count(), 0u);  // nothing was queued
}

TEST_F(Posting, CancelFlagUnderTheWindowsMutex) {
    HarbexApp& app = wxGetApp();
    EXPECT_FALSE(app.Cancelled());
    app.SetCancel();
    bool seen = false;
    // A plain bool is enough for seen, because join orders the thread's write before the read that
    // follows.
    std::thread([&] { seen = app.Cancelled(); }).join();
    EXPECT_TRUE(seen);
    {
        // The locker's scope ends before Cancelled is asked again, so that call finds the mutex
        // free.
        wxMutexLocker lock(wxGetApp().Session().m_mutex);
        wxGetApp().Session().m_bCancel = false;
    }
    EXPECT_FALSE(app.Cancelled());
}

TEST_F(Posting, EachWindowStartsTheSessionAfresh) {
    // The session outlives its window: what one window left in it (its
    // close, a cancel, an answer, a sync nobody took) is not the next one's.
    TransferSession& session = wxGetApp().Session();
    session.m_bClosing = true;
    session.SetCancel();
    session.m_nReplaceType = REPLACE_SKIP;
    session.m_semSync.Post();
    // Taking the window away and giving the same one back counts as a new window for the session.
    // The fixture still owns it throughout.
    wxGetApp().SetFrame(nullptr);
    wxGetApp().SetFrame(frame);
    EXPECT_FALSE(session.m_bClosing);
    EXPECT_FALSE(session.Cancelled());
    EXPECT_EQ(session.m_nReplaceType, REPLACE_AUTO);
    // wxSEMA_BUSY means the count is zero, so the post made above was drained. Left in place, it
    // would let the next wait on the semaphore return at once, with nobody having answered it.
    EXPECT_EQ(session.m_semSync.TryWait(), wxSEMA_BUSY);
}

TEST_F(Posting, AfterTheWindowIsGone) {
    ScriptedDialogs dialogs;
    HarbexApp& app = wxGetApp();
    // A question still queued when the window goes is answered No.
    std::atomic<int> answer{0};
    std::thread pending([&] { answer = app.NotifyMessage("late", "Error", wxYES_NO); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // posted, not handled
    EXPECT_EQ(answer, 0);
    // Deleting the window is what releases the waiting thread, so it comes before the join. The
    // null pointer then keeps TearDown from deleting the window twice.
    delete frame;
    frame = nullptr;
    pending.join();
    EXPECT_EQ(answer, wxNO);

    std::atomic<bool> done{false};
    // No event loop runs from here on, so each call has to return by itself, including
    // OnIPCAndWait, which has no one left to wait for. Questions are answered No, notices OK, and
    // Cancelled is true so that a worker polling it stops.
    std::thread worker([&] {
        app.OnWaiting(WAIT_SHOW, "x");
        app.OnIPC(nullptr, IPC_REFRESH);
        app.OnIPCAndWait(nullptr, IPC_DEVICE_REMOVED);
        EXPECT_EQ(app.NotifyMessage("gone", "Error", wxYES_NO), wxNO);
        EXPECT_EQ(app.NotifyMessage("gone", "Message", wxOK), wxOK);
        EXPECT_TRUE(app.Cancelled());
        EXPECT_FALSE(app.IsTransferring());
        app.SetCancel();
        done = true;
    });
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(Posting, UnloadWhileTransferring) {
    // A window destroyed by an earlier case took the device list with it.
    if (!iPods)
        iPods = new C_ItemList();
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    ScriptedDialogs dialogs;
    HarbexApp& app = wxGetApp();
    // Set by hand: no real transfer runs, and the thread below plays its part by clearing the
    // flag.
    wxGetApp().Session().m_bTransferring = true;

    // The transfer stops once it sees the cancel request.
    std::thread transfer([&] {
        // Nothing in this case calls SetCancel, so the request has to come from unloading the
        // library.
        while (!app.Cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The transfer stays marked as running for 50 ms after the request, as a real one would
        // while finishing its current step.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wxGetApp().Session().m_bTransferring = false;
    });
    std::atomic<bool> detached{false};
    std::atomic<bool> freedBeforeRemoved{false};
    std::thread device([&] {
        wxCriticalSectionLocker lock(g_cs);
        auto* pod = new CXiPod(dir.path().c_str(), nullptr, L"uid");
        ASSERT_NE(pod->m_pItdb, nullptr);
        // The library is taken out of the device list before it is deleted, so the list never
        // holds a pointer to freed memory.
        for (long i = 0; i < iPods->count; i++)
            if (iPods->Get(i) == pod)
                iPods->Del(i);
        delete pod;
        // Deleting the library must not return before the window has handled the removal. Had it
        // returned sooner, removedSongs would still be -1 here and the flag would be set.
        freedBeforeRemoved = frame->removedSongs != 142;
        detached = true;
    });
    // The main thread has to keep handling events meanwhile, because the deletion on the other
    // thread waits for the window.
    ASSERT_TRUE(RunEventLoopUntil([&] { return detached.load(); }, 20000));
    device.join();
    transfer.join();
    // The last refresh may still be queued when the deletion returns, so the loop runs on until
    // all seven events are in.
    ASSERT_TRUE(RunEventLoopUntil([&] { return frame->Count() >= 7; }));
    EXPECT_FALSE(freedBeforeRemoved);
    EXPECT_EQ(frame->removedSongs, 142);
    // The first four entries come from loading and the last three from unloading: the disconnect
    // notice, then the removal (259), then a refresh (304) once the library is gone.
    EXPECT_EQ(frame->Handled(),
              (std::vector<std::string>{
                  "wait 1 Loading Music && Video information from device, please wait...",
                  "wait 1 Loading purchased E-Book information from device, please wait...",
                  "ipc 304", "ipc 257",
                  std::string("message ") + harbex::test::texts::kDisconnectNotice,
                  "ipc 259", "ipc 304"}));
    EXPECT_EQ(g_totalSongs, 0);
    EXPECT_EQ(g_checkedSongs, 0);
    EXPECT_EQ(g_checkedPls, 0);
}
