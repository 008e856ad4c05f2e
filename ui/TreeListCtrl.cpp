// The two-column tree control: the item store and its operations, laid
// out as a header over an item area (TreeListHeaderWindow.h,
// TreeListMainWindow.h).
#include "TreeListCtrl.h"

#include <algorithm>

#include "TreeListHeaderWindow.h"
#include "TreeListItem.h"
#include "TreeListMainWindow.h"

// Keeps a tree of heap nodes and a set of columns, and divides its area between a header window
// and a scrolled item window below it. An id handed to the caller wraps the node's address, so it
// is dead once that node is freed. Changes to the shape of the tree end in RowsChanged, which
// makes the item window rebuild its row list from the root. Both child windows read the columns of
// this object directly, and the item window also reads the root, the selection and the images.
wxIMPLEMENT_DYNAMIC_CLASS(xxTreeListCtrl, wxControl);

xxTreeListCtrl::xxTreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator,
                               const wxString& name) {
    Create(parent, id, pos, size, style, validator, name);
}

// Frees the nodes and leaves their data to the caller. The two child windows go later, with the
// base class, so m_root is cleared for them to find an empty tree.
xxTreeListCtrl::~xxTreeListCtrl() {
    if (m_root)
        FreeItem(m_root);
    m_root = nullptr;
}

bool xxTreeListCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                            const wxSize& size, long style, const wxValidator& validator,
                            const wxString& name) {
    if (!wxControl::Create(parent, id, pos, size, style | wxBORDER_THEME, validator, name))
        return false;
    m_header = new xxTreeListHeaderWindow(this);
    m_main = new xxTreeListMainWindow(this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Layout2();
        e.Skip();
    });
    Layout2();
    return true;
}

void xxTreeListCtrl::Layout2() {
    if (!m_main || !m_header)
        return;
    const wxSize client = GetClientSize();
    const int hh = m_header->HeaderHeight();
    m_header->SetSize(0, 0, client.x, hh);
    // With a 300 by 200 client area and a 24 pixel header, the item area is 300 by 176 at y 24; a
    // client area lower than the header gives it height 0.
    m_main->SetSize(0, hh, client.x, std::max(0, client.y - hh));
    m_main->UpdateVirtualSize();
}

void xxTreeListCtrl::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
    wxControl::DoSetSize(x, y, width, height, sizeFlags);
    Layout2();
}

wxSize xxTreeListCtrl::DoGetBestSize() const {
    return wxSize(200, 200);
}

wxWindow* xxTreeListCtrl::GetMainWindow() const {
    return m_main;
}

wxWindow* xxTreeListCtrl::GetHeaderWindow() const {
    return m_header;
}

int xxTreeListCtrl::GetHeaderHeight() const {
    return m_header ? m_header->GetSize().y : 0;
}

void xxTreeListCtrl::AddColumn(const wxString& text, int width) {
    m_columnTexts.push_back(text);
    m_columnWidths.push_back(std::max(0, width));
    if (m_main) {
        m_main->UpdateVirtualSize();
        Refresh();
    }
}

void xxTreeListCtrl::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= GetColumnCount())
        return;
    // A border dragged left of its column's start asks for a negative width: 40 - 60 = -20 is
    // stored as 0, which hides the column.
    m_columnWidths[size_t(column)] = std::max(0, width);
    if (m_main)
        m_main->UpdateVirtualSize();
    Refresh();
}

int xxTreeListCtrl::GetColumnWidth(int column) const {
    if (column < 0 || column >= GetColumnCount())
        return 0;
    return m_columnWidths[size_t(column)];
}

wxString xxTreeListCtrl::GetColumnText(int column) const {
    if (column < 0 || column >= GetColumnCount())
        return wxString();
    return m_columnTexts[size_t(column)];
}

void xxTreeListCtrl::SetImageList(wxImageList* images) {
    m_images = images;
    if (m_main) {
        m_main->ImagesChanged();
        m_main->Changed();
    }
}

wxTreeItemId xxTreeListCtrl::AddRoot(const wxString& text, int image, int selImage,
                                     wxTreeItemData* data) {
    DeleteRoot();
    m_root = new xxTreeListItem;
    m_root->texts.push_back(text);
    m_root->images.push_back(image);
    m_root->selImage = selImage;
    m_root->data = data;
    // A hidden root is always open: its children are the top rows.
    m_root->expanded = HasFlag(wxTR_HIDE_ROOT);
    m_count = 1;
    RowsChanged();
    return wxTreeItemId(m_root);
}

