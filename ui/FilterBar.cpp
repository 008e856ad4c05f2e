// The column browser: value lists and the filtered list built from the shown
// song or book list, the rows of the three boxes and their selection.
#include "FilterBar.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "HarbexApp.h"
#include "HarbexFrame.h"
#include "ListBoxRows.h"
#include "Records.h"
#include "itdb_itunesdb.h"

namespace {

const wchar_t kNoGenre[] = L"<No Genre>";
const wchar_t kNoArtist[] = L"<No Artist>";
const wchar_t kNoAlbum[] = L"<No Album>";

// Below this many songs the boxes' values are gathered on one thread.
constexpr size_t kSongsForThreads = 4000;

// The end-trimmed length of text, as Trim(true) would leave it: it drops
// ASCII white space only.
size_t TrimmedLength(const wxString& text) {
    size_t length = text.length();
    while (length > 0 && text[length - 1] < 127 && wxIsspace(text[length - 1]))
        length--;
    return length;
}

using TextHash = CFilterBar::TextHash;

// Distinct values, without regard to case, in the form met first. Songs
// share most values, so each raw text is looked at once: the trim, the case
// folding and the filter test are done for its first copy only.
class DistinctValues {
public:
    // count: about how many texts will be passed (tables sized once).
    DistinctValues(const wchar_t* filter, const wchar_t* none, size_t count)
        : m_filter(filter), m_none(none) {
        m_seen.reserve(count);
        m_index.reserve(count);
    }

    // Records the value (or its absence) and says whether the song passes
    // the filter. The text must outlive this object: it is looked up in
    // place.
    bool Passes(const wxString& raw, bool& missing) {
        const std::wstring_view view(raw.wx_str(), raw.length());
        auto found = m_seen.find(view);
        if (found == m_seen.end())
            found = m_seen.emplace(view, Examine(raw)).first;
        if (found->second.empty)
            missing = true;
        return found->second.passes;
    }

    // The values, ascending by CmpNoCase. The lower-cased keys sort as
    // CmpNoCase orders the texts: it compares lower-cased characters, then
    // lengths.
    void SortedInto(wxArrayString& out) const {
        std::vector<size_t> order(m_keys.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [this](size_t a, size_t b) { return m_keys[a]->compare(*m_keys[b]) < 0; });
        out.Clear();
        out.reserve(order.size());
        for (size_t i : order)
            out.Add(m_values[i]);
    }

private:
    struct Look {
        bool empty;
        bool passes;
    };

    Look Examine(const wxString& raw) {
        const size_t length = TrimmedLength(raw);
        if (length == 0)
            return {true, !m_filter || wxStrcmp(m_filter, m_none) == 0};
        const wxString value = length == raw.length() ? raw : raw.Left(length);
        const auto added = m_index.emplace(value.Lower(), m_values.size());
        if (added.second) {
            m_keys.push_back(&added.first->first);
            m_values.push_back(value);
        }
        return {false, !m_filter || value.CmpNoCase(m_filter) == 0};
    }

    const wchar_t* m_filter;
    const wchar_t* m_none;
    std::unordered_map<std::wstring_view, Look> m_seen;  // views of the callers' texts
    std::unordered_map<wxString, size_t, TextHash> m_index;  // lower-cased value: its position
    std::vector<const wxString*> m_keys;  // the keys of m_index, by position
    std::deque<wxString> m_values;        // stable, as wxString does not move
};

}  // namespace

