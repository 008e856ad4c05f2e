// The item list's rows, images, filter and check toggles.
#include "LumoListCtrl.h"

#include <wx/filefn.h>
#include <wx/image.h>

#include "BundleDir.h"
#include "HarbexApp.h"
#include "ListBase.h"
#include "Records.h"
#include "SItemData.h"
#include "itdb_itunesdb.h"

namespace {

// Serves a virtual list: the control stores no rows but asks for text and image as it draws.
// m_visible maps each row to a position in the shown list, and under a filter the two differ, so
// drawing and checking both go through that map. SetPlaylist and SetFilter rebuild it, using
// lower-cased search texts cached per list. The kind in m_pNodeData decides whether a record is
// read as a Song or a Photo, so it must match the list being shown.
bool IsSongKind(int kind) {
    return kind == NODE_MEDIA || kind == NODE_PLAYLIST || kind == NODE_SMART_PLAYLIST;
}

// A 16 x 16 picture of a resource file; transparent when it is missing.
wxBitmap LoadListImage(const char* name, wxBitmapType type, bool masked) {
    wxImage image;
    const wxString path = harbex::ui::ResourcesDir() + harbex::ui::kImagesSubdir + name;
    if (wxFileExists(path))
        image.LoadFile(path, type);
    // Covers a missing file and one that would not load. A picture comes back either way, so the
    // images after it keep their indices.
    if (!image.IsOk()) {
        // Create clears the image to black and the mask colour is black, so the whole picture is
        // transparent.
        image.Create(16, 16, true);
        image.SetMaskColour(0, 0, 0);
    } else {
        if (masked)
            image.SetMaskColour(255, 0, 255);
        if (image.GetWidth() != 16 || image.GetHeight() != 16)
            image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
    }
    return wxBitmap(image);
}

// A picture of a resource file at its own size (the rating stars); a
// transparent 60 x 12 one when it is missing.
wxBitmap LoadWideImage(const char* name) {
    wxImage image;
    const wxString path = harbex::ui::ResourcesDir() + harbex::ui::kImagesSubdir + name;
    if (wxFileExists(path))
        image.LoadFile(path, wxBITMAP_TYPE_PNG);
    if (!image.IsOk()) {
        image.Create(60, 12, true);
        image.SetMaskColour(0, 0, 0);
    }
    return wxBitmap(image);
}

}  // namespace

wxBEGIN_EVENT_TABLE(CLumoListCtrl, wxListCtrl)
    EVT_MOUSE_EVENTS(CLumoListCtrl::OnMouseEvent)
    EVT_CHAR(CLumoListCtrl::OnKeyDown)
wxEND_EVENT_TABLE()

CLumoListCtrl::CLumoListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, wxListCtrlNameStr) {}

CLumoListCtrl::~CLumoListCtrl() = default;

void CLumoListCtrl::Init() {
    // Each image at its own size: the toolkit gives every image of a 16 x 16
    // image list a 16-pixel cell, and the 60 x 12 rating stars squeezed into
    // it showed as thin ticks. Images of their own sizes get cells of their
    // own sizes; the check images and header arrows stay 16 x 16.
    wxVector<wxBitmapBundle>& images = m_smallImages;
    // Lets Init run again without doubling the images.
    images.clear();
    // The order fixes the indices: check pictures at 0 to 3, one to five stars at 4 to 8, header
    // pictures at 9 to 11. OnGetItemColumnImage computes the star index from this order.
    images.push_back(LoadListImage("UnCheckD.bmp", wxBITMAP_TYPE_BMP, false));
    images.push_back(LoadListImage("UnCheck.bmp", wxBITMAP_TYPE_BMP, false));
    images.push_back(LoadListImage("CheckD.bmp", wxBITMAP_TYPE_BMP, false));
    images.push_back(LoadListImage("Check.bmp", wxBITMAP_TYPE_BMP, false));
    for (int i = 1; i <= 5; i++) {
        const wxString name = wxString::Format("rank%d.png", i);
        images.push_back(LoadWideImage(name.c_str()));
    }
    images.push_back(LoadListImage("column_sortasc.bmp", wxBITMAP_TYPE_BMP, true));
    images.push_back(LoadListImage("column_sortdesc.bmp", wxBITMAP_TYPE_BMP, true));
    images.push_back(LoadListImage("column_blank.bmp", wxBITMAP_TYPE_BMP, true));
    SetSmallImages(images);
}

// Null stands for no node, no list, or a kind without records, and callers treat it as an empty
// list. An album's records come from the node's own object.
ListBase* CLumoListCtrl::RecordList() const {
    if (!m_pNodeData || !m_pShownList)
        return nullptr;
    const int kind = m_pNodeData->m_nKind;
    if (IsSongKind(kind) || kind == NODE_BOOKS)
        return m_pShownList;
    if (kind == NODE_PHOTO_ALBUM)
        return static_cast<ListBase*>(m_pNodeData->m_pData);
    return nullptr;
}