wxTreeItemId xxTreeListCtrl::AppendItem(const wxTreeItemId& parent, const wxString& text,
                                        int image, int selImage, wxTreeItemData* data) {
    xxTreeListItem* p = Ptr(parent);
    if (!p)
        return wxTreeItemId();
    auto* item = new xxTreeListItem;
    item->parent = p;
    // Taken before the push, so it equals the slot the item is about to get: 3 when there are
    // three children already.
    item->index = p->children.size();
    item->depth = p->depth + 1;
    item->texts.push_back(text);
    item->images.push_back(image);
    item->selImage = selImage;
    item->data = data;
    p->children.push_back(item);
    m_count++;
    // Rows change only when the new item is shown.
    bool shown = true;
    for (xxTreeListItem* a = p; a; a = a->parent)
        if (!a->expanded)
            shown = false;
    // A branch that is closed somewhere above can be filled without rebuilding the rows for each
    // item. The first child counts as a change even when hidden, since its parent now needs a fold
    // button.
    if (shown || p->children.size() == 1)
        RowsChanged();
    return wxTreeItemId(item);
}

// Frees a whole branch, children first, and takes each node off m_count. It does not unlink the
// node from its parent, which is the caller's task. A selection inside the branch is dropped
// without an event, and item data is left alone.
void xxTreeListCtrl::FreeItem(xxTreeListItem* item) {
    for (xxTreeListItem* child : item->children)
        FreeItem(child);
    if (m_selected == item)
        m_selected = nullptr;
    m_count--;
    delete item;
}

bool xxTreeListCtrl::Contains(const xxTreeListItem* ancestor, const xxTreeListItem* item) const {
    for (; item; item = item->parent)
        if (item == ancestor)
            return true;
    return false;
}

void xxTreeListCtrl::DeleteChildren(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    if (!item)
        return;
    for (xxTreeListItem* child : item->children)
        FreeItem(child);
    // The list holds dangling pointers by now and must be emptied before RowsChanged, which walks
    // the tree at once.
    item->children.clear();
    RowsChanged();
}

void xxTreeListCtrl::Delete(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    if (!item)
        return;
    if (item == m_root) {
        DeleteRoot();
        return;
    }
    xxTreeListItem* parent = item->parent;
    // The stored index finds the slot without a search. Later siblings then move down by one: with
    // A, B, C at 0, 1, 2, deleting B puts C at 1. Sibling lookups and the next Delete rely on
    // these numbers.
    parent->children.erase(parent->children.begin() + long(item->index));
    for (size_t i = item->index; i < parent->children.size(); i++)
        parent->children[i]->index = i;
    FreeItem(item);
    RowsChanged();
}

void xxTreeListCtrl::DeleteRoot() {
    if (!m_root)
        return;
    FreeItem(m_root);
    // Cleared before RowsChanged, which would otherwise walk the freed nodes.
    m_root = nullptr;
    m_selected = nullptr;
    m_count = 0;
    RowsChanged();
}

size_t xxTreeListCtrl::GetCount() const {
    if (!m_root)
        return 0;
    return HasFlag(wxTR_HIDE_ROOT) ? m_count - 1 : m_count;
}

size_t xxTreeListCtrl::GetChildrenCount(const wxTreeItemId& id, bool recursively) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item)
        return 0;
    if (!recursively)
        return item->children.size();
    size_t n = 0;
    // The item itself is not counted: two children, the first with three leaves, give (1 + 3) + (1
    // + 0) = 5.
    for (const xxTreeListItem* child : item->children)
        n += 1 + GetChildrenCount(wxTreeItemId(const_cast<xxTreeListItem*>(child)), true);
    return n;
}

wxTreeItemData* xxTreeListCtrl::GetItemData(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    return item ? item->data : nullptr;
}

void xxTreeListCtrl::SetItemData(const wxTreeItemId& id, wxTreeItemData* data) {
    if (xxTreeListItem* item = Ptr(id)) {
        item->data = data;
        if (data)
            data->SetId(id);
    }
}

wxString xxTreeListCtrl::GetItemText(const wxTreeItemId& id, int column) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item || column < 0 || size_t(column) >= item->texts.size())
        return wxString();
    return item->texts[size_t(column)];
}

void xxTreeListCtrl::SetItemText(const wxTreeItemId& id, const wxString& text) {
    SetItemText(id, 0, text);
}

