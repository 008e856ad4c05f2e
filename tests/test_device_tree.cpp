// The device tree of the main window on real device libraries: node tables
// with their first check images, check propagation by clicks and the space
// key, the status-bar totals, selection and device removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include <wx/filefn.h>
#include <string>
#include <vector>

#include "ColumnSets.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "model_support.h"
#include "window_support.h"

using harbex::test::GLogCapture;
using harbex::test::RunFixtureBuilder;
using harbex::test::ScriptedDialogs;
using harbex::test::TempDir;
using harbex::test::WindowFixture;
using Table = std::vector<std::string>;

namespace {

const Table kDeviceV73 = {
    "0 this is the name of the ipod 1 17",
    "1 Music 5 17",
    "1 Podcasts 4 17",
    "1 Playlists 2 17",
    "2 00-mgmt-congratulations-2010-ftd 2 17",
    "2 00-mgmt-mgmt-2013 2 17",
    "2 Podcasts 2 17",
};

// The built library with every category, nested playlists and smart
// playlists: the device starts partly checked.
const Table kEdge = {
    "0 Edge iPod 1 15",
    "1 Music 5 17",
    "1 Movies 6 17",
    "1 Music Videos 6 17",
    "1 TV Shows 7 17",
    "1 Podcasts 4 17",
    "1 Audiobooks 8 17",
    "1 Ringtones 11 17",
    "1 iTunesU 10 16",
    "1 eBooks 9 17",
    "1 Playlists 2 17",
    "2 Parent 0 17",
    "3 Child 2 17",
    "2 Late parent 2 17",
    "2 Missing members 2 17",
    "1 Smart Playlists 3 16",
    "2 Smart 0 16",
    "3 Smart child 3 16",
};

SItemData* DataOf(WindowFixture& w, const wxTreeItemId& item) {
    return static_cast<SItemData*>(w.peer().m_tree->GetItemData(item));
}

ListBase* ListOf(WindowFixture& w, const std::string& path) {
    SItemData* data = DataOf(w, w.Find(path));
    return data ? static_cast<ListBase*>(data->m_pData) : nullptr;
}

int Image(WindowFixture& w, const std::string& path) {
    return w.peer().m_tree->GetItemImage(w.Find(path), 1);
}

TEST(DeviceTree, RealDevicesAndTheNewestIsSelected) {
    ScriptedDialogs dialogs;
    WindowFixture w;
    w.LoadCopy("real/device-v73");
    EXPECT_EQ(w.NodeTable(), kDeviceV73);
    EXPECT_EQ(w.Status(1), "Total Checked: 142 / 142, File Size: 1.48 / 1.48 GB");
    CXiPod* second = w.LoadCopy("real/itunesdb-v0c");
    Table both = kDeviceV73;
    both.push_back("0 Master-PL 1 17");
    both.push_back("1 Music 5 17");
    EXPECT_EQ(w.NodeTable(), both);
    EXPECT_EQ(w.Status(1), "Total Checked: 5517 / 5517, File Size: 27.96 / 27.96 GB");
    // The newest device is selected and its information page shown.
    const wxTreeItemId device = w.Find("Master-PL");
    EXPECT_EQ(w.peer().m_tree->GetSelection(), device);
    EXPECT_EQ(w.peer().m_pShownNode, DataOf(w, device));
    EXPECT_EQ(DataOf(w, device)->m_pData, second);
    EXPECT_TRUE(w.peer().m_panelInfo->IsShown());
    EXPECT_FALSE(w.peer().m_list->IsShown());
    EXPECT_NE(w.peer().m_htmlInfo->ToText().Find("Master-PL"), wxNOT_FOUND);
    // Every list shown in the tree knows its node.
    EXPECT_EQ(second->m_Categories[CATEGORY_MUSIC].m_TreeItem, w.Find("Master-PL/Music"));
}

class EdgeTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"edge", dir.path()}), 0);
        GLogCapture log;  // playlist members without a track are named by the reader
        log.Allow({"Itdb_Track ID", "not found"});
        pod = w.LoadRoot(dir.path());
        ASSERT_EQ(w.NodeTable(), kEdge);
    }
    TempDir dir;
    ScriptedDialogs dialogs;
    WindowFixture w;
    CXiPod* pod = nullptr;
};