void CFilterBar::FillBox(wxListBox* box, const char* first, const wxArrayString& values, bool none,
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

    // The toolkit sizes a list box by measuring every row each time it is
    // laid out, which takes seconds for tens of thousands of rows. Give it
    // the same size as its minimum, from widths measured once per text:
    // the widest row plus three letter widths and the scroll bar, and a
    // row height for each of 3 to 10 rows.
    const wxFont font = box->GetFont();
    const wxString fontKey = font.GetNativeFontInfoDesc();
    if (fontKey != m_rowWidthsFont) {
        m_rowWidths.clear();
        m_rowWidthsFont = fontKey;
    }
    int widest = 0;
    std::vector<wxString> unmeasured;
    for (const wxString& row : rows) {
        const auto found = m_rowWidths.find(row);
        if (found != m_rowWidths.end())
            widest = std::max(widest, found->second);
        else
            unmeasured.push_back(row);
    }
    const std::vector<int> measured = MeasureRowTexts(box, font, unmeasured);
    // A bound on what a long session of many devices keeps.
    if (m_rowWidths.size() + unmeasured.size() > 500000)
        m_rowWidths.clear();
    for (size_t i = 0; i < unmeasured.size(); i++) {
        widest = std::max(widest, measured[i]);
        m_rowWidths.emplace(unmeasured[i], measured[i]);
    }
    int letterWidth = 0, letterHeight = 0;
    box->GetTextExtent("X", &letterWidth, &letterHeight, nullptr, nullptr, &font);
    const int shownRows = std::min(std::max(int(rows.size()), 3), 10);
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, box);
    box->SetMinSize(
        wxSize(widest + 3 * letterWidth + scrollBar, (letterHeight + 4) * shownRows));
    // The text cell's own padding: 2 on each side.
    UseUniformRows(box, widest + 4);

    box->Freeze();
    box->Clear();
    box->Append(rows);
    box->Thaw();
}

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
    DistinctValues values(nullptr, nullptr, texts.size());
    bool missing = false;
    for (const wxString& text : texts)
        values.Passes(text, missing);
    wxArrayString out;
    values.SortedInto(out);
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
    m_bBuiltEnabled = m_bEnabled;
    m_bBuiltWhole = false;
    if (!source || !m_bEnabled)
        return;

    const size_t count = size_t(source->m_Items.count);
    DistinctValues genres(genre, kNoGenre, count), artists(artist, kNoArtist, count),
        albums(album, kNoAlbum, count);
    m_bBuiltWhole = !genre && !artist && !album;
    if (m_bBuiltWhole && count >= kSongsForThreads) {
        // With no filter every song passes every test, so each box's values
        // are gathered and sorted on their own, the artists and albums on
        // threads of their own; the songs are read, never changed.
        auto gather = [source](DistinctValues& values, wxString Song::*field, bool& missing,
                               wxArrayString& out) {
            for (long i = 0; i < source->m_Items.count; i++)
                if (auto* song = static_cast<Song*>(source->m_Items.Get(i)))
                    values.Passes(song->*field, missing);
            values.SortedInto(out);
        };
        std::thread artistWork(gather, std::ref(artists), &Song::m_strArtist, std::ref(m_bNoArtist),
                               std::ref(m_artists));
        std::thread albumWork(gather, std::ref(albums), &Song::m_strAlbum, std::ref(m_bNoAlbum),
                              std::ref(m_albums));
        gather(genres, &Song::m_strGenre, m_bNoGenre, m_genres);
        long checked = 0;
        for (long i = 0; i < source->m_Items.count; i++)
            if (auto* song = static_cast<Song*>(source->m_Items.Get(i)))
                AddFiltered(song, checked);
        m_filtered.m_nCheckedItems = checked;
        artistWork.join();
        albumWork.join();
        return;
    }
    long checked = 0;
    for (long i = 0; i < source->m_Items.count; i++) {
        auto* song = static_cast<Song*>(source->m_Items.Get(i));
        if (!song)
            continue;
        if (!genres.Passes(song->m_strGenre, m_bNoGenre))
            continue;
        if (!artists.Passes(song->m_strArtist, m_bNoArtist))
            continue;
        if (!albums.Passes(song->m_strAlbum, m_bNoAlbum))
            continue;
        AddFiltered(song, checked);
    }
    m_filtered.m_nCheckedItems = checked;
    genres.SortedInto(m_genres);
    artists.SortedInto(m_artists);
    albums.SortedInto(m_albums);
}

void CFilterBar::AddFiltered(Song* song, long& checked) {
    m_filtered.Add(song);
    m_filtered.m_nSizeKB += song->m_nSizeKB;
    if (song->m_pTrack)
        m_filtered.m_nSeconds += song->m_pTrack->length_ms / 1000;
    if (song->m_bChecked)
        checked++;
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
