// The main window for real under Xvfb: start-up to close, the saved layout,
// a disk-mode iPod appearing, the wait box, closing while a transfer waits
// on a prompt or an attach asks a question, failed start-ups, the menu, the
// About box, links and the column sets. Each case runs the application in a
// child process of its own (see gui/GuiHarness.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>

#include <wx/fileconf.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/uiaction.h>

#include "Browser.h"
#include "CiTunesXml.h"
#include "ColumnSets.h"
#include "Detection.h"
#include "DlgFolder.h"
#include "LibraryGlobals.h"
#include "MyProgressDialog.h"
#include "OptionForm.h"
#include "ProgramTexts.h"
#include "SItemData.h"
#include "ScreenGrab.h"
#include "WaitingDlg.h"
#include "WindowManager.h"
#include "XiPod.h"
#include "finder_fake_ipod.h"
#include "gui/GuiHarness.h"

// After the toolkit's headers: Xlib defines names such as None and Status.
#include <X11/Xlib.h>

using gui_test::Case;
using gui_test::Frame;
using gui_test::FramePeer;
using gui_test::RunCase;
using gui_test::Script;
using harbex::test::TempDir;
namespace texts = harbex::test::texts;

namespace {

// The settings file in the child's configuration folder (the harness sets
// XDG_CONFIG_HOME to <home>/.config), and where earlier versions kept it.
std::string ConfigFile(const std::string& home) {
    return home + "/.config/org.harbex.Harbex";
}
std::string HomeConfigFile(const std::string& home) {
    return home + "/org.harbex.Harbex";
}

// The child's settings file, parsed as "group/key" -> value.
std::map<std::string, std::string> ReadConfig(const std::string& home) {
    std::map<std::string, std::string> values;
    std::ifstream in(ConfigFile(home));
    std::string line, group;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.front() == '[') {
            group = line.substr(1, line.size() - 2);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            std::string key;
            for (std::size_t i = 0; i < eq; ++i)  // wxFileConfig escapes blanks
                if (line[i] != '\\')
                    key += line[i];
            values[group + "/" + key] = line.substr(eq + 1);
        }
    }
    return values;
}

void WriteConfig(const std::string& home, const std::map<std::string, long>& options,
                 bool inHome = false) {
    std::ostringstream text;
    text << "[Options]\n";
    for (const auto& [key, value] : options)
        text << key << "=" << value << "\n";
    if (!inHome)
        harbex::test::MakeDirs(home + "/.config");
    harbex::test::WriteFile(inHome ? HomeConfigFile(home) : ConfigFile(home), text.str());
}

// Detection threads of the tests: an iOS side whose attach can be started
// and asks the connection retry question while it holds g_cs, and a
// disk-mode side that does nothing; either can fail to start.
struct FakeDetectionState {
    bool phoneFails = false;
    bool podFails = false;
    bool attachOnStart = false;  // the iOS side attaches as soon as it starts
    int podBusyMs = 0;           // the disk-mode side is inside a search when the close waits
    std::atomic<int> startPhoneCalls{0};
    std::atomic<int> startPodCalls{0};
    std::atomic<int> endPhoneCalls{0};
    std::atomic<bool> endPhoneWhileAttaching{false};
    std::atomic<bool> attaching{false};
    std::atomic<bool> attachDone{false};
    std::atomic<int> retryAnswer{0};
    // 1 when the iTunes library reader was still there as detection ended.
    std::atomic<int> readerAtEnd{-1};
};

FakeDetectionState& State() {
    static FakeDetectionState state;
    return state;
}

class FakeDetection : public CDetection {
public:
    ~FakeDetection() override {
        if (m_attach.joinable())
            m_attach.join();
        // An attach may match against the reader up to its end (wxTheApp
        // is already null while the application object is destroyed).
        const CiTunesXml* reader = m_app ? m_app->m_pITunesXml : nullptr;
        State().readerAtEnd = reader && !reader->m_strITunesFolder.empty() ? 1 : 0;
    }
    bool StartPhone(wxWindow*) override {
        ++State().startPhoneCalls;
        if (State().phoneFails)
            return false;
        m_phoneStarted = true;
        if (State().attachOnStart)
            Attach(100);
        return true;
    }
    bool StartPod() override {
        ++State().startPodCalls;
        return !State().podFails;
    }
    void EndPhone(const std::function<void()>& pump) override {
        if (!m_phoneStarted)
            return;
        ++State().endPhoneCalls;
        while (State().attaching)
            pump();
        if (State().attaching)
            State().endPhoneWhileAttaching = true;
        m_phoneStarted = false;
    }
    void WaitPod(const std::function<void()>& pump) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(State().podBusyMs);
        while (pump && std::chrono::steady_clock::now() < until)
            pump();
    }

    // An attach on its own thread: takes g_cs, then after a pause asks the
    // retry question and waits for the answer.
    void Attach(int pauseMs) {
        State().attaching = true;
        m_attach = std::thread([pauseMs] {
            wxCriticalSectionLocker lock(g_cs);
            wxMilliSleep(pauseMs);
            State().retryAnswer = wxGetApp().NotifyMessage(
                "Failed to connect to the device. Try again?", "Error", wxYES_NO | wxICON_ERROR);
            State().attachDone = true;
            State().attaching = false;
        });
    }

private:
    HarbexApp* m_app = wxTheApp ? &wxGetApp() : nullptr;
    bool m_phoneStarted = false;
    std::thread m_attach;
};

FakeDetection* g_fake = nullptr;

void UseFakeDetection() {
    harbex::seams::SetMakeDetection([] {
        auto detection = std::make_unique<FakeDetection>();
        g_fake = detection.get();
        return std::unique_ptr<CDetection>(std::move(detection));
    });
}

// The volume found by the window's own detection as a disk-mode iPod with
// the given serial. The fake system is returned for scripts that change it
// (an unplug).
std::shared_ptr<finder_test::FakeSystem> UseIpodAt(Case& c, const TempDir& volume,
                                                   const char* serial) {
    auto system = std::make_shared<finder_test::FakeSystem>();
    finder_test::MakeFakeSystem(*system, serial, volume.path(), "");
    c.before = [system] {
        harbex::seams::SetMakeDetection([system] { return MakeDefaultDetection(system->sources, 50); });
    };
    return system;
}

// The same over a copy of the real device-v73 set.
std::shared_ptr<finder_test::FakeSystem> UseRealIpod(Case& c, const TempDir& volume,
                                                     const char* serial) {
    harbex::test::CopyTree(harbex::test::SharedFixture("real/device-v73"), volume.path());
    return UseIpodAt(c, volume, serial);
}

gui_test::DialogAnswers& Answers() {
    static gui_test::DialogAnswers* answers = [] {
        auto* hook = new gui_test::DialogAnswers();
        hook->Register();
        return hook;
    }();
    return *answers;
}

// Records the codes of the posted wait-box and device-list events as the
// window handles them.
class PostedCodes : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_SHOW_WAIT_DLG)
            wait.push_back(static_cast<wxCommandEvent&>(event).GetInt());
        else if (event.GetEventType() == wxEVT_IPC)
            ipc.push_back(static_cast<wxCommandEvent&>(event).GetInt());
        return Event_Skip;
    }
    std::vector<int> wait;
    std::vector<int> ipc;
};

int WaitBoxCount() {
    int count = 0;
    for (wxWindow* window : wxTopLevelWindows)
        if (dynamic_cast<CWaitingDlg*>(window) && !wxTheApp->IsScheduledForDestruction(window))
            ++count;
    return count;
}

// The titles of the shown top-level windows, bottom to top, as the X server
// stacks them (no window manager runs under Xvfb, so the toolkit's windows
// are the root's children). The window of the title lower is first sent to
// the bottom of the stack, on a connection of the test's own.
std::vector<std::string> StackedTitles(const std::string& lower = std::string()) {
    std::vector<std::string> titles;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return titles;
    for (int pass = lower.empty() ? 1 : 0; pass < 2; pass++) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            break;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes attributes;
            char* name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && XFetchName(display, children[i], &name) &&
                name) {
                if (pass == 0 && lower == name)
                    XLowerWindow(display, children[i]);
                else if (pass == 1)
                    titles.push_back(name);
                XFree(name);
            }
        }
        XFree(children);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return titles;
}

// Position of title in the stack, -1 when it is not shown.
int StackIndex(const std::vector<std::string>& titles, const std::string& title) {
    for (size_t i = 0; i < titles.size(); i++)
        if (titles[i] == title)
            return int(i);
    return -1;
}

}  // namespace

// --- Start to close ---------------------------------------------------------

