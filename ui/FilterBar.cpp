// The column browser: value lists and the filtered list built from the shown
// song or book list, the rows of the three boxes and their selection.
#include "FilterBar.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <wx/listbox.h>
#include <wx/sizer.h>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "Records.h"
#include "itdb_itunesdb.h"

namespace {

const wchar_t kNoGenre[] = L"<No Genre>";
const wchar_t kNoArtist[] = L"<No Artist>";
const wchar_t kNoAlbum[] = L"<No Album>";

// One filter step: records the value (or its absence) and says whether the
// song passes the filter.
bool Passes(const wxString& value, const wchar_t* filter, const wchar_t* none, wxArrayString& seen,
            bool& missing) {
    if (value.empty())
        missing = true;
    else
        seen.Add(value);
    if (!filter)
        return true;
    if (value.empty())
        return wxStrcmp(filter, none) == 0;
    return value.CmpNoCase(filter) == 0;
}

void FillBox(wxListBox* box, const char* first, const wxArrayString& values, bool none,
             const wchar_t* last) {
    if (!box)
        return;
    wxArrayString rows;
    rows.reserve(values.size() + 2);
    rows.Add(wxString::Format(first, long(values.size()) + (none ? 1 : 0)));
    for (const wxString& value : values)
        rows.Add(value);
    if (none)
        rows.Add(last);
    box->Freeze();
    box->Clear();
    box->Append(rows);
    box->Thaw();
}

}  // namespace

void AddNSort(wxStringList* list, wxString text) {
    text.Trim(true);
    wxStringList::compatibility_iterator node = list->GetFirst();
    for (; node; node = node->GetNext()) {
        const int cmp = text.CmpNoCase(node->GetData());
        if (cmp == 0)
            return;
        if (cmp < 0)
            break;
    }
    if (!node) {
        list->Add(text.wx_str());
        return;
    }
    // The list frees its texts with delete[], as Add allocates them.
    auto* copy = new wxChar[text.length() + 1];
    wxStrcpy(copy, text.wx_str());
    list->Insert(node, copy);
}

wxArrayString SortedUniqueNoCase(const wxArrayString& texts) {
    // Unique first, keeping the first-met form, then sort the few distinct
    // values: the same rows as the ordered insert.
    std::unordered_set<wxString> keys;
    keys.reserve(texts.size());
    std::vector<wxString> distinct;
    for (wxString text : texts) {
        text.Trim(true);
        if (text.empty())
            continue;
        if (keys.insert(text.Lower()).second)
            distinct.push_back(text);
    }
    std::sort(distinct.begin(), distinct.end(),
              [](const wxString& a, const wxString& b) { return a.CmpNoCase(b) < 0; });
    wxArrayString out;
    out.reserve(distinct.size());
    for (const wxString& value : distinct)
        out.Add(value);
    return out;
}

CFilterBar::CFilterBar(wxListBox* genres, wxListBox* artists, wxListBox* albums)
    : m_pGenreBox(genres), m_pArtistBox(artists), m_pAlbumBox(albums) {}

CFilterBar::~CFilterBar() = default;

void CFilterBar::ClearFiltered() {
    m_filtered.m_Items.Clear();
    m_filtered.m_OrigItems.Clear();
    m_filtered.m_strName.clear();
    m_filtered.m_nSizeKB = 0;
    m_filtered.m_nSeconds = 0;
    m_filtered.m_nCheckedItems = 0;
    m_filtered.m_pParent = nullptr;
    m_filtered.m_pPod = nullptr;
    m_filtered.m_pPlaylist = nullptr;
    m_filtered.m_bPlaylist = false;
}

void CFilterBar::FillListData(iPlaylist* source, const wchar_t* genre, const wchar_t* artist,
                              const wchar_t* album) {
    m_bNoGenre = m_bNoArtist = m_bNoAlbum = false;
    m_genres.Clear();
    m_artists.Clear();
    m_albums.Clear();
    ClearFiltered();
    m_pSource = source;
    if (!source || !m_bEnabled)
        return;

    wxArrayString genres, artists, albums;
    long checked = 0;
    for (long i = 0; i < source->m_Items.count; i++) {
        auto* song = static_cast<Song*>(source->m_Items.Get(i));
        if (!song)
            continue;
        wxString g = song->m_strGenre, a = song->m_strArtist, b = song->m_strAlbum;
        g.Trim(true);
        a.Trim(true);
        b.Trim(true);
        if (!Passes(g, genre, kNoGenre, genres, m_bNoGenre))
            continue;
        if (!Passes(a, artist, kNoArtist, artists, m_bNoArtist))
            continue;
        if (!Passes(b, album, kNoAlbum, albums, m_bNoAlbum))
            continue;
        m_filtered.Add(song);
        m_filtered.m_nSizeKB += song->m_nSizeKB;
        if (song->m_pTrack)
            m_filtered.m_nSeconds += song->m_pTrack->length_ms / 1000;
        if (song->m_bChecked)
            checked++;
    }
    m_filtered.m_nCheckedItems = checked;
    m_genres = SortedUniqueNoCase(genres);
    m_artists = SortedUniqueNoCase(artists);
    m_albums = SortedUniqueNoCase(albums);
}

