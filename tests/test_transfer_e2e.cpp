// "Transfer to Folder" and "Transfer to iTunes" through the real window: a
// disk-mode iPod found by the finder in a fake system, the target dialog
// filled in and accepted, the progress dialog's two lines, the summary, the
// progress dialog's Cancel, the replace prompt, and closing the window while
// a transfer runs, and closing it while the device has stopped answering.
// Each case runs the application in a child process of its own (see
// gui/GuiHarness.h).
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include "Detection.h"
#include "FuseDisk.h"
#include "DlgFolder.h"
#include "ThreadCategoryEvent.h"
#include "DlgReplace.h"
#include "LibraryGlobals.h"
#include "MyProgressDialog.h"
#include "ProgramTexts.h"
#include "SimulatedDevice.h"
#include "StalledVolume.h"
#include "amd_test_util.h"
#include "StatTreeCtrl.h"
#include "WindowManager.h"
#include "XiPod.h"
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
using harbex::test::Sha256File;
using harbex::test::TempDir;
using harbex::test::TempLeftovers;
namespace texts = harbex::test::texts;
using Lines = std::vector<std::string>;

namespace gui_test {
inline std::string Describe(const Lines& lines) {
    std::string out = "{";
    for (const std::string& line : lines)
        out += "\"" + line + "\" ";
    return out + "}";
}
}  // namespace gui_test

namespace {

using harbex::test::U8;

// Message boxes (the summary, refusals) are answered at once and recorded;
// every other dialog runs for real and the case's steps answer it.
class MessageBoxes : public wxModalDialogHook {
public:
    Lines messages;
    // Questions (Yes and No) are answered Yes: an attach that cannot connect
    // asks again and again.
    bool questionsYes = false;
    // The copy-error prompt is shown for real and the case answers it.
    bool showErrorPrompt = false;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            messages.push_back(U8(box->GetMessage()));
            if (showErrorPrompt && box->GetTitle() == texts::kErrorPromptTitle)
                return wxID_NONE;
            if (questionsYes && (box->GetMessageDialogStyle() & wxYES_NO) == wxYES_NO &&
                !(box->GetMessageDialogStyle() & wxCANCEL))
                return wxID_YES;
            return wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

MessageBoxes& Boxes() {
    static MessageBoxes* hook = [] {
        auto* boxes = new MessageBoxes();
        boxes->Register();
        return boxes;
    }();
    return *hook;
}

template <class T>
T* Shown() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(window))
            if (found->IsShown() && !wxTheApp->IsScheduledForDestruction(found))
                return found;
    return nullptr;
}

// The tree node at a path of node texts below the root; not IsOk() while
// the tree does not show it.
wxTreeItemId Node(const wxString& path) {
    CStatTreeCtrl* tree = FramePeer().m_tree;
    wxTreeItemId item = FramePeer().m_rootId;
    for (const wxString& name : wxSplit(path, '/', '\0')) {
        wxTreeItemIdValue cookie;
        wxTreeItemId child = tree->GetFirstChild(item, cookie);
        while (child.IsOk() && tree->GetItemText(child) != name)
            child = tree->GetNextChild(item, cookie);
        if (!child.IsOk())
            return child;
        item = child;
    }
    return item;
}

constexpr const char* kPodcasts = "this is the name of the ipod/Podcasts";

// A press on the check column of a tree node, through the tree's item area.
void ClickCheck(const wxString& path) {
    CStatTreeCtrl* tree = FramePeer().m_tree;
    const wxTreeItemId item = Node(path);
    GUI_CHECK(item.IsOk());
    if (!item.IsOk())
        return;
    tree->EnsureVisible(item);
    wxRect rect;
    GUI_CHECK(tree->GetBoundingRect(item, rect));
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetPosition(wxPoint(tree->GetColumnWidth(0) + tree->GetColumnWidth(1) / 2,
                              rect.y - tree->GetHeaderHeight() + rect.height / 2));
    press.SetEventObject(tree->GetMainWindow());
    tree->GetMainWindow()->GetEventHandler()->ProcessEvent(press);
}

// The one disk-mode iPod of a case: its volume and the fake system the
// finder reads. A slow iPod's volume is the tests' FUSE disk, whose every
// read waits readDelayMs: the run goes at the device's pace, whatever the
// program's own.
struct FakeIpod {
    FakeIpod(const std::string& serial, const std::function<void(const std::string&)>& fill,
             long readDelayMs = 0) {
        std::string root = volume.path();
        if (readDelayMs > 0) {
            disk = std::make_unique<harbex::test::FuseDisk>(HARBEX_FAILING_DISK, readDelayMs);
            root = disk->backing().path();
        }
        fill(root);
        if (disk)
            root = disk->path();
        system = std::make_shared<finder_test::FakeSystem>();
        finder_test::MakeFakeSystem(*system, serial, root, "");
    }
    void Use(Case& c) const {
        auto sources = system;
        c.before = [sources] {
            Boxes();
            harbex::seams::SetMakeDetection([sources] {
                return MakeDefaultDetection(sources->sources, 50);
            });
        };
    }
    // The volume's files as they are (past the slow disk).
    std::string files() const { return disk ? disk->backing().path() : volume.path(); }
    bool usable() const { return !disk || disk->mounted(); }
    TempDir volume;
    std::unique_ptr<harbex::test::FuseDisk> disk;
    std::shared_ptr<finder_test::FakeSystem> system;
};

// A read of a slow iPod's volume waits this long (ms).
constexpr long kSlowReadMs = 40;

CXiPod* Pod() {
    return iPods && iPods->count == 1 ? static_cast<CXiPod*>(iPods->Get(0)) : nullptr;
}

// What the progress dialog showed while the case's steps sampled it.
struct ProgressSeen {
    std::set<int> file, overall;  // gauge values: the current file, the whole transfer
    std::set<std::string> fileTexts, overallTexts;
    int samples = 0;
    bool shot = false;
    bool held = false;
};

void Sample(ProgressSeen& seen, CMyProgressDialog* dialog) {
    seen.samples++;
    seen.file.insert(dialog->GetValue());
    seen.overall.insert(dialog->m_pGauge2->GetValue());
    seen.fileTexts.insert(U8(dialog->GetMessage()));
    seen.overallTexts.insert(U8(dialog->m_pMessage2->GetLabel()));
}

