// The item list's side of the main window: showing a list with its summary,
// the books list's Name column filling its width, sorting by header clicks, the filter box, the popup menu, and carrying
// list checks into the device tree.
#include "HarbexFrame.h"

#include <algorithm>

#include <wx/menu.h>
#include <wx/settings.h>

#include "ColumnSets.h"
#include "HarbexApp.h"
#include "ListBase.h"
#include "Records.h"
#include "SItemData.h"
#include "Sort.h"
#include "StatTreeCtrl.h"
#include "XiPod.h"

namespace {

// The model's sort key for a list column, -1 (shuffle) for any other.
int SortKey(int kind, int column) {
    // Indexed by column, so column 3 gives key 4. Slot 0 only keeps the positions aligned, since
    // the range test below starts at 1.
    static const int songKeys[] = {-1, 1, 10, 4, 0, 2, 7, 12, 11};
    switch (kind) {
    case NODE_MEDIA:
    case NODE_PLAYLIST:
    case NODE_SMART_PLAYLIST:
        return column >= 1 && column <= 8 ? songKeys[column] : -1;
    case NODE_BOOKS:
        return column == 1 ? 1 : column == 2 ? 0 : -1;
    case NODE_PHOTO_ALBUM:
        return column == 1 ? 1 : column == 2 ? 10 : -1;
    default:
        return -1;
    }
}

// True when the entries already stand in the order the sort would give.
bool AlreadySorted(const C_ItemList& items, int key, int desc,
                   int (*compare)(const void*, const void*, void*)) {
    // Comparing neighbours is enough to prove the whole order, in one pass. Equal neighbours count
    // as sorted, and so does a list with fewer than two entries. The comparator receives the
    // addresses of the entries, not the entries themselves.
    SortOrder order{key, desc};
    for (long i = 1; i < items.count; i++)
        if (compare(&items.items[i - 1], &items.items[i], &order) > 0)
            return false;
    return true;
}

void SetHeaderImage(wxListCtrl* list, int column, int image) {
    // The remembered sort column can lie beyond the columns now shown: column 5 of a song list
    // does not exist in the three-column books list.
    if (column < 0 || column >= list->GetColumnCount())
        return;
    wxListItem item;
    // Only the image is marked as valid, so the column keeps its title and width.
    item.SetMask(wxLIST_MASK_IMAGE);
    item.SetImage(image);
    list->SetColumn(column, item);
}

}  // namespace

// Each binding here needs its twin in UnbindTreeAndListEvents, with the same event, method, object
// and id, or it stays in force while the window is being destroyed.
void HarbexFrame::BindTreeAndListEvents() {
    m_tree->Bind(wxEVT_LIST_COL_BEGIN_DRAG, &HarbexFrame::OnTreeColBeginDrag, this);
    m_list->Bind(wxEVT_SIZE, &HarbexFrame::OnListSize, this);
    Bind(wxEVT_MENU, &HarbexFrame::OnCheckall, this, ID_CHECK_ALL);
    Bind(wxEVT_MENU, &HarbexFrame::OnUncheckall, this, ID_UNCHECK_ALL);
    Bind(wxEVT_MENU, &HarbexFrame::OnChecksel, this, ID_CHECK_SELECTED);
    Bind(wxEVT_MENU, &HarbexFrame::OnUnchecksel, this, ID_UNCHECK_SELECTED);
    Bind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateCheckall, this, ID_CHECK_ALL);
    Bind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateUncheckall, this, ID_UNCHECK_ALL);
    Bind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateChecksel, this, ID_CHECK_SELECTED);
    Bind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateUnchecksel, this, ID_UNCHECK_SELECTED);
}

// The destructor calls this while the tree and list still exist; both are used here, so it cannot
// run after the children are gone.
void HarbexFrame::UnbindTreeAndListEvents() {
    m_tree->Unbind(wxEVT_LIST_COL_BEGIN_DRAG, &HarbexFrame::OnTreeColBeginDrag, this);
    m_list->Unbind(wxEVT_SIZE, &HarbexFrame::OnListSize, this);
    Unbind(wxEVT_MENU, &HarbexFrame::OnCheckall, this, ID_CHECK_ALL);
    Unbind(wxEVT_MENU, &HarbexFrame::OnUncheckall, this, ID_UNCHECK_ALL);
    Unbind(wxEVT_MENU, &HarbexFrame::OnChecksel, this, ID_CHECK_SELECTED);
    Unbind(wxEVT_MENU, &HarbexFrame::OnUnchecksel, this, ID_UNCHECK_SELECTED);
    Unbind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateCheckall, this, ID_CHECK_ALL);
    Unbind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateUncheckall, this, ID_UNCHECK_ALL);
    Unbind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateChecksel, this, ID_CHECK_SELECTED);
    Unbind(wxEVT_UPDATE_UI, &HarbexFrame::OnUpdateUnchecksel, this, ID_UNCHECK_SELECTED);
}

