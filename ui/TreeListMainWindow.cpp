// The tree control's item area: rows of the shown items, painting with the
// native renderer, and the mouse and keyboard handling.
#include "TreeListMainWindow.h"

#include <algorithm>

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace {

// Shows the tree as a flat list of rows, rebuilt from the owner's root when it is marked dirty and
// shared by painting, hit testing and the keyboard. Row r starts at r times the row height, and
// scrolling moves by whole rows, so positions convert by plain division. Mouse and key input goes
// to the owner's handlers first; what they leave becomes calls to the owner's SelectItem, Expand
// and Collapse, which change the tree and come back here to refresh the rows.
constexpr int kIndent = 16;
constexpr int kButton = 16;
constexpr int kImageGap = 3;
// Room kept between a text and its column's right edge.
constexpr int kTextMargin = 2;

}  // namespace

xxTreeListMainWindow::xxTreeListMainWindow(xxTreeListCtrl* owner)
    : wxScrolled<wxWindow>(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxWANTS_CHARS | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
      m_owner(owner) {
    // OnPaint fills the whole background itself, so the system need not erase it first, which
    // would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    Bind(wxEVT_PAINT, &xxTreeListMainWindow::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_MIDDLE_DOWN, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_MIDDLE_UP, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_MIDDLE_DCLICK, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_RIGHT_DCLICK, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_MOTION, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_ENTER_WINDOW, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &xxTreeListMainWindow::OnMouse, this);
    Bind(wxEVT_KEY_DOWN, &xxTreeListMainWindow::OnKeyDown, this);
    // The selection is drawn differently with and without focus, so both focus events repaint.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
}

// Returns the list itself, not a copy, so its contents change under the caller when the tree
// changes and the rows are rebuilt.
const std::vector<xxTreeListItem*>& xxTreeListMainWindow::Rows() {
    if (m_dirty) {
        m_rows.clear();
        if (xxTreeListItem* root = m_owner->m_root) {
            if (!m_owner->HasFlag(wxTR_HIDE_ROOT))
                Walk(root, true);
            else
                Walk(root, false);
        }
        m_dirty = false;
    }
    return m_rows;
}

long xxTreeListMainWindow::RowOf(const xxTreeListItem* item) {
    Rows();
    for (size_t i = 0; i < m_rows.size(); i++)
        if (m_rows[i] == item)
            return long(i);
    return -1;
}

int xxTreeListMainWindow::RowHeight() {
    if (m_rowHeight == 0) {
        int h = GetCharHeight();
        int iw = 0, ih = 0;
        if (m_owner->m_images && m_owner->m_images->GetImageCount() > 0)
            m_owner->m_images->GetSize(0, iw, ih);
        // The tallest of text, image and 16 pixels, plus 4: a 15 pixel font gives 20 without
        // images and 28 with 24 pixel ones. The result is kept while m_rowHeight is not 0.
        m_rowHeight = std::max(h, std::max(ih, 16)) + 4;
    }
    return m_rowHeight;
}

void xxTreeListMainWindow::Changed() {
    m_dirty = true;
    // This asks for Rows and so rebuilds the list at once; the tree must be consistent before
    // Changed is called.
    UpdateVirtualSize();
    Refresh();
}

void xxTreeListMainWindow::UpdateVirtualSize() {
    const int rowH = RowHeight();
    // One scroll unit is one row, which lets OnPaint and EnsureVisible read the view start as a
    // row number. The zero step turns sideways scrolling off.
    SetScrollRate(0, rowH);
    int width = 0;
    for (int w : m_owner->m_columnWidths)
        width += w;
    SetVirtualSize(width, int(Rows().size()) * rowH);
}

xxTreeListItem* xxTreeListMainWindow::Hit(const wxPoint& pos, int& flags, int& column) {
    flags = 0;
    column = -1;
    const wxPoint logical = CalcUnscrolledPosition(pos);
    int x = 0;
    for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
        if (logical.x >= x && logical.x < x + m_owner->m_columnWidths[c]) {
            column = c;
            break;
        }
        x += m_owner->m_columnWidths[c];
    }
    const auto& rows = Rows();
    // Tested before the division, which rounds toward zero: -5 / 20 would give row 0. The column
    // is already set by then, so it can be valid even when no item is returned.
    if (logical.y < 0) {
        flags = wxTREE_HITTEST_ABOVE;
        return nullptr;
    }
    const long row = logical.y / RowHeight();
    if (row >= long(rows.size())) {
        flags = wxTREE_HITTEST_BELOW;
        return nullptr;
    }
    if (logical.x < 0) {
        flags = wxTREE_HITTEST_TOLEFT;
        return nullptr;
    }
    if (column < 0) {
        flags = wxTREE_HITTEST_TORIGHT;
        return nullptr;
    }
    xxTreeListItem* item = rows[size_t(row)];
    if (column == 0) {
        // The zones follow OnPaint's layout. At level 2 with buttons and a 16 pixel image, the
        // indent ends at 32, the button at 48 and the icon with its gap at 67, where the label
        // starts.
        const int indent = Level(item) * kIndent;
        const int button = ButtonWidth();
        const int image = ImageWidth(item, 0);
        if (logical.x < indent)
            flags = wxTREE_HITTEST_ONITEMINDENT;
        else if (logical.x < indent + button)
            flags = item->children.empty() ? wxTREE_HITTEST_ONITEMINDENT
                                           : wxTREE_HITTEST_ONITEMBUTTON;
        else if (logical.x < indent + button + image)
            flags = wxTREE_HITTEST_ONITEMICON;
        else
            flags = wxTREE_HITTEST_ONITEMLABEL;
    } else {
        const int start = ColumnStart(column);
        const int image = ImageWidth(item, column);
        flags = logical.x < start + image ? wxTREE_HITTEST_ONITEMICON
                                          : wxTREE_HITTEST_ONITEMLABEL;
    }
    return item;
}

