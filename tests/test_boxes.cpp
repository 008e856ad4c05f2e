// The program's boxes shown for real while a transfer ends, a device goes or
// a close comes: the summary, the disconnect notice, the attach's retry
// question, the replace and copy-error prompts. Each box is the toolkit's
// own, runs its modal loop and is answered from inside that loop by the
// case's steps (a timer). Each case runs the application in a child process
// of its own under Xvfb with a window manager (see gui/GuiHarness.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/button.h>
#include <wx/msgdlg.h>

#include <gtk/gtk.h>

#include "Detection.h"
#include "DlgFolder.h"
#include "DlgReplace.h"
#include "FrameTransferHost.h"
#include "LibraryGlobals.h"
#include "MyProgressDialog.h"
#include "ProgramTexts.h"
#include "SimulatedDevice.h"
#include "StatTreeCtrl.h"
#include "WindowManager.h"
#include "XiPod.h"
#include "amd_test_util.h"
#include "finder_fake_ipod.h"
#include "gui/GuiHarness.h"
#include "itdb_itunesdb.h"
#include "transfer_test_util.h"

using gui_test::Case;
using gui_test::Frame;
using gui_test::FramePeer;
using gui_test::PostClick;
using gui_test::Press;
using gui_test::RunCase;
using gui_test::Script;
using harbex::test::ListFiles;
using harbex::test::TempDir;
using harbex::test::TempLeftovers;
using harbex::test::U8;

namespace {

using Clock = std::chrono::steady_clock;

const char kFinished[] = "Finished!";
const char* const kUnplugged = harbex::test::texts::kDisconnectNotice;
const char kRetry[] = "Do you want to retry?";
const char* const kErrorTitle = harbex::test::texts::kErrorPromptTitle;

// The boxes taking input now: the mapped message boxes and replace prompts.
std::vector<GtkWidget*> Mapped() {
    std::vector<GtkWidget*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        auto* window = static_cast<GtkWidget*>(it->data);
        if (gtk_widget_get_mapped(window) && GTK_IS_MESSAGE_DIALOG(window))
            found.push_back(window);
    }
    g_list_free(windows);
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* prompt = dynamic_cast<CDlgReplace*>(window))
            if (prompt->IsShown() && prompt->GetHandle())
                found.push_back(prompt->GetHandle());
    return found;
}

std::string BoxText(GtkWidget* box) {
    if (!GTK_IS_MESSAGE_DIALOG(box))
        return "";
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string BoxTitle(GtkWidget* box) {
    const gchar* title = gtk_window_get_title(GTK_WINDOW(box));
    return title ? title : "";
}

// The mapped message box whose text holds `part`, or whose title begins
// with it.
GtkWidget* BoxSaying(const std::string& part) {
    for (GtkWidget* box : Mapped())
        if (GTK_IS_MESSAGE_DIALOG(box) &&
            (BoxText(box).find(part) != std::string::npos || BoxTitle(box).rfind(part, 0) == 0))
            return box;
    return nullptr;
}

CDlgReplace* ReplacePrompt() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* prompt = dynamic_cast<CDlgReplace*>(window))
            if (prompt->IsShown() && !wxTheApp->IsScheduledForDestruction(prompt))
                return prompt;
    return nullptr;
}

// Every box mapped in the run, and the most ever mapped at once: the
// boxes are watched as they map, never answered by this.
struct Seen {
    std::vector<std::string> texts;
    size_t most = 0;
};

Seen& Watched() {
    static Seen seen;
    return seen;
}

gboolean NoteMapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(object))
        return TRUE;
    GtkWidget* window = GTK_WIDGET(object);
    if (!GTK_IS_MESSAGE_DIALOG(window))
        return TRUE;
    Watched().texts.push_back(BoxText(window));
    std::vector<GtkWidget*> mapped = Mapped();
    if (std::find(mapped.begin(), mapped.end(), window) == mapped.end())
        mapped.push_back(window);
    Watched().most = std::max(Watched().most, mapped.size());
    return TRUE;
}

void WatchBoxes() {
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, NoteMapped, nullptr, nullptr);
}

bool SawBox(const std::string& part) {
    for (const std::string& text : Watched().texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

CXiPod* Pod() {
    return iPods && iPods->count == 1 ? static_cast<CXiPod*>(iPods->Get(0)) : nullptr;
}

bool DeviceShown() {
    return Pod() && FramePeer().m_tree->GetChildrenCount(FramePeer().m_rootId, false) == 1 &&
           !FramePeer().m_pWaitDlg;
}

bool Transferring() {
    return wxGetApp().Session().m_bTransferring;
}

bool TransferOver() {
    return !FramePeer().m_pProgressDlg && !Transferring();
}

CDlgFolder* TargetDialog() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<CDlgFolder*>(window))
            if (dialog->IsShown())
                return dialog;
    return nullptr;
}