namespace {

wxString SizeSummaryText(long sizeKB) {
    // Sizes arrive in kilobytes: 1536 gives "1.5 MB", and from 1048576 on the text changes to
    // gigabytes, starting at "1.00 GB".
    const float megabytes = float(sizeKB) * (1.0f / 1024.0f);
    if (megabytes < 1024.0f)
        return wxString::Format("%.1f MB", double(megabytes));
    return wxString::Format("%.2f GB", double(megabytes * (1.0f / 1024.0f)));
}

}  // namespace

wxString HarbexFrame::ListSummaryText(long count, long seconds, long sizeKB) {
    if (count <= 0)
        return wxString();
    wxString text = wxString::Format(_("%ld item(s)"), count);
    // Whole minutes are the base for both forms, so leftover seconds are dropped: 59 seconds show
    // as 0 minutes, 3599 as 59 minutes, and 5400 as 90 minutes, written "1.5 hour(s)".
    const long minutes = seconds / 60;
    if (seconds >= 3600)
        text += ", " + wxString::Format(_("%.1f hour(s)"), double(float(minutes) / 60.0));
    else
        text += ", " + wxString::Format(_("%ld minute(s)"), minutes);
    return text + ", " + SizeSummaryText(sizeKB);
}

wxString HarbexFrame::BooksSummaryText(long count, long sizeKB) {
    // Books have no playing time, and a purchased book no size in the
    // model: the count, and the size only where the books have one.
    if (count <= 0)
        return wxString();
    const wxString items = wxString::Format(_("%ld item(s)"), count);
    if (sizeKB <= 0)
        return items;
    return items + ", " + SizeSummaryText(sizeKB);
}

void HarbexFrame::OnListSize(wxSizeEvent& event) {
    // Skipping lets the list's own size handling run as well; this handler only adds the column
    // width.
    event.Skip();
    if (m_nColumnSet == COLUMNS_BOOKS)
        FillBooksNameColumn();
}

void HarbexFrame::FillBooksNameColumn() {
    // The books list has only two text columns: the name takes the width the
    // others leave (less a vertical scroll bar's when the rows need one),
    // never less than its own.
    if (m_list->GetColumnCount() != 3)
        return;
    // With a client width of 600 and outer columns of 30 and 150, the name gets 420. At a width of
    // 300 only 120 would be left, and the minimum of 160 applies.
    int rest = m_list->GetClientSize().GetWidth() - m_list->GetColumnWidth(0) - m_list->GetColumnWidth(2);
    if (m_list->GetItemCount() > m_list->GetCountPerPage())
        rest -= wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_list);
    const int minimum = 160;
    m_list->SetColumnWidth(1, std::max(minimum, rest));
}

// The list must not be null. The summary counts all its items, whatever the filter shows, and the
// remembered sort is applied last, once the control holds the new list.
void HarbexFrame::SetPlaylist(ListBase* list) {
    const long count = list->m_Items.count;
    m_list->SetPlaylist(list);
    m_list->Refresh();
    // Only song lists have a duration; a photo album's summary is written
    // by the caller.
    const int kind = m_list->m_pNodeData ? m_list->m_pNodeData->m_nKind : -1;
    // The cast to iPlaylist holds only for lists that are not photo albums, so the kind is tested
    // before m_nSeconds is read. With no node data the kind is -1 and the list is taken as an
    // iPlaylist.
    const long seconds = kind == NODE_PHOTO_ALBUM ? 0 : static_cast<iPlaylist*>(list)->m_nSeconds;
    m_statusBar->SetStatusText(kind == NODE_BOOKS ? BooksSummaryText(count, list->m_nSizeKB)
                                                  : ListSummaryText(count, seconds, list->m_nSizeKB),
                               0);
    if (kind == NODE_BOOKS)
        FillBooksNameColumn();
    SortColumn(m_nSortColumn, m_bSortAscending);
}

