// The column browser, the preview, the options dialog, the target dialog and
// the transfer commands of the main window under Xvfb, on built and real
// device libraries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include <wx/bmpbuttn.h>
#include <wx/fileconf.h>
#include <wx/html/htmlwin.h>
#include <wx/imaglist.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/splitter.h>

#include "DlgFolder.h"
#include "FilterBar.h"
#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "ListBoxRows.h"
#include "MyProgressDialog.h"
#include "OptionForm.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "itdb_itunesdb.h"
#include "model_support.h"
#include "window_support.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::RunEventLoopUntil;
using harbex::test::RunFixtureBuilder;
using harbex::test::SaveScreenPng;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WindowFixture;
using harbex::test::WriteFile;
using Rows = std::vector<std::string>;

namespace {

// SetSelection changes the row without sending an event, so the selection event is built by hand
// and sent through the box. ProcessWindowEvent is synchronous: the handlers have run by the time
// this returns.
void ChooseRow(wxListBox* box, int row) {
    box->SetSelection(row);
    wxCommandEvent event(wxEVT_LISTBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(row);
    box->ProcessWindowEvent(event);
}

// Finds the row by its whole text with letter case respected, then goes through ChooseRow. The
// fatal assertion leaves this helper alone, so after a missing row the test is marked failed but
// its caller carries on.
void ChooseText(wxListBox* box, const std::string& text) {
    const int row = box->FindString(wxString::FromUTF8(text.c_str()), true);
    ASSERT_NE(row, wxNOT_FOUND) << text;
    ChooseRow(box, row);
}

// Row 0 is the "All (n ...)" row, so the expected lists in the tests begin with that text and not
// with a name.
Rows BoxRows(wxListBox* box) {
    Rows out;
    for (unsigned i = 0; i < box->GetCount(); i++)
        out.push_back(std::string(box->GetString(i).utf8_str()));
    return out;
}

// The titles of the shown list, in shown order.
Rows Titles(WindowFixture& w) {
    // Reads the list object behind the control, not the control's own rows. A null shown list
    // gives an empty result, because the loop tests the pointer before the count. The items are
    // cast to Song without a check, so this fits track lists and not photo lists.
    Rows out;
    ListBase* list = w.peer().m_list->m_pShownList;
    for (long i = 0; list && i < list->m_Items.count; i++)
        out.push_back(std::string(static_cast<Song*>(list->m_Items.Get(i))->m_strTitle.utf8_str()));
    // Sorting makes the expected titles independent of the column the list happens to be sorted
    // by.
    std::sort(out.begin(), out.end());
    return out;
}

std::string ScreenshotDir() {
    return std::string(HARBEX_BINARY_DIR) + "/screenshots";
}

// The window is raised and repainted, and pending events are pumped, before the picture is taken.
// A failed save is a non-fatal failure, so the rest of the test still runs.
void Screenshot(wxWindow* window, const std::string& name) {
    window->Raise();
    window->Update();
    harbex::test::PumpEvents(600);
    EXPECT_TRUE(SaveScreenPng(window, ScreenshotDir() + "/" + name));
}

// The browser edges library shown with the browser on, Music selected.
struct EdgesWindow {
    // The order matters: the library must be built in the folder before it is loaded, and the
    // browser is switched on before Music is selected, so that the selection fills the boxes. The
    // checks are EXPECT because gtest's fatal assertions cannot be used in a constructor.
    EdgesWindow() {
        EXPECT_EQ(RunFixtureBuilder("browser_fixtures.py", {"edges", root.path()}), 0);
        w.LoadRoot(root.path());
        // The first flag switches the whole browser; the other three show the genre, artist and
        // album box in that order.
        w.frame->RedrawColumnBrowser(true, true, true, true);
        Select("Browser iPod/Music");
    }
    // Selects a tree item by its path and pumps events, so that the list and boxes have caught up
    // before the test reads them. Selecting the same path again is also how tests ask for the
    // boxes to be refilled.
    void Select(const std::string& path) {
        const wxTreeItemId item = w.Find(path);
        EXPECT_TRUE(item.IsOk()) << path;
        w.peer().m_tree->SelectItem(item, wxTreeItemId(), true);
        w.Pump(10);
    }
    wxListBox* genres() { return w.peer().m_listGenres; }
    wxListBox* artists() { return w.peer().m_listArtists; }
    wxListBox* albums() { return w.peer().m_listAlbums; }
    // Declared before the window, so it is constructed first and destroyed last: the window goes
    // away while the folder object it was loaded from still exists.
    TempDir root;
    WindowFixture w;
};

}  // namespace

// ---------------------------------------------------------------- bundle

// The window's pictures and pages come from the bundle beside the program:
// blank buttons or a pane showing HTML source mean it was not found.
TEST(Bundle, WindowShowsItsImagesAndPages) {
    WindowFixture w;
    for (wxBitmapButton* button : {w.peer().m_btnToFolder, w.peer().m_btnToiTunes,
                                   w.peer().m_btnOptions, w.peer().m_btnHelp}) {
        SCOPED_TRACE(std::string(button->GetName().utf8_str()));
        EXPECT_TRUE(button->GetBitmap().IsOk());
        // A width of 1 would pass IsOk, so the size is checked as well to rule out a tiny
        // placeholder.
        EXPECT_GT(button->GetBitmap().GetWidth(), 1);
    }
    const wxVector<wxBitmapBundle>& images = w.peer().m_list->m_smallImages;
    // The header pictures are taken from the end of the vector, the ascending arrow at n - 3 and
    // the blank one at n - 1. With three images these are indexes 0 and 2; a shorter vector would
    // make n - 3 wrap round.
    ASSERT_GE(images.size(), 3u);
    // The two sort arrows differ from the blank header image.
    const size_t n = images.size();
    const wxImage asc = images[n - 3].GetBitmap(wxDefaultSize).ConvertToImage();
    const wxImage blank = images[n - 1].GetBitmap(wxDefaultSize).ConvertToImage();
    ASSERT_TRUE(asc.IsOk() && blank.IsOk());
    ASSERT_EQ(asc.GetSize(), blank.GetSize());
    // Compares the raw pixels at three bytes each. The length is passed explicitly because pixel
    // data may hold zero bytes, and the sizes were checked first so that a difference means
    // different pictures and not different dimensions.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(asc.GetData()),
                          size_t(asc.GetWidth()) * asc.GetHeight() * 3),
              std::string(reinterpret_cast<const char*>(blank.GetData()),
                          size_t(blank.GetWidth()) * blank.GetHeight() * 3));
    const std::string title(w.peer().m_htmlTitle->ToText().utf8_str());
    EXPECT_NE(title.find("Harbex"), std::string::npos) << title;
    EXPECT_EQ(title.find("<"), std::string::npos) << title;
    const std::string logo(w.peer().m_htmlLogo->ToText().utf8_str());
    EXPECT_EQ(logo.find("<"), std::string::npos) << logo;
}

