// The tree control's column header: painting, border drags and column
// clicks.
#include "TreeListHeaderWindow.h"

#include <cstdlib>

#include <wx/dcclient.h>
#include <wx/listbase.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace {

// Draws a native button for each column with a width and turns mouse input into width changes and
// list events sent in the owner's name. A press near a right border starts a drag if the owner's
// handlers allow it, and m_dragColumn then routes mouse events to the resizing code until release
// or loss of capture. The widths live in the owner, so a drag goes through SetColumnWidth, which
// repaints both windows.
constexpr int kBorderSlack = 3;

}  // namespace

xxTreeListHeaderWindow::xxTreeListHeaderWindow(xxTreeListCtrl* owner)
    : wxWindow(owner, wxID_ANY), m_owner(owner) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &xxTreeListHeaderWindow::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &xxTreeListHeaderWindow::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &xxTreeListHeaderWindow::OnMouse, this);
    Bind(wxEVT_MOTION, &xxTreeListHeaderWindow::OnMouse, this);
    // When the capture is taken away no button release may arrive, so the drag ends here, with the
    // last width kept and no end-drag event.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragColumn = -1; });
}

int xxTreeListHeaderWindow::HeaderHeight() {
    return wxRendererNative::Get().GetHeaderButtonHeight(this);
}

int xxTreeListHeaderWindow::BorderAt(int x) const {
    int edge = 0;
    for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
        edge += m_owner->m_columnWidths[size_t(c)];
        // With widths 100 and 50, x 98 gives column 0 and x 152 gives column 1. Where borders lie
        // close together the leftmost wins.
        if (std::abs(x - edge) <= kBorderSlack)
            return c;
    }
    return -1;
}

int xxTreeListHeaderWindow::ColumnAt(int x) const {
    int start = 0;
    for (int c = 0; c < int(m_owner->m_columnWidths.size()); c++) {
        const int width = m_owner->m_columnWidths[size_t(c)];
        if (x >= start && x < start + width)
            return c;
        start += width;
    }
    return -1;
}

bool xxTreeListHeaderWindow::SendListEvent(wxEventType type, int column) {
    wxListEvent event(type, m_owner->GetId());
    event.SetEventObject(m_owner);
    event.SetColumn(column);
    m_owner->GetEventHandler()->ProcessEvent(event);
    // Stays true unless a handler vetoes the event; OnMouse uses the answer for the start of a
    // drag.
    return event.IsAllowed();
}

void xxTreeListHeaderWindow::OnPaint(wxPaintEvent&) {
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

void xxTreeListHeaderWindow::OnMouse(wxMouseEvent& event) {
    const int x = event.GetX();
    if (m_dragColumn >= 0) {
        int start = 0;
        for (int c = 0; c < m_dragColumn; c++)
            start += m_owner->m_columnWidths[size_t(c)];
        if (event.Dragging() || event.LeftUp()) {
            // The width is measured from the column's left edge: with column 0 at 100 wide,
            // dragging column 1 to x 150 makes it 50.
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
    // Borders are tested before columns, so a press within reach of a border never counts as a
    // column click, even when the drag is vetoed.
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
