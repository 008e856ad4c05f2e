// The column browser: value lists and the filtered list built from the shown
// song or book list, the rows of the three boxes and their selection.
#include "FilterBar.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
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

}  // namespace

// Distinct values of one box, without regard to case, each in the form met
// first. Songs share most values, so each raw text is looked at once: the
// trim, the case folding and the filter test are done for its first copy
// only. The tables are kept from one build to the next, so that a build
// touches no fresh memory: on a virtual machine a first touch costs more
// than the work.
class CFilterBar::ValueTable {
public:
    void Begin(const wchar_t* filter, const wchar_t* none) {
        m_filter = filter;
        m_none = none;
        m_filterKey.clear();
        if (filter)
            for (const wchar_t* c = filter; *c; c++)
                m_filterKey.push_back(Fold(*c));
        // The tables grow with the values met: a genre box has a few dozen.
        m_rawSlots.assign(kFirstSlots, 0);
        m_keySlots.assign(kFirstSlots, 0);
        m_raws.clear();
        m_values.clear();
        m_keyChars.clear();
    }

    // Records the value (or its absence) and says whether the song passes
    // the filter. The text must stay as it is until SortedInto: it is
    // looked at in place.
    bool Passes(const wxString& raw, bool& missing) {
        const wchar_t* text = raw.wx_str();
        const size_t length = raw.length();
        const size_t hash = Hash(text, length);
        const size_t mask = m_rawSlots.size() - 1;
        size_t slot = hash & mask;
        for (; m_rawSlots[slot]; slot = (slot + 1) & mask) {
            const Raw& seen = m_raws[m_rawSlots[slot] - 1];
            if (seen.hash == hash && seen.length == length &&
                std::wmemcmp(seen.text, text, length) == 0) {
                missing |= seen.empty;
                return seen.passes;
            }
        }
        const Look look = Examine(text, length);
        m_raws.push_back({text, length, hash, look.empty, look.passes});
        m_rawSlots[slot] = uint32_t(m_raws.size());
        // Half full at most, so that probes stay short.
        if (2 * m_raws.size() > m_rawSlots.size())
            Rehash(m_rawSlots, m_raws);
        missing |= look.empty;
        return look.passes;
    }

    // The values, ascending by CmpNoCase: it compares lower-cased
    // characters, then lengths, as the folded keys compare.
    void SortedInto(wxArrayString& out) {
        m_order.resize(m_values.size());
        for (size_t i = 0; i < m_order.size(); i++)
            m_order[i] = uint32_t(i);
        std::sort(m_order.begin(), m_order.end(),
                  [this](uint32_t a, uint32_t b) { return Key(a).compare(Key(b)) < 0; });
        out.Clear();
        out.Add(wxString(), m_order.size());
        for (size_t i = 0; i < m_order.size(); i++) {
            const Value& value = m_values[m_order[i]];
            out[i].assign(value.text, value.length);
        }
    }

private:
    static constexpr size_t kFirstSlots = 1024;

    struct Look {
        bool empty;
        bool passes;
    };
    struct Raw {
        const wchar_t* text;  // in a song's text
        size_t length;
        size_t hash;
        bool empty;
        bool passes;
    };
    struct Value {
        const wchar_t* text;  // the form met first, in a song's text
        size_t length;
        size_t key;           // where its folded characters start in m_keyChars
        size_t hash;          // of the folded characters
    };

    static wchar_t Fold(wchar_t c) { return wchar_t(wxTolower(c)); }
    static size_t Hash(const wchar_t* text, size_t length) {
        return std::hash<std::wstring_view>()(std::wstring_view(text, length));
    }
    std::wstring_view Key(size_t index) const {
        const Value& value = m_values[index];
        return std::wstring_view(m_keyChars.data() + value.key, value.length);
    }