// ---------------------------------------------------------------- browser

TEST(Browser, RowsOfTheEdgesLibrary) {
    EdgesWindow e;
    EXPECT_TRUE(e.w.peer().m_splitter5->IsSplit());
    // The number in the "All" row includes the "<No Genre>" row: five named genres and the blank
    // one make 6, and with the "All" row itself the box holds seven rows.
    EXPECT_EQ(BoxRows(e.genres()),
              (Rows{"All (6 Genres)", "Blues", "Jazz", "Pop", "Rap", "Rock", "<No Genre>"}));
    // "alpha" after "Alpha": the form met first stays.
    EXPECT_EQ(BoxRows(e.artists()),
              (Rows{"All (5 Artists)", "Alpha", "Beta", "Delta", "Gamma", "<No Artist>"}));
    EXPECT_EQ(BoxRows(e.albums()),
              (Rows{"All (7 Albums)", "A1", "A2", "B1", "B2", "C1", "D1", "<No Album>"}));
    EXPECT_EQ(Titles(e.w).size(), 8u);
    // A header click sorts by title and shows the arrow.
    e.w.peer().SortColumn(1, true);
    e.w.peer().m_list->Refresh();
    Screenshot(e.w.frame, "browser-sorted.png");
}

TEST(Browser, ChoosingRowsFilters) {
    EdgesWindow e;
    // One choice and what must follow from it. The box is given as a pointer to an accessor of
    // EdgesWindow, which the loop calls on the one window the steps share.
    struct Step {
        wxListBox* (EdgesWindow::*box)();
        std::string row;
        Rows titles;
        Rows artistRows;  // empty: not checked
    };
    // The steps build on each other, so their order is part of the test. "Delta" narrows "Rock" to
    // Song 6, and choosing "Rock" again must leave Song 6 alone instead of bringing Song 1 back.
    // Later "Beta" gives songs 2, 7 and 8, "B1" cuts them to 2 and 8, and "All (2 Albums)" brings
    // Song 7 back.
    const std::vector<Step> steps = {
        // Either letter case matches.
        {&EdgesWindow::genres, "Rock", {"Song 1", "Song 6"}, {"All (2 Artists)", "Alpha", "Delta"}},
        {&EdgesWindow::artists, "Delta", {"Song 6"}, {}},
        // The same genre row again does not refilter.
        {&EdgesWindow::genres, "Rock", {"Song 6"}, {}},
        {&EdgesWindow::genres, "<No Genre>", {"Song 7"}, {"All (1 Artists)", "Beta"}},
        {&EdgesWindow::genres, "All (6 Genres)",
         {"Song 1", "Song 2", "Song 3", "Song 4", "Song 5", "Song 6", "Song 7", "Song 8"},
         {"All (5 Artists)", "Alpha", "Beta", "Delta", "Gamma", "<No Artist>"}},
        {&EdgesWindow::artists, "<No Artist>", {"Song 5"}, {}},
        {&EdgesWindow::artists, "Beta", {"Song 2", "Song 7", "Song 8"}, {}},
        // The remembered artist keeps filtering for an album.
        {&EdgesWindow::albums, "B1", {"Song 2", "Song 8"}, {}},
        {&EdgesWindow::albums, "All (2 Albums)", {"Song 2", "Song 7", "Song 8"}, {}},
        // A new genre refills the artists: the remembered one is dropped.
        {&EdgesWindow::genres, "Blues", {"Song 4"}, {"All (1 Artists)", "Gamma"}},
        {&EdgesWindow::albums, "<No Album>", {"Song 4"}, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        // ChooseText needs the exact row text, so a step such as "All (2 Albums)" also checks that
        // the album box was refilled for the chosen artist and no longer counts seven.
        ChooseText((e.*s.box)(), s.row);
        EXPECT_EQ(Titles(e.w), s.titles);
        if (!s.artistRows.empty()) {
            EXPECT_EQ(BoxRows(e.artists()), s.artistRows);
        }
    }
}

TEST(Browser, FilteredListSumsSizeAndDuration) {
    EdgesWindow e;
    ChooseText(e.genres(), "Pop");
    EXPECT_EQ(Titles(e.w), (Rows{"Song 2", "Song 8"}));
    // Two songs give three minutes and 3.0 MB, so a summary that repeated the number of items
    // would fail here.
    EXPECT_EQ(e.w.Status(0), "2 item(s), 3 minute(s), 3.0 MB");
    // The filtered list keeps its own count of checked items, which has to be worked out again for
    // the songs that passed the filter.
    EXPECT_EQ(e.w.peer().m_filterBar.m_filtered.m_nCheckedItems, 2);
}

TEST(Browser, RefilledBoxForgetsTheChosenRow) {
    EdgesWindow e;
    ChooseText(e.genres(), "Rock");
    EXPECT_EQ(Titles(e.w).size(), 2u);
    // Showing the list again refills every box: choosing "Rock" filters anew.
    e.Select("Browser iPod/Music");
    // The full list is back although "Rock" was chosen before. If the bar still remembered that
    // row, the next choice would count as the same row again, as in ChoosingRowsFilters, and the
    // list would stay at eight.
    EXPECT_EQ(Titles(e.w).size(), 8u);
    ChooseText(e.genres(), "Rock");
    EXPECT_EQ(Titles(e.w), (Rows{"Song 1", "Song 6"}));
}

// A filter must not outlive the box it was chosen in. "Pop" would let through songs 2 and 8; Song
// 7 has no genre, so its appearance under "Beta" proves that the hidden box's choice no longer
// counts. The album choice then narrows that result as usual.
TEST(Browser, HiddenGenreBoxIsNoFilter) {
    EdgesWindow e;
    ChooseText(e.genres(), "Pop");
    e.w.frame->RedrawColumnBrowser(true, false, true, true);
    EXPECT_FALSE(e.genres()->IsShown());
    ChooseText(e.artists(), "Beta");
    EXPECT_EQ(Titles(e.w), (Rows{"Song 2", "Song 7", "Song 8"}));
    ChooseText(e.albums(), "B1");
    EXPECT_EQ(Titles(e.w), (Rows{"Song 2", "Song 8"}));
}

TEST(Browser, SwitchedOffOrPhotoListHidesTheBrowser) {
    EdgesWindow e;
    // Switching the browser off must do three things at once: close the splitter, empty the bar's
    // genre rows and filtered list, and leave the tree's full list on show.
    e.w.frame->RedrawColumnBrowser(false, true, true, true);
    EXPECT_FALSE(e.w.peer().m_splitter5->IsSplit());
    EXPECT_EQ(e.w.peer().m_filterBar.m_genres.size(), 0u);
    EXPECT_EQ(e.w.peer().m_filterBar.m_filtered.m_Items.count, 0);
    EXPECT_EQ(Titles(e.w).size(), 8u);
}

// What the window shows after each step of a session: the list, its
// summary and the boxes, whether the tree, a box or the options moved last.
TEST(Browser, ShownStateAfterEachStep) {
    EdgesWindow e;
    const Rows allGenres = {"All (6 Genres)", "Blues", "Jazz", "Pop",
                            "Rap",            "Rock",  "<No Genre>"};
    const Rows allArtists = {"All (5 Artists)", "Alpha", "Beta", "Delta", "Gamma", "<No Artist>"};
    const Rows allTitles = {"Song 1", "Song 2", "Song 3", "Song 4",
                            "Song 5", "Song 6", "Song 7", "Song 8"};
    const std::string allStatus = "8 item(s), 9 minute(s), 9.0 MB";
    const Rows mixGenres = {"All (3 Genres)", "Pop", "Rock", "<No Genre>"};
    const Rows mixArtists = {"All (2 Artists)", "Alpha", "Beta"};
    const Rows mixTitles = {"Song 1", "Song 2", "Song 7"};
    const std::string mixStatus = "3 item(s), 3 minute(s), 3.0 MB";
    // Stands for confirming the options dialog: it turns the browser on or off and leaves all
    // three boxes enabled.
    auto options = [&e](bool on) { e.w.frame->RedrawColumnBrowser(on, true, true, true); };
    // One action and the whole state it must leave. The actions are stored as functions because
    // the table is built in full before the first one runs; they refer to the window and act on it
    // when the loop calls them.
    struct Step {
        const char* name;
        std::function<void()> act;
        Rows titles;
        std::string status;
        bool filtered;   // the bar's filtered list is shown, not the tree's
        bool browser;    // the boxes are shown
        Rows genres;     // empty: not checked
        Rows artists;
    };
    // Each step starts from the state the one before it left, so steps cannot be moved or run
    // alone. For example "browser switched on" expects the playlist's three songs, because the
    // playlist was selected while the browser was off.
    const std::vector<Step> steps = {
        {"Music shown", [] {}, allTitles, allStatus, false, true, allGenres, allArtists},
        {"genre chosen", [&] { ChooseText(e.genres(), "Rock"); }, {"Song 1", "Song 6"},
         "2 item(s), 2 minute(s), 2.0 MB", true, true, allGenres,
         {"All (2 Artists)", "Alpha", "Delta"}},
        {"playlist selected", [&] { e.Select("Browser iPod/Playlists/Mix"); }, mixTitles,
         mixStatus, false, true, mixGenres, mixArtists},
        {"Music again", [&] { e.Select("Browser iPod/Music"); }, allTitles, allStatus, false,
         true, allGenres, allArtists},
        {"genre chosen again", [&] { ChooseText(e.genres(), "Pop"); }, {"Song 2", "Song 8"},
         "2 item(s), 3 minute(s), 3.0 MB", true, true, {}, {"All (1 Artists)", "Beta"}},
        // The options rebuild the boxes and show the whole list again.
        {"options keep the browser", [&] { options(true); }, allTitles, allStatus, false, true,
         allGenres, allArtists},
        {"browser switched off", [&] { options(false); }, allTitles, allStatus, false, false,
         {}, {}},
        {"playlist without browser", [&] { e.Select("Browser iPod/Playlists/Mix"); }, mixTitles,
         mixStatus, false, false, {}, {}},
        {"browser switched on", [&] { options(true); }, mixTitles, mixStatus, false, true,
         mixGenres, mixArtists},
        {"artist chosen", [&] { ChooseText(e.artists(), "Beta"); }, {"Song 2", "Song 7"},
         "2 item(s), 2 minute(s), 2.0 MB", true, true, mixGenres, {}},
        {"Music after a filter", [&] { e.Select("Browser iPod/Music"); }, allTitles, allStatus,
         false, true, allGenres, allArtists},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        e.w.Pump(5);
        EXPECT_EQ(Titles(e.w), s.titles);
        EXPECT_EQ(e.w.Status(0), s.status);
        CFilterBar& bar = e.w.peer().m_filterBar;
        // The control shows either the bar's own filtered list or the tree's list, and the address
        // tells which. Equal titles would not: a filter that let everything through would look the
        // same as no filter.
        EXPECT_EQ(e.w.peer().m_list->m_pShownList == &bar.m_filtered, s.filtered);
        // Titles reads the list object, so the control's row count is compared separately; a
        // control that was not told of a new list would differ here.
        EXPECT_EQ(e.w.peer().m_list->GetItemCount(), long(s.titles.size()));
        EXPECT_EQ(e.w.peer().m_splitter5->IsSplit(), s.browser);
        if (!s.genres.empty()) {
            EXPECT_EQ(BoxRows(e.genres()), s.genres);
        }
        if (!s.artists.empty()) {
            EXPECT_EQ(BoxRows(e.artists()), s.artists);
        }
        // The shown boxes share the bar's width in equal parts.
        if (s.browser) {
            // The genre box serves as the measure for the other two. One pixel of difference is
            // allowed because a width need not divide evenly by three.
            const int width = e.genres()->GetSize().x;
            for (wxListBox* box : {e.artists(), e.albums()})
                EXPECT_NEAR(box->GetSize().x, width, 1);
        }
    }
}

// Each shown box gets an equal share of the bar in a wide window, whichever
// box holds the long names: a long row scrolls within its box instead of
// squeezing the others out of the window.
TEST(Browser, BoxesShareTheWidthWhateverTheRowsHold) {
    // One library and choice of boxes. The three flags are handed to RedrawColumnBrowser and also
    // give the number of boxes expected to be shown.
    struct Case {
        const char* name;
        std::vector<std::string> fixture;  // browser_fixtures.py arguments after the root
        const char* device;
        bool genres, artists, albums;
        const char* screenshot;  // null: none
    };
    const std::vector<Case> cases = {
        {"long genre", {"wide", "genre"}, "Wide iPod", true, true, true, nullptr},
        {"long artist", {"wide", "artist"}, "Wide iPod", true, true, true, nullptr},
        {"long album", {"wide", "album"}, "Wide iPod", true, true, true, nullptr},
        {"long album, genres hidden", {"wide", "album"}, "Wide iPod", false, true, true, nullptr},
        {"long artist, albums hidden", {"wide", "artist"}, "Wide iPod", true, true, false, nullptr},
        {"large device",
         {"generated", "--tracks", "3000", "--artists", "692", "--long"},
         "Generated", true, true, true, "browser-large-device.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::vector<std::string> args = c.fixture;
        // The builder takes its subcommand first and the folder second, so the path goes in at
        // position 1: {"wide", "genre"} becomes {"wide", root, "genre"}. The arguments are copied
        // because the case itself is const.
        args.insert(args.begin() + 1, root.path());
        ASSERT_EQ(RunFixtureBuilder("browser_fixtures.py", args), 0);
        WindowFixture w;
        // The whole of the test display, as a maximised window would be.
        w.frame->SetSize(0, 0, 1280, 1024);
        w.LoadRoot(root.path());
        w.frame->RedrawColumnBrowser(true, c.genres, c.artists, c.albums);
        const wxTreeItemId music = w.Find(std::string(c.device) + "/Music");
        ASSERT_TRUE(music.IsOk());
        w.peer().m_tree->SelectItem(music, wxTreeItemId(), true);
        w.Pump(50);

        wxPanel* bar = w.peer().m_panelBrowser;
        std::vector<wxListBox*> shown;
        for (wxListBox* box : {w.peer().m_listGenres, w.peer().m_listArtists, w.peer().m_listAlbums})
            if (box->IsShown())
                shown.push_back(box);
        // The flags add up as 0 or 1, so a case with the albums hidden expects 2. The fatal check
        // also keeps the division below from meeting zero.
        ASSERT_EQ(shown.size(), size_t(c.genres + c.artists + c.albums));
        const int share = bar->GetClientSize().x / int(shown.size());
        for (wxListBox* box : shown) {
            const wxRect rect = box->GetRect();
            // The share less the border on the right.
            EXPECT_NEAR(rect.width, share - 5, 2) << box->GetCount() << " rows";
            EXPECT_LE(rect.GetRight(), bar->GetClientSize().x);
            EXPECT_GE(rect.x, 0);
        }
        if (c.screenshot) {
            // Refilled boxes show their first rows again.
            wxListBox* artists = w.peer().m_listArtists;
            // Scrolls far down first. The check that the top row is past 200 proves that the
            // scroll took effect; without it the later check for row 0 could pass on a box that
            // had not moved.
            artists->SetFirstItem(300);
            w.Pump(50);
            EXPECT_GT(artists->GetTopItem(), 200);
            // Going by way of the device's own item makes the second selection of Music a change
            // of selection, which is what refills the boxes.
            w.peer().m_tree->SelectItem(w.Find(c.device), wxTreeItemId(), true);
            w.peer().m_tree->SelectItem(music, wxTreeItemId(), true);
            w.Pump(50);
            EXPECT_EQ(artists->GetTopItem(), 0);
            EXPECT_GT(w.peer().m_listArtists->GetCount(), 600u);
            Screenshot(w.frame, c.screenshot);
        }
    }
}

// The browser's first open gives it the height its boxes ask for, and a
// name longer than its box is cut with an ellipsis: nothing scrolls
// sideways, whichever box holds it.
TEST(Browser, FirstOpenIsAsHighAsItsBoxesAndLongNamesAreCut) {
    // Puts the long name in each box in turn, with a fresh library and window each time, because
    // the height is decided when the browser first opens.
    for (const char* field : {"genre", "artist", "album"}) {
        SCOPED_TRACE(field);
        TempDir root;
        ASSERT_EQ(RunFixtureBuilder("browser_fixtures.py", {"wide", root.path(), field}), 0);
        WindowFixture w;
        // The size is set before the browser opens, so that the first split is computed for this
        // window height.
        w.frame->SetSize(0, 0, 1024, 700);
        w.LoadRoot(root.path());
        w.frame->RedrawColumnBrowser(true, true, true, true);
        const wxTreeItemId music = w.Find("Wide iPod/Music");
        ASSERT_TRUE(music.IsOk());
        w.peer().m_tree->SelectItem(music, wxTreeItemId(), true);
        w.Pump(200);
        ASSERT_TRUE(w.peer().m_splitter5->IsSplit());
        for (wxListBox* box : {w.peer().m_listGenres, w.peer().m_listArtists, w.peer().m_listAlbums}) {
            SCOPED_TRACE(box->GetCount());
            EXPECT_GE(box->GetSize().y, box->GetMinSize().y);
            // From here the checks go below wxListBox to the GTK widgets it is built on, so they
            // apply to the GTK port.
            GtkTreeView* view = box->m_treeview;
            ASSERT_NE(view, nullptr);
            GtkAdjustment* sideways = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(view));
            ASSERT_NE(sideways, nullptr);
            // The upper bound is the width of the contents and the page size is the width in view.
            // Contents no wider than the view leave nothing to scroll sideways.
            EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways));
            GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
            int ellipsized = 0;
            // A column can hold several renderers, such as one for a picture. Text renderers alone
            // have the ellipsize property, so the others are skipped before it is read.
            for (GList* cell = cells; cell; cell = cell->next) {
                if (!GTK_IS_CELL_RENDERER_TEXT(cell->data))
                    continue;
                PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
                g_object_get(cell->data, "ellipsize", &mode, nullptr);
                // Adds 1 for a renderer that cuts at the end of the text; exactly one such
                // renderer is expected in each box.
                ellipsized += mode == PANGO_ELLIPSIZE_END;
            }
            // The caller owns the list but not the renderers in it, so the list nodes are freed
            // and the cells are left alone.
            g_list_free(cells);
            EXPECT_EQ(ellipsized, 1);
        }
        // The artists box lists 40 artists: it asks for ten rows.
        EXPECT_GT(w.peer().m_listArtists->GetMinSize().y, 100);
        if (std::string(field) == "artist") {
            // The long name in view.
            w.peer().m_listArtists->EnsureVisible(int(w.peer().m_listArtists->GetCount()) - 1);
            Screenshot(w.frame, "browser-first-open.png");
        }
    }
}

