// The device tree control under Xvfb, in a plain frame: the item store and
// navigation of the tree-list control, hit tests, header drags, keys, a
// name cut by its column, and the check toggles of the device tree by mouse
// and space key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/listbase.h>

#include "ScreenGrab.h"
#include "StatTreeCtrl.h"
#include "model_support.h"

using harbex::test::GrabScreen;
using harbex::test::RunEventLoopUntil;

namespace {

// Each test gets a fresh frame and a two-column tree with an empty hidden root, and fills it
// through Add. Mouse and Key hand made-up events straight to the event handler of the tree's main
// window; ProcessEvent returns only after the handlers have run, so a test can check the result on
// the next line without a real pointer or keyboard focus. Selection changes travel up to the
// frame, where a handler logs them in order in selections.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "tree", wxDefaultPosition, wxSize(400, 500));
        tree = new CStatTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 wxTR_HIDE_ROOT | wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_SINGLE);
        // These widths fix the pixel positions used below: column 0 covers x 0 to 199 and column 1
        // covers 200 to 223, with its right border at 224.
        tree->AddColumn("Name", 200);
        tree->AddColumn("", 24);
        tree->Init();
        root = tree->AddRoot("iPods");
        // The event for a cleared selection carries an invalid item, so the text is asked for only
        // when the item is valid.
        frame->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
            selections.push_back(e.GetItem().IsOk() ? std::string(tree->GetItemText(e.GetItem()).utf8_str())
                                                    : std::string("<none>"));
        });
        frame->Show();
        RunEventLoopUntil([] { return true; }, 100);
    }
    // Destroying a top-level window only queues its deletion, so the event loop has to run once
    // more before the frame and its child tree are really gone.
    void TearDown() override { frame->Destroy(); RunEventLoopUntil([] { return true; }, 50); }

    // A check of -1 sets no image at all in column 1, which is a different start from image 16.
    wxTreeItemId Add(const wxTreeItemId& parent, const char* text, int check = -1) {
        const wxTreeItemId item = tree->AppendItem(parent, text, -1, -1, nullptr);
        if (check >= 0)
            tree->SetItemImage(item, 1, check);
        return item;
    }

    // Sends a mouse event to the item area at a column of an item's row.
    void Mouse(wxEventType type, const wxTreeItemId& item, int x) {
        wxRect rect;
        // ASSERT_TRUE leaves only this helper when it fails: the test is marked as failed but
        // carries on after the call.
        ASSERT_TRUE(tree->GetBoundingRect(item, rect));
        wxMouseEvent event(type);
        // The row's rectangle counts y from the top of the whole control, header included, while
        // the main window starts below the header. For the first row rect.y equals the header
        // height, so y comes out as half the row height, the middle of the row.
        event.SetPosition(wxPoint(x, rect.y - tree->GetHeaderHeight() + rect.height / 2));
        event.SetEventObject(tree->GetMainWindow());
        tree->GetMainWindow()->GetEventHandler()->ProcessEvent(event);
    }
    // With the starting widths this is x 208, eight pixels inside column 1.
    void ClickCheck(const wxTreeItemId& item) { Mouse(wxEVT_LEFT_DOWN, item, tree->GetColumnWidth(0) + 8); }
    void ClickLabel(const wxTreeItemId& item) { Mouse(wxEVT_LEFT_DOWN, item, 120); }

    // Only a key-down is sent from here, with no char or key-up event after it.
    void Key(int code) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.SetEventObject(tree->GetMainWindow());
        tree->GetMainWindow()->GetEventHandler()->ProcessEvent(event);
    }

    std::string Selected() const {
        const wxTreeItemId item = tree->GetSelection();
        return item.IsOk() ? std::string(tree->GetItemText(item).utf8_str()) : "<none>";
    }

    wxFrame* frame = nullptr;
    CStatTreeCtrl* tree = nullptr;
    wxTreeItemId root;
    std::vector<std::string> selections;
};