int xxTreeListMainWindow::ColumnStart(int column) const {
    int x = 0;
    // A column past the end gives the total width, so ColumnStart(1) is the right edge of column 0
    // even when there is no other column.
    for (int c = 0; c < column && c < int(m_owner->m_columnWidths.size()); c++)
        x += m_owner->m_columnWidths[c];
    return x;
}

// Adds a parent before its children, so an open item's first child is on the next row. With self
// false the item gets no row and its expanded flag is not looked at, as a hidden root needs.
void xxTreeListMainWindow::Walk(xxTreeListItem* item, bool self) {
    if (self) {
        m_rows.push_back(item);
        if (!item->expanded)
            return;
    }
    for (xxTreeListItem* child : item->children)
        Walk(child, true);
}

int xxTreeListMainWindow::Image(const xxTreeListItem* item, int column) const {
    if (column == 0 && m_owner->m_selected == item && item->selImage >= 0)
        return item->selImage;
    return size_t(column) < item->images.size() ? item->images[size_t(column)] : -1;
}

int xxTreeListMainWindow::ImageWidth(const xxTreeListItem* item, int column) const {
    const int image = Image(item, column);
    wxImageList* images = m_owner->m_images;
    // Tests the index as OnPaint does, so an image that is not drawn takes no room in hit testing.
    if (image < 0 || !images || image >= images->GetImageCount())
        return 0;
    int w = 0, h = 0;
    images->GetSize(image, w, h);
    return w + kImageGap;
}