void HarbexFrame::SortColumn(int column, bool ascending) {
    // Column 0 and negative columns cannot be sorted by; the current order and header arrow then
    // stay as they are.
    if (column < 1)
        return;
    // The old arrow must be cleared before m_nSortColumn is overwritten, or the column that
    // carried it is no longer known.
    SetHeaderImage(m_list, m_nSortColumn, LIST_IMAGE_SORT_BLANK);
    m_bSortAscending = ascending;
    m_nSortColumn = column;
    const int desc = ascending ? 0 : 1;
    // With no node shown, the column and direction are still remembered and the arrow is set, so
    // the next SetPlaylist sorts by them.
    if (m_pShownNode) {
        const int kind = m_pShownNode->m_nKind;
        const int key = SortKey(kind, column);
        if (kind == NODE_MEDIA || kind == NODE_PLAYLIST || kind == NODE_SMART_PLAYLIST ||
            kind == NODE_BOOKS) {
            if (auto* list = static_cast<iPlaylist*>(m_list->m_pShownList)) {
                // Key -1 is a shuffle and has no order to test against, so it sorts each time. For
                // other keys a list already in order is left alone.
                if (key == -1 || !AlreadySorted(list->m_Items, key, desc, compareSongs))
                    list->Sort(key, desc);
            }
        } else if (kind == NODE_PHOTO_ALBUM) {
            // Albums are taken from the node's data and compared as photos; the song branch takes
            // the list the control shows. The two record types need different comparators.
            if (auto* album = static_cast<PhotoAlbum*>(m_pShownNode->m_pData)) {
                if (key == -1 || !AlreadySorted(album->m_Items, key, desc, comparePhotos))
                    album->Sort(key, desc);
            }
        }
        // Rows are positions in the list: after a reorder the filter must
        // pick them again.
        if (m_list->m_pShownList)
            m_list->ReFilter();
    }
    SetHeaderImage(m_list, column, ascending ? LIST_IMAGE_SORT_ASC : LIST_IMAGE_SORT_DESC);
    m_list->Refresh();
}

// A click clears the filter even on a column that cannot be sorted. A new column starts ascending
// and the current one flips: clicking column 3 twice, coming from another column, gives ascending
// and then descending.
void HarbexFrame::OnColClick(wxListEvent& event) {
    m_searchFilter->Clear();
    m_list->SetFilter(m_searchFilter->GetValue());
    const int column = event.GetColumn();
    SortColumn(column, column != m_nSortColumn ? true : !m_bSortAscending);
}

void HarbexFrame::OnColBeginDrag(wxListEvent& event) {
    event.Skip();
}