    template <typename Entry>
    static void Rehash(std::vector<uint32_t>& slots, const std::vector<Entry>& entries) {
        slots.assign(slots.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (size_t i = 0; i < entries.size(); i++) {
            size_t slot = entries[i].hash & mask;
            while (slots[slot])
                slot = (slot + 1) & mask;
            slots[slot] = uint32_t(i + 1);
        }
    }

    Look Examine(const wchar_t* text, size_t length) {
        length = TrimmedLength(text, length);
        if (length == 0)
            return {true, !m_filter || wxStrcmp(m_filter, m_none) == 0};
        const size_t key = m_keyChars.size();
        for (size_t i = 0; i < length; i++)
            m_keyChars.push_back(Fold(text[i]));
        const wchar_t* folded = m_keyChars.data() + key;
        const bool passes =
            !m_filter || std::wstring_view(folded, length) == std::wstring_view(m_filterKey);
        const size_t hash = Hash(folded, length);
        const size_t mask = m_keySlots.size() - 1;
        size_t slot = hash & mask;
        for (; m_keySlots[slot]; slot = (slot + 1) & mask) {
            const size_t index = m_keySlots[slot] - 1;
            if (m_values[index].hash == hash && Key(index) == std::wstring_view(folded, length)) {
                // Known in another form: the form met first stays.
                m_keyChars.resize(key);
                return {false, passes};
            }
        }
        m_values.push_back({text, length, key, hash});
        m_keySlots[slot] = uint32_t(m_values.size());
        if (2 * m_values.size() > m_keySlots.size())
            Rehash(m_keySlots, m_values);
        return {false, passes};
    }

    // The end-trimmed length, as Trim(true) would leave it: it drops ASCII
    // white space only.
    static size_t TrimmedLength(const wchar_t* text, size_t length) {
        while (length > 0 && text[length - 1] < 127 && wxIsspace(text[length - 1]))
            length--;
        return length;
    }

    const wchar_t* m_filter = nullptr;
    const wchar_t* m_none = nullptr;
    std::wstring m_filterKey;
    std::vector<uint32_t> m_rawSlots;  // 1 + index into m_raws; 0 for a free slot
    std::vector<Raw> m_raws;           // each distinct raw text met
    std::vector<uint32_t> m_keySlots;  // 1 + index into m_values; 0 for a free slot
    std::vector<Value> m_values;       // each distinct value, in the order met
    std::vector<wchar_t> m_keyChars;   // the values' folded characters, one after another
    std::vector<uint32_t> m_order;
};

void CFilterBar::FillBox(wxListBox* box, const char* first, const wxArrayString& values, bool none,
                         const wchar_t* last) {
    if (!box)
        return;
    const wxString firstRow = wxString::Format(first, long(values.size()) + (none ? 1 : 0));
    const wxString lastRow = none ? wxString(last) : wxString();
    const size_t rows = values.size() + (none ? 2 : 1);
    const wxFont font = box->GetFont();

    // The three boxes share the bar's width in equal parts, whatever their
    // rows hold, so a box's minimum width is not its widest row but a few
    // letters and the scroll bar. Setting both sides of the minimum also
    // keeps the toolkit from measuring every row at each layout, which
    // takes seconds for tens of thousands of rows. The height is a row for
    // each of 3 to 10 rows.
    int letterWidth = 0, letterHeight = 0;
    box->GetTextExtent("X", &letterWidth, &letterHeight, nullptr, nullptr, &font);
    const int shownRows = int(std::min<size_t>(std::max<size_t>(rows, 3), 10));
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, box);
    box->SetMinSize(wxSize(3 * letterWidth + scrollBar, (letterHeight + 4) * shownRows));
    // The rows' column is as wide as the box: a long row is cut with an
    // ellipsis, as the item list cuts its cells, and nothing scrolls
    // sideways.
    UseBoxWideRows(box);

    box->Freeze();
    {
        DetachedRows detached(box);
        box->Clear();
        box->Append(firstRow);
        box->Append(values);
        if (none)
            box->Append(lastRow);
    }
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
    CFilterBar::ValueTable values;
    values.Begin(nullptr, nullptr);
    bool missing = false;
    for (const wxString& text : texts)
        values.Passes(text, missing);
    wxArrayString out;
    values.SortedInto(out);
    return out;
}

CFilterBar::CFilterBar(wxListBox* genres, wxListBox* artists, wxListBox* albums)
    : m_pGenreBox(genres),
      m_pArtistBox(artists),
      m_pAlbumBox(albums),
      m_genreTable(new ValueTable()),
      m_artistTable(new ValueTable()),
      m_albumTable(new ValueTable()) {}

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

    ValueTable& genres = *m_genreTable;
    ValueTable& artists = *m_artistTable;
    ValueTable& albums = *m_albumTable;
    genres.Begin(genre, kNoGenre);
    artists.Begin(artist, kNoArtist);
    albums.Begin(album, kNoAlbum);
    m_bBuiltWhole = !genre && !artist && !album;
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