TEST_F(TreeTest, ItemStoreAndNavigation) {
    EXPECT_EQ(tree->GetCount(), 0u);  // the hidden root does not count
    const wxTreeItemId a = Add(root, "A");
    const wxTreeItemId a1 = Add(a, "A1");
    const wxTreeItemId a2 = Add(a, "A2");
    const wxTreeItemId b = Add(root, "B");
    EXPECT_EQ(tree->GetCount(), 4u);
    EXPECT_EQ(tree->GetItemParent(a1), a);
    EXPECT_EQ(tree->GetItemParent(a), root);
    EXPECT_FALSE(tree->GetItemParent(root).IsOk());
    // The cookie holds the position between calls: GetFirstChild starts it and each GetNextChild
    // moves it on, so the third call, past A2, gives an invalid item.
    wxTreeItemIdValue cookie;
    EXPECT_EQ(tree->GetFirstChild(a, cookie), a1);
    EXPECT_EQ(tree->GetNextChild(a, cookie), a2);
    EXPECT_FALSE(tree->GetNextChild(a, cookie).IsOk());
    EXPECT_EQ(tree->GetNextSibling(a), b);
    EXPECT_FALSE(tree->GetNextSibling(b).IsOk());
    EXPECT_EQ(tree->GetPrevSibling(a2), a1);
    EXPECT_EQ(tree->GetLastChild(root), b);
    // With false only the direct children A and B count; the default goes down the whole branch
    // and adds A1 and A2.
    EXPECT_EQ(tree->GetChildrenCount(root, false), 2u);
    EXPECT_EQ(tree->GetChildrenCount(root), 4u);

    // Per-column images: none is -1; column 0 has its own selected image.
    EXPECT_EQ(tree->GetItemImage(a, 1), -1);
    tree->SetItemImage(a, 5);
    tree->SetItemImage(a, 1, 17);
    // The second argument is a column in the call above but an image here; the wxTreeItemIcon type
    // of the third argument picks the other overload.
    tree->SetItemImage(a, 7, wxTreeItemIcon_Selected);
    EXPECT_EQ(tree->GetItemImage(a), 5);
    EXPECT_EQ(tree->GetItemImage(a, 0), 5);
    EXPECT_EQ(tree->GetItemImage(a, 1), 17);
    EXPECT_EQ(tree->GetItemImage(a, wxTreeItemIcon_Selected), 7);

    // Item data is the caller's: deleting items leaves it alone.
    auto* data = new wxTreeItemData;
    tree->SetItemData(a1, data);
    EXPECT_EQ(tree->GetItemData(a1), data);

    // Deleting renumbers the siblings.
    tree->Delete(a1);
    EXPECT_EQ(tree->GetCount(), 3u);
    // A2 was the second child and must now answer as the first, with no sibling before it.
    EXPECT_EQ(tree->GetFirstChild(a, cookie), a2);
    EXPECT_FALSE(tree->GetPrevSibling(a2).IsOk());
    // Freed only after its item is gone; if the tree owned the data, this would be a double
    // delete.
    delete data;
    tree->DeleteChildren(root);
    EXPECT_EQ(tree->GetCount(), 0u);

    // Invalid items do nothing and answer null, -1 or false.
    EXPECT_FALSE(tree->GetItemParent(wxTreeItemId()).IsOk());
    EXPECT_EQ(tree->GetItemImage(wxTreeItemId(), 1), -1);
    EXPECT_EQ(tree->GetItemData(wxTreeItemId()), nullptr);
    EXPECT_FALSE(tree->GetFirstChild(wxTreeItemId(), cookie).IsOk());
    // These two calls have no result to compare; they pass by returning.
    tree->SetItemImage(wxTreeItemId(), 1, 17);
    tree->Delete(wxTreeItemId());
}

TEST_F(TreeTest, SelectionSendsEventsAndInvalidClears) {
    const wxTreeItemId a = Add(root, "A");
    Add(root, "B");
    tree->SelectItem(a, wxTreeItemId(), true);
    EXPECT_EQ(Selected(), "A");
    tree->SelectItem(wxTreeItemId());
    EXPECT_EQ(Selected(), "<none>");
    // Comparing the whole list also shows that each change sent exactly one event, in order.
    EXPECT_EQ(selections, (std::vector<std::string>{"A", "<none>"}));
}

TEST_F(TreeTest, KeysMoveExpandAndCollapse) {
    const wxTreeItemId a = Add(root, "A");
    Add(a, "A1");
    Add(a, "A2");
    Add(root, "B");
    Add(root, "C");
    // The selected text and the expanded state are those expected after the key has been handled.
    struct Step {
        int key;
        const char* selected;
        bool aExpanded;
    };
    // The steps share one tree, so each starts where the last one ended and their order matters.
    // The first Down selects A because nothing was selected. While A is closed, Down goes from A
    // to B; once it is open, Down visits A1 and A2. Left on A2 goes to its parent and leaves it
    // open. Right on closed A only opens it, and a second Right enters A1. Up on the top row stays
    // there.
    const std::vector<Step> steps = {
        {WXK_DOWN, "A", false},  {WXK_DOWN, "B", false},   {WXK_END, "C", false},
        {WXK_HOME, "A", false},  {'+', "A", true},         {WXK_DOWN, "A1", true},
        {WXK_DOWN, "A2", true},  {WXK_LEFT, "A", true},    {'-', "A", false},
        {WXK_RIGHT, "A", true},  {WXK_RIGHT, "A1", true},  {WXK_PAGEDOWN, "C", true},
        {WXK_PAGEUP, "A", true}, {WXK_UP, "A", true},
    };
    for (const Step& step : steps) {
        Key(step.key);
        EXPECT_EQ(Selected(), step.selected) << "key " << step.key;
        EXPECT_EQ(tree->IsExpanded(a), step.aExpanded) << "key " << step.key;
    }
}