void CFilterBar::FillLists(bool genres, bool artists, bool albums) {
    // A refilled box no longer shows the row last acted on, so choosing the
    // same text again must filter again.
    if (genres) {
        FillBox(m_pGenreBox, "All (%ld Genres)", m_genres, m_bNoGenre, kNoGenre);
        m_strSelGenre.clear();
    }
    if (artists) {
        FillBox(m_pArtistBox, "All (%ld Artists)", m_artists, m_bNoArtist, kNoArtist);
        m_strSelArtist.clear();
    }
    if (albums)
        FillBox(m_pAlbumBox, "All (%ld Albums)", m_albums, m_bNoAlbum, kNoAlbum);
}

void CFilterBar::RecalcLists(bool genres, bool artists, bool albums) {
    m_bShowGenres = genres;
    m_bShowArtists = artists;
    m_bShowAlbums = albums;
    if (m_pGenreBox)
        m_pGenreBox->Show(genres);
    if (m_pArtistBox)
        m_pArtistBox->Show(artists);
    if (m_pAlbumBox)
        m_pAlbumBox->Show(albums);
    if (m_pGenreBox && m_pGenreBox->GetContainingSizer())
        m_pGenreBox->GetContainingSizer()->Layout();
}

void CFilterBar::RefillListData(bool, bool, bool) {
    if (!m_pSource)
        return;
    iPlaylist* source = m_pSource;
    FillListData(source, nullptr, nullptr, nullptr);
    if (HarbexFrame* frame = wxGetApp().m_pFrame)
        frame->SetPlaylist(source);
}

void CFilterBar::ShowFiltered() {
    if (HarbexFrame* frame = wxGetApp().m_pFrame)
        frame->SetPlaylist(&m_filtered);
}

wxString CFilterBar::RememberedFilter(wxListBox* box, bool shown, const wxString& text) const {
    if (!box || !shown || text.empty())
        return wxString();
    return box->FindString(text, false) > 0 ? text : wxString();
}

void CFilterBar::OnGeresSelected(wxCommandEvent& event) {
    const int row = m_pGenreBox ? m_pGenreBox->GetSelection() : wxNOT_FOUND;
    if (row == wxNOT_FOUND)
        return;
    const wxString text = m_pGenreBox->GetString(row);
    if (text != m_strSelGenre) {
        FillListData(m_pSource, row == 0 ? nullptr : text.wc_str(), nullptr, nullptr);
        FillLists(false, true, true);
        ShowFiltered();
        m_strSelGenre = text;
    }
    event.Skip();
}

void CFilterBar::OnArtistSelected(wxCommandEvent& event) {
    const int row = m_pArtistBox ? m_pArtistBox->GetSelection() : wxNOT_FOUND;
    if (row == wxNOT_FOUND)
        return;
    const wxString text = m_pArtistBox->GetString(row);
    if (text != m_strSelArtist) {
        const wxString genre = RememberedFilter(m_pGenreBox, m_bShowGenres, m_strSelGenre);
        FillListData(m_pSource, genre.empty() ? nullptr : genre.wc_str(),
                     row == 0 ? nullptr : text.wc_str(), nullptr);
        FillLists(false, false, true);
        ShowFiltered();
        m_strSelArtist = text;
    }
    event.Skip();
}

void CFilterBar::OnAlbumSelected(wxCommandEvent& event) {
    const int row = m_pAlbumBox ? m_pAlbumBox->GetSelection() : wxNOT_FOUND;
    if (row == wxNOT_FOUND)
        return;
    const wxString text = m_pAlbumBox->GetString(row);
    const wxString genre = RememberedFilter(m_pGenreBox, m_bShowGenres, m_strSelGenre);
    const wxString artist = RememberedFilter(m_pArtistBox, m_bShowArtists, m_strSelArtist);
    FillListData(m_pSource, genre.empty() ? nullptr : genre.wc_str(),
                 artist.empty() ? nullptr : artist.wc_str(), row == 0 ? nullptr : text.wc_str());
    ShowFiltered();
    event.Skip();
}
