// The record each device-tree node carries: what kind of node it is and the
// device or list it shows. The main window owns every record (m_vItemData).
#pragma once

#include <wx/treebase.h>

enum {
    NODE_DEVICE = 0,           // m_pData: the CXiPod
    NODE_MEDIA = 1,            // the category's iPlaylist
    NODE_PLAYLIST = 2,         // an iPlaylist (the root "Playlists" included)
    NODE_SMART_PLAYLIST = 3,   // an iPlaylist (the root "SmartPlaylists" included)
    NODE_PHOTO_ALBUM = 4,      // a PhotoAlbum (the root "Photos" included)
    NODE_BOOKS = 5             // the books category's iPlaylist
};

class SItemData : public wxTreeItemData {
public:
    SItemData(int kind, void* data) : m_nKind(kind), m_pData(data) {}

    int m_nKind;
    // For every kind above NODE_DEVICE a ListBase.
    void* m_pData;
};
