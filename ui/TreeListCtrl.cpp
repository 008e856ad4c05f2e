// The two-column tree control: item store, header, item area, painting with
// the native renderer, mouse and keyboard handling.
#include "TreeListCtrl.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/listbase.h>
#include <wx/renderer.h>
#include <wx/settings.h>

// One node. Texts and images are kept per column; the control never owns
// the data.
class xxTreeListItem {
public:
    xxTreeListItem* parent = nullptr;
    std::vector<xxTreeListItem*> children;
    size_t index = 0;  // position among the parent's children
    int depth = 0;     // 0 for the root
    std::vector<wxString> texts;
    std::vector<int> images;
    int selImage = -1;
    wxTreeItemData* data = nullptr;
    bool expanded = false;
};

namespace {

constexpr int kIndent = 16;
constexpr int kButton = 16;
constexpr int kImageGap = 3;
constexpr int kBorderSlack = 3;

}  // namespace

// The scrolled item area. Rows are the shown items in order, rebuilt only
// when the tree changed.
class xxTreeListMainWindow : public wxScrolled<wxWindow> {
public:
    explicit xxTreeListMainWindow(xxTreeListCtrl* owner)
        : wxScrolled<wxWindow>(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxWANTS_CHARS | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
          m_owner(owner) {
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
        Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
        Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { Refresh(); e.Skip(); });
    }