TEST_F(TreeTest, HitTestReportsItemAndColumn) {
    const wxTreeItemId a = Add(root, "A");
    const wxTreeItemId b = Add(root, "B");
    wxRect ra, rb;
    ASSERT_TRUE(tree->GetBoundingRect(a, ra));
    ASSERT_TRUE(tree->GetBoundingRect(b, rb));
    // The rectangles include the header's height, and the rows follow one another without a gap.
    EXPECT_EQ(ra.y, tree->GetHeaderHeight());
    EXPECT_EQ(rb.y, ra.y + ra.height);
    int flags = 0, column = -1;
    // x 210 lies in column 1 (200 to 223) and x 50 in column 0; both points are two pixels below
    // the top of their row.
    EXPECT_EQ(tree->HitTest(wxPoint(210, rb.y + 2), flags, column), b);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(tree->HitTest(wxPoint(50, ra.y + 2), flags, column), a);
    EXPECT_EQ(column, 0);
    EXPECT_TRUE(flags & wxTREE_HITTEST_ONITEMLABEL);
    // Five pixels under the last row there is no item, and the flags tell why.
    EXPECT_FALSE(tree->HitTest(wxPoint(50, rb.y + rb.height + 5), flags, column).IsOk());
    EXPECT_TRUE(flags & wxTREE_HITTEST_BELOW);
    EXPECT_FALSE(tree->HitTest(wxPoint(50, 1), flags, column).IsOk());  // the header
}

// A name wider than its column, as a long device name is, ends in an
// ellipsis: near the column's edge only the ellipsis' dots stand on the
// base line, never the cut upper part of a letter.
TEST_F(TreeTest, LongNameEndsInAnEllipsis) {
    const wxTreeItemId item = Add(root, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    Add(root, "Short");
    tree->Refresh();
    tree->Update();
    // The grab reads real screen pixels, so the paint must have got there first; the condition is
    // never true, so it cannot end the wait early.
    RunEventLoopUntil([] { return false; }, 300);
    wxRect row;
    ASSERT_TRUE(tree->GetBoundingRect(item, row));
    const int width = tree->GetColumnWidth(0);
    // The row's y already includes the header, so the tree itself converts it to screen
    // coordinates, not its main window.
    const wxImage shot = GrabScreen(wxRect(tree->ClientToScreen(wxPoint(0, row.y)), wxSize(width, row.height)));
    ASSERT_TRUE(shot.IsOk());
    const int charHeight = tree->GetMainWindow()->GetCharHeight();
    // The text band is taken as centred in the row: a row of 20 with characters of 16 gives 2 to
    // 18. The clamps keep the pixel reads inside the image when the row is lower than a character.
    const int top = std::max(0, (row.height - charHeight) / 2);
    const int bottom = std::min(row.height, top + charHeight);
    // Counts dark pixels, those whose three channels add up to less than 384, in a range that
    // leaves out x1 and y1. This relies on dark text on a light background.
    const auto inked = [&shot](int x0, int x1, int y0, int y1) {
        int count = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                count += shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 3 * 128;
        return count;
    };
    EXPECT_GT(inked(0, 60, top, bottom), 0);                          // the name is drawn
    // At width 200 this is x 192 to 199 in the upper half of the text, where a cut W would leave
    // ink.
    EXPECT_EQ(inked(width - 8, width, top, top + charHeight / 2), 0);  // no cut letter at the edge
    EXPECT_GT(inked(width - 20, width, top + charHeight / 2, bottom), 0);  // the dots
    // The checks above do not end the test when they fail, so the picture is saved in that case
    // too.
    shot.SaveFile(std::string(HARBEX_SCREENSHOT_DIR) + "/tree-long-name.png", wxBITMAP_TYPE_PNG);
}

TEST_F(TreeTest, HeaderDragCanBeVetoedAndWidthsClampAtZero) {
    tree->Bind(wxEVT_LIST_COL_BEGIN_DRAG, [](wxListEvent& e) {
        if (e.GetColumn() == 1)
            e.Veto();
    });
    wxWindow* header = tree->GetHeaderWindow();
    // The button state is set by hand because a motion event counts as a drag only while a button
    // is down.
    auto send = [&](wxEventType type, int x, bool down) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, 5));
        event.SetLeftDown(down);
        header->GetEventHandler()->ProcessEvent(event);
    };
    // Column 1's border: refused.
    send(wxEVT_LEFT_DOWN, 224, true);
    // Column 1 starts at 200, so an accepted drag to 260 would have made it 60 wide.
    send(wxEVT_MOTION, 260, true);
    send(wxEVT_LEFT_UP, 260, false);
    EXPECT_EQ(tree->GetColumnWidth(1), 24);
    // Column 0's border: dragged, and never below 0.
    send(wxEVT_LEFT_DOWN, 200, true);
    send(wxEVT_MOTION, 150, true);
    // Column 0 starts at 0, so its width equals the pointer's x, and it already changes during the
    // motion, before the release.
    EXPECT_EQ(tree->GetColumnWidth(0), 150);
    // The release position counts too: -40 would give a negative width, which stops at 0.
    send(wxEVT_LEFT_UP, -40, false);
    EXPECT_EQ(tree->GetColumnWidth(0), 0);
    tree->SetColumnWidth(1, -5);
    EXPECT_EQ(tree->GetColumnWidth(1), 0);
}