TEST(Window, StartsWithTheFormAndClosesSavingTheLayout) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [](Script& s) {
        s.Settle(500)
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                GUI_CHECK(f->IsShown());
                GUI_CHECK_EQ(f->GetTitle(), wxString(texts::kFrameTitle));
                GUI_CHECK_EQ(f->GetSize(), wxSize(800, 600));
                GUI_CHECK_EQ(f->GetMinSize(), wxSize(800, 600));
                GUI_CHECK_EQ(peer.m_panelTop->GetSize().GetHeight(), 64);
                GUI_CHECK_EQ(peer.m_btnToFolder->GetSize(), wxSize(90, 60));
                GUI_CHECK_EQ(peer.m_btnToiTunes->GetSize(), wxSize(90, 60));
                GUI_CHECK_EQ(peer.m_searchFilter->GetSize().GetWidth(), 150);
                GUI_CHECK_EQ(f->GetStatusBar()->GetStatusText(2), wxString("Harbex v8.0.0"));
                GUI_CHECK_EQ(f->GetStatusBar()->GetStatusText(0), wxString());
                GUI_CHECK_EQ(f->GetStatusBar()->GetFieldsCount(), 3);
                GUI_CHECK_EQ(peer.m_splitter2->GetSashPosition(), 238);
                GUI_CHECK_EQ(peer.m_splitter4->GetSashPosition(), 320);
                GUI_CHECK_EQ(peer.m_nSashPos5, 74);
                // No song list shown: the column browser is out, the
                // information pane in the list's place.
                GUI_CHECK(!peer.m_splitter5->IsSplit());
                GUI_CHECK(!peer.m_list->IsShown());
                GUI_CHECK(peer.m_panelInfo->IsShown());
                GUI_CHECK(peer.m_htmlInfo->GetOpenedPage().EndsWith("connect.htm"));
                GUI_CHECK(peer.m_htmlTitle->GetOpenedPage().EndsWith("title.htm"));
                GUI_CHECK(peer.m_htmlLogo->GetOpenedPage().EndsWith("logo.htm"));
                // What the pages say fits this platform: no Mac name, no
                // step that only iTunes offers.
                GUI_CHECK(peer.m_htmlLogo->ToText().Contains(texts::kFooterStart));
                GUI_CHECK(!peer.m_htmlLogo->ToText().Contains("Mac"));
                const wxString connect = peer.m_htmlInfo->ToText();
                GUI_CHECK(connect.Contains(texts::kConnectDiskMode));
                GUI_CHECK(connect.Contains(texts::kConnectTrust));
                GUI_CHECK(!connect.Contains("disk use"));
                GUI_CHECK(peer.m_btnToFolder->GetBitmap().IsOk());
                GUI_CHECK(peer.m_btnHelp->GetBitmap().IsOk());
                GUI_CHECK(iPods != nullptr && iPods->count == 0);
                GUI_CHECK_EQ(State().startPhoneCalls.load(), 1);
                GUI_CHECK_EQ(State().startPodCalls.load(), 1);

                wxMenuBar* bar = f->GetMenuBar();
                GUI_CHECK(bar && bar->GetMenuCount() == 1 && bar->GetMenuLabelText(0) == "File");
                struct Item { int id; const char* label; int flags; int key; };
                const Item items[] = {
                    {wxID_ABOUT, texts::kAboutTitle, 0, 0},
                    {wxID_PREFERENCES, "Preferences", 0, 0},
                    {1000, "Transfer to Folder", wxACCEL_CTRL, 'F'},
                    {1001, "Transfer to iTunes", wxACCEL_CTRL, 'I'},
                    {wxID_EXIT, "Quit", 0, 0},
                };
                for (const Item& item : items) {
                    wxMenuItem* found = bar->FindItem(item.id);
                    GUI_CHECK(found != nullptr);
                    if (!found)
                        continue;
                    GUI_CHECK_EQ(found->GetItemLabelText(), wxString(item.label));
                    std::unique_ptr<wxAcceleratorEntry> accel(found->GetAccel());
                    GUI_CHECK_EQ(accel ? accel->GetFlags() : 0, item.flags);
                    GUI_CHECK_EQ(accel ? accel->GetKeyCode() : 0, item.key);
                }
                GUI_CHECK(gui_test::Screenshot(f, "empty-window.png"));
            })
            .Do([] {
                // Bigger: fixed parts keep their sizes, the banner takes the rest.
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                const int banner = peer.m_htmlTitle->GetSize().GetWidth();
                f->SetSize(1000, 700);
                f->SendSizeEvent();
                wxYield();
                GUI_CHECK_EQ(peer.m_panelTop->GetSize().GetHeight(), 64);
                GUI_CHECK_EQ(peer.m_btnToFolder->GetSize(), wxSize(90, 60));
                GUI_CHECK_EQ(peer.m_searchFilter->GetSize().GetWidth(), 150);
                GUI_CHECK_EQ(peer.m_htmlTitle->GetSize().GetWidth(), banner + 200);
                f->SetSize(600, 400);  // below the minimum
                GUI_CHECK(f->GetSize().GetWidth() >= 800 && f->GetSize().GetHeight() >= 600);
                f->SetSize(40, 30, 1000, 700);
                peer.m_splitter2->SetSashPosition(250);
                peer.m_splitter4->SetSashPosition(300);
            })
            .Settle(200)
            .Do([] { Frame()->Close(); });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK(iPods == nullptr);
        GUI_CHECK(g_bExit.load());
        GUI_CHECK_EQ(State().endPhoneCalls.load(), 1);
    };
    RunCase(c);

    const auto config = ReadConfig(home.path());
    const std::map<std::string, std::string> expected = {
        {"Options/Window Position X", "40"}, {"Options/Window Position Y", "30"},
        {"Options/Window Width", "1000"},    {"Options/Window Height", "700"},
        {"Options/Window Maximized", "0"},   {"Options/Splitter Pos 1", "250"},
        {"Options/Splitter Pos 4", "300"},   {"Options/Splitter Pos 5", "74"},
        {"Options/Screen Width", "1280"},    {"Options/Screen Height", "1024"},
        {"Options/Sort Column", "-1"},       {"Options/Sort Order", "0"},
    };
    for (const auto& [key, value] : expected) {
        const auto found = config.find(key);
        ASSERT_NE(found, config.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
}

// --- Restoring the layout ----------------------------------------------------

struct LayoutCase {
    const char* name;
    std::map<std::string, long> saved;
    wxSize size;
    wxPoint position;  // checked when size is not the default
    int sash2, sash4, sash5;
    bool savedInHome = false;  // where earlier versions kept the file
};

void PrintTo(const LayoutCase& layout, std::ostream* out) {
    *out << layout.name;
}

class WindowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowLayout, RestoresWhatTheSavedKeysAllow) {
    const LayoutCase layout = GetParam();
    TempDir home;
    if (!layout.saved.empty())
        WriteConfig(home.path(), layout.saved, layout.savedInHome);
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [layout](Script& s) {
        s.Settle(400).Do([layout] {
            HarbexFrame* f = Frame();
            HarbexFramePeer peer(f);
            GUI_CHECK_EQ(f->GetSize(), layout.size);
            if (layout.size != wxSize(800, 600))
                GUI_CHECK_EQ(f->GetPosition(), layout.position);
            GUI_CHECK_EQ(peer.m_nSashPos2, layout.sash2);
            GUI_CHECK_EQ(peer.m_nSashPos4, layout.sash4);
            GUI_CHECK_EQ(peer.m_nSashPos5, layout.sash5);
            GUI_CHECK_EQ(peer.m_splitter2->GetSashPosition(), layout.sash2);
            GUI_CHECK_EQ(peer.m_splitter4->GetSashPosition(), layout.sash4);
            f->Close();
        });
    };
    RunCase(c);
    // The settings were taken over, and the close wrote them in their place.
    EXPECT_FALSE(std::filesystem::exists(HomeConfigFile(home.path())));
    EXPECT_TRUE(std::filesystem::exists(ConfigFile(home.path())));
}

const std::map<std::string, long> kSaved = {
    {"Screen Width", 1280},       {"Screen Height", 1024},     {"Window Position X", 40},
    {"Window Position Y", 30},    {"Window Width", 900},       {"Window Height", 700},
    {"Window Maximized", 0},      {"Splitter Pos 1", 300},     {"Splitter Pos 4", 250},
    {"Splitter Pos 5", 120},
};