    const std::vector<xxTreeListItem*>& Rows() {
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

    // Row of a shown item, -1 when it is not shown.
    long RowOf(const xxTreeListItem* item) {
        Rows();
        for (size_t i = 0; i < m_rows.size(); i++)
            if (m_rows[i] == item)
                return long(i);
        return -1;
    }

    int RowHeight() {
        if (m_rowHeight == 0) {
            int h = GetCharHeight();
            int iw = 0, ih = 0;
            if (m_owner->m_images && m_owner->m_images->GetImageCount() > 0)
                m_owner->m_images->GetSize(0, iw, ih);
            m_rowHeight = std::max(h, std::max(ih, 16)) + 4;
        }
        return m_rowHeight;
    }

    void ImagesChanged() { m_rowHeight = 0; }

    void Changed() {
        m_dirty = true;
        UpdateVirtualSize();
        Refresh();
    }

    void UpdateVirtualSize() {
        const int rowH = RowHeight();
        SetScrollRate(0, rowH);
        int width = 0;
        for (int w : m_owner->m_columnWidths)
            width += w;
        SetVirtualSize(width, int(Rows().size()) * rowH);
    }

    // Depth as drawn: the children of a hidden root stand at 0.
    int Level(const xxTreeListItem* item) const {
        return m_owner->HasFlag(wxTR_HIDE_ROOT) ? item->depth - 1 : item->depth;
    }

    int ButtonWidth() const { return m_owner->HasFlag(wxTR_HAS_BUTTONS) ? kButton : 0; }

    // item and flags under a point of the item area (unscrolled).
    xxTreeListItem* Hit(const wxPoint& pos, int& flags, int& column) {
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

    int ColumnStart(int column) const {
        int x = 0;
        for (int c = 0; c < column && c < int(m_owner->m_columnWidths.size()); c++)
            x += m_owner->m_columnWidths[c];
        return x;
    }

private:
    void Walk(xxTreeListItem* item, bool self) {
        if (self) {
            m_rows.push_back(item);
            if (!item->expanded)
                return;
        }
        for (xxTreeListItem* child : item->children)
            Walk(child, true);
    }

    int Image(const xxTreeListItem* item, int column) const {
        if (column == 0 && m_owner->m_selected == item && item->selImage >= 0)
            return item->selImage;
        return size_t(column) < item->images.size() ? item->images[size_t(column)] : -1;
    }

    int ImageWidth(const xxTreeListItem* item, int column) const {
        const int image = Image(item, column);
        wxImageList* images = m_owner->m_images;
        if (image < 0 || !images || image >= images->GetImageCount())
            return 0;
        int w = 0, h = 0;
        images->GetSize(image, w, h);
        return w + kImageGap;
    }

    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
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
                if (size_t(c) < item->texts.size() && !item->texts[size_t(c)].empty())
                    dc.DrawText(item->texts[size_t(c)], x, y + (rowH - dc.GetCharHeight()) / 2);
            }
        }
    }

    void OnMouse(wxMouseEvent& event) {
        // The control's own handler sees the event first, with the position
        // relative to the item area.
        wxMouseEvent forwarded(event);
        forwarded.SetEventObject(m_owner);
        forwarded.SetId(m_owner->GetId());
        if (m_owner->GetEventHandler()->ProcessEvent(forwarded))
            return;
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_MOUSEWHEEL) {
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
        if (type == wxEVT_LEFT_DOWN && (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
            Toggle(item);
            return;
        }
        if (item != m_owner->m_selected)
            m_owner->SelectItem(wxTreeItemId(item));
        if (type == wxEVT_LEFT_DCLICK && !item->children.empty())
            Toggle(item);
    }

    void Toggle(xxTreeListItem* item) {
        if (item->expanded)
            m_owner->Collapse(wxTreeItemId(item));
        else
            m_owner->Expand(wxTreeItemId(item));
    }

    void OnKeyDown(wxKeyEvent& event) {
        // The tree key-down event comes first; a handler that does not skip
        // it ends the key's handling.
        wxTreeEvent treeEvent(wxEVT_TREE_KEY_DOWN, m_owner->GetId());
        treeEvent.SetEventObject(m_owner);
        treeEvent.SetKeyEvent(event);
        treeEvent.SetItem(wxTreeItemId(m_owner->m_selected));
        if (m_owner->GetEventHandler()->ProcessEvent(treeEvent))
            return;
        const auto& rows = Rows();
        if (rows.empty()) {
            event.Skip();
            return;
        }
        xxTreeListItem* current = m_owner->m_selected;
        const long row = current ? RowOf(current) : -1;
        const long last = long(rows.size()) - 1;
        const long page = std::max(1, GetClientSize().y / RowHeight() - 1);
        long target = -2;
        switch (event.GetKeyCode()) {
        case WXK_UP:
        case WXK_NUMPAD_UP:
            target = row < 0 ? 0 : std::max(0L, row - 1);
            break;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            target = row < 0 ? 0 : std::min(last, row + 1);
            break;
        case WXK_HOME:
        case WXK_NUMPAD_HOME:
            target = 0;
            break;
        case WXK_END:
        case WXK_NUMPAD_END:
            target = last;
            break;
        case WXK_PAGEUP:
        case WXK_NUMPAD_PAGEUP:
            target = row < 0 ? 0 : std::max(0L, row - page);
            break;
        case WXK_PAGEDOWN:
        case WXK_NUMPAD_PAGEDOWN:
            target = row < 0 ? 0 : std::min(last, row + page);
            break;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            if (current && current->expanded && !current->children.empty()) {
                m_owner->Collapse(wxTreeItemId(current));
            } else if (current && current->parent &&
                       !(current->parent == m_owner->m_root && m_owner->HasFlag(wxTR_HIDE_ROOT))) {
                target = RowOf(current->parent);
            }
            break;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            if (current && !current->children.empty()) {
                if (!current->expanded)
                    m_owner->Expand(wxTreeItemId(current));
                else
                    target = row + 1;
            }
            break;
        case '+':
        case WXK_ADD:
        case WXK_NUMPAD_ADD:
            if (current)
                m_owner->Expand(wxTreeItemId(current));
            break;
        case '-':
        case WXK_SUBTRACT:
        case WXK_NUMPAD_SUBTRACT:
            if (current)
                m_owner->Collapse(wxTreeItemId(current));
            break;
        default:
            event.Skip();
            return;
        }
        if (target >= 0 && target <= last && rows[size_t(target)] != current) {
            xxTreeListItem* item = rows[size_t(target)];
            m_owner->SelectItem(wxTreeItemId(item));
            m_owner->EnsureVisible(wxTreeItemId(item));
        }
    }

    xxTreeListCtrl* m_owner;
    std::vector<xxTreeListItem*> m_rows;
    bool m_dirty = true;
    int m_rowHeight = 0;
};