// The steps up to a running transfer: the iPod shown, the command given by
// its button, the target dialog filled in and accepted.
void StartFromButton(Script& s, bool toITunes, std::string media, std::string photo,
                     const char* dialogShot = nullptr) {
    s.Then([] { return Pod() && FramePeer().m_tree->GetChildrenCount(FramePeer().m_rootId, false) == 1 &&
                       !FramePeer().m_pWaitDlg; },
           30000, "device shown")
        .Settle(300)
        .Do([toITunes] {
            HarbexFrame* f = Frame();
            HarbexFramePeer peer(f);
            PostClick(toITunes ? static_cast<wxWindow*>(peer.m_btnToiTunes) : peer.m_btnToFolder);
        })
        .Then([] { return Shown<CDlgFolder>() != nullptr; }, 10000, "target dialog")
        .Settle(300)
        .Do([toITunes, media, photo, dialogShot] {
            CDlgFolder* dialog = Shown<CDlgFolder>();
            GUI_CHECK_EQ(dialog->m_bITunesMode, toITunes ? 1 : 0);
            if (!toITunes)
                dialog->m_dirMedia->SetPath(wxString::FromUTF8(media.c_str()));
            dialog->m_dirPhoto->SetPath(wxString::FromUTF8(photo.c_str()));
            if (dialogShot) {
                dialog->Raise();
                wxYield();
                GUI_CHECK(gui_test::Screenshot(dialog, dialogShot));
            }
            Press(dialog->m_buttonOK);
        })
        .Then([] { return FramePeer().m_pProgressDlg != nullptr; }, 10000, "progress dialog");
}

// Every copy of a song equals its source; returns how many songs were copied.
int CheckCopies() {
    CXiPod* pod = Pod();
    GUI_CHECK(pod != nullptr);
    int copied = 0;
    for (long i = 0; pod && i < pod->m_Songs.count; i++) {
        auto* song = static_cast<Song*>(pod->m_Songs.Get(i));
        if (song->m_strCopiedTo.empty())
            continue;
        copied++;
        const std::string source = U8(pod->getPcFilename(song->m_pTrack->device_path));
        const std::string copy = U8(song->m_strCopiedTo);
        if (Sha256File(copy) != Sha256File(source)) {
            std::fprintf(stderr, "copy %s differs from %s\n", copy.c_str(), source.c_str());
            GUI_CHECK(false);
        }
    }
    return copied;
}

bool TransferOver() {
    HarbexFrame* f = Frame();
    return !FramePeer(f).m_pProgressDlg && !wxGetApp().Session().m_bTransferring && !Shown<CMyProgressDialog>();
}

std::set<std::string> SourceHashes(const std::string& root) {
    std::set<std::string> out;
    for (const std::string& rel : ListFiles(root + "/iPod_Control/Music"))
        out.insert(Sha256File(root + "/iPod_Control/Music/" + rel));
    return out;
}

}  // namespace

