// The device tree's contents, selection and check propagation.
#include "HarbexFrame.h"

void HarbexFrame::OnTreeViewCheckStateChange(wxTreeItemId&) {}

void HarbexFrame::OnListStateChange() {}
