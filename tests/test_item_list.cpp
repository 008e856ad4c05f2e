// The item list of the main window: row texts and images, the status
// summary, sorting by each column with the model's tie chains, the filter,
// check toggles by mouse, space key and popup commands, and list checks
// carried into the device tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include "GuiSupport.h"
#include "HarbexApp.h"
#include "ScreenGrab.h"
#include "LibraryGlobals.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "model_support.h"
#include "window_support.h"

using harbex::test::RunFixtureBuilder;
using harbex::test::ScriptedDialogs;
using harbex::test::TempDir;
using harbex::test::WindowFixture;
using Rows = std::vector<std::string>;

namespace {

class ItemList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunFixtureBuilder("window_fixtures.py", {"songs", dir.path()}), 0);
        w.peer().m_nSortColumn = -1;
        pod = w.LoadRoot(dir.path());
        list = w.peer().m_list;
    }
    void Show(const std::string& path) {
        w.peer().m_tree->EnsureVisible(w.Find(path));
        w.peer().m_tree->SelectItem(w.Find(path));
    }
    // Column 1 (the name) of every row.
    Rows Names() const {
        Rows out;
        for (long row = 0; row < list->GetItemCount(); row++)
            out.push_back(std::string(list->GetItemText(row, 1).utf8_str()));
        return out;
    }
    int CellImage(long row, int column) const {
        wxListItem item;
        item.SetId(row);
        item.SetColumn(column);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        return item.GetImage();
    }
    int HeaderImage(int column) const {
        wxListItem item;
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetColumn(column, item);
        return item.GetImage();
    }
    void ClickHeader(int column) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        list->GetEventHandler()->ProcessEvent(event);
    }
    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(w.frame);
        w.frame->GetEventHandler()->ProcessEvent(event);
    }
    bool Enabled(int id) {
        wxUpdateUIEvent event(id);
        event.SetEventObject(w.frame);
        w.frame->GetEventHandler()->ProcessEvent(event);
        return event.GetEnabled();
    }
    void Filter(const char* text) { w.peer().m_searchFilter->ChangeValue(text), list->SetFilter(text); }

    TempDir dir;
    ScriptedDialogs dialogs;
    WindowFixture w;
    CXiPod* pod = nullptr;
    CLumoListCtrl* list = nullptr;
};

TEST_F(ItemList, SongRowsImagesAndSummary) {
    Show("Tie iPod/Music");
    EXPECT_EQ(w.Rows(9), (Rows{
                             "|The Alpha|2.9 MB|3:20|Zed|Moon|Jazz||5",
                             "|beta|977 KB|5:00|Yan|Sun|ROCK fusion||",
                             "|Gamma|1.9 MB|1:40|Zed|Moon|Pop||12",
                             "|Delta|1.9 MB|1:40|Zed|Star|Jazz||5",
                         }));
    // Column 0: checked; column 7: the stars, none below one star.
    const int ratings[] = {6, -1, -1, 8};
    for (long row = 0; row < 4; row++) {
        EXPECT_EQ(CellImage(row, 0), 3) << row;
        EXPECT_EQ(CellImage(row, 7), ratings[row]) << row;
        EXPECT_EQ(CellImage(row, 1), -1) << row;
    }
    EXPECT_EQ(w.Status(0), "4 item(s), 11 minute(s), 7.6 MB");
    // Rows past the end have nothing.
    long past = 4;
    EXPECT_FALSE(list->IsItemChecked(past));

    // Books have no playing time; the Name column takes the width the
    // check and Artist columns leave, also when the window grows.
    Show("Tie iPod/eBooks");
    EXPECT_EQ(w.Rows(3), (Rows{"|Book One|Author", "|Book Two|Rocky"}));
    EXPECT_EQ(w.Status(0), "2 item(s), 0.0 MB");
    for (const wxSize& size : {wxSize(800, 600), wxSize(1100, 700)}) {
        w.frame->SetSize(size);
        w.Pump(50);
        const int width = list->GetClientSize().GetWidth();
        EXPECT_GT(width, 480);
        EXPECT_EQ(list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2), width)
            << size.GetWidth();
        EXPECT_EQ(list->GetColumnWidth(2), 160);
    }
    w.frame->SetSize(800, 600);
    w.Pump(50);
    w.Screenshot("books-list.png");
}