// "Transfer to Folder" from its button, the target dialog filled in and
// accepted.
void StartTransfer(Script& s, const std::string& media, const std::string& photo) {
    s.Then(DeviceShown, 30000, "device shown")
        .Settle(300)
        .Do([] { PostClick(HarbexFramePeer(Frame()).m_btnToFolder); })
        .Then([] { return TargetDialog() != nullptr; }, 10000, "target dialog")
        .Settle(300)
        .Do([media, photo] {
            CDlgFolder* dialog = TargetDialog();
            dialog->m_dirMedia->SetPath(wxString::FromUTF8(media.c_str()));
            dialog->m_dirPhoto->SetPath(wxString::FromUTF8(photo.c_str()));
            Press(dialog->m_buttonOK);
        })
        .Then([] { return FramePeer().m_pProgressDlg != nullptr; }, 10000, "progress dialog");
}

// A disk-mode iPod found by the finder in a fake system.
struct FakeIpod {
    FakeIpod(const std::string& serial, const std::function<void(const std::string&)>& fill) {
        fill(volume.path());
        system = std::make_shared<finder_test::FakeSystem>();
        finder_test::MakeFakeSystem(*system, serial, volume.path(), "");
    }
    void Use(Case& c) const {
        auto sources = system;
        c.before = [sources] {
            WatchBoxes();
            harbex::seams::SetMakeDetection([sources] { return MakeDefaultDetection(sources->sources, 50); });
        };
    }
    TempDir volume;
    std::shared_ptr<finder_test::FakeSystem> system;
};

void Enlarge(const std::string& root) {
    unsigned seed = 1;
    for (const std::string& rel : ListFiles(root + "/iPod_Control/Music"))
        harbex::test::WriteFile(root + "/iPod_Control/Music/" + rel, harbex::test::Pattern(1 << 20, seed++));
}

// An iPhone of the simulated device set whose songs come off it through AFC.
const char kPhone[] = "b0c5b0c5b0c5b0c5b0c5b0c5b0c5b0c5b0c5b0c5";
// A locked iPhone: its lockdown session is refused and the attach asks.
const char kLocked[] = "10c4ed10c4ed10c4ed10c4ed10c4ed10c4ed10c4";

bool AttachPhone(harbex::test::SimulatedDevice& sim, const std::string& root) {
    if (!std::filesystem::exists(root + "/iPod_Control"))
        harbex::test::MakeV73(root);
    harbex::test::MakeDirs(root + "/iTunes_Control/iTunes");
    harbex::test::CopyTree(root + "/iPod_Control/iTunes", root + "/iTunes_Control/iTunes");
    return sim.Attach(kPhone, root,
                      R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                      R"( "SerialNumber": "C39BOX0001", "DeviceClass": "iPhone", "ModelNumber": "MD297"})");
}

// The limit from a box's answer to the program's end: the close's waits
// are 0 in the tests, so the limit is the 4 s beyond them.
constexpr std::chrono::seconds kEndAfterAnswer{4};

}  // namespace