// Checks the row against both counts because they can differ for a while: SetPlaylist(nullptr)
// sets the item count to 0 but leaves m_visible filled, and ReFilter empties m_visible before the
// item count follows. Callers cast the result back by the node's kind.
CheckedRecord* CLumoListCtrl::RecordAt(long row) const {
    if (row < 0 || row >= GetItemCount() || size_t(row) >= m_visible.size())
        return nullptr;
    ListBase* list = RecordList();
    if (!list)
        return nullptr;
    void* entry = list->m_Items.Get(m_visible[size_t(row)]);
    if (!entry)
        return nullptr;
    if (m_pNodeData->m_nKind == NODE_PHOTO_ALBUM)
        return static_cast<Photo*>(entry);
    return static_cast<Song*>(entry);
}

// Keeps the pointer and not a copy, so a list must be detached with null before it goes away. A
// filter text already set applies to the new list at once.
void CLumoListCtrl::SetPlaylist(ListBase* list) {
    m_pShownList = list;
    if (list) {
        ReFilter();
    } else {
        SetItemCount(0);
        Refresh();
    }
}

// The tabs keep a match within one field: title "Blue" and artist "Moon" give "blue", a tab and
// "moon", so "uem" finds nothing. Lower case here matches the lower-cased filter in SetFilter. A
// null entry gives empty text and so never matches a filter.
wxString CLumoListCtrl::SearchText(long position) const {
    const int kind = m_pNodeData ? m_pNodeData->m_nKind : -1;
    void* entry = m_pShownList->m_Items.Get(position);
    if (!entry)
        return wxString();
    wxString text;
    if (IsSongKind(kind)) {
        const Song* song = static_cast<Song*>(entry);
        text = song->m_strTitle + "\t" + song->m_strArtist + "\t" + song->m_strAlbum + "\t" +
               song->m_strGenre;
    } else if (kind == NODE_BOOKS) {
        const Song* song = static_cast<Song*>(entry);
        text = song->m_strTitle + "\t" + song->m_strArtist;
    } else if (kind == NODE_PHOTO_ALBUM) {
        text = static_cast<Photo*>(entry)->m_strName;
    }
    text.MakeLower();
    return text;
}

const std::vector<wxString>& CLumoListCtrl::SearchTexts() {
    const long count = m_pShownList->m_Items.count;
    const int kind = m_pNodeData ? m_pNodeData->m_nKind : -1;
    bool valid = m_searchList == m_pShownList && m_searchKind == kind &&
                 long(m_searchRecords.size()) == count;
    // The same list may have been sorted or refilled since, so every record pointer is compared as
    // well. The first difference ends the loop and rebuilds all the texts, which keeps text i
    // belonging to record i.
    for (long i = 0; valid && i < count; i++)
        valid = m_searchRecords[size_t(i)] == m_pShownList->m_Items.Get(i);
    if (!valid) {
        m_searchTexts.clear();
        m_searchRecords.clear();
        m_searchTexts.reserve(size_t(count));
        m_searchRecords.reserve(size_t(count));
        for (long i = 0; i < count; i++) {
            m_searchTexts.push_back(SearchText(i));
            m_searchRecords.push_back(m_pShownList->m_Items.Get(i));
        }
        m_searchList = m_pShownList;
        m_searchKind = kind;
    }
    return m_searchTexts;
}

void CLumoListCtrl::ReFilter() {
    if (!m_pShownList)
        return;
    m_visible.clear();
    const long count = m_pShownList->m_Items.count;
    m_visible.reserve(size_t(count));
    // Without a filter every row is its own position, and the search texts are not built at all.
    if (m_strFilter.empty()) {
        for (long i = 0; i < count; i++)
            m_visible.push_back(int(i));
    } else {
        const std::vector<wxString>& texts = SearchTexts();
        for (long i = 0; i < count; i++)
            if (texts[size_t(i)].find(m_strFilter) != wxString::npos)
                m_visible.push_back(int(i));
    }
    // Notes which list m_visible belongs to; SetFilter narrows the rows only if that is still the
    // shown one.
    m_filteredList = m_pShownList;
    ApplyVisible();
}

void CLumoListCtrl::ApplyVisible() {
    SetItemCount(long(m_visible.size()));
    Refresh();
}

// Typing on from "be" to "beat" tests only the rows already shown. Going back from "beat" to "bea"
// can bring rows back, so it takes the full pass in ReFilter, as does a first text after an empty
// one.
void CLumoListCtrl::SetFilter(const wxString& text) {
    const wxString old = m_strFilter;
    m_strFilter = text.Lower();
    if (!m_pShownList)
        return;
    // A text that extends the old one can only drop rows: narrow the rows
    // shown instead of passing over the whole list again.
    if (!old.empty() && m_filteredList == m_pShownList && m_strFilter.find(old) != wxString::npos &&
        m_searchList == m_pShownList) {
        const std::vector<wxString>& texts = SearchTexts();
        std::vector<int> narrowed;
        narrowed.reserve(m_visible.size());
        for (int position : m_visible)
            if (size_t(position) < texts.size() &&
                texts[size_t(position)].find(m_strFilter) != wxString::npos)
                narrowed.push_back(position);
        m_visible.swap(narrowed);
        ApplyVisible();
        return;
    }
    ReFilter();
}

