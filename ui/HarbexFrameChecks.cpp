// Check propagation in the device tree: a toggled node carries its state
// into its list, up to its ancestors and down to its descendants; a list
// whose checked count changed brings its node in line.
#include "HarbexFrame.h"

#include "HarbexApp.h"
#include "ListBase.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"

// A check toggled on a tree node starts here and goes through OnTreeItemStateChanged, which climbs
// to the ancestors, then runs down through CheckAllChild; both hand each visited node's state to
// its list through PlCheckedChange. ListStateChanged enters the same walk from the other side,
// when a list's count of checked items has changed. Check states live in the tree as item images,
// so a node's own image must be right before its siblings or parents are worked out from it.
void HarbexFrame::OnTreeViewCheckStateChange(wxTreeItemId& node) {
    const int state = m_tree->GetCheckState(node);
    auto* data = static_cast<SItemData*>(m_tree->GetItemData(node));
    const bool device = m_tree->GetItemParent(node) == m_rootId;
    const bool hasList = data && data->m_nKind > NODE_DEVICE && data->m_pData;
    if (device || hasList) {
        if (!device)
            PlCheckedChange(node, state != CHECK_NONE);
        OnTreeItemStateChanged(node, state, 0);
        m_list->Refresh(true, nullptr);
        wxGetApp().OnIPC(nullptr, IPC_REFRESH);
    }
    if (node == m_tree->GetSelection())
        m_list->Refresh(true, nullptr);
    else
        m_tree->SelectItem(node, wxTreeItemId(), true);
}

void HarbexFrame::OnTreeItemStateChanged(const wxTreeItemId& node, int state, int noChildren) {
    // The start node is left out of the sibling scan because its state comes in as a parameter.
    // Higher up, the node just climbed from is read by its image, which the previous round has
    // already set.
    const wxTreeItemId start = node;
    wxTreeItemId current = node;
    int currentState = state;
    for (wxTreeItemId parent = m_tree->GetItemParent(current); parent.IsOk() && parent != m_rootId;
         parent = m_tree->GetItemParent(current)) {
        // Both flags start from the node climbed from and can only be cleared by its siblings. A
        // checked start with one unchecked sibling clears both, so the parent becomes partly
        // checked.
        bool allChecked = currentState != CHECK_NONE && currentState != CHECK_SOME;
        bool noneChecked = currentState == CHECK_NONE;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = m_tree->GetFirstChild(parent, cookie); child.IsOk();
             child = m_tree->GetNextSibling(child)) {
            if (child == start)
                continue;
            const int image = m_tree->GetItemImage(child, 1);
            if (image != IMAGE_CHECK_ALL)
                allChecked = false;
            if (image == IMAGE_CHECK_SOME || image == IMAGE_CHECK_ALL)
                noneChecked = false;
        }
        if (allChecked) {
            m_tree->SetItemImage(parent, 1, IMAGE_CHECK_ALL);
            currentState = CHECK_ALL;
            PlCheckedChange(parent, 1);
        } else if (noneChecked) {
            m_tree->SetItemImage(parent, 1, IMAGE_CHECK_NONE);
            currentState = CHECK_NONE;
            PlCheckedChange(parent, 0);
        } else {
            // A partly checked folder counts as a checked playlist.
            m_tree->SetItemImage(parent, 1, IMAGE_CHECK_SOME);
            currentState = CHECK_SOME;
            PlCheckedChange(parent, 1);
        }
        m_tree->Refresh(true, nullptr);
        current = parent;
    }
    // The caller's state is used here, not the one worked out during the climb. Descendants know
    // only on and off, so a partly checked start checks them all.
    if (!noChildren)
        CheckAllChild(start, state == CHECK_SOME || state == CHECK_ALL);
}

void HarbexFrame::CheckAllChild(const wxTreeItemId& node, int check) {
    if (!node.IsOk() || !m_tree->ItemHasChildren(node))
        return;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_tree->GetFirstChild(node, cookie); child.IsOk();
         child = m_tree->GetNextSibling(child)) {
        m_tree->SetItemImage(child, 1, check ? IMAGE_CHECK_ALL : IMAGE_CHECK_NONE);
        m_tree->Refresh(true, nullptr);
        PlCheckedChange(child, check);
        CheckAllChild(child, check);
    }
}

// The cast to ListBase is made only for kinds above NODE_DEVICE that carry data; other nodes are
// passed over silently, so callers need not test first.
void HarbexFrame::PlCheckedChange(const wxTreeItemId& node, int check) {
    auto* data = static_cast<SItemData*>(m_tree->GetItemData(node));
    if (data && data->m_nKind > NODE_DEVICE && data->m_pData)
        static_cast<ListBase*>(data->m_pData)->SetChecked(check);
}

void HarbexFrame::ListStateChanged(ListBase* list) {
    if (!list)
        return;
    // The test for all comes first, so an empty list, with 0 of 0 checked, counts as fully
    // checked. With 3 of 10 checked the state is CHECK_SOME.
    const int state = list->m_nCheckedItems == list->m_Items.count ? CHECK_ALL
                      : list->m_nCheckedItems == 0                  ? CHECK_NONE
                                                                    : CHECK_SOME;
    const wxTreeItemId node = list->m_TreeItem;
    if (!node.IsOk() || m_tree->GetCheckState(node) == state)
        return;
    m_tree->SetItemImage(node, 1, CheckImageOfState(state));
    m_tree->Refresh(true, nullptr);
    OnTreeItemStateChanged(node, state, 0);
}