// A complete transfer, then OK on "Finished!" while the transfer has ended
// under the box: the progress dialog the box stands over stays until the
// box has gone, then goes.
TEST(Boxes, FinishedAnsweredAfterTheTransferEnded) {
    TempDir home, out, photos;
    FakeIpod ipod("000A27001B0C7E01", harbex::test::MakeV73);
    const std::string media = out.path();
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [media, photos = photos.path()](Script& s) {
        StartTransfer(s, media, photos);
        s.Then([] { return BoxSaying(kFinished) && !Transferring(); }, 60000, "summary")
            .Settle(800)
            .Do([] {
                // Still the box's parent, and below it.
                GUI_CHECK(FramePeer().m_pProgressDlg != nullptr);
                GUI_CHECK_EQ(Mapped().size(), std::size_t(1));
                gtk_dialog_response(GTK_DIALOG(BoxSaying(kFinished)), GTK_RESPONSE_OK);
            })
            .Then(TransferOver, 10000, "progress dialog gone")
            .Settle(500)
            .Do([media] {
                GUI_CHECK(Mapped().empty());
                GUI_CHECK(Frame()->IsEnabled());
                GUI_CHECK_EQ(ListFiles(media).size(), std::size_t(142));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 150;
    RunCase(c);
}

// An iPhone unplugged in the middle of a song: OK on the disconnect notice
// once the run has ended under it, and no summary beside it. The summary of
// a run that reached its end as the device went is posted by the run's host
// from a thread of its own once the unplug has stopped the run, as the
// transfer thread posts it: it is never shown, before or after the notice.
TEST(Boxes, DisconnectNoticeAnsweredAfterTheRunEnded) {
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    TempDir home, out, photos, root;
    ASSERT_TRUE(AttachPhone(sim, root.path()));
    const std::string media = out.path();
    static harbex::test::SimulatedDevice* peer = nullptr;
    peer = &sim;
    Case c;
    c.home = home.path();
    c.before = [] {
        WatchBoxes();
        harbex::seams::SetMakeDetection([] { return MakeDefaultDetection({}, 50); });
    };
    c.allowedWarnings = {"Inconsistent ipod model tables", "Unexpected image type in mhni"};
    c.script = [media, photos = photos.path(), root = root.path()](Script& s) {
        StartTransfer(s, media, photos);
        s.Do([root] {
             CXiPod* pod = Pod();
             GUI_CHECK(pod != nullptr && pod->m_Songs.count > 100);
             auto* song = static_cast<Song*>(pod->m_Songs.Get(100));
             const std::string path = pod->getPcFilename(song->m_pTrack->device_path);
             harbex::test::WriteFile(root + path, harbex::test::Pattern(300000, 5));
             GUI_CHECK(peer->Do("vanish", kPhone,
                                "\"after\": 65536, \"path\": " + harbex::test::SimulatedDevice::Quote(path)));
         })
            .Then([] { return BoxSaying(kUnplugged) && !Transferring(); }, 60000, "notice")
            .Do([] {
                GUI_CHECK(wxGetApp().Session().Cancelled());
                std::thread([] {
                    FrameTransferHost host(wxGetApp().Session());
                    host.Summary("Finished!\n141 files copied.\n0 duplicate files skipped.", "Message", wxOK);
                }).join();
            })
            .Settle(800)
            .Do([] {
                GUI_CHECK_EQ(Mapped().size(), std::size_t(1));
                gtk_dialog_response(GTK_DIALOG(BoxSaying(kUnplugged)), GTK_RESPONSE_OK);
            })
            .Then([] { return TransferOver() && !iPods->count; }, 20000, "unplugged")
            .Settle(1000)
            .Do([] {
                GUI_CHECK(Mapped().empty());
                GUI_CHECK(!SawBox(kFinished));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 150;
    RunCase(c);
}

// A box asked for while another stands waits until that one has gone: a
// locked iPhone's retry question comes while "Finished!" is up. Only then
// is it shown, and No ends the attach.
TEST(Boxes, QuestionWaitsUntilTheSummaryHasGone) {
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    TempDir home, out, photos, locked;
    FakeIpod ipod("000A27001B0C7E02", harbex::test::MakeV73);
    const std::string media = out.path();
    static harbex::test::SimulatedDevice* peer = nullptr;
    peer = &sim;
    static std::string lockedRoot;
    lockedRoot = locked.path();
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [media, photos = photos.path()](Script& s) {
        StartTransfer(s, media, photos);
        s.Then([] { return BoxSaying(kFinished) && !Transferring(); }, 60000, "summary")
            .Do([] { GUI_CHECK(peer->Attach(kLocked, lockedRoot, "\"password\": true")); })
            .Settle(4000)
            .Do([] {
                GUI_CHECK(!BoxSaying(kRetry));
                GUI_CHECK_EQ(Mapped().size(), std::size_t(1));
                gtk_dialog_response(GTK_DIALOG(BoxSaying(kFinished)), GTK_RESPONSE_OK);
            })
            .Then([] { return BoxSaying(kRetry) != nullptr; }, 20000, "question")
            .Settle(500)
            .Do([] {
                GUI_CHECK_EQ(Mapped().size(), std::size_t(1));
                gtk_dialog_response(GTK_DIALOG(BoxSaying(kRetry)), GTK_RESPONSE_NO);
            })
            .Then(TransferOver, 10000, "progress dialog gone")
            .Settle(1000)
            .Do([] {
                GUI_CHECK(Mapped().empty());
                GUI_CHECK_EQ(Watched().most, std::size_t(1));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 150;
    RunCase(c);
    sim.Detach(kLocked);
}

// The window manager's close of the main window while a box is open (a
// prompt, the attach's question with and without a run, the summary, the
// disconnect notice after an unplug): the close is taken, the box's answer
// is then a cancel (a No to the question), and the program ends soon after
// the answer. The transfer's end under the box (the close cancels it)
// leaves the box's parent alone.
enum class At { Replace, CopyError, QuestionInTransfer, QuestionAlone, Summary, Notice };

struct CloseAt {
    const char* name;
    At at;
    const char* serial;
};

void PrintTo(const CloseAt& c, std::ostream* out) {
    *out << c.name;
}

class CloseAtBox : public ::testing::TestWithParam<CloseAt> {};

TEST_P(CloseAtBox, EndsSoonAfterTheAnswer) {
    const CloseAt how = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    TempDir home, out, photos, locked, phone;
    FakeIpod ipod(how.serial, [how](const std::string& root) {
        harbex::test::MakeV73(root);
        if (how.at != At::Summary)
            Enlarge(root);
    });
    // A run long enough to be under way when the question comes: the songs
    // come off an iPhone, through the device link.
    const bool fromPhone = how.at == At::QuestionInTransfer || how.at == At::Notice;
    if (fromPhone) {
        harbex::test::MakeV73(phone.path());
        if (how.at == At::QuestionInTransfer)
            Enlarge(phone.path());
        ASSERT_TRUE(AttachPhone(sim, phone.path()));
    }
    const std::string media = out.path();
    if (how.at == At::Replace) {
        harbex::test::MakeDirs(media + "/Music/Digitalism/ILYD");
        harbex::test::WriteFile(media + "/Music/Digitalism/ILYD/01-Stratosphere.mp3", "an older copy");
    }
    static harbex::test::SimulatedDevice* peer = nullptr;
    peer = &sim;
    static std::string lockedRoot;
    lockedRoot = locked.path();
    static Clock::time_point answered;
    Case c;
    c.home = home.path();
    ipod.Use(c);
    if (fromPhone) {
        c.before = [] {
            WatchBoxes();
            harbex::seams::SetMakeDetection([] { return MakeDefaultDetection({}, 50); });
        };
        c.allowedWarnings = {"Inconsistent ipod model tables", "Unexpected image type in mhni"};
    }
    c.script = [how, media, photos = photos.path(), phoneRoot = phone.path()](Script& s) {
        const bool question = how.at == At::QuestionInTransfer || how.at == At::QuestionAlone;
        if (how.at == At::CopyError)
            s.Then(DeviceShown, 30000, "device").Do([] {
                auto* song = static_cast<Song*>(Pod()->m_Songs.Get(5));
                GUI_CHECK(std::remove(Pod()->getPcFilename(song->m_pTrack->device_path).c_str()) == 0);
            });
        if (how.at == At::QuestionAlone)
            s.Then(DeviceShown, 30000, "device");
        else
            StartTransfer(s, media, photos);
        if (how.at == At::QuestionInTransfer)
            s.Then([] { return FramePeer().m_pProgressDlg->m_pGauge2->GetValue() > 0; }, 20000, "under way");
        if (question)
            s.Do([] { GUI_CHECK(peer->Attach(kLocked, lockedRoot, "\"password\": true")); });
        if (how.at == At::Notice)
            s.Do([phoneRoot] {
                // The iPhone goes in the middle of a song well ahead of the copy.
                auto* song = static_cast<Song*>(Pod()->m_Songs.Get(100));
                const std::string path = Pod()->getPcFilename(song->m_pTrack->device_path);
                harbex::test::WriteFile(phoneRoot + path, harbex::test::Pattern(300000, 5));
                GUI_CHECK(peer->Do("vanish", kPhone,
                                   "\"after\": 65536, \"path\": " + harbex::test::SimulatedDevice::Quote(path)));
            });
        s.Then([how] {
             switch (how.at) {
             case At::Replace:
                 return ReplacePrompt() != nullptr;
             case At::CopyError:
                 return BoxSaying(kErrorTitle) != nullptr;
             case At::Summary:
                 return BoxSaying(kFinished) && !Transferring();
             case At::Notice:
                 return BoxSaying(kUnplugged) && !Transferring();
             default:
                 return BoxSaying(kRetry) != nullptr;
             }
         }, 30000, "box")
            .Settle(300)
            .Do([how] {
                // The run goes on under the box until the close stops it.
                GUI_CHECK_EQ(Transferring(), how.at != At::QuestionAlone && how.at != At::Summary &&
                                                 how.at != At::Notice);
                GUI_CHECK(harbex::test::AskManagerToClose(Frame()));
            })
            .Then([] { return Frame()->CloseAsked(); }, 10000, "close taken")
            .Settle(1500)
            .Do([how, question] {
                // The box is still up, waiting for its answer.
                answered = Clock::now();
                if (how.at == At::Replace) {
                    GUI_CHECK(ReplacePrompt() != nullptr);
                    Press(ReplacePrompt()->m_buttonSkip);
                } else if (how.at == At::Summary || how.at == At::Notice) {
                    GtkWidget* box = BoxSaying(how.at == At::Summary ? kFinished : kUnplugged);
                    GUI_CHECK(box != nullptr);
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                } else {
                    GtkWidget* box = BoxSaying(question ? kRetry : kErrorTitle);
                    GUI_CHECK(box != nullptr);
                    // Yes would retry: the close outranks it.
                    gtk_dialog_response(GTK_DIALOG(box), question ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
                }
            })
            .Then([] { return false; }, 20000, "the program's end");
    };
    c.after = [how, media](int status) {
        GUI_CHECK_EQ(status, 0);
        std::fprintf(stderr, "ended %lld ms after the answer\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                         Clock::now() - answered).count()));
        GUI_CHECK(Clock::now() - answered < harbex::test::Scaled(std::chrono::milliseconds(kEndAfterAnswer)));
        if (how.at == At::Summary) {
            GUI_CHECK_EQ(ListFiles(media).size(), std::size_t(142));
        } else {
            GUI_CHECK(!SawBox(kFinished));
            GUI_CHECK(ListFiles(media).size() < std::size_t(142));
        }
        GUI_CHECK(TempLeftovers(media).empty());
    };
    c.timeoutSeconds = 90;
    RunCase(c);
    if (how.at == At::QuestionInTransfer || how.at == At::QuestionAlone)
        sim.Detach(kLocked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseAtBox,
    ::testing::Values(CloseAt{"ReplacePrompt", At::Replace, "000A27001B0C7E11"},
                      CloseAt{"CopyErrorPrompt", At::CopyError, "000A27001B0C7E12"},
                      CloseAt{"QuestionInTransfer", At::QuestionInTransfer, "000A27001B0C7E13"},
                      CloseAt{"QuestionAlone", At::QuestionAlone, "000A27001B0C7E14"},
                      CloseAt{"Summary", At::Summary, "000A27001B0C7E15"},
                      CloseAt{"DisconnectNotice", At::Notice, "000A27001B0C7E16"}),
    [](const ::testing::TestParamInfo<CloseAt>& info) { return std::string(info.param.name); });

// The window manager's close of the progress dialog while a transfer's
// prompt is open: once the prompt has its answer (Skip, or No to ignore
// the error) the run stops as it does at that close without a prompt.
class ProgressCloseAtPrompt : public ::testing::TestWithParam<CloseAt> {};

TEST_P(ProgressCloseAtPrompt, CancelsTheRun) {
    const CloseAt how = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    TempDir home, out, photos;
    FakeIpod ipod(how.serial, harbex::test::MakeV73);
    const std::string media = out.path();
    if (how.at == At::Replace) {
        harbex::test::MakeDirs(media + "/Music/Digitalism/ILYD");
        harbex::test::WriteFile(media + "/Music/Digitalism/ILYD/01-Stratosphere.mp3", "an older copy");
    }
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [how, media, photos = photos.path()](Script& s) {
        if (how.at == At::CopyError)
            s.Then(DeviceShown, 30000, "device").Do([] {
                auto* song = static_cast<Song*>(Pod()->m_Songs.Get(5));
                GUI_CHECK(std::remove(Pod()->getPcFilename(song->m_pTrack->device_path).c_str()) == 0);
            });
        StartTransfer(s, media, photos);
        s.Then([how] { return how.at == At::Replace ? ReplacePrompt() != nullptr : BoxSaying(kErrorTitle) != nullptr; },
               30000, "prompt")
            .Settle(700)
            .Do([] { GUI_CHECK(harbex::test::AskManagerToClose(FramePeer().m_pProgressDlg)); })
            .Settle(1500)
            .Do([how] {
                if (how.at == At::Replace)
                    Press(ReplacePrompt()->m_buttonSkip);
                else
                    gtk_dialog_response(GTK_DIALOG(BoxSaying(kErrorTitle)), GTK_RESPONSE_NO);
            })
            .Then(TransferOver, 20000, "cancelled")
            .Settle(1000)
            .Do([media] {
                GUI_CHECK(!SawBox(kFinished));
                GUI_CHECK(Mapped().empty());
                GUI_CHECK(ListFiles(media).size() < std::size_t(20));
                GUI_CHECK(TempLeftovers(media).empty());
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 90;
    RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCloseAtPrompt,
    ::testing::Values(CloseAt{"ReplacePrompt", At::Replace, "000A27001B0C7E21"},
                      CloseAt{"CopyErrorPrompt", At::CopyError, "000A27001B0C7E22"}),
    [](const ::testing::TestParamInfo<CloseAt>& info) { return std::string(info.param.name); });