wxString CLumoListCtrl::OnGetItemText(long item, long column) const {
    const CheckedRecord* record = RecordAt(item);
    if (!record)
        return wxEmptyString;
    const int kind = m_pNodeData->m_nKind;
    if (kind == NODE_PHOTO_ALBUM) {
        const Photo* photo = static_cast<const Photo*>(record);
        if (column == 1)
            return photo->m_strName;
        if (column == 2)
            return photo->m_strSize;
        return wxEmptyString;
    }
    const Song* song = static_cast<const Song*>(record);
    if (kind == NODE_BOOKS) {
        if (column == 1)
            return song->m_strTitle;
        if (column == 2)
            return song->m_strArtist;
        return wxEmptyString;
    }
    // Column 0 holds the check image and column 7 the stars, so both fall to the default and have
    // no text.
    switch (column) {
    case 1: return song->m_strTitle;
    case 2: return song->m_strSize;
    case 3: return song->m_strTime;
    case 4: return song->m_strArtist;
    case 5: return song->m_strAlbum;
    case 6: return song->m_strGenre;
    case 8:
        // A count of zero leaves the cell blank, as does a song without a track.
        if (song->m_pTrack && song->m_pTrack->play_count != 0)
            return wxString::Format("%d", int(song->m_pTrack->play_count));
        return wxEmptyString;
    default: return wxEmptyString;
    }
}

int CLumoListCtrl::OnGetItemColumnImage(long item, long column) const {
    const CheckedRecord* record = RecordAt(item);
    if (!record)
        return -1;
    if (column == 0)
        return record->m_bChecked ? LIST_IMAGE_CHECK : LIST_IMAGE_UNCHECK;
    if (column == 7 && IsSongKind(m_pNodeData->m_nKind)) {
        const Song* song = static_cast<const Song*>(record);
        const unsigned rating = song->m_pTrack ? song->m_pTrack->rating : 0;
        // Below one star nothing shows (image 3 would be a check mark).
        if (rating >= 20 && rating <= 100)
            return int(rating / 20 + 3);
    }
    return -1;
}

bool CLumoListCtrl::IsItemChecked(long row) const {
    const CheckedRecord* record = RecordAt(row);
    return record && record->m_bChecked;
}

// Turns the row into a list position and lets the list set the check. It neither redraws nor tells
// the application, so a caller can change many rows and do both once. False means the row is out
// of range or the node has no checkable list.
bool CLumoListCtrl::SetRowChecked(long row, bool check) {
    if (row < 0 || row >= GetItemCount() || size_t(row) >= m_visible.size())
        return false;
    if (!m_pNodeData || m_pNodeData->m_nKind <= NODE_DEVICE || !m_pShownList)
        return false;
    m_pShownList->SetItemChecked(m_visible[size_t(row)], check ? 1 : 0);
    return true;
}

void CLumoListCtrl::ToggleChecked(long& row) {
    if (SetRowChecked(row, !IsItemChecked(row)))
        RefreshItem(row);
    wxGetApp().OnListStateChanged();
}

// Reaches only the rows shown: with a filter active, records it hides keep their check.
void CLumoListCtrl::CheckAll(bool check) {
    const long count = GetItemCount();
    for (long row = 0; row < count; row++)
        SetRowChecked(row, check);
    Refresh();
    wxGetApp().OnListStateChanged();
}

void CLumoListCtrl::SetSelectedCheck(bool check) {
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        SetRowChecked(row, check);
    wxGetApp().OnListStateChanged();
    Refresh();
}

// Redraws the row but does not call OnListStateChanged, unlike the other check methods here.
void CLumoListCtrl::SetItemCheckState(int row, bool check) {
    if (SetRowChecked(row, check))
        RefreshItem(row);
}

void CLumoListCtrl::ToggleSelectedCheck() {
    long first = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (first == -1)
        return;
    // The first selected row decides for all of them. A selection of one checked and one unchecked
    // row ends up all unchecked, where ToggleEachSelected would swap the two.
    SetSelectedCheck(!IsItemChecked(first));
}

// Flips each row by its own state, then redraws and reports once for the whole selection.
void CLumoListCtrl::ToggleEachSelected() {
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        SetRowChecked(row, !IsItemChecked(row));
    Refresh();
    wxGetApp().OnListStateChanged();
}

void CLumoListCtrl::OnMouseEvent(wxMouseEvent& event) {
    if (event.LeftDown()) {
        int flags = 0;
        long row = HitTest(event.GetPosition(), flags);
        // Only a click on an icon toggles; one on the text just selects the row.
        if (row != wxNOT_FOUND && flags == wxLIST_HITTEST_ONITEMICON)
            ToggleChecked(row);
    }
    // Passed on in every case, so the control still does its own selecting.
    event.Skip();
}

void CLumoListCtrl::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_SPACE)
        ToggleEachSelected();
    event.Skip();
}