std::map<std::string, long> SavedWith(std::map<std::string, long> changes,
                                      const std::string& without = "") {
    auto saved = kSaved;
    for (const auto& [key, value] : changes)
        saved[key] = value;
    if (!without.empty())
        saved.erase(without);
    return saved;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLayout,
    ::testing::Values(
        LayoutCase{"FirstStart", {}, {800, 600}, {}, 238, 320, 74},
        LayoutCase{"Saved", kSaved, {900, 700}, {40, 30}, 300, 250, 120},
        LayoutCase{"SavedOnLargerScreen", SavedWith({{"Screen Width", 2560}}), {800, 600}, {}, 238, 320, 74},
        LayoutCase{"TooNarrow", SavedWith({{"Window Width", 799}}), {800, 600}, {}, 238, 320, 74},
        LayoutCase{"TooLow", SavedWith({{"Window Height", 599}}), {800, 600}, {}, 238, 320, 74},
        // Without a window manager the maximize request has no effect: the
        // stored size stays unused, the splitters come back.
        LayoutCase{"Maximized", SavedWith({{"Window Maximized", 1}}), {800, 600}, {}, 300, 250, 120},
        LayoutCase{"BrowserHeightMissing", SavedWith({}, "Splitter Pos 5"), {900, 700}, {40, 30}, 300, 250, 100},
        LayoutCase{"SavedInTheHomeFolder", kSaved, {900, 700}, {40, 30}, 300, 250, 120, true}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// --- A disk-mode iPod ----------------------------------------------------------

TEST(Window, DiskModeIpodAppearsWithTheWaitBoxAndGoesAway) {
    TempDir home;
    TempDir volume;
    static PostedCodes* codes = nullptr;

    Case c;
    c.home = home.path();
    auto system = UseRealIpod(c, volume, "000A27001B0C5D11");
    c.script = [system](Script& s) {
        s.Do([] {
              codes = new PostedCodes();
              wxEvtHandler::AddFilter(codes);
          })
            .Then([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                return peer.m_tree->GetChildrenCount(peer.m_rootId, false) == 1 && !peer.m_pWaitDlg;
            }, 30000, "device node")
            .Settle(500)
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                wxTreeItemIdValue cookie;
                const wxTreeItemId node = peer.m_tree->GetFirstChild(peer.m_rootId, cookie);
                GUI_CHECK_EQ(peer.m_tree->GetItemText(node), wxString("this is the name of the ipod"));
                auto* data = static_cast<SItemData*>(peer.m_tree->GetItemData(node));
                GUI_CHECK(data && data->m_nKind == NODE_DEVICE);
                GUI_CHECK(iPods && iPods->count == 1);
                GUI_CHECK(data && iPods && data->m_pData == iPods->Get(0));
                GUI_CHECK(peer.m_btnToFolder->IsEnabled() && peer.m_btnToiTunes->IsEnabled());
                GUI_CHECK_EQ(WaitBoxCount(), 0);
                // The box came first, went last, with its texts in between.
                GUI_CHECK(codes->wait.size() >= 3);
                GUI_CHECK(!codes->wait.empty() && codes->wait.front() == WAIT_SHOW);
                GUI_CHECK(!codes->wait.empty() && codes->wait.back() == WAIT_HIDE);
                GUI_CHECK(std::count(codes->wait.begin(), codes->wait.end(), WAIT_SHOW) == 1);
                GUI_CHECK(std::count(codes->ipc.begin(), codes->ipc.end(), IPC_DEVICE_ADDED) == 1);
                GUI_CHECK(gui_test::Screenshot(f, "window-device-v73.png"));
            })
            .Do([system] {
                // Unplugged: the disk leaves the block folder.
                std::filesystem::remove(system->dir / "sys/block/sdb");
            })
            .Then([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                // The library takes its totals out after the window has
                // dropped its node.
                return peer.m_tree->GetChildrenCount(peer.m_rootId, false) == 0 &&
                       g_totalSongs.load() == 0;
            }, 20000, "device node gone")
            .Do([] {
                GUI_CHECK(iPods && iPods->count == 0);
                GUI_CHECK(std::count(codes->ipc.begin(), codes->ipc.end(), IPC_DEVICE_REMOVED) == 1);
                wxEvtHandler::RemoveFilter(codes);
                delete codes;
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

TEST(Window, ClosesWhileAnIpodIsLoadedAndFreesItsLibrary) {
    TempDir home;
    TempDir volume;
    Case c;
    c.home = home.path();
    UseRealIpod(c, volume, "000A27001B0C5D12");
    c.script = [](Script& s) {
        s.Then([] { return iPods && iPods->count == 1 && !FramePeer().m_pWaitDlg; }, 30000, "loaded")
            .Do([] { Frame()->Close(); });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK(iPods == nullptr);
        GUI_CHECK_EQ(g_totalSongs.load(), 0L);
    };
    RunCase(c);
}

// --- A large device in the smallest window ------------------------------------

// A status field holds its whole text: the field's width leaves room for
// the text and the margins the bar draws around it.
bool FieldHoldsItsText(int field) {
    wxStatusBar* bar = FramePeer().m_statusBar;
    wxRect rect;
    if (!bar->GetFieldRect(field, rect))
        return false;
    const int text = bar->GetTextExtent(bar->GetStatusText(field)).GetWidth();
    std::fprintf(stderr, "field %d: %d pixels for a text of %d\n", field, rect.width, text);
    return rect.width >= text + 8;
}

TEST(Window, LargeDeviceShowsItsTotalsWholeAt800x600) {
    TempDir home;
    TempDir volume;
    ASSERT_EQ(harbex::test::RunFixtureBuilder(
                  "browser_fixtures.py", {"generated", volume.path(), "--tracks", "13000", "--artists", "692"}),
              0);
    Case c;
    c.home = home.path();
    UseIpodAt(c, volume, "000A27001B0C5D13");
    c.script = [](Script& s) {
        s.Then([] { return iPods && iPods->count == 1 && !FramePeer().m_pWaitDlg &&
                           !FramePeer().m_statusBar->GetStatusText(1).empty(); }, 120000, "loaded")
            .Settle(500)
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                GUI_CHECK_EQ(f->GetSize(), wxSize(800, 600));
                GUI_CHECK_EQ(peer.m_statusBar->GetStatusText(1),
                             wxString("Total Checked: 13000 / 13000, File Size: 66.49 / 66.49 GB"));
                GUI_CHECK(FieldHoldsItsText(1));
                GUI_CHECK(gui_test::Screenshot(f, "window-large-device-800x600.png"));
                // The music list with the column browser.
                f->RedrawColumnBrowser(true, true, true, true);
                wxTreeItemIdValue cookie;
                const wxTreeItemId device = peer.m_tree->GetFirstChild(peer.m_rootId, cookie);
                peer.m_tree->SelectItem(peer.m_tree->GetFirstChild(device, cookie));
            })
            .Settle(1000)
            .Do([] {
                HarbexFrame* f = Frame();
                GUI_CHECK(FramePeer(f).m_list->GetItemCount() == 13000);
                GUI_CHECK(FieldHoldsItsText(0));
                GUI_CHECK(FieldHoldsItsText(1));
                GUI_CHECK(gui_test::Screenshot(f, "column-browser-800x600.png"));
                f->SetSize(0, 0, 1280, 1000);
            })
            .Settle(1000)
            .Do([] {
                GUI_CHECK(gui_test::Screenshot(Frame(), "window-large-device-1280x1000.png"));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 180;
    RunCase(c);
}

// --- Dragging the sashes ----------------------------------------------------------

// Drags a splitter's sash with the pointer to `to` (splitter coordinates).
void DragSash(wxSplitterWindow* splitter, int to) {
    const bool sideBySide = splitter->GetSplitMode() == wxSPLIT_VERTICAL;
    const int middle = splitter->GetSashPosition() + splitter->GetSashSize() / 2;
    const wxPoint origin = splitter->GetScreenPosition();
    const wxSize size = splitter->GetSize();
    const wxPoint from = sideBySide ? wxPoint(origin.x + middle, origin.y + size.y / 2)
                                    : wxPoint(origin.x + size.x / 2, origin.y + middle);
    const wxPoint end = sideBySide ? wxPoint(origin.x + to, from.y) : wxPoint(from.x, origin.y + to);
    wxUIActionSimulator pointer;
    pointer.MouseMove(from);
    wxYield();
    pointer.MouseDown();
    wxYield();
    for (int step = 1; step <= 10; step++) {
        pointer.MouseMove(from + (end - from) * step / 10);
        wxYield();
    }
    pointer.MouseUp();
    wxYield();
}

// Squeezing the list's side to a sliver gave its horizontal scroll bar less
// than GTK's minimum, which GTK reported as a critical (any critical fails
// the case). Each side keeps a width that its scroll bars fit in.
TEST(Window, SashDragsKeepEachSideWideEnoughForItsScrollBars) {
    TempDir home;
    TempDir volume;
    Case c;
    c.home = home.path();
    UseRealIpod(c, volume, "000A27001B0C5D14");
    c.script = [](Script& s) {
        s.Then([] { return iPods && iPods->count == 1 && !FramePeer().m_pWaitDlg; }, 30000, "loaded")
            .Settle(300)
            .Do([] {
                // The music list, whose columns are wider than the window.
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                wxTreeItemIdValue cookie;
                const wxTreeItemId device = peer.m_tree->GetFirstChild(peer.m_rootId, cookie);
                peer.m_tree->SelectItem(peer.m_tree->GetFirstChild(device, cookie));
            })
            .Settle(500);
        for (const int to : {790, 5, 238}) {
            s.Do([to] { DragSash(FramePeer().m_splitter2, to); })
                .Settle(400)
                .Do([to] {
                    HarbexFrame* f = Frame();
                    HarbexFramePeer peer(f);
                    std::fprintf(stderr, "dragged to %d: left %d, right %d\n", to,
                                 peer.m_panelLeft->GetSize().x, peer.m_panelRight->GetSize().x);
                    GUI_CHECK(peer.m_panelLeft->GetSize().x >= 100);
                    GUI_CHECK(peer.m_panelRight->GetSize().x >= 100);
                });
        }
        s.Do([] {
            // And it goes back where it was.
            GUI_CHECK(std::abs(FramePeer().m_splitter2->GetSashPosition() - 238) <= 3);
            Frame()->Close();
        });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

// --- The wait box --------------------------------------------------------------

TEST(Window, WaitBoxFollowsItsCodes) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    // Posted from another thread, as the device code does.
    const auto post = [](int code, const char* text) {
        std::thread([code, text] { wxGetApp().OnWaiting(code, text); }).join();
    };
    c.script = [post](Script& s) {
        s.Settle(300)
            .Do([post] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                peer.m_btnToFolder->Disable();
                peer.m_btnToiTunes->Disable();
                post(WAIT_UPDATE, "nobody sees this");
                post(WAIT_HIDE, "");
            })
            .Then([] { return FramePeer().m_btnToFolder->IsEnabled(); }, 10000, "hide without a box")
            .Do([post] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                GUI_CHECK_EQ(WaitBoxCount(), 0);
                GUI_CHECK(peer.m_pWaitDlg == nullptr);
                GUI_CHECK(peer.m_btnToiTunes->IsEnabled());
                post(WAIT_SHOW, "Trying to connect to device...");
            })
            .Then([] { return FramePeer().m_pWaitDlg && FramePeer().m_pWaitDlg->IsShown(); }, 10000, "shown")
            .Do([post] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                GUI_CHECK_EQ(WaitBoxCount(), 1);
                GUI_CHECK(!peer.m_btnToFolder->IsEnabled() && !peer.m_btnToiTunes->IsEnabled());
                GUI_CHECK_EQ(peer.m_pWaitDlg->m_staticText->GetLabel(),
                             wxString("Trying to connect to device..."));
                GUI_CHECK_EQ(peer.m_pWaitDlg->GetSize(), wxSize(548, 55));
                post(WAIT_SHOW, "A second device...");
                post(WAIT_UPDATE, "Loading database from device, please wait...");
            })
            .Then([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                return peer.m_pWaitDlg && peer.m_pWaitDlg->m_staticText->GetLabel() ==
                                            "Loading database from device, please wait...";
            }, 10000, "updated")
            .Settle(300)
            .Do([] {
                HarbexFrame* f = Frame();
                // The second show took over the open box.
                GUI_CHECK_EQ(WaitBoxCount(), 1);
                GUI_CHECK(gui_test::Screenshot(f, "wait-box.png"));
                f->Move(120, 80);
            })
            .Then([] {
                // Centred again once the move has arrived.
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                if (!peer.m_pWaitDlg)
                    return true;
                const wxRect frame = f->GetScreenRect();
                const wxRect box = peer.m_pWaitDlg->GetScreenRect();
                const int dx = (frame.x + frame.width / 2) - (box.x + box.width / 2);
                return frame.x == 120 && std::abs(dx) <= 2 && box.y > frame.y &&
                       box.GetBottom() < frame.GetBottom();
            }, 10000, "centred after the move")
            .Do([post] {
                GUI_CHECK(FramePeer().m_pWaitDlg != nullptr);
                post(WAIT_HIDE, "");
            })
            .Then([] { return FramePeer().m_pWaitDlg == nullptr && WaitBoxCount() == 0; }, 10000, "hidden")
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                GUI_CHECK(peer.m_btnToFolder->IsEnabled() && peer.m_btnToiTunes->IsEnabled());
                f->Close();
            });
    };
    RunCase(c);
}

// When the window comes to the front, the wait box and the progress dialog
// come with it, above it.
TEST(Window, WaitBoxAndProgressDialogComeToTheFrontWithTheWindow) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [](Script& s) {
        s.Settle(300)
            .Do([] {
                std::thread([] { wxGetApp().OnWaiting(WAIT_SHOW, "Trying to connect to device..."); })
                    .join();
            })
            .Then([] { return FramePeer().m_pWaitDlg && FramePeer().m_pWaitDlg->IsShown(); }, 5000,
                  "wait box")
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                peer.m_pWaitDlg->SetTitle("wait box");
                peer.m_pProgressDlg = new CMyProgressDialog("progress dialog", "Transferring", 100, f,
                                                          wxPD_CAN_ABORT);
                peer.m_pProgressDlg->Show();
            })
            .Settle(300)
            .Do([] {
                StackedTitles("wait box");
                StackedTitles("progress dialog");
            })
            .Settle(300)
            .Do([] {
                const auto titles = StackedTitles();
                const int frame = StackIndex(titles, texts::kFrameTitle);
                GUI_CHECK(frame >= 0);
                GUI_CHECK(StackIndex(titles, "wait box") < frame);
                GUI_CHECK(StackIndex(titles, "progress dialog") < frame);
                HarbexFrame* f = Frame();
                wxActivateEvent active(wxEVT_ACTIVATE, true, f->GetId());
                active.SetEventObject(f);
                f->GetEventHandler()->ProcessEvent(active);
            })
            .Settle(300)
            .Do([] {
                const auto titles = StackedTitles();
                const int frame = StackIndex(titles, texts::kFrameTitle);
                GUI_CHECK(frame >= 0);
                GUI_CHECK_EQ(StackIndex(titles, "wait box") > frame, true);
                GUI_CHECK_EQ(StackIndex(titles, "progress dialog") > frame, true);
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                peer.m_pProgressDlg->SafeDestroy();
                peer.m_pProgressDlg = nullptr;
                std::thread([] { wxGetApp().OnWaiting(WAIT_HIDE, ""); }).join();
            })
            .Then([] { return FramePeer().m_pWaitDlg == nullptr; }, 5000, "hidden")
            .Do([] { Frame()->Close(); });
    };
    RunCase(c);
}

