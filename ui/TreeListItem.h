// One node of the two-column tree control (TreeListCtrl.h), shared by the
// control, its item area and its header.
#pragma once

#include <cstddef>
#include <vector>

#include <wx/string.h>
#include <wx/treebase.h>

// Texts and images are kept per column; the control never owns the data.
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