// The sorted unique pass gives the rows of the literal ordered insert.
TEST(Browser, RowsEqualTheOrderedInsert) {
    TempDir root;
    ASSERT_EQ(RunFixtureBuilder("browser_fixtures.py",
                                {"generated", root.path(), "--tracks", "4500", "--artists", "400"}),
              0);
    CXiPod pod(root.path().c_str(), nullptr, L"uid");
    ASSERT_NE(pod.m_pItdb, nullptr);
    iPlaylist* music = &pod.m_Categories[CATEGORY_MUSIC];
    ASSERT_EQ(music->m_Items.count, 4500);

    // The bar is used here without a window: it is filled directly from the playlist, and its data
    // members are compared.
    CFilterBar bar(nullptr, nullptr, nullptr);
    bar.m_bEnabled = true;
    struct Filter {
        const wchar_t* genre;
        const wchar_t* artist;
    };
    // No filter, two named genres and the blank genre. "rock" is in lower case to check that the
    // genre is matched without regard to case. The artist is null in all four, so the loop below
    // applies the genre test alone; a filter with an artist would need a matching test there.
    for (const Filter& f : {Filter{nullptr, nullptr}, Filter{L"rock", nullptr},
                            Filter{L"Jazz", nullptr}, Filter{L"<No Genre>", nullptr}}) {
        bar.FillListData(music, f.genre, f.artist, nullptr);
        wxStringList genres, artists, albums;
        bool noGenre = false, noArtist = false, noAlbum = false;
        long passed = 0, sizeKB = 0;
        for (long i = 0; i < music->m_Items.count; i++) {
            auto* song = static_cast<Song*>(music->m_Items.Get(i));
            // Copies, so that trimming does not change the library. Spaces are cut on the right
            // side only, and a name made of spaces becomes empty and counts as missing.
            wxString g = song->m_strGenre, a = song->m_strArtist, b = song->m_strAlbum;
            g.Trim(true);
            a.Trim(true);
            b.Trim(true);
            // Genres are collected before the filter is applied and artists and albums after it,
            // because the genre box lists the whole playlist while the other two follow the chosen
            // genre.
            if (!g.empty())
                AddNSort(&genres, g);
            noGenre |= g.empty();
            // A song without a genre passes only when the filter is "<No Genre>"; one with a genre
            // is compared ignoring case. With the filter "rock", a "Rock" song goes on and a song
            // with no genre is skipped.
            if (f.genre && (g.empty() ? wxString(f.genre) != "<No Genre>" : g.CmpNoCase(f.genre) != 0))
                continue;
            if (!a.empty())
                AddNSort(&artists, a);
            if (!b.empty())
                AddNSort(&albums, b);
            noArtist |= a.empty();
            noAlbum |= b.empty();
            passed++;
            sizeKB += long(song->m_nSizeKB);
        }
        // The counts are compared first, which keeps the index within the array. The texts are
        // compared in order and with letter case, so the two sides must also agree on which
        // spelling of a name was kept.
        auto same = [](const wxStringList& literal, const wxArrayString& fast) {
            if (literal.GetCount() != fast.size())
                return false;
            size_t i = 0;
            for (auto node = literal.GetFirst(); node; node = node->GetNext(), i++)
                if (wxString(node->GetData()) != fast[i])
                    return false;
            return true;
        };
        EXPECT_TRUE(same(genres, bar.m_genres));
        EXPECT_TRUE(same(artists, bar.m_artists));
        EXPECT_TRUE(same(albums, bar.m_albums));
        // Guards against a comparison that passes because both sides are empty or nearly so.
        EXPECT_GT(bar.m_artists.size(), 10u);
        EXPECT_EQ(bar.m_bNoGenre, noGenre);
        EXPECT_EQ(bar.m_bNoArtist, noArtist);
        EXPECT_EQ(bar.m_bNoAlbum, noAlbum);
        EXPECT_EQ(bar.m_filtered.m_Items.count, passed);
        EXPECT_EQ(long(bar.m_filtered.m_nSizeKB), sizeKB);
    }
}