// --- Where the dialogs put their parts ------------------------------------------

template <class T>
T* ShownDialog() {
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(window))
            if (found->IsShown() && !wxTheApp->IsScheduledForDestruction(found))
                return found;
    return nullptr;
}

int CentreY(const wxWindow* window) {
    const wxRect rect = window->GetScreenRect();
    return rect.y + rect.height / 2;
}

// The rows and columns of the screen area that hold text pixels (any
// darker than the light dialog background, the faint edges of the glyphs
// included).
wxRect InkBounds(const wxRect& area) {
    const wxImage shown = harbex::test::GrabScreen(area);
    int left = area.width, right = -1, top = area.height, bottom = -1;
    for (int y = 0; shown.IsOk() && y < shown.GetHeight(); y++)
        for (int x = 0; x < shown.GetWidth(); x++)
            if (shown.GetRed(x, y) + shown.GetGreen(x, y) + shown.GetBlue(x, y) < 600) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? wxRect() : wxRect(area.x + left, area.y + top, right - left + 1, bottom - top + 1);
}

TEST(Window, DialogsPlaceTheirPartsWhereTheyBelong) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    const auto post = [](int code, const char* text) {
        std::thread([code, text] { wxGetApp().OnWaiting(code, text); }).join();
    };
    c.script = [post](Script& s) {
        s.Settle(300)
            .Do([] {
                Frame()->CallAfter([] {
                    CDlgFolder dialog(Frame());
                    dialog.ShowModal();
                });
            })
            .Then([] { return ShownDialog<CDlgFolder>() != nullptr; }, 10000, "target dialog")
            .Settle(500)
            .Do([] {
                // Each label on the line of its control.
                CDlgFolder* dialog = ShownDialog<CDlgFolder>();
                const std::pair<const char*, wxWindow*> rows[] = {
                    {"Media Folder:", dialog->m_dirMedia},
                    {"Folder Structure:", dialog->m_choiceFolderStruct},
                    {"File Naming:", dialog->m_choiceFileNaming},
                };
                for (const auto& [text, control] : rows) {
                    wxWindow* label = wxWindow::FindWindowByLabel(text, dialog);
                    GUI_CHECK(label != nullptr);
                    if (!label)
                        continue;
                    std::fprintf(stderr, "%s %d, its control %d\n", text, CentreY(label), CentreY(control));
                    GUI_CHECK(std::abs(CentreY(label) - CentreY(control)) <= 2);
                }
                GUI_CHECK(gui_test::Screenshot(dialog, "target-dialog.png"));
                dialog->EndModal(wxID_CANCEL);
            })
            .Then([] { return ShownDialog<CDlgFolder>() == nullptr; }, 10000, "target dialog closed")
            .Do([] {
                Frame()->CallAfter([] {
                    wxCommandEvent command(wxEVT_MENU, wxID_PREFERENCES);
                    Frame()->OnOption(command);
                });
            })
            .Then([] { return ShownDialog<COptionForm>() != nullptr; }, 10000, "options")
            .Settle(500)
            .Do([] {
                // No blank band under the buttons: the button row's border
                // and little more.
                COptionForm* dialog = ShownDialog<COptionForm>();
                const wxRect ok = dialog->FindWindow(wxID_OK)->GetScreenRect();
                const int bottom = dialog->ClientToScreen(wxPoint(0, dialog->GetClientSize().y)).y;
                std::fprintf(stderr, "options: %d pixels under the buttons\n", bottom - ok.GetBottom());
                GUI_CHECK(bottom - ok.GetBottom() <= 16);
                GUI_CHECK(dialog->GetSize().GetWidth() >= 491);
                GUI_CHECK(gui_test::Screenshot(dialog, "options-dialog.png"));
                dialog->EndModal(wxID_CANCEL);
            })
            .Then([] { return ShownDialog<COptionForm>() == nullptr; }, 10000, "options closed")
            .Do([post] { post(WAIT_SHOW, "Loading database from device, please wait..."); })
            .Then([] { return FramePeer().m_pWaitDlg && FramePeer().m_pWaitDlg->IsShown(); }, 5000,
                  "wait box")
            .Settle(500)
            .Do([post] {
                // The text in the middle of the box, both ways.
                CWaitingDlg* box = FramePeer().m_pWaitDlg;
                const wxRect area(box->ClientToScreen(wxPoint(0, 0)), box->GetClientSize());
                const wxRect ink = InkBounds(area);
                GUI_CHECK(!ink.IsEmpty());
                const int dy = (ink.y + ink.height / 2) - (area.y + area.height / 2);
                const int dx = (ink.x + ink.width / 2) - (area.x + area.width / 2);
                std::fprintf(stderr, "wait box text %d, %d off centre\n", dx, dy);
                GUI_CHECK(std::abs(dy) <= 3);
                GUI_CHECK(std::abs(dx) <= 3);
                GUI_CHECK(gui_test::Screenshot(box, "wait-box-alone.png"));
                post(WAIT_HIDE, "");
            })
            .Then([] { return FramePeer().m_pWaitDlg == nullptr; }, 5000, "wait box gone")
            .Do([] { Frame()->Close(); });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

// --- Closing while other threads wait on the window ---------------------------

TEST(Window, CloseWhileATransferWaitsOnTheReplacePromptEndsInTime) {
    TempDir home;
    static std::thread transfer;
    static std::atomic<bool> sawCancel{false};
    static std::chrono::steady_clock::time_point closeAsked;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [](Script& s) {
        s.Settle(200).Do([] {
            HarbexFrame* f = Frame();
            wxGetApp().Session().m_bTransferring = true;
            transfer = std::thread([f] {
                // Asks after the close has begun, then waits for the answer.
                wxMilliSleep(300);
                wxGetApp().NotifyReplace("/tmp/some song.mp3");
                wxGetApp().Session().m_semReplace.Wait();
                sawCancel = wxGetApp().Cancelled();
                wxGetApp().Session().m_bTransferring = false;
            });
            closeAsked = std::chrono::steady_clock::now();
            f->Close();
        });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        transfer.join();
        GUI_CHECK(sawCancel.load());
        GUI_CHECK(std::chrono::steady_clock::now() - closeAsked < harbex::test::Scaled(std::chrono::seconds(10)));
    };
    c.timeoutSeconds = 120;
    RunCase(c);
}

TEST(Window, CloseDuringAnAttachWaitsForItsQuestionAndDoesNotReenter) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = [] {
        UseFakeDetection();
        Answers().answer = [](const gui_test::DialogAnswers::Asked& asked) {
            // A second close request while the first waits for the attach.
            if (HarbexFrame* f = Frame())
                f->Close();
            return asked.title == "Error" ? wxID_NO : wxID_OK;
        };
    };
    c.script = [](Script& s) {
        s.Settle(200).Do([] {
            g_fake->Attach(300);
            Frame()->Close();
        });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK(State().attachDone.load());
        GUI_CHECK_EQ(State().retryAnswer.load(), int(wxNO));
        GUI_CHECK_EQ(State().endPhoneCalls.load(), 1);
        GUI_CHECK(!State().endPhoneWhileAttaching.load());
        const auto& asked = Answers().asked;
        GUI_CHECK_EQ(asked.size(), std::size_t(1));
        if (!asked.empty()) {
            GUI_CHECK_EQ(asked[0].title, wxString("Error"));
            GUI_CHECK_EQ(asked[0].message, wxString("Failed to connect to the device. Try again?"));
        }
    };
    c.timeoutSeconds = 120;
    RunCase(c);
}

