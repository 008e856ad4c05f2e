// The application's hand-over of tree and list check changes to the main
// window.
#include "HarbexApp.h"
#include "HarbexFrame.h"

void HarbexApp::OnTreeStateChanged(wxTreeItemId& item) {
    if (m_pFrame)
        m_pFrame->OnTreeViewCheckStateChange(item);
}

void HarbexApp::OnListStateChanged() {
    if (m_pFrame)
        m_pFrame->OnListStateChange();
}