// The stars of a rating as the list draws them on the screen: the whole
// picture (five stars for 100, three for 60), not one squeezed into the
// 16-pixel cell of the check images.
TEST_F(ItemList, RatingStarsShowWhole) {
    w.frame->SetSize(1200, 700);  // the Rating column in view
    Show("Tie iPod/Music");
    list->SetFocus();
    ASSERT_TRUE(w.Screenshot("list-ratings.png"));
    struct Row {
        long row;
        int stars;
    };
    for (const Row& r : {Row{0, 3}, Row{1, 0}, Row{3, 5}}) {
        wxRect cell;
        ASSERT_TRUE(list->GetSubItemRect(r.row, 7, cell));
        cell.SetPosition(list->ClientToScreen(cell.GetPosition()));
        const wxImage shown = harbex::test::GrabScreen(cell);
        ASSERT_TRUE(shown.IsOk());
        // The horizontal span of the star-yellow pixels.
        int left = shown.GetWidth(), right = -1;
        for (int y = 0; y < shown.GetHeight(); y++)
            for (int x = 0; x < shown.GetWidth(); x++)
                if (shown.GetRed(x, y) > 200 && shown.GetGreen(x, y) > 140 && shown.GetBlue(x, y) < 110) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        const int span = right < 0 ? 0 : right - left + 1;
        SCOPED_TRACE(r.row);
        if (r.stars == 0) {
            EXPECT_EQ(span, 0);
        } else {
            // Each star is 12 pixels wide in its picture.
            EXPECT_GE(span, r.stars * 12 - 4);
            EXPECT_LE(span, r.stars * 12);
        }
    }
}