// --- Under a window manager ------------------------------------------------------

bool Managed() {
    wxRect frame;
    int title = 0;
    return Frame() && harbex::test::ManagedFrame(Frame(), frame, title);
}

// The manager's close command arrives as a delete request and nothing
// after it: no pointer motion, no key. The close must finish by itself.
TEST(Window, ClosesOnTheManagersRequestWithTheMouseStill) {
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    TempDir home;
    static std::chrono::steady_clock::time_point asked;
    Case c;
    c.home = home.path();
    c.before = [] {
        UseFakeDetection();
        // As the real search thread: it ends within its interval, and the
        // close handles events meanwhile.
        State().podBusyMs = 200;
    };
    c.script = [](Script& s) {
        s.Then(Managed, 20000, "managed")
            .Settle(500)
            .Do([] {
                asked = std::chrono::steady_clock::now();
                GUI_CHECK(harbex::test::AskManagerToClose(Frame()));
            });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK(g_bExit.load());
        GUI_CHECK(iPods == nullptr);
        // The close's own pauses are 0 here.
        GUI_CHECK(std::chrono::steady_clock::now() - asked < std::chrono::seconds(20));
    };
    c.timeoutSeconds = 40;
    RunCase(c);
}

// Where the window first appears on a 1600 x 1000 screen with a manager:
// inside the display, centred when the saved layout gives it no place.
struct PlacementCase {
    const char* name;
    std::map<std::string, long> saved;
    bool centred;
    wxPoint position;  // checked when not centred
};

void PrintTo(const PlacementCase& placement, std::ostream* out) {
    *out << placement.name;
}

class ManagedPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ManagedPlacement, OpensWithinTheDisplay) {
    const PlacementCase placement = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    TempDir home;
    if (!placement.saved.empty())
        WriteConfig(home.path(), placement.saved);
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [placement](Script& s) {
        s.Then(Managed, 20000, "managed")
            .Settle(500)
            .Do([placement] {
                wxRect frame;
                int title = 0;
                GUI_CHECK(harbex::test::ManagedFrame(Frame(), frame, title));
                const wxRect screen(0, 0, 1600, 1000);
                GUI_CHECK(screen.Contains(frame));
                if (placement.centred) {
                    const wxPoint centre = frame.GetPosition() + frame.GetSize() / 2;
                    GUI_CHECK(std::abs(centre.x - 800) <= 4);
                    GUI_CHECK(std::abs(centre.y - 500) <= 4);
                } else {
                    GUI_CHECK_EQ(frame.GetPosition(), placement.position);
                }
                std::fprintf(stderr, "frame at %d,%d size %dx%d\n", frame.x, frame.y, frame.width,
                             frame.height);
                GUI_CHECK(gui_test::Screenshot(Frame(), std::string("placement-") + placement.name + ".png"));
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 40;
    RunCase(c);
}

std::map<std::string, long> SavedOn1600(long x, long y) {
    return {{"Screen Width", 1600}, {"Screen Height", 1000}, {"Window Position X", x},
            {"Window Position Y", y}, {"Window Width", 900}, {"Window Height", 700},
            {"Window Maximized", 0}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagedPlacement,
    ::testing::Values(PlacementCase{"FirstStart", {}, true, {}},
                      PlacementCase{"SavedInside", SavedOn1600(120, 90), false, {120, 90}},
                      // A display that was there when it was saved.
                      PlacementCase{"SavedOffEveryDisplay", SavedOn1600(2400, 1300), true, {}},
                      PlacementCase{"SavedPartlyOff", SavedOn1600(1000, 600), false, {700, 300}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// --- Failed start-ups -----------------------------------------------------------

struct StartFailure {
    const char* name;
    bool phoneFails;
    bool podFails;
    bool attachOnStart;
    int startPodCalls;
    int endPhoneCalls;  // the subscription is ended only when it began
    std::vector<const char*> messages;
};

class FailedStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(FailedStart, SaysSoAndEndsWithoutWaitingOnThreadsThatNeverRan) {
    const StartFailure failure = GetParam();
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = [failure] {
        UseFakeDetection();
        State().phoneFails = failure.phoneFails;
        State().podFails = failure.podFails;
        State().attachOnStart = failure.attachOnStart;
        Answers().answer = [](const gui_test::DialogAnswers::Asked& asked) {
            return asked.title == "Error" ? wxID_NO : wxID_OK;
        };
    };
    c.after = [failure](int status) {
        GUI_CHECK(status != 0);
        GUI_CHECK(iPods == nullptr);
        GUI_CHECK_EQ(State().startPhoneCalls.load(), 1);
        GUI_CHECK_EQ(State().startPodCalls.load(), failure.startPodCalls);
        GUI_CHECK_EQ(State().endPhoneCalls.load(), failure.endPhoneCalls);
        // An attach that was asking its question when the start failed
        // got its answer before the subscription ended.
        GUI_CHECK(!State().attaching.load());
        GUI_CHECK(!State().endPhoneWhileAttaching.load());
        GUI_CHECK_EQ(State().readerAtEnd.load(), 1);
        const auto& asked = Answers().asked;
        GUI_CHECK_EQ(asked.size(), failure.messages.size());
        for (std::size_t i = 0; i < asked.size() && i < failure.messages.size(); ++i)
            GUI_CHECK_EQ(asked[i].message, wxString(failure.messages[i]));
        if (!asked.empty())
            GUI_CHECK_EQ(asked[0].title, wxString("Message"));
    };
    RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStart,
                         ::testing::Values(
                             StartFailure{"IosThread", true, false, false, 0, 0, {"Can't create thread!"}},
                             StartFailure{"DiskModeThread", false, true, false, 1, 1, {"Can't create thread!"}},
                             StartFailure{"DiskModeThreadWhileAnAttachAsks", false, true, true, 1, 1,
                                          {"Can't create thread!",
                                           "Failed to connect to the device. Try again?"}}),
                         [](const ::testing::TestParamInfo<StartFailure>& info) {
                             return std::string(info.param.name);
                         });

// --- Menu, About, links, help --------------------------------------------------

// Alt+F, pressed on the keyboard, opens the File menu; Escape closes it.
TEST(Window, KeysAltFOpensTheFileMenu) {
    TempDir home;
    static int opened = 0, closed = 0;
    Case c;
    c.home = home.path();
    c.before = [] { UseFakeDetection(); Answers(); };
    c.script = [](Script& s) {
        s.Settle(300)
            .Do([] {
                HarbexFrame* f = Frame();
                f->Bind(wxEVT_MENU_OPEN, [](wxMenuEvent& event) {
                    if (event.GetMenu() && event.GetMenu() == Frame()->GetMenuBar()->GetMenu(0))
                        opened++;
                    event.Skip();
                });
                f->Bind(wxEVT_MENU_CLOSE, [](wxMenuEvent& event) {
                    closed++;
                    event.Skip();
                });
                f->Raise();
                FramePeer(f).m_tree->SetFocus();
            })
            .Then([] { return FramePeer(Frame()).m_tree->HasFocus(); }, 10000, "focus")
            .Do([] {
                wxUIActionSimulator keys;
                GUI_CHECK(keys.Char('f', wxMOD_ALT));
            })
            .Then([] { return opened > 0; }, 10000, "File menu open")
            .Do([] {
                wxMenuBar* bar = Frame()->GetMenuBar();
                GUI_CHECK(bar && bar->GetMenuLabel(0) == "&File");
                wxUIActionSimulator keys;
                GUI_CHECK(keys.Char(WXK_ESCAPE));
            })
            .Then([] { return closed > 0; }, 10000, "File menu closed")
            .Do([] { Frame()->Close(); });
    };
    c.after = [](int status) {
        GUI_CHECK_EQ(status, 0);
        GUI_CHECK_EQ(opened, 1);
    };
    RunCase(c);
}

TEST(Window, MenuAboutLinksAndQuit) {
    TempDir home;
    static std::vector<wxString> opened;
    Case c;
    c.home = home.path();
    c.before = [] {
        UseFakeDetection();
        Answers();
        harbex::seams::SetOpenBrowser([](const wxString& url) {
            opened.push_back(url);
            return true;
        });
    };
    c.script = [](Script& s) {
        s.Settle(300)
            .Do([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
                f->GetEventHandler()->ProcessEvent(about);
                const auto& asked = Answers().asked;
                GUI_CHECK_EQ(asked.size(), std::size_t(1));
                if (!asked.empty()) {
                    GUI_CHECK_EQ(asked[0].title, wxString(texts::kAboutTitle));
                    GUI_CHECK(asked[0].message.StartsWith(texts::kAboutStart));
                    GUI_CHECK_EQ(asked[0].style & (wxYES_NO | wxCANCEL), 0L);
                }

                const wxString page = peer.m_htmlInfo->GetOpenedPage();
                wxHtmlLinkInfo link("https://example.org/a page");
                wxHtmlLinkEvent click(peer.m_htmlInfo->GetId(), link);
                click.SetEventObject(peer.m_htmlInfo);
                peer.m_htmlInfo->GetEventHandler()->ProcessEvent(click);
                wxHtmlLinkEvent logo(peer.m_htmlLogo->GetId(), wxHtmlLinkInfo("https://harbex.org/"));
                logo.SetEventObject(peer.m_htmlLogo);
                peer.m_htmlLogo->GetEventHandler()->ProcessEvent(logo);
                GUI_CHECK_EQ(peer.m_htmlInfo->GetOpenedPage(), page);

                // The help button, clicked with the pointer.
                wxUIActionSimulator sim;
                sim.MouseMove(peer.m_btnHelp->GetScreenRect().GetPosition() + wxPoint(5, 5));
                wxYield();
                sim.MouseClick();
            })
            .Then([] { return opened.size() == 3; }, 10000, "help opened")
            .Do([] {
                GUI_CHECK_EQ(opened[0], wxString("https://example.org/a page"));
                GUI_CHECK_EQ(opened[1], wxString("https://harbex.org/"));
                GUI_CHECK_EQ(opened[2], wxString(kOnlineHelpUrl));
                // A browser that started needs no word: only About's box came.
                GUI_CHECK_EQ(Answers().asked.size(), std::size_t(1));
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                wxCommandEvent quit(wxEVT_MENU, wxID_EXIT);
                f->GetEventHandler()->ProcessEvent(quit);
                // Quit empties the tree before the window goes.
                GUI_CHECK(!peer.m_rootId.IsOk());
                GUI_CHECK_EQ(peer.m_tree->GetCount(), 0u);
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

// --- Message boxes as the user sees them ---------------------------------------

// The native boxes on the screen: each one's title and text, recorded and
// answered (OK, or No for a question) from a GLib source, which runs inside
// the boxes' own modal loops. A box is answered on the tick after the one
// that first saw it, so that it has been drawn for its picture
// (box-<n>.png).
struct ShownBox {
    std::string title, text;
};

std::vector<ShownBox>& ShownBoxes() {
    static std::vector<ShownBox> boxes;
    return boxes;
}

gboolean AnswerShownBoxes(gpointer) {
    static GtkWidget* seen = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data)))
            continue;
        if (seen != w->data) {
            seen = GTK_WIDGET(w->data);
            continue;
        }
        seen = nullptr;
        GdkRectangle frame;
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(w->data)), &frame);
        const wxImage picture =
            harbex::test::GrabScreen(wxRect(frame.x, frame.y, frame.width, frame.height));
        if (picture.IsOk())
            picture.SaveFile(wxString::Format("%s/box-%zu.png", HARBEX_SCREENSHOT_DIR, ShownBoxes().size()),
                             wxBITMAP_TYPE_PNG);
        gchar* text = nullptr;
        g_object_get(w->data, "text", &text, nullptr);
        const gchar* title = gtk_window_get_title(GTK_WINDOW(w->data));
        ShownBoxes().push_back({title ? title : "", text ? text : ""});
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_NO);
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

TEST(Window, MessageBoxesShowTheirCaptions) {
    TempDir home;
    struct Box {
        const char* what;
        std::function<void()> open;
        const char* title;
        const char* text;
    };
    // From another thread, as the transfer and the device code post them
    // (a question's thread waits for its answer).
    static std::vector<std::thread> posters;
    const auto posted = [](const char* text, const char* caption, long style) {
        return [=] { posters.emplace_back([=] { wxGetApp().NotifyMessage(text, caption, style); }); };
    };
    static const std::vector<Box> boxes = {
        {"summary", posted("Finished!\n3 files copied.\n0 duplicate files skipped.", "Message", wxOK),
         "Message", "Finished!\n3 files copied.\n0 duplicate files skipped."},
        {"disconnect notice",
         posted(texts::kDisconnectNotice, "Message", wxOK | wxCENTRE),
         "Message", texts::kDisconnectNotice},
        {"connection retry", posted("No device.\nDo you want to retry?", "Error", wxYES_NO), "Error",
         "No device.\nDo you want to retry?"},
        {"connection failure", posted("Could not initialize connection!", "Error!", wxOK | wxCENTRE),
         "Error!", "Could not initialize connection!"},
        {"no device",
         [] {
             wxCommandEvent click(wxEVT_BUTTON, FramePeer().m_btnToFolder->GetId());
             Frame()->OnTransfer(click);
         },
         "Message", texts::kNoDevice},
        {"copy error", [] { std::thread([] { wxGetApp().NotifyError("Error occurred when copy to:\n/x"); }).join(); },
         texts::kErrorPromptTitle,
         "Error occurred when copy to:\n/x\n\nClick Yes button to retry, No button to ignore this error, "
         "Cancel button to abort."},
        {"about",
         [] {
             wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
             Frame()->GetEventHandler()->ProcessEvent(about);
         },
         texts::kAboutTitle, nullptr},
    };
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [](Script& s) {
        s.Settle(300).Do([] { g_timeout_add(50, AnswerShownBoxes, nullptr); });
        for (std::size_t i = 0; i < boxes.size(); ++i)
            s.Do([i] { boxes[i].open(); })
                .Then([i] { return ShownBoxes().size() > i; }, 10000, boxes[i].what)
                .Do([i] {
                    const ShownBox& shown = ShownBoxes()[i];
                    std::fprintf(stderr, "%s: title \"%s\"\n", boxes[i].what, shown.title.c_str());
                    GUI_CHECK_EQ(shown.title, std::string(boxes[i].title));
                    if (boxes[i].text)
                        GUI_CHECK_EQ(shown.text, std::string(boxes[i].text));
                });
        s.Do([] {
            GUI_CHECK_EQ(ShownBoxes().size(), boxes.size());
            for (std::thread& poster : posters)
                poster.join();
            wxGetApp().Session().m_semError.Wait();  // the copy error's answer
            Frame()->Close();
        });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

// With no browser to start (none on the path, no handler the desktop knows
// of), the help button says so instead of doing nothing.
TEST(Window, HelpSaysSoWhenNoBrowserStarts) {
    TempDir home, nothing, share;
    // The system's shared data (icons, the MIME database the image loaders
    // need) without its applications, so the desktop knows no browser.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share"))
        if (entry.path().filename() != "applications")
            std::filesystem::create_directory_symlink(entry.path(), share / entry.path().filename().string());
    Case c;
    c.home = home.path();
    c.before = [nothing = nothing.path(), share = share.path()] {
        UseFakeDetection();
        Answers();
        setenv("PATH", nothing.c_str(), 1);
        setenv("XDG_DATA_HOME", nothing.c_str(), 1);
        setenv("XDG_DATA_DIRS", share.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", nothing.c_str(), 1);
        unsetenv("BROWSER");
    };
    c.script = [](Script& s) {
        s.Settle(300)
            .Do([] {
                wxCommandEvent click(wxEVT_BUTTON, FramePeer().m_btnHelp->GetId());
                click.SetEventObject(FramePeer().m_btnHelp);
                FramePeer().m_btnHelp->GetEventHandler()->ProcessEvent(click);
                const auto& asked = Answers().asked;
                GUI_CHECK_EQ(asked.size(), std::size_t(1));
                if (!asked.empty()) {
                    GUI_CHECK_EQ(asked[0].title, wxString("Message"));
                    GUI_CHECK_EQ(asked[0].message,
                                 wxString::Format(texts::kNoBrowser, texts::kHelpPage, kOnlineHelpUrl));
                }
                // The page footer's links, as a click on each follows it,
                // say so too, each naming what it is for.
                std::vector<wxString> links;
                std::function<void(const wxHtmlCell*)> walk = [&](const wxHtmlCell* cell) {
                    for (; cell; cell = cell->GetNext()) {
                        if (const wxHtmlLinkInfo* link = cell->GetLink())
                            if (links.empty() || links.back() != link->GetHref())
                                links.push_back(link->GetHref());
                        walk(cell->GetFirstChild());
                    }
                };
                wxHtmlWindow* footer = FramePeer().m_htmlLogo;
                walk(footer->GetInternalRepresentation());
                struct Link {
                    wxHtmlWindow* pane;
                    wxString href;
                    const char* purpose;
                };
                GUI_CHECK_EQ(links.size(), std::size_t(2));
                if (links.size() != 2)
                    links.resize(2);
                const Link clicks[] = {
                    {footer, links[0], texts::kHomePage},
                    {footer, links[1], texts::kHelpPage},
                    // A link of the information pane (a device page's).
                    {FramePeer().m_htmlInfo, "https://example.org/a page", texts::kThisLink},
                };
                GUI_CHECK_EQ(links[0], wxString("https://harbex.org/"));
                GUI_CHECK_EQ(links[1], wxString(kOnlineHelpUrl));
                for (const Link& link : clicks) {
                    const size_t before = asked.size();
                    link.pane->OnLinkClicked(wxHtmlLinkInfo(link.href));
                    GUI_CHECK_EQ(asked.size(), before + 1);
                    if (asked.size() == before + 1)
                        GUI_CHECK_EQ(asked.back().message,
                                     wxString::Format(texts::kNoBrowser, link.purpose, link.href));
                }
                Frame()->Close();
            });
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    RunCase(c);
}

// --- Column sets and pictures ----------------------------------------------------

TEST(Window, ColumnSetsAndSixteenPixelImages) {
    TempDir home;
    Case c;
    c.home = home.path();
    c.before = UseFakeDetection;
    c.script = [](Script& s) {
        s.Settle(100).Do([] {
            struct Column { const char* heading; wxListColumnFormat align; int width; };
            struct Set { int set; std::vector<Column> columns; };
            const Set sets[] = {
                {COLUMNS_SONGS, {{"", wxLIST_FORMAT_CENTRE, 20}, {"Name", wxLIST_FORMAT_LEFT, 260},
                                 {"Size", wxLIST_FORMAT_RIGHT, 64}, {"Time", wxLIST_FORMAT_RIGHT, 64},
                                 {"Artist", wxLIST_FORMAT_LEFT, 160}, {"Album", wxLIST_FORMAT_LEFT, 120},
                                 {"Genre", wxLIST_FORMAT_LEFT, 80}, {"Rating", wxLIST_FORMAT_LEFT, 72},
                                 {"Play Count", wxLIST_FORMAT_RIGHT, 80}}},
                {COLUMNS_PHOTOS, {{"", wxLIST_FORMAT_CENTRE, 20}, {"Name", wxLIST_FORMAT_LEFT, 160},
                                  {"Size", wxLIST_FORMAT_LEFT, 80}}},
                {COLUMNS_BOOKS, {{"", wxLIST_FORMAT_CENTRE, 20}, {"Name", wxLIST_FORMAT_LEFT, 160},
                                 {"Artist", wxLIST_FORMAT_LEFT, 160}}},
                {COLUMNS_NONE, {}},
            };
            wxListCtrl* list = FramePeer().m_list;
            for (const Set& set : sets) {
                ApplyColumnSet(list, set.set);
                GUI_CHECK_EQ(list->GetColumnCount(), int(set.columns.size()));
                for (std::size_t i = 0; i < set.columns.size() && int(i) < list->GetColumnCount(); ++i) {
                    wxListItem column;
                    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
                    list->GetColumn(int(i), column);
                    GUI_CHECK_EQ(column.GetText(), wxString(set.columns[i].heading));
                    GUI_CHECK_EQ(column.GetWidth(), set.columns[i].width);
                    GUI_CHECK_EQ(int(column.GetAlign()), int(set.columns[i].align));
                }
            }

            // Every picture of a 16 x 16 image list.
            const wxString images = "Harbex.app/Contents/Resources/images/";
            std::vector<wxString> sixteen = {"UnCheckD.bmp", "UnCheck.bmp", "CheckD.bmp", "Check.bmp",
                                             "column_sortasc.bmp", "column_sortdesc.bmp",
                                             "column_blank.bmp"};
            for (int i = 1; i <= 14; ++i)
                sixteen.push_back(wxString::Format("treelist%d.ico", i));
            for (const wxString& name : sixteen) {
                wxImage image(images + name, wxBITMAP_TYPE_ANY);
                GUI_CHECK(image.IsOk());
                GUI_CHECK_EQ(image.GetSize(), wxSize(16, 16));
            }
            for (int code = 0; code <= 32; ++code)
                GUI_CHECK(wxImage(images + wxString::Format("%d.bmp", code)).IsOk());
            for (int stars = 1; stars <= 5; ++stars)
                GUI_CHECK(wxImage(images + wxString::Format("rank%d.png", stars)).IsOk());
            GUI_CHECK(wxImage(images + "replace.ico", wxBITMAP_TYPE_ANY).IsOk());
            Frame()->Close();
        });
    };
    RunCase(c);
}

// --- iTunes' library read behind the window --------------------------------------

namespace {

// The read of iTunes' library in the child, held on its worker until the
// script releases it or the reader is stopped.
struct HeldLibraryRead {
    std::atomic<bool> entered{false}, release{false}, sawStop{false};
};
HeldLibraryRead& Held() {
    static HeldLibraryRead held;
    return held;
}

void HoldLibraryRead() {
    harbex::seams::SetBeforeLibraryRead([](const std::atomic<bool>& stop) {
        Held().entered = true;
        while (!Held().release && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Held().sawStop = stop.load();
    });
}

// The texts of the wait box as the window handles them.
class WaitTexts : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_SHOW_WAIT_DLG)
            texts.push_back(static_cast<wxCommandEvent&>(event).GetString());
        return Event_Skip;
    }
    bool Saw(const wxString& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<wxString> texts;
};

const wxString kLibraryWaitText = "Loading iTunes library information, please wait...";

std::chrono::steady_clock::time_point g_closeAsked;

// Milliseconds since the close was asked.
long SinceClose() {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - g_closeAsked)
                    .count());
}

}  // namespace

// The window maps while the library is still being read, and a close or
// Quit then ends the program at once, stopping the read.
TEST(Window, ITunesLibraryReadBehindTheWindowStopsAtTheClose) {
    for (const bool quit : {false, true}) {
        TempDir home;
        Case c;
        c.home = home.path();
        c.before = [] {
            UseFakeDetection();
            HoldLibraryRead();
        };
        c.script = [quit](Script& s) {
            s.Then([] { return Held().entered.load(); }, 10000, "read started")
                .Settle(200)
                .Do([quit] {
                    HarbexFrame* f = Frame();
                    GUI_CHECK(f->IsShown());
                    GUI_CHECK(!wxGetApp().m_pITunesXml->IsLoaded());
                    g_closeAsked = std::chrono::steady_clock::now();
                    if (quit) {
                        wxCommandEvent event(wxEVT_MENU, wxID_EXIT);
                        wxGetApp().OnQuit(event);
                    } else {
                        f->Close();
                    }
                });
        };
        c.after = [](int status) {
            GUI_CHECK_EQ(status, 0);
            GUI_CHECK(Held().sawStop.load());
            GUI_CHECK(SinceClose() < harbex::test::Scaled(5000));
            GUI_CHECK_EQ(State().readerAtEnd.load(), 1);
        };
        c.timeoutSeconds = 60;
        RunCase(c);
    }
}

// An attach matches its songs only once the library has been read, and
// says so in the wait box while it waits; a library that cannot be read
// matches nothing and says nothing; a close while the attach waits ends at
// once.
TEST(Window, ITunesLibraryAttachWaitsForTheRead) {
    enum Ending { RELEASE, NO_HOLD, CLOSE };
    const struct {
        const char* what;
        bool readable;
        Ending ending;
    } cases[] = {
        {"released after the box", true, RELEASE},
        {"a file that does not parse", false, NO_HOLD},
        {"closed while the attach waits", true, CLOSE},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir home;
        TempDir volume;
        const std::string itunes = home / "Music/iTunes";
        harbex::test::MakeDirs(itunes);
        ASSERT_EQ(harbex::test::RunFixtureBuilder(
                      "library_fixtures.py", {"generated", volume.path(), itunes, "--tracks", "300",
                                              "--playlists", "3", "--entries", "20", "--dynamic", "0"}),
                  0);
        if (!k.readable)
            harbex::test::WriteFile(itunes + "/iTunes Music Library.xml",
                                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key>");
        static WaitTexts* texts = nullptr;
        Case c;
        c.home = home.path();
        UseIpodAt(c, volume, "000A27001B0C5D21");
        const auto useDevice = c.before;
        const Ending ending = k.ending;
        c.before = [useDevice, ending] {
            useDevice();
            if (ending != NO_HOLD)
                HoldLibraryRead();
            Answers();
        };
        c.script = [ending](Script& s) {
            s.Do([] {
                texts = new WaitTexts();
                wxEvtHandler::AddFilter(texts);
            });
            if (ending != NO_HOLD) {
                s.Then([] { return texts->Saw(kLibraryWaitText); }, 30000, "the box names the library")
                    .Settle(200)
                    .Do([ending] {
                        HarbexFrame* f = Frame();
                        HarbexFramePeer peer(f);
                        GUI_CHECK(peer.m_pWaitDlg != nullptr);
                        GUI_CHECK_EQ(peer.m_tree->GetChildrenCount(peer.m_rootId, false), std::size_t(0));
                        if (ending == RELEASE) {
                            Held().release = true;
                        } else {
                            g_closeAsked = std::chrono::steady_clock::now();
                            f->Close();
                        }
                    });
                if (ending == CLOSE)
                    return;
            }
            s.Then([] {
                HarbexFrame* f = Frame();
                HarbexFramePeer peer(f);
                return peer.m_tree->GetChildrenCount(peer.m_rootId, false) == 1 && !peer.m_pWaitDlg;
            }, 60000, "device node")
                .Do([ending] {
                    GUI_CHECK(iPods && iPods->count == 1);
                    auto* pod = static_cast<CXiPod*>(iPods->Get(0));
                    CiTunesXml* reader = wxGetApp().m_pITunesXml;
                    GUI_CHECK(reader->IsLoaded());
                    GUI_CHECK_EQ(pod->m_Songs.count, 300L);
                    long matched = 0, sameAsScan = 0;
                    for (long i = 0; i < pod->m_Songs.count; i++) {
                        auto* song = static_cast<Song*>(pod->m_Songs.Get(i));
                        matched += song->m_nLibIndex >= 0;
                        sameAsScan += song->m_nLibIndex == reader->GetIndexBySongScan(song);
                    }
                    GUI_CHECK_EQ(sameAsScan, 300L);
                    if (ending == RELEASE) {
                        GUI_CHECK(matched > 50);
                        GUI_CHECK_EQ(reader->m_lib.GetCount(), std::size_t(300));
                    } else {
                        GUI_CHECK_EQ(matched, 0L);
                        GUI_CHECK(!texts->Saw(kLibraryWaitText));
                    }
                    GUI_CHECK(Answers().asked.empty());
                    wxEvtHandler::RemoveFilter(texts);
                    delete texts;
                    texts = nullptr;
                    Frame()->Close();
                });
        };
        c.after = [ending](int status) {
            GUI_CHECK_EQ(status, 0);
            if (ending == CLOSE) {
                GUI_CHECK(SinceClose() < harbex::test::Scaled(5000));
                GUI_CHECK(Held().sawStop.load());
                GUI_CHECK(iPods == nullptr);
            }
            if (texts) {
                wxEvtHandler::RemoveFilter(texts);
                delete texts;
            }
        };
        c.timeoutSeconds = 120;
        RunCase(c);
    }
}

namespace {

// A run whose iTunes library read is held until the script releases it;
// the target dialog is cancelled.
Case HeldLibraryCase(const TempDir& home) {
    Case c;
    c.home = home.path();
    c.before = [] {
        UseFakeDetection();
        HoldLibraryRead();
        Answers().answer = [](const gui_test::DialogAnswers::Asked&) { return wxID_CANCEL; };
    };
    c.after = [](int status) { GUI_CHECK_EQ(status, 0); };
    c.timeoutSeconds = 60;
    return c;
}

}  // namespace

// "Transfer to iTunes" given while the library is still read is held, the
// wait box saying why, and goes on to its target dialog once the read ends.
TEST(Window, ITunesLibraryHoldsTransferToITunesUntilRead) {
    TempDir home;
    static WaitTexts* texts = nullptr;
    Case c = HeldLibraryCase(home);
    c.script = [](Script& s) {
        s.Then([] { return Held().entered.load(); }, 10000, "read started")
            .Do([] {
                texts = new WaitTexts();
                wxEvtHandler::AddFilter(texts);
                g_checkedSongs = 1;  // as if a device's songs were checked
                wxCommandEvent event(wxEVT_MENU, 1001);
                wxGetApp().OnTransferI(event);
            })
            .Then([] { return texts->Saw(kLibraryWaitText) && FramePeer().m_pWaitDlg; }, 10000,
                  "the box names the library")
            .Settle(300)
            .Do([] {
                GUI_CHECK(Answers().asked.empty());  // no target dialog yet
                Held().release = true;
            })
            .Then([] { return !Answers().asked.empty() && !FramePeer().m_pWaitDlg; }, 20000,
                  "target dialog after the read")
            .Do([] {
                GUI_CHECK_EQ(Answers().asked.size(), std::size_t(1));
                GUI_CHECK(wxGetApp().m_pITunesXml->IsLoaded());
                g_checkedSongs = 0;
                wxEvtHandler::RemoveFilter(texts);
                delete texts;
                texts = nullptr;
                Frame()->Close();
            });
    };
    RunCase(c);
}

// A transfer that starts while "Transfer to iTunes" waits for the library
// holds the command until it has ended: the target dialog never opens over
// the progress dialog (whose updates run the window's timers, so that a
// dialog opened there would handle posted requests inside the update).
TEST(Window, ITunesLibraryHeldCommandWaitsForARunningTransfer) {
    TempDir home;
    Case c = HeldLibraryCase(home);
    c.script = [](Script& s) {
        s.Then([] { return Held().entered.load(); }, 10000, "read started")
            .Do([] {
                g_checkedSongs = 1;  // as if a device's songs were checked
                wxCommandEvent event(wxEVT_MENU, 1001);
                wxGetApp().OnTransferI(event);
                // The progress dialog of a transfer begun meanwhile.
                HarbexFrame* f = Frame();
                FramePeer(f).m_pProgressDlg =
                    new CMyProgressDialog("progress dialog", "Transferring", 100, f, wxPD_CAN_ABORT);
                FramePeer(f).m_pProgressDlg->Show();
                Held().release = true;
            })
            .Then([] { return wxGetApp().m_pITunesXml->IsLoaded(); }, 20000, "read")
            .Settle(500)
            .Do([] {
                GUI_CHECK(Answers().asked.empty());  // no target dialog during the transfer
                HarbexFrame* f = Frame();
                FramePeer(f).m_pProgressDlg->SafeDestroy();
                FramePeer(f).m_pProgressDlg = nullptr;
            })
            .Then([] { return !Answers().asked.empty(); }, 20000, "target dialog after the transfer")
            .Do([] {
                GUI_CHECK_EQ(Answers().asked.size(), std::size_t(1));
                g_checkedSongs = 0;
                Frame()->Close();
            });
    };
    RunCase(c);
}
