// The device tree. Until the multi-column tree-list control arrives this is
// a plain tree: one column, no check-box column and no image list.
#pragma once

#include <wx/treectrl.h>

class CStatTreeCtrl : public wxTreeCtrl {
public:
    using wxTreeCtrl::wxTreeCtrl;
    // Sets up the control's images; nothing yet.
    virtual void Init() {}

    // The window owns the node records, the toolkit's tree would delete
    // them with their items: take every record off its item first.
    void ForgetItemData() {
        if (GetRootItem().IsOk())
            Forget(GetRootItem());
    }

private:
    void Forget(const wxTreeItemId& item) {
        SetItemData(item, nullptr);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk();
             child = GetNextChild(item, cookie))
            Forget(child);
    }
};
