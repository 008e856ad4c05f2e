// One track, video or book (Song) and one photo, camera-roll item or voice
// memo (Photo) of a device library. Both begin with the three members the
// check operations use, so a list may hold either kind.
#pragma once

#include <cstdint>

#include <wx/string.h>

#include "SharedText.h"

struct _Itdb_Track;
struct _Itdb_Artwork;
struct _Itdb_Thumb_Ipod_Item;

// The common head of Song and Photo, through which the check operations
// reach either kind (lists hold untyped pointers to the derived records).
struct CheckedRecord {
    long m_nSizeKB = 0;       // size in KB
    bool m_bCounts = true;    // counts in g_checkedSongs / g_checkedSize
    bool m_bChecked = false;
};

// Texts that repeat across songs are shared between the songs of a load;
// a song's own texts are held as UTF-8. Each reads as the wxString it holds.
struct Song : CheckedRecord {
    Utf8Text m_strTitle;
    SharedText m_strArtist;
    SharedText m_strAlbum;
    SharedText m_strGenre;
    SharedText m_strComment;
    SharedText m_strSize;     // "%.0f KB", "%.1f MB" or "%.1f GB"
    SharedText m_strTime;     // "%d:%02d" or "%d:%02d:%02d"
    std::uint32_t m_nMediaType = 0;
    long m_nLibIndex = -1;    // matching iTunes library track, -1 for none
    Utf8Text m_strCopiedTo;   // destination of the last copy
    struct _Itdb_Track* m_pTrack = nullptr;  // owned by the database
    void* m_pITunesTrack = nullptr;          // made by the iTunes import
};

struct Photo : CheckedRecord {
    wxString m_strName;       // display and file name
    wxString m_strAlbum;      // album it was loaded into
    wxString m_strSize;
    wxString m_strPath;       // source file of a camera-roll item or voice memo
    std::int32_t m_nArtworkId = 0;
    struct _Itdb_Thumb_Ipod_Item* m_pThumb = nullptr;  // chosen stored image
    int m_bFullSize = 0;      // m_pThumb holds ready file bytes
    bool m_bVoiceMemo = false;
    struct _Itdb_Artwork* m_pArtwork = nullptr;
};