TEST_F(EdgeTree, SmartPlaylistClickChecksItAndItsAncestors) {
    const long pls = g_checkedPls;
    w.ClickCheck(w.Find("Edge iPod/Smart Playlists/Smart/Smart child"));
    EXPECT_EQ(Image(w, "Edge iPod/Smart Playlists/Smart/Smart child"), 17);
    EXPECT_TRUE(ListOf(w, "Edge iPod/Smart Playlists/Smart/Smart child")->m_bChecked);
    // Its only sibling set: the folder and the root follow; iTunesU keeps
    // the device partly checked.
    EXPECT_EQ(Image(w, "Edge iPod/Smart Playlists/Smart"), 17);
    EXPECT_TRUE(ListOf(w, "Edge iPod/Smart Playlists/Smart")->m_bChecked);
    EXPECT_EQ(Image(w, "Edge iPod/Smart Playlists"), 17);
    EXPECT_EQ(Image(w, "Edge iPod"), 15);
    EXPECT_EQ(g_checkedPls, pls + 2);
    // The toggled node is now the selected one.
    EXPECT_EQ(w.peer().m_tree->GetSelection(), w.Find("Edge iPod/Smart Playlists/Smart/Smart child"));
}

TEST_F(EdgeTree, DeviceTogglesSetEveryNodeAndList) {
    const wxTreeItemId device = w.Find("Edge iPod");
    w.ClickCheck(device);  // partly checked: the next toggle unchecks all
    for (const std::string& line : w.NodeTable())
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), "16") << line;
    EXPECT_EQ(g_checkedSongs, 0);
    // The playlist that has no node (its parent comes later) keeps its check.
    EXPECT_EQ(g_checkedPls, 1);
    for (int k = 0; k < CATEGORY_COUNT; k++)
        EXPECT_FALSE(pod->m_Categories[k].m_bChecked) << k;
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 0 / 12, File Size: 0.00 / 2.00 GB")) << w.Status(1);

    w.ClickCheck(device);
    for (const std::string& line : w.NodeTable())
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), "17") << line;
    // Every category record is checked, iTunes U included; the track in no
    // category stays as it was.
    EXPECT_EQ(g_checkedSongs, 11);
    EXPECT_EQ(g_checkedPls, 7);  // playlists and smart playlists, not the roots
    for (int k = 0; k < CATEGORY_COUNT; k++)
        EXPECT_TRUE(pod->m_Categories[k].m_bChecked) << k;
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 11 / 12, File Size: 1.00 / 2.00 GB")) << w.Status(1);
}

TEST_F(EdgeTree, PlaylistUncheckAndRecheckPropagateUp) {
    w.ClickCheck(w.Find("Edge iPod/Playlists/Missing members"));
    EXPECT_EQ(Image(w, "Edge iPod/Playlists/Missing members"), 16);
    EXPECT_FALSE(ListOf(w, "Edge iPod/Playlists/Missing members")->m_bChecked);
    EXPECT_EQ(Image(w, "Edge iPod/Playlists"), 15);
    EXPECT_TRUE(ListOf(w, "Edge iPod/Playlists")->m_bChecked);  // partly counts as checked
    EXPECT_EQ(Image(w, "Edge iPod"), 15);

    // A folder's child: the folder goes partly checked, then all again.
    w.ClickCheck(w.Find("Edge iPod/Playlists/Parent/Child"));
    EXPECT_EQ(Image(w, "Edge iPod/Playlists/Parent"), 16);
    w.ClickCheck(w.Find("Edge iPod/Playlists/Parent/Child"));
    EXPECT_EQ(Image(w, "Edge iPod/Playlists/Parent"), 17);

    w.ClickCheck(w.Find("Edge iPod/Playlists/Missing members"));
    EXPECT_EQ(Image(w, "Edge iPod/Playlists"), 17);
    // The last partly checked part of the device: iTunesU, then smart ones.
    w.ClickCheck(w.Find("Edge iPod/iTunesU"));
    EXPECT_EQ(Image(w, "Edge iPod"), 15);
    w.ClickCheck(w.Find("Edge iPod/Smart Playlists"));
    EXPECT_EQ(Image(w, "Edge iPod/Smart Playlists/Smart/Smart child"), 17);
    EXPECT_EQ(Image(w, "Edge iPod"), 17);
}