void xxTreeListMainWindow::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // Shifts the drawing origin by the scroll position, so the code below can use unscrolled
    // coordinates.
    DoPrepareDC(dc);
    dc.SetBackground(GetBackgroundColour());
    dc.Clear();
    dc.SetFont(GetFont());
    const auto& rows = Rows();
    const int rowH = RowHeight();
    int startX = 0, startY = 0;
    GetViewStart(&startX, &startY);
    const wxSize client = GetClientSize();
    const long first = startY;
    // The division drops a row cut off at the bottom, and the 2 extra rows cover it: 110 pixels at
    // 20 a row give 5 + 2 = 7 rows, capped at the end of the list.
    const long last = std::min<long>(long(rows.size()), first + client.y / rowH + 2);
    int totalWidth = 0;
    for (int w : m_owner->m_columnWidths)
        totalWidth += w;
    wxRendererNative& renderer = wxRendererNative::Get();
    const bool focused = HasFocus();
    for (long r = first; r < last; r++) {
        xxTreeListItem* item = rows[size_t(r)];
        const int y = int(r) * rowH;
        const bool selected = item == m_owner->m_selected;
        const int indent = Level(item) * kIndent;
        const int labelX = indent + ButtonWidth();
        if (selected) {
            // Without full-row highlight the bar runs from the icon to the end of column 0, and
            // has width 0 when that column ends before the icon.
            wxRect sel = m_owner->HasFlag(wxTR_FULL_ROW_HIGHLIGHT)
                             ? wxRect(0, y, std::max(totalWidth, client.x), rowH)
                             : wxRect(labelX, y, std::max(0, ColumnStart(1) - labelX), rowH);
            renderer.DrawItemSelectionRect(
                this, dc, sel, wxCONTROL_SELECTED | (focused ? int(wxCONTROL_FOCUSED) : 0));
        }
        dc.SetTextForeground(wxSystemSettings::GetColour(
            selected ? wxSYS_COLOUR_HIGHLIGHTTEXT : wxSYS_COLOUR_LISTBOXTEXT));
        for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
            const int start = ColumnStart(c);
            const int width = m_owner->m_columnWidths[size_t(c)];
            if (width <= 0)
                continue;
            // Keeps a wide image from running into the next column; the clip ends with this pass
            // of the loop.
            wxDCClipper clip(dc, wxRect(start, y, width, rowH));
            int x = start + 2;
            if (c == 0) {
                x = labelX;
                if (!item->children.empty() && ButtonWidth() > 0)
                    renderer.DrawTreeItemButton(
                        this, dc, wxRect(indent + 2, y + (rowH - 12) / 2, 12, 12),
                        item->expanded ? int(wxCONTROL_EXPANDED) : 0);
            }
            const int image = Image(item, c);
            wxImageList* images = m_owner->m_images;
            if (image >= 0 && images && image < images->GetImageCount()) {
                int w = 0, h = 0;
                images->GetSize(image, w, h);
                images->Draw(image, dc, x, y + (rowH - h) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
                x += w + kImageGap;
            }
            // A text wider than its column ends in an ellipsis, so that a
            // cut name reads as cut.
            if (size_t(c) < item->texts.size() && !item->texts[size_t(c)].empty())
                dc.DrawText(wxControl::Ellipsize(item->texts[size_t(c)], dc, wxELLIPSIZE_END,
                                                 std::max(0, start + width - x - kTextMargin)),
                            x, y + (rowH - dc.GetCharHeight()) / 2);
        }
    }
}

void xxTreeListMainWindow::OnMouse(wxMouseEvent& event) {
    // The control's own handler sees the event first, with the position
    // relative to the item area.
    wxMouseEvent forwarded(event);
    forwarded.SetEventObject(m_owner);
    forwarded.SetId(m_owner->GetId());
    // A handler that takes the event without skipping it ends the matter here: no focus, no
    // selection and no folding.
    if (m_owner->GetEventHandler()->ProcessEvent(forwarded))
        return;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_MOUSEWHEEL) {
        // Skipped so that the scrolled window's own wheel handling can move the view.
        event.Skip();
        return;
    }
    if (type != wxEVT_LEFT_DOWN && type != wxEVT_LEFT_DCLICK && type != wxEVT_RIGHT_DOWN)
        return;
    SetFocus();
    int flags = 0, column = -1;
    xxTreeListItem* item = Hit(event.GetPosition(), flags, column);
    if (!item)
        return;
    // A press on the button folds or unfolds without touching the selection. The second press of a
    // double click does not stop here: it selects the item and toggles it again.
    if (type == wxEVT_LEFT_DOWN && (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
        Toggle(item);
        return;
    }
    if (item != m_owner->m_selected)
        m_owner->SelectItem(wxTreeItemId(item));
    if (type == wxEVT_LEFT_DCLICK && !item->children.empty())
        Toggle(item);
}

void xxTreeListMainWindow::Toggle(xxTreeListItem* item) {
    if (item->expanded)
        m_owner->Collapse(wxTreeItemId(item));
    else
        m_owner->Expand(wxTreeItemId(item));
}

