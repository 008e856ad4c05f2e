// The tree control's column header.
#pragma once

#include <wx/window.h>

#include "TreeListCtrl.h"

// Native header buttons, border drags with the list control's begin-drag /
// dragging / end-drag events (a vetoed begin stops the drag), and column
// clicks.
class xxTreeListHeaderWindow : public wxWindow {
public:
    explicit xxTreeListHeaderWindow(xxTreeListCtrl* owner);

    int HeaderHeight();
    // Column whose right border is within reach of x, or -1.
    int BorderAt(int x) const;
    int ColumnAt(int x) const;

private:
    bool SendListEvent(wxEventType type, int column);
    void OnPaint(wxPaintEvent&);
    void OnMouse(wxMouseEvent& event);

    xxTreeListCtrl* m_owner;
    int m_dragColumn = -1;
};