void xxTreeListCtrl::SetItemText(const wxTreeItemId& id, int column, const wxString& text) {
    xxTreeListItem* item = Ptr(id);
    if (!item || column < 0)
        return;
    if (item->texts.size() <= size_t(column))
        item->texts.resize(size_t(column) + 1);
    item->texts[size_t(column)] = text;
    m_main->Refresh();
}

int xxTreeListCtrl::GetItemImage(const wxTreeItemId& id, wxTreeItemIcon which) const {
    return GetItemImage(id, 0, which);
}

int xxTreeListCtrl::GetItemImage(const wxTreeItemId& id, int column, wxTreeItemIcon which) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item || column < 0)
        return -1;
    if (column == 0 && which == wxTreeItemIcon_Selected)
        return item->selImage;
    return size_t(column) < item->images.size() ? item->images[size_t(column)] : -1;
}

void xxTreeListCtrl::SetItemImage(const wxTreeItemId& id, int image, wxTreeItemIcon which) {
    SetItemImage(id, 0, image, which);
}

void xxTreeListCtrl::SetItemImage(const wxTreeItemId& id, int column, int image,
                                  wxTreeItemIcon which) {
    xxTreeListItem* item = Ptr(id);
    if (!item || column < 0)
        return;
    if (column == 0 && which == wxTreeItemIcon_Selected) {
        item->selImage = image;
        return;
    }
    // Skipped columns are filled with -1, no image; the default fill of 0 would show the list's
    // first image there.
    if (item->images.size() <= size_t(column))
        item->images.resize(size_t(column) + 1, -1);
    item->images[size_t(column)] = image;
}

void xxTreeListCtrl::Expand(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    if (!item || item->expanded)
        return;
    item->expanded = true;
    RowsChanged();
}

void xxTreeListCtrl::Collapse(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    // A hidden root has to stay open, because AppendItem takes an item under a closed ancestor as
    // not shown and would skip the row rebuild.
    if (!item || !item->expanded || (item == m_root && HasFlag(wxTR_HIDE_ROOT)))
        return;
    // Cleared before the selection moves, so a handler of that event already sees the branch
    // closed. Branches further down keep their own flags and reopen as they were.
    item->expanded = false;
    // A selection inside the closed branch moves to the branch.
    if (m_selected && m_selected != item && Contains(item, m_selected))
        SelectItem(id);
    RowsChanged();
}

bool xxTreeListCtrl::IsExpanded(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    return item && item->expanded;
}

bool xxTreeListCtrl::ItemHasChildren(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    return item && !item->children.empty();
}

// The last two parameters have no effect, as there is a single selection. The event goes out even
// when the item was selected already; callers that don't want that compare first, as the mouse and
// keyboard code does.
void xxTreeListCtrl::SelectItem(const wxTreeItemId& id, const wxTreeItemId&, bool) {
    xxTreeListItem* item = Ptr(id);
    xxTreeListItem* old = m_selected;
    m_selected = item;
    if (m_main)
        m_main->Refresh();
    SendSelChanged(old);
}

void xxTreeListCtrl::SendSelChanged(xxTreeListItem* old) {
    wxTreeEvent event(wxEVT_TREE_SEL_CHANGED, GetId());
    event.SetEventObject(this);
    event.SetItem(wxTreeItemId(m_selected));
    event.SetOldItem(wxTreeItemId(old));
    // Handlers run here, before SelectItem returns, with the new selection already in place.
    GetEventHandler()->ProcessEvent(event);
}

wxTreeItemId xxTreeListCtrl::GetSelection() const {
    return wxTreeItemId(m_selected);
}

bool xxTreeListCtrl::IsSelected(const wxTreeItemId& id) const {
    // Without the first test an invalid id would match an empty selection.
    return Ptr(id) && Ptr(id) == m_selected;
}

void xxTreeListCtrl::EnsureVisible(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    if (!item || !m_main)
        return;
    bool changed = false;
    // Opens the ancestors but leaves the item's own state alone; the rows are rebuilt once, after
    // the loop, so that RowOf can find the item.
    for (xxTreeListItem* a = item->parent; a; a = a->parent)
        if (!a->expanded) {
            a->expanded = true;
            changed = true;
        }
    if (changed)
        RowsChanged();
    const long row = m_main->RowOf(item);
    if (row < 0)
        return;
    int x = 0, y = 0;
    m_main->GetViewStart(&x, &y);
    // Scroll positions are counted in rows. With 10 whole rows fitting and row 5 on top, row 3
    // becomes the new top, row 14 needs no move, and row 20 scrolls the top to 20 - 10 + 1 = 11.
    const int shown = std::max(1, m_main->GetClientSize().y / m_main->RowHeight());
    if (row < y)
        m_main->Scroll(-1, int(row));
    else if (row >= y + shown)
        m_main->Scroll(-1, int(row) - shown + 1);
}