// The column header: native buttons, border drags with the list control's
// begin-drag / dragging / end-drag events (a vetoed begin stops the drag),
// and column clicks.
class xxTreeListHeaderWindow : public wxWindow {
public:
    explicit xxTreeListHeaderWindow(xxTreeListCtrl* owner)
        : wxWindow(owner, wxID_ANY), m_owner(owner) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &xxTreeListHeaderWindow::OnPaint, this);
        Bind(wxEVT_LEFT_DOWN, &xxTreeListHeaderWindow::OnMouse, this);
        Bind(wxEVT_LEFT_UP, &xxTreeListHeaderWindow::OnMouse, this);
        Bind(wxEVT_MOTION, &xxTreeListHeaderWindow::OnMouse, this);
        Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragColumn = -1; });
    }

    int HeaderHeight() { return wxRendererNative::Get().GetHeaderButtonHeight(this); }

    // Column whose right border is within reach of x, or -1.
    int BorderAt(int x) const {
        int edge = 0;
        for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
            edge += m_owner->m_columnWidths[size_t(c)];
            if (std::abs(x - edge) <= kBorderSlack)
                return c;
        }
        return -1;
    }

    int ColumnAt(int x) const {
        int start = 0;
        for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
            const int width = m_owner->m_columnWidths[size_t(c)];
            if (x >= start && x < start + width)
                return c;
            start += width;
        }
        return -1;
    }

private:
    bool SendListEvent(wxEventType type, int column) {
        wxListEvent event(type, m_owner->GetId());
        event.SetEventObject(m_owner);
        event.SetColumn(column);
        m_owner->GetEventHandler()->ProcessEvent(event);
        return event.IsAllowed();
    }

    void OnPaint(wxPaintEvent&) {
        wxPaintDC dc(this);
        dc.SetBackground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
        dc.Clear();
        const int h = GetClientSize().y;
        int x = 0;
        for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
            const int width = m_owner->m_columnWidths[size_t(c)];
            if (width > 0) {
                wxHeaderButtonParams params;
                params.m_labelText = m_owner->m_columnTexts[size_t(c)];
                wxRendererNative::Get().DrawHeaderButton(this, dc, wxRect(x, 0, width, h), 0,
                                                         wxHDR_SORT_ICON_NONE, &params);
            }
            x += width;
        }
        const int rest = GetClientSize().x - x;
        if (rest > 0)
            wxRendererNative::Get().DrawHeaderButton(this, dc, wxRect(x, 0, rest, h), 0);
    }

    void OnMouse(wxMouseEvent& event) {
        const int x = event.GetX();
        if (m_dragColumn >= 0) {
            int start = 0;
            for (int c = 0; c < m_dragColumn; c++)
                start += m_owner->m_columnWidths[size_t(c)];
            if (event.Dragging() || event.LeftUp()) {
                m_owner->SetColumnWidth(m_dragColumn, x - start);
                SendListEvent(event.LeftUp() ? wxEVT_LIST_COL_END_DRAG : wxEVT_LIST_COL_DRAGGING,
                              m_dragColumn);
            }
            if (event.LeftUp()) {
                m_dragColumn = -1;
                if (HasCapture())
                    ReleaseMouse();
            }
            return;
        }
        const int border = BorderAt(x);
        SetCursor(border >= 0 ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
        if (!event.LeftDown())
            return;
        if (border >= 0) {
            if (SendListEvent(wxEVT_LIST_COL_BEGIN_DRAG, border)) {
                m_dragColumn = border;
                CaptureMouse();
            }
            return;
        }
        const int column = ColumnAt(x);
        if (column >= 0)
            SendListEvent(wxEVT_LIST_COL_CLICK, column);
    }

    xxTreeListCtrl* m_owner;
    int m_dragColumn = -1;
};

wxIMPLEMENT_DYNAMIC_CLASS(xxTreeListCtrl, wxControl);

xxTreeListCtrl::xxTreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                               const wxSize& size, long style, const wxValidator& validator,
                               const wxString& name) {
    Create(parent, id, pos, size, style, validator, name);
}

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
    if (shown || p->children.size() == 1)
        RowsChanged();
    return wxTreeItemId(item);
}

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
    if (!item || !item->expanded || (item == m_root && HasFlag(wxTR_HIDE_ROOT)))
        return;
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
    GetEventHandler()->ProcessEvent(event);
}

wxTreeItemId xxTreeListCtrl::GetSelection() const {
    return wxTreeItemId(m_selected);
}

bool xxTreeListCtrl::IsSelected(const wxTreeItemId& id) const {
    return Ptr(id) && Ptr(id) == m_selected;
}

void xxTreeListCtrl::EnsureVisible(const wxTreeItemId& id) {
    xxTreeListItem* item = Ptr(id);
    if (!item || !m_main)
        return;
    bool changed = false;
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