TEST(TransferE2E, ToFolderCopiesTheCheckedSongsWithBothLinesMoving) {
    TempDir home, out, photos;
    // A slow iPod: the lines are sampled while the run goes at its pace.
    FakeIpod ipod("000A27001B0C6E01", harbex::test::MakeV73, kSlowReadMs);
    if (!ipod.usable())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    static ProgressSeen seen;
    const std::string media = out.path();
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [media, photos = photos.path()](Script& s) {
        // The tree shows the device's nodes after the device is listed.
        s.Then([] { return Pod() && !FramePeer().m_pWaitDlg && Node(kPodcasts).IsOk(); }, 30000, "device")
            .Settle(300)
            .Do([] {
                // Everything starts checked; the podcasts are left out.
                GUI_CHECK_EQ(g_checkedSongs.load(), 142L);
                ClickCheck(kPodcasts);
                GUI_CHECK_EQ(g_checkedSongs.load(), 139L);
            });
        StartFromButton(s, false, media, photos, "target-dialog-folders.png");
        s.Then([] {
             HarbexFrame* f = Frame();
             HarbexFramePeer peer(f);
             if (CMyProgressDialog* dialog = peer.m_pProgressDlg) {
                 Sample(seen, dialog);
                 // Held while it runs: only the close requests and Quit.
                 wxMenuBar* bar = f->GetMenuBar();
                 if (!seen.held) {
                     seen.held = true;
                     GUI_CHECK(f->IsEnabled());
                     GUI_CHECK(!peer.m_btnToFolder->IsEnabled() && !peer.m_tree->IsEnabled());
                     GUI_CHECK(bar->IsEnabled(wxID_EXIT));
                     GUI_CHECK(!bar->IsEnabled(1000) && !bar->IsEnabled(1001));
                     GUI_CHECK(!bar->IsEnabled(wxID_ABOUT) && !bar->IsEnabled(wxID_PREFERENCES));
                 }
                 if (!seen.shot && dialog->m_pGauge2->GetValue() >= 30) {
                     seen.shot = true;
                     GUI_CHECK(gui_test::Screenshot(dialog, "progress-dialog-mid-run.png"));
                 }
             }
             return TransferOver() && !Boxes().messages.empty();
         }, 60000, "transfer")
            .Do([media] {
                GUI_CHECK_EQ(Boxes().messages,
                             (Lines{"Finished!\n139 files copied.\n0 duplicate files skipped."}));
                GUI_CHECK_EQ(CheckCopies(), 139);
                const Lines files = ListFiles(media);
                GUI_CHECK_EQ(files.size(), std::size_t(139));
                for (const char* path : {"Music/Digitalism/ILYD/01-Stratosphere.mp3",
                                         "Music/Digitalism/Unknown Album/15-Apollo-Gize.mp3",
                                         "Music/MGMT/MGMT/01-Alien Days.mp3"})
                    GUI_CHECK(std::find(files.begin(), files.end(), path) != files.end());
                GUI_CHECK(!std::filesystem::exists(media + "/Podcast"));
                GUI_CHECK(TempLeftovers(media).empty());
                // Both lines moved while it ran, each with its own texts. The
                // file line's gauge is not counted: each of these small files
                // is copied in one step, between two drawings, so the gauge
                // may show the same value at every drawing; its text moves.
                GUI_CHECK(seen.shot);
                GUI_CHECK(seen.overall.size() >= 3);
                GUI_CHECK(seen.fileTexts.size() >= 2);
                GUI_CHECK(seen.overallTexts.size() >= 2);
                std::fprintf(stderr, "%d samples: %zu file values, %zu overall values\n",
                             seen.samples, seen.file.size(), seen.overall.size());
                // The window takes input again.
                GUI_CHECK(seen.held);
                GUI_CHECK(Frame()->IsEnabled());
                GUI_CHECK(FramePeer().m_btnToFolder->IsEnabled() && FramePeer().m_tree->IsEnabled());
                for (int id : {int(wxID_ABOUT), int(wxID_PREFERENCES), 1000, 1001, int(wxID_EXIT)})
                    GUI_CHECK(Frame()->GetMenuBar()->IsEnabled(id));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 240;
    RunCase(c);
}

TEST(TransferE2E, ReplacePromptOverwritesAnExistingFile) {
    TempDir home, out, photos;
    FakeIpod ipod("000A27001B0C6E02", harbex::test::MakeV73);
    const std::string media = out.path();
    const std::string existing = media + "/Music/Digitalism/ILYD/01-Stratosphere.mp3";
    harbex::test::MakeDirs(media + "/Music/Digitalism/ILYD");
    harbex::test::WriteFile(existing, "an older copy");
    static std::string asked;
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [media, existing, photos = photos.path()](Script& s) {
        StartFromButton(s, false, media, photos);
        s.Then([] { return Shown<CDlgReplace>() != nullptr; }, 20000, "replace prompt")
            .Settle(500)
            .Do([] {
                CDlgReplace* prompt = Shown<CDlgReplace>();
                asked = U8(prompt->m_strFileName);
                GUI_CHECK(prompt->IsModal());
                GUI_CHECK(gui_test::Screenshot(prompt, "replace-prompt.png"));
                Press(prompt->m_buttonReplace);
            })
            .Then([] { return TransferOver() && !Boxes().messages.empty(); }, 60000, "transfer")
            .Do([media, existing] {
                GUI_CHECK_EQ(asked, existing);
                GUI_CHECK_EQ(Boxes().messages,
                             (Lines{"Finished!\n142 files copied.\n0 duplicate files skipped."}));
                GUI_CHECK_EQ(CheckCopies(), 142);
                GUI_CHECK_EQ(ListFiles(media).size(), std::size_t(142));
                GUI_CHECK(TempLeftovers(media).empty());
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 240;
    RunCase(c);
}

// The progress dialog's Cancel and every request to close the window, each
// once the transfer is under way. WindowClose comes while the progress
// dialog lets only input through (as the close box or Quit reach the
// window), so the transfer's own requests are held back until it ends. The
// other closes are the user's own, with a window manager running: its
// close command, a click on the close box it draws, and the menu's Quit
// chosen in the window's menu with the pointer.
enum class Interrupt { ProgressCancel, WindowClose, ManagerClose, CloseBox, Quit };

struct Interruption {
    const char* name;
    Interrupt how;
    const char* serial;
};

void PrintTo(const Interruption& interruption, std::ostream* out) {
    *out << interruption.name;
}

// The centre of a GTK widget on the screen.
wxPoint ScreenCentre(GtkWidget* widget) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return wxPoint(x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2);
}

bool NeedsManager(Interrupt how) {
    return how == Interrupt::ManagerClose || how == Interrupt::CloseBox || how == Interrupt::Quit;
}

void GiveInterruption(Interrupt how) {
    HarbexFrame* f = Frame();
    switch (how) {
    case Interrupt::ProgressCancel:
        Press(FramePeer(f).m_pProgressDlg->FindWindow(wxID_CANCEL));
        break;
    case Interrupt::WindowClose:
        f->Close();
        break;
    case Interrupt::ManagerClose:
        GUI_CHECK(harbex::test::AskManagerToClose(f));
        break;
    case Interrupt::CloseBox: {
        const wxPoint box = harbex::test::CloseBoxCentre(f);
        GUI_CHECK(box.x >= 0);
        wxUIActionSimulator pointer;
        pointer.MouseMove(box);
        pointer.MouseClick();
        break;
    }
    case Interrupt::Quit: {
        // The menu opens; its Quit is chosen by the next step.
        wxUIActionSimulator pointer;
        pointer.MouseMove(ScreenCentre(f->GetMenuBar()->GetMenu(0)->m_owner));
        pointer.MouseClick();
        break;
    }
    }
}

GtkWidget* QuitItem() {
    return Frame()->GetMenuBar()->FindItem(wxID_EXIT)->GetMenuItem();
}

class TransferInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(TransferInterrupted, StopsWithoutSummaryOrPartialFile) {
    const Interruption how = GetParam();
    std::unique_ptr<harbex::test::WindowManager> manager;
    if (NeedsManager(how.how)) {
        manager = std::make_unique<harbex::test::WindowManager>();
        ASSERT_TRUE(manager->running());
    }
    const bool closes = how.how != Interrupt::ProgressCancel;
    TempDir home, out, photos;
    // Each read of the iPod waits, so that the interruption lands mid-run
    // however fast the program copies.
    FakeIpod ipod(how.serial, harbex::test::MakeV73, kSlowReadMs);
    if (!ipod.usable())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    const std::string media = out.path();
    const std::set<std::string> sources = SourceHashes(ipod.files());
    static std::chrono::steady_clock::time_point asked;
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [how, closes, media, photos = photos.path()](Script& s) {
        StartFromButton(s, false, media, photos);
        s.Then([] {
             CMyProgressDialog* dialog = FramePeer().m_pProgressDlg;
             return dialog && dialog->m_pGauge2->GetValue() > 0;
         }, 20000, "under way")
            .Then([how] {
                if (how.how == Interrupt::WindowClose && !wxEventLoopBase::GetActive()->IsYielding())
                    return false;
                asked = std::chrono::steady_clock::now();
                GiveInterruption(how.how);
                return true;
            }, 10000, "interrupt");
        if (how.how == Interrupt::Quit)
            s.Then([] {
                GtkWidget* quit = QuitItem();
                if (!gtk_widget_get_mapped(quit))
                    return false;
                wxUIActionSimulator pointer;
                pointer.MouseMove(ScreenCentre(quit));
                pointer.MouseClick();
                return true;
            }, 10000, "menu open");
        if (closes)
            return;
        s.Then(TransferOver, 10000, "cancelled")
            .Settle(1500)
            .Do([] {
                GUI_CHECK(std::chrono::steady_clock::now() - asked < harbex::test::Scaled(std::chrono::seconds(10)));
                GUI_CHECK(Frame()->IsEnabled());
                Frame()->Close();
            });
    };
    c.after = [media, sources](int status) {
        GUI_CHECK_EQ(status, 0);
        // The close cancelled the transfer and ended the program well
        // before the transfer could have run to its end.
        GUI_CHECK(std::chrono::steady_clock::now() - asked < harbex::test::Scaled(std::chrono::seconds(15)));
        GUI_CHECK_EQ(Boxes().messages, Lines{});
        const Lines files = ListFiles(media);
        GUI_CHECK(files.size() < std::size_t(142));
        std::fprintf(stderr, "%zu files before the transfer stopped\n", files.size());
        // Whatever arrived is whole.
        for (const std::string& f : files)
            if (!sources.count(Sha256File(media + "/" + f))) {
                std::fprintf(stderr, "partial or foreign file %s\n", f.c_str());
                GUI_CHECK(false);
            }
        GUI_CHECK(TempLeftovers(media).empty());
    };
    c.timeoutSeconds = 240;
    RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferInterrupted,
    ::testing::Values(Interruption{"ProgressCancel", Interrupt::ProgressCancel, "000A27001B0C6E04"},
                      Interruption{"WindowClose", Interrupt::WindowClose, "000A27001B0C6E03"},
                      Interruption{"ManagerClose", Interrupt::ManagerClose, "000A27001B0C6E06"},
                      Interruption{"CloseBox", Interrupt::CloseBox, "000A27001B0C6E07"},
                      Interruption{"Quit", Interrupt::Quit, "000A27001B0C6E08"}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

// An iPhone unplugged while a file comes off it. The read fails and the
// device's detach follows at once: the user is told that the device went,
// once, with no retry question on top for a device that is no longer there,
// and the run ends. What arrived is whole.
namespace unplug {

const char kUdid[] = "a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4";

}  // namespace unplug

TEST(TransferE2E, UnpluggedIphoneGivesOnlyTheDisconnectNotice) {
    TempDir home, out, photos, root;
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    harbex::test::MakeV73(root.path());
    // The database where an iOS device keeps it; the songs stay where the
    // database's locations point.
    harbex::test::MakeDirs(root / "iTunes_Control/iTunes");
    harbex::test::CopyTree(root / "iPod_Control/iTunes", root / "iTunes_Control/iTunes");
    const std::set<std::string> sources = SourceHashes(root.path());
    ASSERT_TRUE(sim.Attach(unplug::kUdid, root.path(),
                           R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                           R"( "SerialNumber": "C39UNP0001", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    const std::string media = out.path();
    static harbex::test::SimulatedDevice* peer = nullptr;
    peer = &sim;
    Case c;
    c.home = home.path();
    c.before = [] {
        Boxes();
        harbex::seams::SetMakeDetection([] { return MakeDefaultDetection({}, 50); });
    };
    // The iPhone's model table, and the set's covers in a Video iPod's formats.
    c.allowedWarnings = {"Inconsistent ipod model tables", "Unexpected image type in mhni"};
    c.script = [media, photos = photos.path(), root = root.path()](Script& s) {
        StartFromButton(s, false, media, photos);
        s.Do([root] {
             // The device goes inside a song well ahead of the copy, made
             // large enough that it goes between two packets of it.
             CXiPod* pod = Pod();
             GUI_CHECK(pod != nullptr && pod->m_Songs.count > 100);
             auto* song = static_cast<Song*>(pod->m_Songs.Get(100));
             const std::string path = pod->getPcFilename(song->m_pTrack->device_path);
             harbex::test::WriteFile(root + path, harbex::test::Pattern(300000, 5));
             GUI_CHECK(peer->Do("vanish", unplug::kUdid,
                                "\"after\": 65536, \"path\": " + harbex::test::SimulatedDevice::Quote(path)));
         })
            .Then([] { return TransferOver() && !iPods->count; }, 60000, "unplugged")
            .Settle(1500)
            .Do([] {
                GUI_CHECK_EQ(Boxes().messages,
                             Lines{texts::kDisconnectNotice});
                GUI_CHECK_EQ(FramePeer().m_tree->GetChildrenCount(FramePeer().m_rootId, false),
                             std::size_t(0));
                GUI_CHECK(Frame()->IsEnabled());
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 120;
    RunCase(c);
    const Lines files = ListFiles(media);
    EXPECT_GE(files.size(), 1u);
    EXPECT_LT(files.size(), 142u);
    for (const std::string& f : files)
        EXPECT_TRUE(sources.count(Sha256File(media + "/" + f))) << "partial or foreign file " << f;
    EXPECT_TRUE(TempLeftovers(media).empty());
}

// --- Closing where the close must not wait ---------------------------------------

namespace closing {

// How a close is asked: the close box the manager draws (a click), the
// manager's close command, Alt+F4 once the window is asked to be active
// (the manager's close of the active window), the menu's Quit, or (not a
// close) the progress dialog's Cancel.
enum class By { CloseBox, ManagerClose, AltF4, Quit, Cancel };

// Where the request is taken: from the main loop, or inside the progress
// dialog's update (its yield to user-interface and input events only,
// which leaves every posted request of the other threads queued).
enum class Where { MainLoop, InsideUpdate };

// The song files of the volume made large, so that the progress dialog
// updates often within each file.
void EnlargeSongs(const std::string& root) {
    unsigned seed = 1;
    for (const std::string& rel : ListFiles(root + "/iPod_Control/Music"))
        harbex::test::WriteFile(root + "/iPod_Control/Music/" + rel, harbex::test::Pattern(1 << 20, seed++));
}

// The menu's Quit item, clicked through the menu as the user does: the
// menu title first, then the item once its menu is up. `hold` keeps
// handling events between the two (the caller's loop).
bool ClickQuit(const std::function<void()>& hold, const std::chrono::steady_clock::time_point& until) {
    HarbexFrame* f = Frame();
    if (!harbex::test::ClickAt(ScreenCentre(f->GetMenuBar()->GetMenu(0)->m_owner)))
        return false;
    while (!gtk_widget_get_mapped(QuitItem())) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        hold();
    }
    return harbex::test::ClickAt(ScreenCentre(QuitItem()));
}

// Gives the request with input that goes to the X server; the toolkit
// takes it in whichever loop runs next. `hold` keeps handling events. While
// a prompt is open the window and its menu take no input: there Quit comes
// as the menu's command itself (as the application menu of other systems
// gives it).
bool Give(By by, const std::function<void()>& hold, const std::chrono::steady_clock::time_point& until,
          bool promptOpen = false) {
    HarbexFrame* f = Frame();
    switch (by) {
    case By::CloseBox:
        return harbex::test::ClickAt(harbex::test::CloseBoxCentre(f));
    case By::ManagerClose:
        return harbex::test::AskManagerToClose(f);
    case By::AltF4: {
        // The manager makes active what it will: with a prompt open,
        // openbox gives the prompt the focus instead of the window.
        if (!harbex::test::AskManagerToActivate(f))
            return false;
        const std::string shown = harbex::test::ActiveTitle();
        while (harbex::test::ActiveTitle() == shown && shown != std::string(f->GetTitle().utf8_str())) {
            if (std::chrono::steady_clock::now() > until)
                break;
            hold();
        }
        return harbex::test::PressAltF4();
    }
    case By::Quit:
        if (promptOpen) {
            wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
            quit.SetEventObject(f);
            f->ProcessWindowEvent(quit);
            return true;
        }
        return ClickQuit(hold, until);
    case By::Cancel:
        Press(FramePeer(f).m_pProgressDlg->FindWindow(wxID_CANCEL));
        return true;
    }
    return false;
}

// The window has taken the close: begun it, or recorded it for later.
bool CloseTaken() {
    HarbexFrame* f = Frame();
    return !f || wxGetApp().Session().m_bClosing || f->CloseAsked();
}

const char kUdid[] = "c105ec105ec105ec105ec105ec105ec105ec10a";

bool Asked(const std::string& text) {
    for (const std::string& message : Boxes().messages)
        if (message.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace closing

// An iPhone attaches during a transfer and its connection fails: the attach
// asks whether to retry and waits for the answer (here always Yes, so it
// keeps asking). The close is asked from the main loop, and from inside
// the progress dialog's update, where the attach's question stays queued:
// a close that waited there for the attach would wait for ever. Each close
// cancels the transfer and ends the program within its limit.
struct CloseAtQuestion {
    const char* name;
    closing::By by;
    closing::Where where;
    const char* serial;
};

void PrintTo(const CloseAtQuestion& c, std::ostream* out) {
    *out << c.name;
}

class CloseWhileAttachAsks : public ::testing::TestWithParam<CloseAtQuestion> {};

TEST_P(CloseWhileAttachAsks, EndsInTime) {
    using namespace closing;
    const CloseAtQuestion how = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    TempDir home, out, photos, phone;
    // A slow iPod: the run is still going when the attach asks, however
    // fast the program copies.
    FakeIpod ipod(how.serial, [](const std::string& root) {
        harbex::test::MakeV73(root);
        EnlargeSongs(root);
    }, kSlowReadMs);
    if (!ipod.usable())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    const std::string media = out.path();
    static harbex::test::SimulatedDevice* peer = nullptr;
    peer = &sim;
    static std::chrono::steady_clock::time_point asked;
    static std::string phoneRoot;
    phoneRoot = phone.path();
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [how, media, photos = photos.path()](Script& s) {
        Boxes().questionsYes = true;
        StartFromButton(s, false, media, photos);
        s.Then([] {
             CMyProgressDialog* dialog = FramePeer().m_pProgressDlg;
             return dialog && dialog->m_pGauge2->GetValue() > 0;
         }, 20000, "under way")
            .Do([] {
                // A locked iPhone: its lockdown session is refused.
                GUI_CHECK(peer->Attach(kUdid, phoneRoot, "\"password\": true"));
            })
            .Then([] { return Asked("Do you want to retry?"); }, 20000, "attach asks")
            .Then([how] {
                if (how.where == Where::InsideUpdate ? !PartialYieldActive()
                                                     : wxEventLoopBase::GetActive()->IsYielding())
                    return false;
                GUI_CHECK(wxGetApp().Session().m_bTransferring.load());
                asked = std::chrono::steady_clock::now();
                const auto until = asked + harbex::test::Scaled(std::chrono::seconds(10));
                if (how.where == Where::MainLoop) {
                    // Quit's menu opens here; its item is chosen by the next
                    // step, from the main loop too.
                    if (how.by == By::Quit)
                        GUI_CHECK(harbex::test::ClickAt(ScreenCentre(Frame()->GetMenuBar()->GetMenu(0)->m_owner)));
                    else
                        GUI_CHECK(Give(how.by, [] {}, until));
                    return true;
                }
                // Still inside the update: the request and everything it
                // starts are handled by this same kind of yield until the
                // window has taken the close.
                const auto hold = [] {
                    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
                    wxMilliSleep(5);
                };
                GUI_CHECK(Give(how.by, hold, until));
                while (!CloseTaken() && std::chrono::steady_clock::now() < until)
                    hold();
                GUI_CHECK(CloseTaken());
                return true;
            }, 20000, "close");
        if (how.by == By::Quit && how.where == Where::MainLoop)
            s.Then([] {
                if (!gtk_widget_get_mapped(QuitItem()))
                    return false;
                GUI_CHECK(harbex::test::ClickAt(ScreenCentre(QuitItem())));
                return true;
            }, 10000, "menu open");
    };
    c.after = [media](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK(std::chrono::steady_clock::now() - asked < harbex::test::Scaled(std::chrono::seconds(15)));
        for (const std::string& message : Boxes().messages)
            GUI_CHECK(message.find("Finished!") == std::string::npos);
        GUI_CHECK(ListFiles(media).size() < std::size_t(142));
        GUI_CHECK(TempLeftovers(media).empty());
    };
    c.timeoutSeconds = 120;
    RunCase(c);
    sim.Detach(kUdid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseWhileAttachAsks,
    ::testing::Values(
        CloseAtQuestion{"CloseBoxFromMainLoop", closing::By::CloseBox, closing::Where::MainLoop, "000A27001B0C6E11"},
        CloseAtQuestion{"CloseBoxInsideUpdate", closing::By::CloseBox, closing::Where::InsideUpdate, "000A27001B0C6E12"},
        CloseAtQuestion{"ManagerCloseFromMainLoop", closing::By::ManagerClose, closing::Where::MainLoop, "000A27001B0C6E13"},
        CloseAtQuestion{"ManagerCloseInsideUpdate", closing::By::ManagerClose, closing::Where::InsideUpdate, "000A27001B0C6E14"},
        CloseAtQuestion{"QuitFromMainLoop", closing::By::Quit, closing::Where::MainLoop, "000A27001B0C6E15"},
        CloseAtQuestion{"QuitInsideUpdate", closing::By::Quit, closing::Where::InsideUpdate, "000A27001B0C6E16"}),
    [](const ::testing::TestParamInfo<CloseAtQuestion>& info) { return std::string(info.param.name); });

// A close, Quit or Cancel while a transfer's prompt is open: the replace
// prompt (a file of the run is there already) or the copy-error prompt (a
// song file is missing on the device). The request is taken at once; the
// prompt's answer (Skip, or No to ignore the error) is then a cancel: the
// run stops without "Finished!", and a close ends the program within its
// limit. The copy-error prompt opens above the progress dialog, active.
enum class Prompt { Replace, CopyError };

struct CloseAtPrompt {
    const char* name;
    Prompt prompt;
    closing::By by;
    const char* serial;
};

void PrintTo(const CloseAtPrompt& c, std::ostream* out) {
    *out << c.name;
}

namespace closing {

GtkWidget* ShownErrorPrompt() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        auto* window = static_cast<GtkWidget*>(it->data);
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(window) &&
            std::string(gtk_window_get_title(GTK_WINDOW(window)) ? gtk_window_get_title(GTK_WINDOW(window)) : "") ==
                texts::kErrorPromptTitle)
            found = window;
    }
    g_list_free(windows);
    return found;
}

bool PromptOpen(Prompt prompt) {
    return prompt == Prompt::Replace ? Shown<CDlgReplace>() != nullptr : ShownErrorPrompt() != nullptr;
}

// Skip, or No (ignore the error).
void AnswerPrompt(Prompt prompt) {
    if (prompt == Prompt::Replace)
        Press(Shown<CDlgReplace>()->m_buttonSkip);
    else
        gtk_dialog_response(GTK_DIALOG(ShownErrorPrompt()), GTK_RESPONSE_NO);
}

const char kProgressTitle[] = "Transferring from device to computer, please wait...";

int StackIndex(const std::vector<std::string>& titles, const std::string& title) {
    for (size_t i = 0; i < titles.size(); i++)
        if (titles[i] == title)
            return int(i);
    return -1;
}

}  // namespace closing

class CloseAtTransferPrompt : public ::testing::TestWithParam<CloseAtPrompt> {};

TEST_P(CloseAtTransferPrompt, CancelsTheRun) {
    using namespace closing;
    const CloseAtPrompt how = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    // Alt+F4 closes the active window, and with a prompt open the manager
    // keeps the prompt active: it closes the prompt, which is its Cancel.
    const bool closes = how.by != By::Cancel && how.by != By::AltF4;
    TempDir home, out, photos;
    FakeIpod ipod(how.serial, harbex::test::MakeV73);
    const std::string media = out.path();
    if (how.prompt == Prompt::Replace) {
        harbex::test::MakeDirs(media + "/Music/Digitalism/ILYD");
        harbex::test::WriteFile(media + "/Music/Digitalism/ILYD/01-Stratosphere.mp3", "an older copy");
    }
    static std::chrono::steady_clock::time_point asked, pressed;
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [how, closes, media, photos = photos.path()](Script& s) {
        Boxes().showErrorPrompt = true;
        if (how.prompt == Prompt::CopyError)
            s.Then([] { return Pod() &&
                               FramePeer().m_tree->GetChildrenCount(FramePeer().m_rootId, false) == 1 &&
                               !FramePeer().m_pWaitDlg; },
                   30000, "device").Do([] {
                // One song's file goes missing on the device.
                auto* song = static_cast<Song*>(Pod()->m_Songs.Get(5));
                GUI_CHECK(std::remove(Pod()->getPcFilename(song->m_pTrack->device_path).c_str()) == 0);
            });
        StartFromButton(s, false, media, photos);
        s.Then([how] { return PromptOpen(how.prompt); }, 30000, "prompt")
            .Settle(700)
            .Do([how] {
                if (how.prompt != Prompt::CopyError)
                    return;
                // Above the progress dialog, which stays below it, and active.
                const std::vector<std::string> stack = harbex::test::ManagedStack();
                const int prompt = StackIndex(stack, texts::kErrorPromptTitle);
                GUI_CHECK(prompt >= 0);
                GUI_CHECK(prompt > StackIndex(stack, kProgressTitle));
                GUI_CHECK_EQ(harbex::test::ActiveTitle(), std::string(texts::kErrorPromptTitle));
            })
            .Then([how] {
                asked = std::chrono::steady_clock::now();
                GUI_CHECK(Give(how.by, [] { wxEventLoopBase::GetActive()->Yield(); wxMilliSleep(5); },
                               asked + harbex::test::Scaled(std::chrono::seconds(10)), true));
                pressed = std::chrono::steady_clock::now();
                return true;
            }, 20000, "request")
            .Then([how] {
                if (how.by == By::AltF4) {
                    if (!PromptOpen(how.prompt))
                        return true;
                    // On a busy display the manager now and then drops the
                    // synthetic keys: no close request reaches any window.
                    // Press again once a while has passed, only while the
                    // prompt is still the active window.
                    const auto now = std::chrono::steady_clock::now();
                    const char* title =
                        how.prompt == Prompt::Replace ? "Confirm File Replace" : texts::kErrorPromptTitle;
                    if (now - pressed > harbex::test::Scaled(std::chrono::seconds(4)) &&
                        harbex::test::ActiveTitle() == title) {
                        pressed = now;
                        GUI_CHECK(harbex::test::PressAltF4());
                    }
                    return false;
                }
                return how.by == By::Cancel ? wxGetApp().Session().Cancelled() : CloseTaken();
            }, 10000, "taken")
            .Do([how] {
                if (how.by == By::AltF4) {
                    GUI_CHECK(!Frame()->CloseAsked());
                    return;
                }
                // The prompt is still up, waiting for its answer.
                GUI_CHECK(PromptOpen(how.prompt));
                AnswerPrompt(how.prompt);
            });
        if (closes)
            return;
        s.Then(TransferOver, 10000, "cancelled").Settle(1000).Do([] { Frame()->Close(); });
    };
    c.after = [media, closes](int status) {
        GUI_CHECK_EQ(status, 0);
        if (closes)
            GUI_CHECK(std::chrono::steady_clock::now() - asked < harbex::test::Scaled(std::chrono::seconds(15)));
        for (const std::string& message : Boxes().messages)
            GUI_CHECK(message.find("Finished!") == std::string::npos);
        GUI_CHECK(ListFiles(media).size() < std::size_t(142));
        GUI_CHECK(TempLeftovers(media).empty());
    };
    c.timeoutSeconds = 120;
    RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseAtTransferPrompt,
    ::testing::Values(
        CloseAtPrompt{"ReplaceCloseBox", Prompt::Replace, closing::By::CloseBox, "000A27001B0C6E26"},
        CloseAtPrompt{"ReplaceManagerClose", Prompt::Replace, closing::By::ManagerClose, "000A27001B0C6E27"},
        CloseAtPrompt{"ReplaceAltF4", Prompt::Replace, closing::By::AltF4, "000A27001B0C6E28"},
        CloseAtPrompt{"ReplaceQuit", Prompt::Replace, closing::By::Quit, "000A27001B0C6E24"},
        CloseAtPrompt{"ReplaceCancel", Prompt::Replace, closing::By::Cancel, "000A27001B0C6E25"},
        CloseAtPrompt{"CopyErrorCloseBox", Prompt::CopyError, closing::By::CloseBox, "000A27001B0C6E36"},
        CloseAtPrompt{"CopyErrorManagerClose", Prompt::CopyError, closing::By::ManagerClose, "000A27001B0C6E37"},
        CloseAtPrompt{"CopyErrorAltF4", Prompt::CopyError, closing::By::AltF4, "000A27001B0C6E38"},
        CloseAtPrompt{"CopyErrorQuit", Prompt::CopyError, closing::By::Quit, "000A27001B0C6E34"},
        CloseAtPrompt{"CopyErrorCancel", Prompt::CopyError, closing::By::Cancel, "000A27001B0C6E35"}),
    [](const ::testing::TestParamInfo<CloseAtPrompt>& info) { return std::string(info.param.name); });

// "Transfer to iTunes" three times over one device: twice in one run of the
// program, once more after a restart. The second and third runs find every
// file in place (the replace prompt's automatic answer keeps it), and the
// library stand-in holds each track and each playlist member once.
TEST(TransferE2E, ToITunesFillsTheLibraryStandIn) {
    TempDir home, photos;
    harbex::test::MakeDirs(home / "Music/iTunes");
    FakeIpod ipod("000A27001B0C6E05", [](const std::string& root) {
        ASSERT_EQ(harbex::test::RunFixtureBuilder("tagged_mp3.py",
                                                  {"device", root, "--tracks", "6", "--variety"}), 0);
    });
    const std::string itunes = home / "Music/iTunes";
    const std::string copied =
        "6 files copied to computer, 0 duplicate files skipped.\n"
        "6 files and 2 playlists imported to iTunes.";
    // Later runs find both playlists as they left them: none is changed.
    const std::string kept =
        "0 files copied to computer, 6 duplicate files skipped.\n"
        "0 files and 0 playlists imported to iTunes.";
    // One transfer; the existing files it meets are kept by the automatic
    // answer, given once for all.
    auto transfer = [photos = photos.path()](Script& s, bool existing, Lines expected) {
        StartFromButton(s, true, "", photos);
        if (existing)
            s.Then([] { return Shown<CDlgReplace>() != nullptr; }, 20000, "replace prompt")
                .Settle(300)
                .Do([] {
                    CDlgReplace* prompt = Shown<CDlgReplace>();
                    prompt->m_checkApplyAll->SetValue(true);
                    Press(prompt->m_buttonAuto);
                });
        s.Then([expected] { return TransferOver() && Boxes().messages.size() == expected.size(); },
               30000, "transfer")
            .Do([expected] {
                GUI_CHECK_EQ(Boxes().messages, expected);
                GUI_CHECK_EQ(CheckCopies(), 6);
            });
    };
    auto checkFiles = [itunes] {
        const Lines files = ListFiles(itunes + "/iTunes Media");
        GUI_CHECK_EQ(files.size(), std::size_t(6));
        GUI_CHECK(std::find(files.begin(), files.end(), "Music/Band/Live/1-01 Song 1.mp3") !=
                  files.end());
    };
    Case first;
    first.home = home.path();
    ipod.Use(first);
    first.script = [&](Script& s) {
        transfer(s, false, Lines{copied});
        transfer(s, true, Lines{copied, kept});
        s.Do([checkFiles] {
            checkFiles();
            Frame()->Close();
        });
    };
    first.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    first.timeoutSeconds = 240;
    RunCase(first);

    // What iTunes would read: each track once, ids of tracks and playlists
    // apart, both playlists with their members once.
    const std::string library = itunes + "/iTunes Music Library.xml";
    auto figures = [library] {
        FILE* pipe = popen(("python3 -c 'import plistlib,sys\n"
                            "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
                            "t=d[\"Tracks\"].values()\n"
                            "ids={x[\"Track ID\"] for x in t}&{p[\"Playlist ID\"] for p in d[\"Playlists\"]}\n"
                            "print(len(t), len({x[\"Location\"] for x in t}), len(ids), "
                            "[(p[\"Name\"], len(p.get(\"Playlist Items\", []))) "
                            "for p in d[\"Playlists\"]])' '" + library + "'").c_str(), "r");
        char line[512] = {};
        const bool read = pipe && fgets(line, sizeof line, pipe) != nullptr;
        if (pipe)
            pclose(pipe);
        return read ? std::string(line) : std::string("(no library)");
    };
    const std::string once = "6 6 0 [('Library', 6), ('Second', 2), ('Mix', 4)]\n";
    EXPECT_EQ(figures(), once);

    // After a restart every song matches its track and goes over its file.
    Case second;
    second.home = home.path();
    ipod.Use(second);
    second.script = [&](Script& s) {
        s.Then([] { return Pod() != nullptr && !FramePeer().m_pWaitDlg; }, 30000, "device")
            .Do([] {
                CXiPod* pod = Pod();
                for (long i = 0; pod && i < pod->m_Songs.count; i++)
                    GUI_CHECK(static_cast<Song*>(pod->m_Songs.Get(i))->m_nLibIndex >= 0);
            });
        transfer(s, true, Lines{kept});
        s.Do([checkFiles] {
            checkFiles();
            Frame()->Close();
        });
    };
    second.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    second.timeoutSeconds = 240;
    RunCase(second);
    EXPECT_EQ(figures(), once);
}

// Without an iTunes folder, "Transfer to iTunes" writes into ~/Music/iTunes,
// made private to the user when the transfer first writes there: nothing is
// made at start-up, and nothing but that folder (and the settings) is left
// in the home folder.
TEST(TransferE2E, ToITunesWithoutAnITunesFolderMakesItsOwn) {
    TempDir home, photos;
    FakeIpod ipod("000A27001B0C6E06", [](const std::string& root) {
        ASSERT_EQ(harbex::test::RunFixtureBuilder("tagged_mp3.py",
                                                  {"device", root, "--tracks", "6", "--variety"}), 0);
    });
    const std::string copied =
        "6 files copied to computer, 0 duplicate files skipped.\n"
        "6 files and 2 playlists imported to iTunes.";
    Case c;
    c.home = home.path();
    ipod.Use(c);
    c.script = [home = home.path(), photos = photos.path(), copied](Script& s) {
        s.Then([] { return Pod() != nullptr && !FramePeer().m_pWaitDlg; }, 30000, "device")
            .Do([home] { GUI_CHECK(!std::filesystem::exists(home + "/Music")); });
        StartFromButton(s, true, "", photos);
        s.Then([] { return TransferOver() && !Boxes().messages.empty(); }, 30000, "transfer")
            .Do([copied] {
                GUI_CHECK_EQ(Boxes().messages, Lines{copied});
                GUI_CHECK_EQ(CheckCopies(), 6);
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 180;
    RunCase(c);

    std::set<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        top.insert(entry.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{".config", "Music"}));
    ASSERT_TRUE(std::filesystem::is_directory(home / "Music"));
    std::set<std::string> music;
    for (const auto& entry : std::filesystem::directory_iterator(home / "Music"))
        music.insert(entry.path().filename().string());
    EXPECT_EQ(music, std::set<std::string>{"iTunes"});
    for (const char* folder : {"Music", "Music/iTunes", "Music/iTunes/iTunes Media"}) {
        struct stat st;
        ASSERT_EQ(stat((home / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    const Lines files = ListFiles(home / "Music/iTunes");
    EXPECT_TRUE(std::find(files.begin(), files.end(), "iTunes Music Library.xml") != files.end());
    EXPECT_TRUE(std::find(files.begin(), files.end(), "iTunes Media/Music/Band/Live/1-01 Song 1.mp3") !=
                files.end());
}

// --- A device that stops answering ---------------------------------------------

// A transfer whose device stops answering in the middle of a song, for
// good: an iPhone whose reads stall, or a mounted iPod whose volume holds
// its reads. The window is closed while the transfer waits on the device:
// the program ends within the device deadline plus the shutdown waits (none
// here), says nothing, and leaves only whole files. Or the run is left to
// meet the deadline: it ends, and the user is told the device did not
// answer, once, with no summary.
struct StallCase {
    const char* name;
    bool iphone;
    bool waits = false;
};

void PrintTo(const StallCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseWhileDeviceSilent : public ::testing::TestWithParam<StallCase> {};

namespace silent {

const char kUdid[] = "5a1e575a1e575a1e575a1e575a1e575a1e575a1e";

}  // namespace silent

TEST_P(CloseWhileDeviceSilent, EndsWithinTheDeadline) {
    const StallCase how = GetParam();
    TempDir home, out, photos, root;
    harbex::test::MakeV73(root.path());
    closing::EnlargeSongs(root.path());
    const std::set<std::string> sources = SourceHashes(root.path());
    std::unique_ptr<harbex::test::SimulatedDevice> sim;
    std::unique_ptr<harbex::test::StalledVolume> volume;
    std::shared_ptr<finder_test::FakeSystem> system;
    if (how.iphone) {
        harbex::test::MakeDirs(root / "iTunes_Control/iTunes");
        harbex::test::CopyTree(root / "iPod_Control/iTunes", root / "iTunes_Control/iTunes");
        sim = std::make_unique<harbex::test::SimulatedDevice>();
        ASSERT_TRUE(sim->ok());
        ASSERT_TRUE(sim->Attach(silent::kUdid, root.path(),
                                R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                                R"( "SerialNumber": "C39SIL0001", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    } else {
        volume = std::make_unique<harbex::test::StalledVolume>(root.path(), "/iPod_Control/Music/", 300000, true);
        ASSERT_TRUE(volume->ok());
        system = std::make_shared<finder_test::FakeSystem>();
        finder_test::MakeFakeSystem(*system, "000A27001B0C6E11", volume->root(), "");
    }
    static harbex::test::SimulatedDevice* peer = nullptr;
    static harbex::test::StalledVolume* held = nullptr;
    peer = sim.get();
    held = volume.get();
    static std::chrono::steady_clock::time_point closed;
    static std::size_t heldFiles = 0;
    const std::string media = out.path();
    Case c;
    c.home = home.path();
    c.before = [system] {
        Boxes();
        harbex::seams::SetMakeDetection([system] {
            return system ? MakeDefaultDetection(system->sources, 50) : MakeDefaultDetection({}, 50);
        });
    };
    c.allowedWarnings = {"Inconsistent ipod model tables", "Unexpected image type in mhni"};
    c.script = [media, photos = photos.path(), waits = how.waits](Script& s) {
        StartFromButton(s, false, media, photos);
        s.Then([] {
             CMyProgressDialog* dialog = FramePeer().m_pProgressDlg;
             return dialog && dialog->m_pGauge2->GetValue() > 0;
         }, 30000, "under way")
            .Do([] {
                if (held) {
                    held->Arm();
                    return;
                }
                // The songs go in the list's order: the device falls silent
                // inside a song well ahead of the copy.
                CXiPod* pod = Pod();
                GUI_CHECK(pod != nullptr && pod->m_Songs.count > 100);
                auto* song = static_cast<Song*>(pod->m_Songs.Get(60));
                const std::string path = pod->getPcFilename(song->m_pTrack->device_path);
                GUI_CHECK(peer->Do("read_stall", silent::kUdid,
                                   "\"after\": 300000, \"path\": " + harbex::test::SimulatedDevice::Quote(path)));
            })
            .Then([] {
                // Held: the song in copy no longer moves.
                if (held)
                    return true;
                CXiPod* pod = Pod();
                return pod && !static_cast<Song*>(pod->m_Songs.Get(59))->m_strCopiedTo.empty();
            }, 60000, "held")
            .Settle(1500)
            .Do([media] { heldFiles = ListFiles(media).size(); })
            .Settle(1500)
            .Do([media] {
                // Nothing arrived meanwhile: the run waits on the device.
                GUI_CHECK_EQ(ListFiles(media).size(), heldFiles);
                GUI_CHECK(wxGetApp().Session().m_bTransferring);
            });
        if (waits) {
            s.Then([] { return !wxGetApp().Session().m_bTransferring && !FramePeer().m_pProgressDlg; }, 60000,
                   "the run ended at the deadline")
                .Settle(1000)
                .Do([] {
                    closed = std::chrono::steady_clock::now();
                    Frame()->Close();
                });
            return;
        }
        s.Do([] {
            closed = std::chrono::steady_clock::now();
            Frame()->Close();
        });
    };
    c.after = [waits = how.waits](int status) {
        GUI_CHECK_EQ(status, 0);
        const auto took = std::chrono::steady_clock::now() - closed;
        std::fprintf(stderr, "ended %lld ms after the close\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        GUI_CHECK(took < std::chrono::seconds(10) + harbex::test::Scaled(std::chrono::seconds(4)));
        if (!waits) {
            GUI_CHECK_EQ(Boxes().messages, Lines{});
            return;
        }
        const Lines said = Boxes().messages;
        GUI_CHECK_EQ(said.size(), std::size_t(1));
        if (!said.empty())
            GUI_CHECK_EQ(said[0].rfind("The device did not answer within 10 seconds.\n", 0), std::size_t(0));
    };
    c.timeoutSeconds = 180;
    RunCase(c);
    const Lines files = ListFiles(media);
    EXPECT_LT(files.size(), 142u);
    for (const std::string& f : files)
        EXPECT_TRUE(sources.count(Sha256File(media + "/" + f))) << "partial or foreign file " << f;
    EXPECT_TRUE(TempLeftovers(media).empty());
    if (sim)
        sim->Detach(silent::kUdid);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseWhileDeviceSilent,
                         ::testing::Values(StallCase{"Iphone", true}, StallCase{"MountedIpod", false},
                                           StallCase{"IphoneAtTheDeadline", true, true},
                                           StallCase{"MountedIpodAtTheDeadline", false, true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

namespace {

// The window closed once the attach's wait box has stood for 3 s, the
// attach still waiting on a silent device: the program ends within the
// device deadline plus the shutdown waits (none here), asking and telling
// nothing.
void CloseWhileTheAttachWaits(Case& c) {
    static std::chrono::steady_clock::time_point closed;
    c.script = [](Script& s) {
        s.Then([] { return FramePeer().m_pWaitDlg != nullptr; }, 30000, "attach under way")
            .Settle(3000)
            .Do([] {
                // Still waiting on the device or its volume.
                GUI_CHECK(FramePeer().m_pWaitDlg != nullptr);
                GUI_CHECK(!Pod());
                closed = std::chrono::steady_clock::now();
                Frame()->Close();
            });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        const auto took = std::chrono::steady_clock::now() - closed;
        std::fprintf(stderr, "ended %lld ms after the close\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        GUI_CHECK(took < std::chrono::seconds(10) + harbex::test::Scaled(std::chrono::seconds(4)));
        GUI_CHECK_EQ(Boxes().messages, Lines{});
    };
    c.timeoutSeconds = 120;
}

}  // namespace

// An iPhone that stops answering while its database comes into the mirror:
// the window is closed while the attach waits on it (its wait box open).
// The program ends within the device deadline plus the shutdown waits
// (none here), and neither asks nor tells anything.
TEST(TransferE2E, CloseWhileAnAttachWaitsOnASilentIphone) {
    TempDir home, root;
    harbex::test::MakeV73(root.path());
    harbex::test::MakeDirs(root / "iTunes_Control/iTunes");
    harbex::test::CopyTree(root / "iPod_Control/iTunes", root / "iTunes_Control/iTunes");
    harbex::test::SimulatedDevice sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.Attach(silent::kUdid, root.path(),
                           R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                           R"( "SerialNumber": "C39SIL0002", "DeviceClass": "iPhone", "ModelNumber": "MD297"})"));
    ASSERT_TRUE(sim.Do("read_stall", silent::kUdid, R"("path": "/iTunes_Control/iTunes/iTunesDB", "after": 100000)"));
    Case c;
    c.home = home.path();
    c.before = [] {
        Boxes();
        harbex::seams::SetMakeDetection([] { return MakeDefaultDetection({}, 50); });
    };
    CloseWhileTheAttachWaits(c);
    RunCase(c);
    sim.Detach(silent::kUdid);
}

// A mounted iPod whose volume stops answering while the attach reads its
// database: the window is closed while the attach waits on it (its wait
// box open). The program ends within the device deadline plus the shutdown
// waits (none here), and neither asks nor tells anything.
TEST(TransferE2E, CloseWhileAnAttachWaitsOnASilentMountedIpod) {
    TempDir home, root;
    harbex::test::MakeV73(root.path());
    harbex::test::StalledVolume volume(root.path(), "/iPod_Control/iTunes/iTunesDB", 4096);
    if (!volume.ok() && !harbex::test::StalledVolume::Possible())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    ASSERT_TRUE(volume.ok());
    auto system = std::make_shared<finder_test::FakeSystem>();
    finder_test::MakeFakeSystem(*system, "000A27001B0C6E12", volume.root(), "");
    Case c;
    c.home = home.path();
    c.before = [system] {
        Boxes();
        harbex::seams::SetMakeDetection([system] { return MakeDefaultDetection(system->sources, 50); });
    };
    c.allowedWarnings = {"Inconsistent ipod model tables"};
    CloseWhileTheAttachWaits(c);
    RunCase(c);
}
