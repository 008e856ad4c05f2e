// The main window on real device libraries for the window tests.
#include "window_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HarbexApp.h"
#include "HtmlPageFilter.h"
#include "LibraryGlobals.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "model_support.h"

namespace harbex::test {

// Builds and shows a real main window, then runs the event loop briefly so that work queued by
// showing it is handled before the test body starts. The checks in here are EXPECT because gtest's
// ASSERT macros return from the function, which a constructor does not allow; a failed one is
// recorded and set-up goes on.
WindowFixture::WindowFixture() {
    wxSetAssertHandler(FailOnWxAssert);
    // What the program's start-up does before its window opens: the bundle's
    // folder as the working folder (every image and page is opened by a
    // path relative to it) and the filter that parses the ".htm" pages
    // (without it the panes show their source).
    m_oldCwd = wxGetCwd();
#ifdef HARBEX_BUNDLE_PARENT
    EXPECT_TRUE(wxSetWorkingDirectory(HARBEX_BUNDLE_PARENT));
#endif
    RegisterHtmlPageFilter();
    // The window deletes the device list with itself; each window gets one.
    if (!iPods)
        iPods = new C_ItemList();
    frame = new HarbexFrame();
    frame->SetSize(1000, 700);
    frame->Init();
    frame->Show();
    wxGetApp().SetFrame(frame);
    Pump(50);
}

WindowFixture::~WindowFixture() {
    // Iterates over a copy because Unload erases from pods, which would invalidate the loop's
    // iterators. The devices go while the window still exists, so its handlers can react to each
    // removal.
    for (CXiPod* pod : std::vector<CXiPod*>(pods))
        Unload(pod);
    wxGetApp().SetFrame(nullptr);
    // Destroy only queues a top-level window; wx deletes it later from the event loop, hence the
    // wait that follows. That wait only looks the pointer up in the pending list and does not
    // dereference it.
    frame->Destroy();
    // The window deletes the device list with itself: it must be gone
    // before the next test registers devices.
    RunEventLoopUntil([this] { return !wxTheApp->IsScheduledForDestruction(frame); });
    Pump(20);
    wxSetWorkingDirectory(m_oldCwd);
}

void WindowFixture::Pump(int ms) {
    PumpEvents(ms);
}

// Loads a temporary copy, so changes made by a test do not reach the shared fixture. The TempDir
// is kept in dirs, and the destructor's body unloads the devices before that member is destroyed,
// so a folder's owner outlives the device using it.
CXiPod* WindowFixture::LoadCopy(const std::string& fixture, const wchar_t* name) {
    dirs.push_back(std::make_unique<TempDir>());
    CopyTree(SharedFixture(fixture), dirs.back()->path());
    return LoadRoot(dirs.back()->path(), name);
}

CXiPod* WindowFixture::LoadRoot(const std::string& root, const wchar_t* name) {
    // Counted before the device is created, so that its node is noticed whenever it arrives: with
    // 2 nodes directly below the root, the wait ends at 3. The false keeps deeper nodes out of the
    // count. If the wait fails, the failure is recorded and the device is still returned.
    const size_t before = peer().m_tree->GetChildrenCount(peer().m_rootId, false);
    auto* pod = new CXiPod(root.c_str(), nullptr, name);
    EXPECT_NE(pod->m_pItdb, nullptr);
    pods.push_back(pod);
    EXPECT_TRUE(RunEventLoopUntil(
        [&] { return peer().m_tree->GetChildrenCount(peer().m_rootId, false) > before; }));
    Pump(10);
    return pod;
}

// Deletes the device on a second thread while this one keeps handling events; joining straight
// away would stall the event loop for the whole deletion. The lambda captures locals by reference,
// so the join must come before the function returns. pods is changed only after it, on the calling
// thread.
void WindowFixture::Unload(CXiPod* pod) {
    std::atomic<bool> done{false};
    std::thread detach([&] {
        // As the detection code does: out of the device list, then deleted.
        {
            // Held only while the list is searched and changed; the inner block releases it before
            // the device is deleted.
            wxCriticalSectionLocker lock(g_cs);
            if (iPods)
                for (long i = 0; i < iPods->count; i++)
                    if (iPods->Get(i) == pod) {
                        iPods->Del(i);
                        break;
                    }
        }
        delete pod;
        done = true;
    });
    EXPECT_TRUE(RunEventLoopUntil([&] { return done.load(); }));
    detach.join();
    Pump(10);
    for (size_t i = 0; i < pods.size(); i++)
        if (pods[i] == pod)
            pods.erase(pods.begin() + long(i));
}

namespace {

// The generic list's item area: the child that is not its header.
wxWindow* ListItemArea(wxListCtrl* list) {
    // The item window's class is private to wx, so it is recognised by its class name. Where the
    // list has no such child, the list itself receives the events.
    for (wxWindow* child : list->GetChildren())
        if (wxString(child->GetClassInfo()->GetClassName()) == "wxListMainWindow")
            return child;
    return list;
}

// Adds one line per node, parents before children: depth, label and two image numbers, such as "0
// Music 3 1". Each level has its own cookie, so the recursion does not disturb the caller's
// iteration.
void Walk(const CStatTreeCtrl* tree, const wxTreeItemId& item, int depth,
          std::vector<std::string>& out) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie)) {
        out.push_back(std::to_string(depth) + " " + std::string(tree->GetItemText(child).utf8_str()) +
                      " " + std::to_string(tree->GetItemImage(child)) + " " +
                      std::to_string(tree->GetItemImage(child, 1)));
        Walk(tree, child, depth + 1, out);
    }
}

}  // namespace