void HarbexFrame::OnNMRclickList1(wxMouseEvent& event) {
    if (!m_pListMenu)
        return;
    // As list views do: a row under the pointer that is not selected
    // becomes the selection, so the menu's selection commands act on it.
    int flags = 0;
    const long row = m_list->HitTest(event.GetPosition(), flags);
    // A click below the rows, or on a row already selected, leaves the selection alone, so a
    // multiple selection survives opening the menu on it.
    if (row >= 0 && !(m_list->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)) {
        // Each search goes on after the row just deselected, so clearing the state during the walk
        // skips none.
        for (long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
             i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            m_list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    // The event's position is relative to the list, but PopupMenu takes the frame's coordinates,
    // so the sizes of the panels to the left and above are added. With a left panel 238 wide and a
    // top panel 60 high, and no browser panel, a click at 10, 20 opens the menu at 248, 80.
    int x = event.GetX();
    int y = event.GetY();
    if (m_panelLeft->IsShown())
        x += m_panelLeft->GetSize().x;
    y += m_panelTop->GetSize().y;
    if (m_panelBrowser->IsShown())
        y += m_panelBrowser->GetSize().y;
    PopupMenu(m_pListMenu, x, y);
}

void HarbexFrame::OnTexting(wxCommandEvent&) {
    m_list->SetFilter(m_searchFilter->GetValue());
}

void HarbexFrame::OnCancelFilter(wxCommandEvent&) {
    m_searchFilter->Clear();
    m_list->SetFilter(m_searchFilter->GetValue());
}

// Brings stored counts and tree images in line with the records after checks changed in the list.
// Counts are taken afresh from the records rather than adjusted, so it does not matter how many
// checks changed or in which direction.
void HarbexFrame::OnListStateChange() {
    wxGetApp().OnIPC(nullptr, IPC_REFRESH);
    const wxTreeItemId node = m_tree->GetSelection();
    auto* data = static_cast<SItemData*>(m_tree->GetItemData(node));
    if (!data || data->m_nKind <= NODE_DEVICE || !data->m_pData)
        return;
    auto* list = static_cast<ListBase*>(data->m_pData);
    if (list->m_bPlaylist) {
        // A playlist's songs are checked in the device's categories.
        CXiPod* pod = list->m_pPod;
        if (!pod)
            return;
        static const int order[] = {CATEGORY_MUSIC,       CATEGORY_TVSHOWS,   CATEGORY_MOVIES,
                                    CATEGORY_AUDIOBOOKS,  CATEGORY_PODCASTS,  CATEGORY_MUSICVIDEOS,
                                    CATEGORY_RINGTONES,   CATEGORY_ITUNESU,   CATEGORY_BOOKS};
        for (int index : order) {
            // A reference, because the new count is stored in the device's own category; a copy
            // would lose it.
            iPlaylist& category = pod->m_Categories[index];
            long checked = 0;
            for (long i = 0; i < category.m_Items.count; i++) {
                auto* record = static_cast<Song*>(category.m_Items.Get(i));
                if (record && record->m_bChecked)
                    checked++;
            }
            // Only a category whose count moved touches the tree. The count has to be stored
            // before ListStateChanged, which works out the node's state from it.
            if (checked != category.m_nCheckedItems) {
                category.m_nCheckedItems = checked;
                ListStateChanged(&category);
            }
        }
        return;
    }
    long checked = 0;
    const bool photos = data->m_nKind == NODE_PHOTO_ALBUM;
    for (long i = 0; i < list->m_Items.count; i++) {
        void* entry = list->m_Items.Get(i);
        // An untyped pointer must first be cast to the type it was stored as and only then to the
        // shared base, since the base part may lie at another address within the record. A null
        // entry stays null through both casts and is not counted.
        const CheckedRecord* record =
            photos ? static_cast<CheckedRecord*>(static_cast<Photo*>(entry))
                   : static_cast<CheckedRecord*>(static_cast<Song*>(entry));
        if (record && record->m_bChecked)
            checked++;
    }
    if (checked != list->m_nCheckedItems)
        list->m_nCheckedItems = checked;
    // The same rule as in ListStateChanged: an empty list counts as fully checked.
    const int state = checked == list->m_Items.count ? CHECK_ALL
                      : checked == 0                  ? CHECK_NONE
                                                      : CHECK_SOME;
    // Going from 3 to 4 checked of 10 leaves the node partly checked, so the count is updated but
    // the tree is not walked. The image is set before the walk, which does not set the start
    // node's own.
    if (m_tree->GetCheckState(node) != state) {
        m_tree->SetItemImage(node, 1, CheckImageOfState(state));
        m_tree->Refresh(true, nullptr);
        OnTreeItemStateChanged(node, state, 0);
    }
}

void HarbexFrame::OnCheckall(wxCommandEvent&) {
    m_list->CheckAll(true);
}

void HarbexFrame::OnUncheckall(wxCommandEvent&) {
    m_list->CheckAll(false);
}

void HarbexFrame::OnChecksel(wxCommandEvent&) {
    m_list->SetSelectedCheck(true);
}

void HarbexFrame::OnUnchecksel(wxCommandEvent&) {
    m_list->SetSelectedCheck(false);
}

// Check-all commands depend on there being rows at all, while the selection commands below need at
// least one selected row.
void HarbexFrame::OnUpdateCheckall(wxUpdateUIEvent& event) {
    event.Enable(m_list->GetItemCount() > 0);
}

void HarbexFrame::OnUpdateUncheckall(wxUpdateUIEvent& event) {
    event.Enable(m_list->GetItemCount() > 0);
}

void HarbexFrame::OnUpdateChecksel(wxUpdateUIEvent& event) {
    event.Enable(m_list->GetSelectedItemCount() > 0);
}

void HarbexFrame::OnUpdateUnchecksel(wxUpdateUIEvent& event) {
    event.Enable(m_list->GetSelectedItemCount() > 0);
}