TEST_F(EdgeTree, SpaceKeyAndSiblingWithoutImage) {
    CStatTreeCtrl* tree = w.peer().m_tree;
    tree->EnsureVisible(w.Find("Edge iPod/Playlists/Late parent"));
    tree->SelectItem(w.Find("Edge iPod/Playlists/Late parent"));
    w.TreeKey(WXK_SPACE);
    EXPECT_EQ(Image(w, "Edge iPod/Playlists/Late parent"), 16);
    EXPECT_EQ(Image(w, "Edge iPod/Playlists"), 15);
    // A sibling without a check image counts as unchecked.
    tree->SetItemImage(w.Find("Edge iPod/Playlists/Missing members"), 1, -1);
    w.TreeKey(WXK_SPACE);
    EXPECT_EQ(Image(w, "Edge iPod/Playlists/Late parent"), 17);
    EXPECT_EQ(Image(w, "Edge iPod/Playlists"), 15);
    // Other keys still move the selection.
    w.TreeKey(WXK_DOWN);
    EXPECT_EQ(tree->GetSelection(), w.Find("Edge iPod/Playlists/Missing members"));
}

TEST_F(EdgeTree, SelectionShowsListsColumnSetsAndHints) {
    CStatTreeCtrl* tree = w.peer().m_tree;
    CLumoListCtrl* list = w.peer().m_list;
    tree->SelectItem(w.Find("Edge iPod/Music"));
    EXPECT_TRUE(list->IsShown());
    EXPECT_EQ(w.peer().m_nColumnSet, COLUMNS_SONGS);
    EXPECT_EQ(list->GetColumnCount(), 9);
    EXPECT_EQ(list->GetItemCount(), 3);
    list->SetColumnWidth(1, 300);
    tree->SelectItem(w.Find("Edge iPod/Movies"));  // same set: widths stay
    EXPECT_EQ(list->GetColumnWidth(1), 300);
    EXPECT_EQ(list->GetItemCount(), 1);
    tree->SelectItem(w.Find("Edge iPod/eBooks"));
    EXPECT_EQ(w.peer().m_nColumnSet, COLUMNS_BOOKS);
    EXPECT_EQ(list->GetColumnCount(), 3);
    // The books' Name column fills what the other two leave.
    EXPECT_EQ(list->GetColumnWidth(2), 160);
    EXPECT_EQ(list->GetColumnWidth(1), list->GetClientSize().GetWidth() - 20 - 160);

    struct Hint {
        const char* path;
        const char* text;
    };
    const std::vector<Hint> hints = {
        {"Edge iPod/Playlists", "There are 5 playlist(s)."},
        {"Edge iPod/Smart Playlists", "There are 2 smart playlist(s)."},
    };
    for (const Hint& hint : hints) {
        tree->SelectItem(w.Find(hint.path));
        EXPECT_FALSE(list->IsShown()) << hint.path;
        EXPECT_TRUE(w.peer().m_panelInfo->IsShown()) << hint.path;
        EXPECT_NE(w.peer().m_htmlInfo->ToText().Find(hint.text), wxNOT_FOUND) << hint.path;
        EXPECT_FALSE(w.peer().m_bSongView);
    }
    // A playlist below the root shows its list.
    tree->SelectItem(w.Find("Edge iPod/Playlists/Parent"));
    EXPECT_TRUE(list->IsShown());
    EXPECT_EQ(list->GetItemCount(), 3);
    // The device node drops the columns and shows the page.
    tree->SelectItem(w.Find("Edge iPod"));
    EXPECT_EQ(w.peer().m_nColumnSet, 0);
    EXPECT_EQ(list->GetColumnCount(), 0);
    EXPECT_EQ(w.Status(0), "");
    // No item: nothing shown.
    tree->SelectItem(wxTreeItemId());
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(EdgeTree, CheckColumnResizeIsRefused) {
    CStatTreeCtrl* tree = w.peer().m_tree;
    wxWindow* header = tree->GetHeaderWindow();
    auto drag = [&](int from, int to) {
        for (auto [type, x, down] : {std::tuple{wxEVT_LEFT_DOWN, from, true},
                                     std::tuple{wxEVT_MOTION, to, true},
                                     std::tuple{wxEVT_LEFT_UP, to, false}}) {
            wxMouseEvent event(type);
            event.SetPosition(wxPoint(x, 4));
            event.SetLeftDown(down);
            header->GetEventHandler()->ProcessEvent(event);
        }
    };
    const int w0 = tree->GetColumnWidth(0), w1 = tree->GetColumnWidth(1);
    drag(w0 + w1, w0 + w1 + 30);
    EXPECT_EQ(tree->GetColumnWidth(1), w1);
    drag(w0, w0 - 10);
    EXPECT_EQ(tree->GetColumnWidth(0), w0 - 10);
}

TEST(DeviceTree, RemovingDevices) {
    ScriptedDialogs dialogs;
    WindowFixture w;
    CXiPod* first = w.LoadCopy("real/device-v73");
    CXiPod* second = w.LoadCopy("real/itunesdb-v0c");
    CStatTreeCtrl* tree = w.peer().m_tree;
    // A device that never got a node: nothing happens.
    wxCommandEvent stray(wxEVT_IPC);
    stray.SetInt(IPC_DEVICE_REMOVED);
    int other = 0;
    stray.SetClientData(&other);
    w.peer().OnML(stray);
    EXPECT_EQ(tree->GetCount(), 9u);

    // Removing the device whose list is shown shows the other's page.
    tree->SelectItem(w.Find("this is the name of the ipod/Music"));
    EXPECT_EQ(w.peer().m_list->GetItemCount(), 139);
    w.Unload(first);
    EXPECT_EQ(w.peer().m_list->GetItemCount(), 0);
    EXPECT_EQ(tree->GetSelection(), w.Find("Master-PL"));
    EXPECT_EQ(w.peer().m_pShownNode, DataOf(w, w.Find("Master-PL")));
    EXPECT_TRUE(w.peer().m_panelInfo->IsShown());
    EXPECT_EQ(w.NodeTable(), (Table{"0 Master-PL 1 17", "1 Music 5 17"}));

    // Removing the only device empties everything, the status bar too.
    tree->SelectItem(w.Find("Master-PL/Music"));
    EXPECT_NE(w.Status(0), "");
    w.Unload(second);
    EXPECT_EQ(tree->GetCount(), 0u);
    EXPECT_FALSE(tree->GetSelection().IsOk());
    EXPECT_EQ(w.peer().m_pShownNode, nullptr);
    EXPECT_TRUE(w.peer().m_panelInfo->IsShown());
    EXPECT_FALSE(w.peer().m_list->IsShown());
    EXPECT_EQ(w.Status(0), "");
    EXPECT_EQ(w.Status(1), "");
}

// The window's handlers on its tree go with the window's own part: while the
// toolkit destroys the window's children, after the window's destructor,
// nothing of the window answers the tree's events (here: refusing a drag of
// the check column).
TEST(DeviceTree, TreeHandlersGoWithTheWindow) {
    ScriptedDialogs dialogs;
    auto w = std::make_unique<WindowFixture>();
    CStatTreeCtrl* tree = w->peer().m_tree;
    const auto dragAllowed = [tree](int column) {
        wxListEvent event(wxEVT_LIST_COL_BEGIN_DRAG, tree->GetId());
        event.SetEventObject(tree);
        event.m_col = column;
        tree->GetEventHandler()->ProcessEvent(event);
        return event.IsAllowed();
    };
    EXPECT_FALSE(dragAllowed(1));
    EXPECT_TRUE(dragAllowed(0));

    // The tree's destroy event, seen before any handler of the tree runs.
    struct OnTreeDestroyed : wxEventFilter {
        wxWindow* tree = nullptr;
        std::function<void()> then;
        int FilterEvent(wxEvent& event) override {
            if (event.GetEventType() == wxEVT_DESTROY && event.GetEventObject() == tree && then)
                std::exchange(then, nullptr)();
            return Event_Skip;
        }
    } filter;
    int allowedWhileDestroyed = -1;
    filter.tree = tree;
    filter.then = [&] { allowedWhileDestroyed = dragAllowed(1) ? 1 : 0; };
    wxEvtHandler::AddFilter(&filter);
    w.reset();
    wxEvtHandler::RemoveFilter(&filter);
    EXPECT_EQ(allowedWhileDestroyed, 1);
}

// A disk-mode iPod with a photo database: the photos node and its albums.
TEST(DeviceTree, PhotoAlbums) {
    ScriptedDialogs dialogs;
    WindowFixture w;
    TempDir dir;
    harbex::test::CopyTree(harbex::test::SharedFixture("real/device-v73"), dir.path());
    harbex::test::CopyTree(harbex::test::SharedFixture("real/photos-2010"), dir.path());
    harbex::test::WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    GLogCapture log;
    // Cover art in formats this model lacks, and the model table's own gaps.
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    w.LoadRoot(dir.path());
    Table table = kDeviceV73;
    table.push_back("1 Photos 12 17");
    table.push_back("2 RaleighAtTexas 12 17");
    EXPECT_EQ(w.NodeTable(), table);
    CStatTreeCtrl* tree = w.peer().m_tree;
    // The root shows a hint with the counts.
    tree->SelectItem(w.Find("this is the name of the ipod/Photos"));
    EXPECT_NE(w.peer().m_htmlInfo->ToText().Find("There are 11 photo(s) in 1 album(s)."), wxNOT_FOUND);
    EXPECT_FALSE(w.peer().m_list->IsShown());
    // An album: the photo columns, its count in field 0.
    tree->EnsureVisible(w.Find("this is the name of the ipod/Photos/RaleighAtTexas"));
    tree->SelectItem(w.Find("this is the name of the ipod/Photos/RaleighAtTexas"));
    EXPECT_EQ(w.peer().m_nColumnSet, COLUMNS_PHOTOS);
    EXPECT_EQ(w.peer().m_list->GetColumnCount(), 3);
    EXPECT_EQ(w.peer().m_list->GetItemCount(), 11);
    EXPECT_EQ(w.Status(0), "11 item(s)");
    // Unchecking the album unchecks its photos.
    const long checked = g_checkedSongs;
    w.ClickCheck(w.Find("this is the name of the ipod/Photos/RaleighAtTexas"));
    EXPECT_EQ(g_checkedSongs, checked - 11);
    EXPECT_EQ(Image(w, "this is the name of the ipod/Photos"), 16);
    EXPECT_EQ(Image(w, "this is the name of the ipod"), 15);
}

// A device whose only records are purchased books: the category's node,
// its checked count and the status bar agree from the load on, and follow a
// book's check and the category's.
TEST(DeviceTree, PurchasedBooksCategory) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"books", dir.path()}), 0);
    ScriptedDialogs dialogs;
    WindowFixture w;
    CXiPod* pod = w.LoadRoot(dir.path());
    iPlaylist& books = pod->m_Categories[CATEGORY_BOOKS];
    EXPECT_EQ(w.NodeTable(), (Table{"0 Books iPod 1 17", "1 eBooks 9 17"}));
    EXPECT_EQ(books.m_nCheckedItems, 3);
    EXPECT_EQ(w.Status(1), "Total Checked: 3 / 3, File Size: 0.00 / 0.00 MB");

    w.peer().m_tree->SelectItem(w.Find("Books iPod/eBooks"));
    w.Pump();
    w.ClickListCheck(1);
    EXPECT_EQ(books.m_nCheckedItems, 2);
    EXPECT_EQ(Image(w, "Books iPod/eBooks"), 15);
    EXPECT_EQ(Image(w, "Books iPod"), 15);
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 2 / 3, File Size: 0.00 / 0.00 MB")) << w.Status(1);

    w.ClickCheck(w.Find("Books iPod/eBooks"));  // partly checked: unchecks all
    EXPECT_EQ(books.m_nCheckedItems, 0);
    EXPECT_EQ(Image(w, "Books iPod/eBooks"), 16);
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 0 / 3, File Size: 0.00 / 0.00 MB")) << w.Status(1);
    w.ClickCheck(w.Find("Books iPod/eBooks"));
    EXPECT_EQ(books.m_nCheckedItems, 3);
    EXPECT_EQ(Image(w, "Books iPod/eBooks"), 17);
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 3 / 3, File Size: 0.00 / 0.00 MB")) << w.Status(1);
}