// A press on the check column toggles the image (15 and 17 become 16, any
// other value 17); column 0 and other buttons only select.
TEST_F(TreeTest, CheckColumnPressToggles) {
    struct Case {
        int before;
        int after;
    };
    // 14 stands right beside 15 yet gives 17, so the toggle compares exact values, not a range; -1
    // is a row without an image.
    const std::vector<Case> cases = {{15, 16}, {17, 16}, {16, 17}, {-1, 17}, {14, 17}};
    for (const Case& c : cases) {
        const wxTreeItemId item = Add(root, "node", c.before);
        ClickCheck(item);
        EXPECT_EQ(tree->GetItemImage(item, 1), c.after) << c.before;
        // The tree's own handling still ran: the pressed node is selected.
        EXPECT_EQ(tree->GetSelection(), item);
    }
    const wxTreeItemId other = Add(root, "other", 16);
    ClickLabel(other);
    EXPECT_EQ(tree->GetItemImage(other, 1), 16);
    EXPECT_EQ(tree->GetSelection(), other);
    // The position is the same as in ClickCheck, so only the button differs.
    Mouse(wxEVT_RIGHT_DOWN, other, tree->GetColumnWidth(0) + 8);
    EXPECT_EQ(tree->GetItemImage(other, 1), 16);
}

TEST_F(TreeTest, SpaceTogglesSelectedAndOtherKeysGoOn) {
    const wxTreeItemId a = Add(root, "A", 17);
    const wxTreeItemId b = Add(root, "B", 15);
    Key(WXK_SPACE);  // nothing selected: nothing happens
    EXPECT_EQ(tree->GetItemImage(a, 1), 17);
    EXPECT_EQ(tree->GetItemImage(b, 1), 15);
    tree->SelectItem(a);
    Key(WXK_SPACE);
    EXPECT_EQ(tree->GetItemImage(a, 1), 16);
    Key(WXK_SPACE);
    EXPECT_EQ(tree->GetItemImage(a, 1), 17);
    // Keys other than space still reach the tree's own handling.
    Key(WXK_DOWN);
    EXPECT_EQ(Selected(), "B");
    // B starts at 15, so a single press takes it to 16, and the state read back from the tree
    // agrees with that image.
    Key(WXK_SPACE);
    EXPECT_EQ(tree->GetItemImage(b, 1), 16);
    EXPECT_EQ(tree->GetCheckState(b), CHECK_NONE);
}

TEST(CheckImages, StatesAndToggles) {
    EXPECT_EQ(CheckStateOfImage(15), CHECK_SOME);
    EXPECT_EQ(CheckStateOfImage(17), CHECK_ALL);
    // The neighbours 14 and 18 and the missing image -1 all count as unchecked.
    for (int image : {16, -1, 0, 14, 18})
        EXPECT_EQ(CheckStateOfImage(image), CHECK_NONE) << image;
    // States survive the way to an image and back, but images need not: -1 reads as CHECK_NONE,
    // which maps to 16.
    EXPECT_EQ(CheckImageOfState(CHECK_NONE), 16);
    EXPECT_EQ(CheckImageOfState(CHECK_SOME), 15);
    EXPECT_EQ(CheckImageOfState(CHECK_ALL), 17);
}

}  // namespace
