// The lists shown in the device tree: categories, playlists, smart
// playlists, their roots and photo albums. Lists never own their records.
#pragma once

#include <wx/string.h>
#include <wx/treebase.h>

#include "ItemList.h"

struct _Itdb_Playlist;
struct _Itdb_PhotoAlbum;
class CXiPod;
class iPlaylist;
struct Song;
struct Photo;

class ListBase {
public:
    ListBase() = default;
    ~ListBase() = default;
    ListBase(const ListBase&) = delete;
    ListBase& operator=(const ListBase&) = delete;

    // Sets the list's own flag; a playlist record only moves g_checkedPls,
    // any other list also checks or unchecks every record it holds.
    void SetChecked(int checked);
    // Checks or unchecks the record at index; the list's own flag stays.
    void SetItemChecked(long index, int checked);

    bool m_bFolder = false;           // a root, or a playlist with children
    iPlaylist* m_pParent = nullptr;   // parent list in the tree
    long m_nSizeKB = 0;               // KB of the records added by the loaders
    long m_nCheckedItems = 0;         // checked records of this list
    wxString m_strName;
    bool m_bPlaylist = false;         // a playlist or smart playlist of the database
    C_ItemList m_Items;               // Song* or Photo*; shown, filtered, sorted
    CXiPod* m_pPod = nullptr;         // owning library
    bool m_bChecked = false;
    wxTreeItemId m_TreeItem;          // tree node, written by the main window
};

class iPlaylist : public ListBase {
public:
    // Appends to m_Items and m_OrigItems; 0 for a null song, else 1. Until
    // m_Items is reordered or changed the two share one buffer.
    int Add(Song* song);
    // Sorts m_Items by a key (Sort.cpp); key -1 shuffles. Returns 1.
    int Sort(int key, int desc);

    long m_nSeconds = 0;                          // total play time
    struct _Itdb_Playlist* m_pPlaylist = nullptr; // database playlist; master for roots
    C_ItemList m_OrigItems;                       // m_Items in the order added; never sorted
};

class PhotoAlbum : public ListBase {
public:
    // Appends to m_Items; 0 for a null photo, else 1.
    int Add(Photo* photo);
    // Sorts m_Items by name (1) or size (10); key -1 shuffles. Returns 1.
    int Sort(int key, int desc);

    struct _Itdb_PhotoAlbum* m_pAlbum = nullptr;  // null for the roots
};