// A photo iPod without photos: its photos node says so and has no
// expander, as no album below it holds anything.
TEST(DeviceTree, PhotosNodeWithoutPhotosHasNoExpander) {
    ScriptedDialogs dialogs;
    WindowFixture w;
    TempDir dir;
    harbex::test::CopyTree(harbex::test::SharedFixture("real/device-v73"), dir.path());
    harbex::test::WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    // A photos folder without a database: the library makes an empty one.
    harbex::test::MakeDirs(dir / "Photos");
    GLogCapture log;
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    CXiPod* pod = w.LoadRoot(dir.path());
    ASSERT_NE(pod, nullptr);
    // The photo database the library makes for a device without one.
    ASSERT_EQ(pod->m_PhotoAlbums.count, 2);
    EXPECT_EQ(pod->m_Photos.count, 0);
    Table table = kDeviceV73;
    table.push_back("1 Photos 12 17");
    EXPECT_EQ(w.NodeTable(), table);
    const wxTreeItemId photos = w.Find("this is the name of the ipod/Photos");
    ASSERT_TRUE(photos.IsOk());
    EXPECT_FALSE(w.peer().m_tree->ItemHasChildren(photos));
    w.peer().m_tree->SelectItem(photos);
    EXPECT_NE(w.peer().m_htmlInfo->ToText().Find("There are 0 photo(s) in 1 album(s)."), wxNOT_FOUND);
    EXPECT_TRUE(w.Screenshot("device-without-photos.png"));
}

