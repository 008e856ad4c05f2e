// Check operations of the lists and the appends of playlists and albums.
#include "ListBase.h"

#include "LibraryGlobals.h"
#include "Records.h"

namespace {

// Records of both kinds begin with CheckedRecord.
CheckedRecord* RecordAt(const C_ItemList& list, long index) {
    return static_cast<CheckedRecord*>(list.Get(index));
}

// Moves one record to the wanted state; true when it changed.
bool SetRecord(CheckedRecord* record, bool checked) {
    if (!record || record->m_bChecked == checked)
        return false;
    record->m_bChecked = checked;
    if (record->m_bCounts) {
        g_checkedSongs += checked ? 1 : -1;
        g_checkedSize += checked ? record->m_nSizeKB : -record->m_nSizeKB;
    }
    return true;
}

}  // namespace

void ListBase::SetChecked(int checked) {
    const bool want = checked != 0;
    if (m_bChecked != want) {
        m_bChecked = want;
        if (m_bPlaylist)
            g_checkedPls += want ? 1 : -1;
    }
    if (m_bPlaylist)
        return;
    for (long i = 0; i < m_Items.count; i++)
        SetRecord(RecordAt(m_Items, i), want);
    m_nCheckedItems = want ? m_Items.count : 0;
}

void ListBase::SetItemChecked(long index, int checked) {
    const bool want = checked != 0;
    if (SetRecord(RecordAt(m_Items, index), want))
        m_nCheckedItems += want ? 1 : -1;
}

int iPlaylist::Add(Song* song) {
    if (!song)
        return 0;
    // Both lists hold the same entries until m_Items is reordered: they
    // share one buffer until then.
    if (m_Items.count == 0 && m_OrigItems.count == 0 && !m_OrigItems.Shared())
        m_OrigItems.ShareWith(m_Items);
    C_ItemList::AddToBoth(m_Items, m_OrigItems, song);
    return 1;
}

int PhotoAlbum::Add(Photo* photo) {
    if (!photo)
        return 0;
    m_Items.Add(photo);
    return 1;
}