TEST(Browser, OrderedInsertCases) {
    struct Case {
        std::vector<const char*> in;
        Rows out;
    };
    // Names that differ by case or trailing spaces become one, and the form met first is kept:
    // "rock", "ROCK" and "Rock  " leave "rock", which sorts after "pop".
    const std::vector<Case> cases = {
        {{"Rock", "Pop", "Jazz", "Blues", "Rap"}, {"Blues", "Jazz", "Pop", "Rap", "Rock"}},
        {{"rock", "ROCK", "Rock  ", "pop"}, {"pop", "rock"}},
        {{"b ", "a", "B", "A  "}, {"a", "b "}},
    };
    for (const Case& c : cases) {
        wxStringList literal;
        wxArrayString texts;
        for (const char* text : c.in) {
            AddNSort(&literal, text);
            texts.Add(text);
        }
        Rows got;
        for (auto node = literal.GetFirst(); node; node = node->GetNext())
            got.push_back(std::string(wxString(node->GetData()).utf8_str()));
        // The literal insert trims; "b " was trimmed on its way in.
        Rows want = c.out;
        for (std::string& s : want)
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
        EXPECT_EQ(got, want);
        Rows fast;
        // The fast pass gets the same texts in the same order and is held to the same expected
        // rows as the ordered insert.
        for (const wxString& s : SortedUniqueNoCase(texts))
            fast.push_back(std::string(s.utf8_str()));
        EXPECT_EQ(fast, want);
    }
}