TEST(ListSummary, Texts) {
    struct Case {
        long count, seconds, sizeKB;
        const char* text;
    };
    const std::vector<Case> cases = {
        {90, 3599, 1536, "90 item(s), 59 minute(s), 1.5 MB"},
        {90, 3600, 1536, "90 item(s), 1.0 hour(s), 1.5 MB"},
        {3, 59, 1048576, "3 item(s), 0 minute(s), 1.00 GB"},
        {1, 0, 1048575, "1 item(s), 0 minute(s), 1024.0 MB"},
        {0, 100, 100, ""},
        {-1, 100, 100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(HarbexFramePeer::ListSummaryText(c.count, c.seconds, c.sizeKB).utf8_str()),
                  c.text);
    // Books: no duration; purchased books, which have no size, show the
    // count alone.
    const std::vector<Case> books = {
        {40, 0, 0, "40 item(s)"},
        {2, 0, 1536, "2 item(s), 1.5 MB"},
        {1, 0, 1048576, "1 item(s), 1.00 GB"},
        {0, 0, 100, ""},
    };
    for (const Case& c : books)
        EXPECT_EQ(std::string(HarbexFramePeer::BooksSummaryText(c.count, c.sizeKB).utf8_str()), c.text);
}

TEST_F(ItemList, SortByEachColumnWithTieChains) {
    Show("Tie iPod/Music");
    struct Case {
        int column;
        Rows ascending;
        Rows descending;
    };
    const std::vector<Case> cases = {
        {1, {"The Alpha", "beta", "Delta", "Gamma"}, {"Gamma", "Delta", "beta", "The Alpha"}},
        {2, {"beta", "Gamma", "Delta", "The Alpha"}, {"The Alpha", "Delta", "Gamma", "beta"}},
        {3, {"Gamma", "Delta", "The Alpha", "beta"}, {"beta", "The Alpha", "Delta", "Gamma"}},
        // Descending by artist: the album still descends, what follows it
        // ascends.
        {4, {"beta", "Gamma", "The Alpha", "Delta"}, {"Delta", "Gamma", "The Alpha", "beta"}},
        {5, {"Gamma", "The Alpha", "Delta", "beta"}, {"beta", "Delta", "Gamma", "The Alpha"}},
        {6, {"The Alpha", "Delta", "Gamma", "beta"}, {"beta", "Gamma", "Delta", "The Alpha"}},
        {7, {"beta", "Gamma", "The Alpha", "Delta"}, {"Delta", "The Alpha", "Gamma", "beta"}},
        {8, {"beta", "The Alpha", "Delta", "Gamma"}, {"Gamma", "Delta", "The Alpha", "beta"}},
    };
    int previous = -1;
    for (const Case& c : cases) {
        ClickHeader(c.column);  // a new column sorts ascending
        EXPECT_EQ(Names(), c.ascending) << c.column;
        EXPECT_EQ(HeaderImage(c.column), 9) << c.column;
        if (previous > 0) {
            EXPECT_EQ(HeaderImage(previous), 11) << c.column;
        }
        ClickHeader(c.column);  // the same column again reverses
        EXPECT_EQ(Names(), c.descending) << c.column;
        EXPECT_EQ(HeaderImage(c.column), 10) << c.column;
        previous = c.column;
    }
    EXPECT_EQ(w.peer().m_nSortColumn, 8);
    EXPECT_FALSE(w.peer().m_bSortAscending);
    // The stored sort applies to every list shown.
    Show("Tie iPod/Playlists/Mix");
    EXPECT_EQ(Names(), (Rows{"Gamma", "The Alpha"}));
}

TEST_F(ItemList, CheckColumnHeaderOnlyClearsTheFilter) {
    Show("Tie iPod/Music");
    ClickHeader(1);
    Filter("a");
    EXPECT_EQ(Names(), (Rows{"The Alpha", "beta", "Delta", "Gamma"}));
    Filter("qq");
    EXPECT_EQ(list->GetItemCount(), 0);
    ClickHeader(0);
    EXPECT_EQ(w.peer().m_searchFilter->GetValue(), "");
    EXPECT_EQ(Names(), (Rows{"The Alpha", "beta", "Delta", "Gamma"}));
    EXPECT_EQ(w.peer().m_nSortColumn, 1);
    EXPECT_TRUE(w.peer().m_bSortAscending);
}

TEST_F(ItemList, StoredSortColumnMissingFromTheSetShuffles) {
    Show("Tie iPod/Music");
    ClickHeader(5);
    Show("Tie iPod/eBooks");
    EXPECT_EQ(list->GetColumnCount(), 3);
    EXPECT_EQ(list->GetItemCount(), 2);
    for (int c = 0; c < 3; c++)
        EXPECT_NE(HeaderImage(c), 9);
}

TEST_F(ItemList, FilterMatchesTextsOfTheKind) {
    Show("Tie iPod/Music");
    ClickHeader(1);
    struct Case {
        const char* text;
        Rows names;
    };
    const std::vector<Case> cases = {
        {"", {"The Alpha", "beta", "Delta", "Gamma"}},
        {"rock", {"beta"}},            // genre, other case
        {"ZED", {"The Alpha", "Delta", "Gamma"}},
        {"zed\tmoon", {"The Alpha", "Gamma"}},  // across fields
        {"moo", {"The Alpha", "Gamma"}},
        {"moon", {"The Alpha", "Gamma"}},  // narrows from the rows shown
        {"mo", {"The Alpha", "Gamma"}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        Filter(c.text);
        EXPECT_EQ(Names(), c.names) << c.text;
    }
    // The summary still counts every record.
    EXPECT_EQ(w.Status(0), "4 item(s), 11 minute(s), 7.6 MB");
    // The filter is applied again after a sort.
    Filter("zed");
    w.peer().SortColumn(1, false);
    EXPECT_EQ(Names(), (Rows{"Gamma", "Delta", "The Alpha"}));

    // Books: only title and artist count.
    Show("Tie iPod/eBooks");
    Filter("rock");
    EXPECT_EQ(Names(), (Rows{"Book Two"}));
}

TEST_F(ItemList, MouseSpaceAndPopupToggles) {
    Show("Tie iPod/Music");
    ClickHeader(1);
    auto checks = [&] {
        std::string out;
        for (long row = 0; row < list->GetItemCount(); row++)
            out += list->IsItemChecked(row) ? "x" : "-";
        return out;
    };
    const long songs = g_checkedSongs;
    w.ClickListCheck(1);
    EXPECT_EQ(checks(), "x-xx");
    EXPECT_EQ(g_checkedSongs, songs - 1);
    EXPECT_EQ(pod->m_Categories[CATEGORY_MUSIC].m_nCheckedItems, 3);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Music"), 1), 15);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod"), 1), 15);
    EXPECT_TRUE(w.WaitStatus(1, "Total Checked: 5 / 6, File Size: 6.68 / 7.63 MB")) << "[" << w.Status(1) << "]";

    // Space toggles each selected row on its own.
    w.SelectRows({0, 1, 2});
    w.ListChar(WXK_SPACE);
    EXPECT_EQ(checks(), "-x-x");
    EXPECT_EQ(g_checkedSongs, songs - 2);

    struct Step {
        int id;
        std::vector<long> selected;
        const char* after;
    };
    const std::vector<Step> steps = {
        {1004, {}, "xxxx"},       // check all
        {1005, {}, "----"},       // uncheck all
        {1006, {1, 3}, "-x-x"},   // check selected
        {1007, {3}, "-x--"},      // uncheck selected
    };
    for (const Step& step : steps) {
        w.SelectRows(step.selected);
        Command(step.id);
        EXPECT_EQ(checks(), step.after) << step.id;
    }
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Music"), 1), 15);
    Command(1004);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Music"), 1), 17);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod"), 1), 17);

    // Enabled by rows and selection.
    w.SelectRows({});
    EXPECT_TRUE(Enabled(1004));
    EXPECT_FALSE(Enabled(1006));
    w.SelectRows({2});
    EXPECT_TRUE(Enabled(1007));
    Filter("nothing");
    EXPECT_FALSE(Enabled(1005));
}