int xxTreeListMainWindow::ButtonWidth() const {
    return m_owner->HasFlag(wxTR_HAS_BUTTONS) ? kButton : 0;
}

void xxTreeListMainWindow::OnKeyDown(wxKeyEvent& event) {
    if (SendTreeKeyDown(event))
        return;
    const auto& rows = Rows();
    if (rows.empty()) {
        event.Skip();
        return;
    }
    xxTreeListItem* current = m_owner->m_selected;
    const long row = current ? RowOf(current) : -1;
    const long last = long(rows.size()) - 1;
    const int key = event.GetKeyCode();
    // -2 stands for no move. FoldKey leaves it so when it opens or closes a branch, and SelectRow
    // ignores negative rows.
    long target = -2;
    if (!MoveTarget(key, row, last, target) && !FoldKey(key, current, row, target)) {
        event.Skip();
        return;
    }
    SelectRow(target, current);
}

bool xxTreeListMainWindow::SendTreeKeyDown(wxKeyEvent& event) {
    // A handler that does not skip the tree event ends the key's handling.
    wxTreeEvent treeEvent(wxEVT_TREE_KEY_DOWN, m_owner->GetId());
    treeEvent.SetEventObject(m_owner);
    treeEvent.SetKeyEvent(event);
    treeEvent.SetItem(wxTreeItemId(m_owner->m_selected));
    return m_owner->GetEventHandler()->ProcessEvent(treeEvent);
}

bool xxTreeListMainWindow::MoveTarget(int key, long row, long last, long& target) {
    // One row less than fits, so that a row stays in view as context: 200 pixels at 20 a row move
    // by 9. A very low window still moves by 1.
    const long page = std::max(1, GetClientSize().y / RowHeight() - 1);
    switch (key) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        // With nothing selected, or a selection without a row, the arrow and page keys start at
        // the first row.
        target = row < 0 ? 0 : std::max(0L, row - 1);
        return true;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        target = row < 0 ? 0 : std::min(last, row + 1);
        return true;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        target = 0;
        return true;
    case WXK_END:
    case WXK_NUMPAD_END:
        target = last;
        return true;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        target = row < 0 ? 0 : std::max(0L, row - page);
        return true;
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        target = row < 0 ? 0 : std::min(last, row + page);
        return true;
    default:
        return false;
    }
}

// Returns true for a fold key even when nothing changes, which keeps the key from being skipped to
// other handlers. Left closes an open branch and otherwise goes to the parent; Right opens a
// closed branch and otherwise steps into it.
bool xxTreeListMainWindow::FoldKey(int key, xxTreeListItem* current, long row, long& target) {
    switch (key) {
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        if (current && current->expanded && !current->children.empty()) {
            m_owner->Collapse(wxTreeItemId(current));
        } else if (current && current->parent &&
                   !(current->parent == m_owner->m_root && m_owner->HasFlag(wxTR_HIDE_ROOT))) {
            // Not reached below a hidden root, which has no row to go to.
            target = RowOf(current->parent);
        }
        return true;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        if (current && !current->children.empty()) {
            if (!current->expanded)
                m_owner->Expand(wxTreeItemId(current));
            else
                target = row + 1;
        }
        return true;
    case '+':
    case WXK_ADD:
    case WXK_NUMPAD_ADD:
        if (current)
            m_owner->Expand(wxTreeItemId(current));
        return true;
    case '-':
    case WXK_SUBTRACT:
    case WXK_NUMPAD_SUBTRACT:
        if (current)
            m_owner->Collapse(wxTreeItemId(current));
        return true;
    default:
        return false;
    }
}

void xxTreeListMainWindow::SelectRow(long target, xxTreeListItem* current) {
    const auto& rows = Rows();
    // Besides the no-move value this stops a move to the row already selected, such as Up on the
    // first row, which would send a needless selection event.
    if (target < 0 || target >= long(rows.size()) || rows[size_t(target)] == current)
        return;
    xxTreeListItem* item = rows[size_t(target)];
    m_owner->SelectItem(wxTreeItemId(item));
    m_owner->EnsureVisible(wxTreeItemId(item));
}