// ---------------------------------------------------------------- preview

TEST(Preview, FitsThePane) {
    WindowFixture w;
    struct Case {
        int w, h, paneW, paneH;
        int shownW, shownH;  // 0 x 0: nothing shown
    };
    // A picture larger than the pane is scaled by its tighter side: 1000 x 500 in 250 x 250
    // becomes 250 x 125. A smaller one is not enlarged. At 1000 x 1 the same quarter scale leaves
    // a height of 0, so nothing is shown, just as in an empty pane.
    const std::vector<Case> cases = {
        {1000, 500, 250, 250, 250, 125}, {200, 100, 250, 250, 200, 100},
        {500, 1000, 250, 250, 125, 250}, {500, 500, 250, 250, 250, 250},
        {1000, 500, 0, 0, 0, 0},         {1000, 1, 250, 250, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The earlier image is deleted before its pointer is overwritten; the new one is left in
        // the window's hands.
        delete w.peer().m_pPreviewImage;
        w.peer().m_pPreviewImage = new wxImage(c.w, c.h);
        // Cleared first, so that a case that shows nothing is not judged by the bitmap of the case
        // before it.
        w.peer().m_bmpPreview->SetBitmap(wxNullBitmap);
        wxSize pane(c.paneW, c.paneH);
        w.peer().ResizePreview(pane);
        const wxBitmap shown = w.peer().m_bmpPreview->GetBitmap();
        if (c.shownW == 0) {
            EXPECT_FALSE(shown.IsOk());
        } else {
            ASSERT_TRUE(shown.IsOk());
            EXPECT_EQ(shown.GetWidth(), c.shownW);
            EXPECT_EQ(shown.GetHeight(), c.shownH);
        }
    }
}

namespace {

// Calls the window's selection handler directly with an event for the given row. The control's own
// highlighted row does not change.
void SelectRow(WindowFixture& w, long row) {
    wxListEvent event(wxEVT_LIST_ITEM_SELECTED, w.peer().m_list->GetId());
    event.m_itemIndex = row;
    w.peer().OnMainListSelected(event);
}

}  // namespace

TEST(Preview, SongArtworkAndClearing) {
    TempDir dir;
    // No photo database: the cover art comes from the music database's own.
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA446\n");
    GLogCapture log;  // the model table reports its own gaps
    // Cover art in formats this model lacks, and the model table's own gaps.
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    WindowFixture w;
    w.LoadRoot(dir.path());
    w.frame->RedrawColumnBrowser(true, true, true, true);
    w.peer().m_tree->SelectItem(w.Find("this is the name of the ipod/Music"), wxTreeItemId(), true);
    w.Pump(10);
    ListBase* list = w.peer().m_list->m_pShownList;
    ASSERT_NE(list, nullptr);
    std::vector<long> withArt;
    long without = -1;
    for (long i = 0; i < list->m_Items.count; i++) {
        auto* song = static_cast<Song*>(list->m_Items.Get(i));
        // The checks run from left to right so that a song without a track is not dereferenced.
        // The flag must be exactly 1; another non-zero value does not count as having art.
        const bool art = song->m_pTrack && song->m_pTrack->has_artwork == 1 && song->m_pTrack->artwork;
        if (art)
            withArt.push_back(i);
        if (!art && without < 0)
            without = i;
    }
    ASSERT_FALSE(withArt.empty());
    // Several selections in a row: only the last is decoded.
    SelectRow(w, without >= 0 ? without : 0);
    bool found = false;
    for (long row : withArt) {
        SelectRow(w, row);
        // Not every song with art need have a format that can be shown for this model, so the rows
        // are tried in turn, each with its own time limit, until a picture appears.
        if (RunEventLoopUntil([&] { return w.peer().m_bmpPreview->GetBitmap().IsOk(); }, 3000)) {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    const wxBitmap shown = w.peer().m_bmpPreview->GetBitmap();
    const wxSize pane = w.peer().m_bmpPreview->GetContainingSizer()->GetSize();
    EXPECT_LE(shown.GetWidth(), pane.GetWidth());
    EXPECT_LE(shown.GetHeight(), pane.GetHeight());
    ASSERT_NE(w.peer().m_pPreviewImage, nullptr);
    EXPECT_GT(w.peer().m_pPreviewImage->GetWidth(), 0);
    Screenshot(w.frame, "browser-album-preview.png");

    // The clearing half needs a song without art and is skipped when the library has none. After
    // it both the shown bitmap and the decoded image must be gone.
    if (without >= 0) {
        SelectRow(w, without);
        ASSERT_TRUE(RunEventLoopUntil([&] { return !w.peer().m_bmpPreview->GetBitmap().IsOk(); }, 10000));
        EXPECT_EQ(w.peer().m_pPreviewImage, nullptr);
    }
}

TEST(Preview, PhotoOfAnAlbum) {
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // The photo tree is laid over the music tree in the same folder, which gives one device with
    // both databases.
    CopyTree(SharedFixture("real/photos-2010"), dir.path());
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    GLogCapture log;
    // Cover art in formats this model lacks, and the model table's own gaps.
    log.Allow({"Unexpected image type in mhni"});
    log.Allow({"Inconsistent ipod model tables"});
    WindowFixture w;
    w.LoadRoot(dir.path());
    const wxTreeItemId album = w.Find("this is the name of the ipod/Photos/RaleighAtTexas");
    ASSERT_TRUE(album.IsOk());
    w.peer().m_tree->SelectItem(album, wxTreeItemId(), true);
    w.Pump(10);
    SelectRow(w, 0);
    ASSERT_TRUE(RunEventLoopUntil([&] { return w.peer().m_bmpPreview->GetBitmap().IsOk(); }, 10000));
    // The 640 x 480 thumbnail, scaled down to the pane or shown as it is.
    ASSERT_NE(w.peer().m_pPreviewImage, nullptr);
    // The decoded image keeps its full size although the shown bitmap is scaled, so a later change
    // of the pane can start again from the full picture.
    EXPECT_EQ(w.peer().m_pPreviewImage->GetWidth(), 640);
    EXPECT_EQ(w.peer().m_pPreviewImage->GetHeight(), 480);
    const wxBitmap shown = w.peer().m_bmpPreview->GetBitmap();
    const wxSize pane = w.peer().m_bmpPreview->GetContainingSizer()->GetSize();
    // Scaling keeps the proportions, so the bitmap is expected to meet the pane in one direction
    // and may fall short in the other.
    EXPECT_TRUE(shown.GetWidth() == pane.GetWidth() || shown.GetHeight() == pane.GetHeight());
}