// Status field 1 from the global totals.
TEST(DeviceTree, CheckTotalsTexts) {
    struct Case {
        long checkedSongs, totalSongs, totalPhotos, checkedSize, totalSize, photoSize;
        const char* text;
    };
    const std::vector<Case> cases = {
        {12, 340, 5, 81920, 2097152, 0, "Total Checked: 12 / 345, File Size: 0.08 / 2.00 GB"},
        {1, 2, 0, 409600, 819200, 0, "Total Checked: 1 / 2, File Size: 400.00 / 800.00 MB"},
        {2, 2, 0, 1048576, 1048576, 0, "Total Checked: 2 / 2, File Size: 1024.00 / 1024.00 MB"},
        {2, 2, 1, 1048576, 1048576, 1, "Total Checked: 2 / 3, File Size: 1.00 / 1.00 GB"},
        {0, 0, 7, 0, 0, 700, ""},  // photos without tracks
    };
    const long saved[] = {g_checkedSongs, g_totalSongs, g_totalPhotos, g_checkedSize, g_totalSize,
                          g_totalPhotoSize};
    for (const Case& c : cases) {
        g_checkedSongs = c.checkedSongs;
        g_totalSongs = c.totalSongs;
        g_totalPhotos = c.totalPhotos;
        g_checkedSize = c.checkedSize;
        g_totalSize = c.totalSize;
        g_totalPhotoSize = c.photoSize;
        EXPECT_EQ(std::string(HarbexFramePeer::CheckTotalsText().utf8_str()), c.text);
    }
    g_checkedSongs = saved[0];
    g_totalSongs = saved[1];
    g_totalPhotos = saved[2];
    g_checkedSize = saved[3];
    g_totalSize = saved[4];
    g_totalPhotoSize = saved[5];
}

