// Camera roll, purchased books and voice memos of a device library.
// Filled in later with their readers; until then they add nothing.
#include "XiPod.h"

void CXiPod::ParseDCIM() {}

void CXiPod::ParsePurchasedBook() {}

bool CXiPod::books_plist_read(GValue*) {
    return false;
}

void CXiPod::ParseVoiceMemos() {}