// A right click selects the row under the pointer before the menu opens,
// as list views do (a selected row keeps the selection it is part of), so
// the menu's selection commands are enabled while it is open.
TEST_F(ItemList, RightClickSelectsTheRowUnderThePointer) {
    Show("Tie iPod/Music");
    ClickHeader(1);
    // The item area hands its mouse events to the list first, with its own
    // coordinates (those of the row rectangles).
    wxWindow* main = list;
    auto selected = [&] {
        std::vector<long> rows;
        for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
             row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            rows.push_back(row);
        return rows;
    };
    struct Case {
        std::vector<long> before;
        long row;  // -1: below the last row
        std::vector<long> after;
        const char* screenshot;
    };
    const std::vector<Case> cases = {
        {{}, 2, {2}, "list-right-click-menu.png"},
        {{0, 1}, 3, {3}, nullptr},
        {{1, 3}, 1, {1, 3}, nullptr},
        {{0}, -1, {0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        w.SelectRows(c.before);
        // A point of the row's name, in the item area's coordinates.
        wxPoint point(60, -1);
        int flags = 0;
        for (int y = 0; y < list->GetClientSize().y && point.y < 0; y++)
            if (list->HitTest(wxPoint(60, y), flags) == (c.row >= 0 ? c.row : 3) && flags)
                point.y = y + 3;
        ASSERT_GE(point.y, 0);
        if (c.row < 0)
            point.y += 40;  // below the last row
        // The menu is open while the click is handled: looked at, then closed.
        std::vector<long> whileOpen;
        bool checkEnabled = false, uncheckEnabled = false, closed = false;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            whileOpen = selected();
            checkEnabled = Enabled(1006);
            uncheckEnabled = Enabled(1007);
#ifdef HARBEX_SCREENSHOT_DIR
            if (c.screenshot)
                harbex::test::SaveScreenPng(w.frame, std::string(HARBEX_SCREENSHOT_DIR) + "/" + c.screenshot);
#endif
            gtk_menu_popdown(GTK_MENU(w.peer().m_pListMenu->m_menu));
            closed = true;
        });
        timer.StartOnce(harbex::test::Scaled(400));
        wxMouseEvent press(wxEVT_RIGHT_DOWN);
        press.SetPosition(point);
        press.SetEventObject(main);
        main->GetEventHandler()->ProcessEvent(press);
        ASSERT_TRUE(harbex::test::RunEventLoopUntil([&] { return closed; }, 10000));
        EXPECT_EQ(whileOpen, c.after);
        EXPECT_EQ(selected(), c.after);
        EXPECT_EQ(checkEnabled, !c.after.empty());
        EXPECT_EQ(uncheckEnabled, !c.after.empty());
    }
}

TEST_F(ItemList, PlaylistChecksUpdateTheCategoryNode) {
    Show("Tie iPod/Playlists/Mix");
    ClickHeader(1);
    EXPECT_EQ(Names(), (Rows{"The Alpha", "Gamma"}));
    w.ClickListCheck(0);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Music"), 1), 15);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Playlists/Mix"), 1), 17);
    EXPECT_EQ(pod->m_Categories[CATEGORY_MUSIC].m_nCheckedItems, 3);
    w.ClickListCheck(0);
    EXPECT_EQ(w.peer().m_tree->GetItemImage(w.Find("Tie iPod/Music"), 1), 17);
}

TEST_F(ItemList, DeviceNodeEmptiesTheList) {
    Show("Tie iPod/Music");
    EXPECT_EQ(list->GetItemCount(), 4);
    Show("Tie iPod");
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->m_pShownList, nullptr);
    long row = 0;
    list->ToggleChecked(row);  // no list: only the notification
    EXPECT_EQ(g_checkedSongs, 6);
}

}  // namespace