// Pictures of the window with the bundle's images: one per program run,
// chosen by HARBEX_SCREENSHOT.
class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        const char* which = std::getenv("HARBEX_SCREENSHOT");
        if (!which || std::string(which) != ::testing::UnitTest::GetInstance()->current_test_info()->name())
            GTEST_SKIP() << "pictures are taken one per run";
        cwd = wxGetCwd();
        ASSERT_TRUE(wxSetWorkingDirectory(HARBEX_BUNDLE_PARENT));
        w = std::make_unique<WindowFixture>();
        w->LoadCopy("real/device-v73");
        // One playlist unchecked: "Playlists" and the device partly checked.
        w->ClickCheck(w->Find("this is the name of the ipod/Playlists/00-mgmt-mgmt-2013"));
        ASSERT_EQ(Image(*w, "this is the name of the ipod"), 15);
    }
    void TearDown() override {
        w.reset();
        if (!cwd.empty())
            wxSetWorkingDirectory(cwd);
    }
    ScriptedDialogs dialogs;
    std::unique_ptr<WindowFixture> w;
    wxString cwd;
};

TEST_F(Screenshot, TreeAndSortedList) {
    w->peer().m_tree->SelectItem(w->Find("this is the name of the ipod/Music"));
    w->peer().SortColumn(4, true);
    EXPECT_TRUE(w->Screenshot("tree-partial-list-sorted-by-artist.png"));
}

TEST_F(Screenshot, FilteredList) {
    w->peer().m_tree->SelectItem(w->Find("this is the name of the ipod/Music"));
    w->peer().SortColumn(1, false);
    w->peer().m_searchFilter->SetValue("cairo");
    EXPECT_TRUE(w->Screenshot("list-filtered-cairo.png"));
}

TEST_F(Screenshot, InformationPage) {
    w->peer().m_tree->SelectItem(w->Find("this is the name of the ipod"));
    EXPECT_TRUE(w->Screenshot("info-device-v73.png"));
}

}  // namespace
