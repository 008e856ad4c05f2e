// The column browser's logic: the genre, artist and album boxes above the
// item list, the filtered list they build, and the ordered insert its value
// lists are defined by.
#pragma once

#include <memory>

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/list.h>
#include <wx/string.h>

#include "ListBase.h"
#include "ListBoxRows.h"

class wxFont;
class wxListBox;

// Inserts text (trimmed at its end) into a list kept in ascending CmpNoCase
// order, unless a value equal to it by CmpNoCase is there already. Each
// insert walks the list; the bar builds its boxes by sorting instead and
// gives the same rows.
void AddNSort(wxStringList* list, wxString text);

// The distinct values of texts (each trimmed at its end, empties skipped) in
// ascending CmpNoCase order, each in the form met first: what AddNSort
// gives for the same texts, in O(n log n).
wxArrayString SortedUniqueNoCase(const wxArrayString& texts);

class CFilterBar {
public:
    CFilterBar(wxListBox* genres, wxListBox* artists, wxListBox* albums);
    virtual ~CFilterBar();
    CFilterBar(const CFilterBar&) = delete;
    CFilterBar& operator=(const CFilterBar&) = delete;

    void FillListData(iPlaylist* source, const wchar_t* genre, const wchar_t* artist,
                      const wchar_t* album);
    void FillLists(bool genres, bool artists, bool albums);
    void RecalcLists(bool genres, bool artists, bool albums);
    void RecalcLists() {}
    void RefillListData(bool genres, bool artists, bool albums);

    virtual void OnGeresSelected(wxCommandEvent& event);
    virtual void OnArtistSelected(wxCommandEvent& event);
    virtual void OnAlbumSelected(wxCommandEvent& event);

    wxListBox* m_pGenreBox = nullptr;
    wxListBox* m_pArtistBox = nullptr;
    wxListBox* m_pAlbumBox = nullptr;
    bool m_bShowGenres = false;
    bool m_bShowArtists = false;
    bool m_bShowAlbums = false;
    bool m_bEnabled = false;
    bool m_bNoGenre = false;
    bool m_bNoArtist = false;
    bool m_bNoAlbum = false;
    // Ascending by CmpNoCase, without CmpNoCase duplicates.
    wxArrayString m_genres;
    wxArrayString m_artists;
    wxArrayString m_albums;
    wxString m_strSelGenre;
    wxString m_strSelArtist;
    iPlaylist m_filtered;
    iPlaylist* m_pSource = nullptr;
    // The last FillListData ran with this m_bEnabled, and without filters.
    bool m_bBuiltEnabled = false;
    bool m_bBuiltWhole = false;

    // The value lists and m_filtered are what RefillListData would build
    // now: the whole of m_pSource with the current switch.
    bool HoldsWholeSource() const {
        return m_pSource && m_bBuiltWhole && m_bBuiltEnabled == m_bEnabled;
    }

    // The distinct values of one box, gathered song by song.
    class ValueTable;

private:
    void FillBox(wxListBox* box, const char* first, const wxArrayString& values, bool none,
                 const wchar_t* last);

    void ClearFiltered();
    // Adds song to the filtered list and its totals.
    void AddFiltered(Song* song, long& checked);
    // The remembered row text as a filter when its box is shown and lists it
    // below the first row; empty for none.
    wxString RememberedFilter(wxListBox* box, bool shown, const wxString& text) const;
    void ShowFiltered();

    // Kept between builds, with the memory they have grown to.
    std::unique_ptr<ValueTable> m_genreTable, m_artistTable, m_albumTable;
};
