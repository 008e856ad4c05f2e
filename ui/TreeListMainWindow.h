// The tree control's scrolled item area: its rows, painting with the
// native renderer, and mouse and keyboard handling.
#pragma once

#include <vector>

#include <wx/scrolwin.h>

#include "TreeListCtrl.h"
#include "TreeListItem.h"

// Rows are the shown items in order, rebuilt only when the tree changed.
class xxTreeListMainWindow : public wxScrolled<wxWindow> {
public:
    explicit xxTreeListMainWindow(xxTreeListCtrl* owner);

    const std::vector<xxTreeListItem*>& Rows();
    // Row of a shown item, -1 when it is not shown.
    long RowOf(const xxTreeListItem* item);
    int RowHeight();
    void ImagesChanged() { m_rowHeight = 0; }
    void Changed();
    void UpdateVirtualSize();

    // Depth as drawn: the children of a hidden root stand at 0.
    int Level(const xxTreeListItem* item) const {
        return m_owner->HasFlag(wxTR_HIDE_ROOT) ? item->depth - 1 : item->depth;
    }
    int ButtonWidth() const;

    // item and flags under a point of the item area (unscrolled).
    xxTreeListItem* Hit(const wxPoint& pos, int& flags, int& column);
    int ColumnStart(int column) const;

private:
    void Walk(xxTreeListItem* item, bool self);
    int Image(const xxTreeListItem* item, int column) const;
    int ImageWidth(const xxTreeListItem* item, int column) const;
    void OnPaint(wxPaintEvent&);
    void OnMouse(wxMouseEvent& event);
    void Toggle(xxTreeListItem* item);

    // The keyboard: the tree key-down event first, then the control's own
    // moves and folds.
    void OnKeyDown(wxKeyEvent& event);
    // Sends the tree key-down event; true when a handler took the key.
    bool SendTreeKeyDown(wxKeyEvent& event);
    // The row that a moving key (arrows up and down, Home, End, the page
    // keys) leads to from row (-1 when nothing is selected); false for
    // another key.
    bool MoveTarget(int key, long row, long last, long& target);
    // Left, Right, "+" and "-": folds or unfolds current, or moves to its
    // parent or its first child, setting target; false for another key.
    bool FoldKey(int key, xxTreeListItem* current, long row, long& target);
    // Selects and shows the item at target unless it is current or out of
    // the rows.
    void SelectRow(long target, xxTreeListItem* current);

    xxTreeListCtrl* m_owner;
    std::vector<xxTreeListItem*> m_rows;
    bool m_dirty = true;
    int m_rowHeight = 0;
};
