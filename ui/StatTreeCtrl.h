// The device tree: the two-column tree with a check column whose image is
// the node's check state. A press on the check column or the space key
// toggles the image and hands the node to the main window.
#pragma once

#include <wx/imaglist.h>

#include "TreeListCtrl.h"

// Check states, carried between the propagation steps.
enum {
    CHECK_NONE = 1,
    CHECK_SOME = 2,
    CHECK_ALL = 3
};

// Images of the check column (the tree's image list, after the 14 icons).
enum {
    IMAGE_UNCHECK_DISABLED = 14,
    IMAGE_CHECK_SOME = 15,
    IMAGE_CHECK_NONE = 16,
    IMAGE_CHECK_ALL = 17
};

// The state shown by a check image: 15 some, 17 all, anything else none.
int CheckStateOfImage(int image);
// The image of a state (CHECK_NONE for an unknown value).
int CheckImageOfState(int state);
// A toggled image: 15 or 17 become 16, anything else 17.
int ToggledCheckImage(int image);

// The device tree (m_tree): "Stat" for the check state of each node.
class CStatTreeCtrl : public xxTreeListCtrl {
public:
    CStatTreeCtrl(wxWindow* parent, wxWindowID id = wxID_ANY,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxTR_DEFAULT_STYLE);
    ~CStatTreeCtrl() override;

    // Loads the 18 images, hands them to the control and turns on full-row
    // highlight. Called once, after the two columns exist.
    void Init();

    // The node's state, read from its check image.
    int GetCheckState(const wxTreeItemId& item) const;

    // The control never owns node data, so there is nothing to take off
    // the items before they go.
    void ForgetItemData() {}

private:
    void OnMouseEvent(wxMouseEvent& event);
    void OnTreeKeyDown(wxTreeEvent& event);
    void Toggle(wxTreeItemId item);

    wxImageList m_imageList;

    wxDECLARE_EVENT_TABLE();
};