wxTreeItemId xxTreeListCtrl::GetRootItem() const {
    return wxTreeItemId(m_root);
}

wxTreeItemId xxTreeListCtrl::GetItemParent(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    return item ? wxTreeItemId(item->parent) : wxTreeItemId();
}

wxTreeItemId xxTreeListCtrl::GetFirstChild(const wxTreeItemId& id, wxTreeItemIdValue& cookie) const {
    cookie = nullptr;
    return GetNextChild(id, cookie);
}

// The cookie holds the index of the child to return next, not a pointer: null is 0, and it becomes
// 1 after the first child. Deleting an earlier child during the loop shifts the rest down, so one
// would be passed over.
wxTreeItemId xxTreeListCtrl::GetNextChild(const wxTreeItemId& id, wxTreeItemIdValue& cookie) const {
    const xxTreeListItem* item = Ptr(id);
    const size_t next = reinterpret_cast<size_t>(cookie);
    if (!item || next >= item->children.size())
        return wxTreeItemId();
    cookie = reinterpret_cast<wxTreeItemIdValue>(next + 1);
    return wxTreeItemId(item->children[next]);
}

wxTreeItemId xxTreeListCtrl::GetLastChild(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item || item->children.empty())
        return wxTreeItemId();
    return wxTreeItemId(item->children.back());
}

wxTreeItemId xxTreeListCtrl::GetNextSibling(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item || !item->parent || item->index + 1 >= item->parent->children.size())
        return wxTreeItemId();
    return wxTreeItemId(item->parent->children[item->index + 1]);
}

wxTreeItemId xxTreeListCtrl::GetPrevSibling(const wxTreeItemId& id) const {
    const xxTreeListItem* item = Ptr(id);
    if (!item || !item->parent || item->index == 0)
        return wxTreeItemId();
    return wxTreeItemId(item->parent->children[item->index - 1]);
}

wxTreeItemId xxTreeListCtrl::HitTest(const wxPoint& point, int& flags, int& column) const {
    flags = wxTREE_HITTEST_NOWHERE;
    column = -1;
    if (!m_main)
        return wxTreeItemId();
    // With a 24 pixel header, y 30 becomes 6 in the item area and y 10 becomes -14, which is on
    // the header. Positions in forwarded mouse events are already relative to the item area, so a
    // handler must add the header height before calling HitTest.
    const wxPoint inMain(point.x, point.y - GetHeaderHeight());
    if (inMain.y < 0) {
        flags = wxTREE_HITTEST_ABOVE;
        return wxTreeItemId();
    }
    return wxTreeItemId(m_main->Hit(inMain, flags, column));
}

bool xxTreeListCtrl::GetBoundingRect(const wxTreeItemId& id, wxRect& rect) const {
    xxTreeListItem* item = Ptr(id);
    if (!item || !m_main)
        return false;
    const long row = m_main->RowOf(item);
    if (row < 0)
        return false;
    const int rowH = m_main->RowHeight();
    // Row 10 at 20 pixels a row, with 4 rows scrolled away, lies at 200 - 80 = 120, and a 24 pixel
    // header makes it 144. A row scrolled out of view still gets a rectangle.
    const wxPoint pos = m_main->CalcScrolledPosition(wxPoint(0, int(row) * rowH));
    int width = 0;
    for (int w : m_columnWidths)
        width += w;
    rect = wxRect(pos.x, pos.y + GetHeaderHeight(), width, rowH);
    return true;
}

void xxTreeListCtrl::RowsChanged() {
    if (m_main)
        m_main->Changed();
}

void xxTreeListCtrl::Refresh(bool eraseBackground, const wxRect* rect) {
    // The rectangle is in the control's own coordinates, so it is not passed on; both children are
    // repainted whole.
    wxControl::Refresh(eraseBackground, rect);
    if (m_main)
        m_main->Refresh(eraseBackground);
    if (m_header)
        m_header->Refresh(eraseBackground);
}

void xxTreeListCtrl::SetWindowStyleFlag(long style) {
    wxControl::SetWindowStyleFlag(style);
    Refresh();
}