std::vector<std::string> WindowFixture::NodeTable() const {
    std::vector<std::string> out;
    Walk(peer().m_tree, peer().m_rootId, 0, out);
    return out;
}

// Follows the labels in path down from the root, taking the first exact match among the direct
// children at each level. For "A/B" the parts start at 0 and 2, and start = 4 ends the loop. An
// empty path or a trailing slash looks for a child with an empty label, and a label containing a
// slash cannot be found. A part without a match gives an invalid item.
wxTreeItemId WindowFixture::Find(const std::string& path) const {
    wxTreeItemId item = peer().m_rootId;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const wxString name = wxString::FromUTF8(path.substr(start, end - start));
        wxTreeItemIdValue cookie;
        wxTreeItemId found;
        for (wxTreeItemId child = peer().m_tree->GetFirstChild(item, cookie); child.IsOk();
             child = peer().m_tree->GetNextChild(item, cookie))
            if (peer().m_tree->GetItemText(child) == name) {
                found = child;
                break;
            }
        if (!found.IsOk())
            return wxTreeItemId();
        item = found;
        start = end + 1;
    }
    return item;
}

void WindowFixture::ClickCheck(const wxTreeItemId& item) {
    CStatTreeCtrl* tree = peer().m_tree;
    // Scrolls first, since the rectangle read below depends on the scroll position.
    tree->EnsureVisible(item);
    wxRect rect;
    ASSERT_TRUE(tree->GetBoundingRect(item, rect));
    wxMouseEvent event(wxEVT_LEFT_DOWN);
    // Aims at the middle of column 1: widths of 200 and 40 give x = 220. The header height is
    // taken off because the event goes to the item window: y 60, header 20 and row height 18 give
    // 49.
    event.SetPosition(wxPoint(tree->GetColumnWidth(0) + tree->GetColumnWidth(1) / 2,
                              rect.y - tree->GetHeaderHeight() + rect.height / 2));
    event.SetEventObject(tree->GetMainWindow());
    tree->GetMainWindow()->GetEventHandler()->ProcessEvent(event);
}

void WindowFixture::TreeKey(int code) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = code;
    wxWindow* main = peer().m_tree->GetMainWindow();
    event.SetEventObject(main);
    // ProcessEvent runs the handlers before it returns, and the window needs no keyboard focus.
    main->GetEventHandler()->ProcessEvent(event);
}

void WindowFixture::ClickListCheck(long row) {
    CLumoListCtrl* list = peer().m_list;
    list->EnsureVisible(row);
    wxWindow* main = ListItemArea(list);
    // The point of the item area where the row's check image is.
    const wxSize size = main->GetClientSize();
    wxPoint point(-1, -1);
    // Scans downwards, left to right within the first 40 pixels, so the first hit is the top edge
    // of the row's image. The offset then moves the click inside it: a hit at (3, 40) becomes (5,
    // 44). The break leaves only the inner loop; the outer one stops because point.y is no longer
    // negative.
    for (int y = 0; y < size.y && point.y < 0; y++)
        for (int x = 0; x < 40; x++) {
            int flags = 0;
            if (list->HitTest(wxPoint(x, y), flags) == row && flags == wxLIST_HITTEST_ONITEMICON) {
                point = wxPoint(x + 2, y + 4);
                break;
            }
        }
    ASSERT_GE(point.y, 0) << "no check image for row " << row;
    wxMouseEvent event(wxEVT_LEFT_DOWN);
    event.SetPosition(point);
    event.SetEventObject(main);
    main->GetEventHandler()->ProcessEvent(event);
}

void WindowFixture::ListChar(int code) {
    // Sent as a character event directly, because a key-down event made by hand is not translated
    // into one.
    wxKeyEvent event(wxEVT_CHAR);
    event.m_keyCode = code;
    wxWindow* main = ListItemArea(peer().m_list);
    event.SetEventObject(main);
    main->GetEventHandler()->ProcessEvent(event);
}

std::string WindowFixture::Status(int field) const {
    return std::string(peer().m_statusBar->GetStatusText(field).utf8_str());
}

bool WindowFixture::Screenshot(const std::string& name) {
#ifdef HARBEX_SCREENSHOT_DIR
    // A fresh map repaints every part of the window on the screen.
    frame->Hide();
    // Lets the hide take effect before the window is shown again.
    Pump(100);
    frame->Show();
    frame->Raise();
    Pump(500);
    return SaveScreenPng(frame, std::string(HARBEX_SCREENSHOT_DIR) + "/" + name);
#else
    (void)name;
    // Without a screenshot folder configured, nothing is captured and callers still see success.
    return true;
#endif
}

bool WindowFixture::WaitStatus(int field, const std::string& text) {
    return RunEventLoopUntil([&] { return Status(field) == text; }, 10000);
}

std::vector<std::string> WindowFixture::Rows(int columns) const {
    std::vector<std::string> out;
    CLumoListCtrl* list = peer().m_list;
    for (long row = 0; row < list->GetItemCount(); row++) {
        std::string line;
        for (int c = 0; c < columns; c++) {
            if (c)
                line += "|";
            // Cells are joined unescaped, so two columns read "Title|Artist" and a "|" within a
            // cell looks like a separator.
            line += std::string(list->GetItemText(row, c).utf8_str());
        }
        out.push_back(line);
    }
    return out;
}

void WindowFixture::SelectRows(const std::vector<long>& rows) {
    CLumoListCtrl* list = peer().m_list;
    // Clears every row first, so that exactly the given rows end up selected and an empty vector
    // selects nothing. The mask limits the change to the selected state, leaving the focused row
    // alone.
    for (long row = 0; row < list->GetItemCount(); row++)
        list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (long row : rows)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

}  // namespace harbex::test
