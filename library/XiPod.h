// One connected device's loaded library: its songs sorted into media
// categories, playlists, smart playlists, photo albums and photos, with
// their check state. It owns every record it lists and both databases.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glib-object.h>
#include <wx/image.h>
#include <wx/string.h>

#include "ItemList.h"
#include "LibraryGlobals.h"
#include "ListBase.h"
#include "Records.h"

struct _Itdb_iTunesDB;
struct _Itdb_PhotoDB;
struct _Itdb_Artwork;
struct _Itdb_Track;
class CAmdConnection;
namespace harbex::plist {
struct PlistNode;
}

// Indices of CXiPod::m_Categories.
enum {
    CATEGORY_MUSIC = 0,
    CATEGORY_TVSHOWS = 1,
    CATEGORY_MOVIES = 2,
    CATEGORY_AUDIOBOOKS = 3,
    CATEGORY_PODCASTS = 4,
    CATEGORY_MUSICVIDEOS = 5,
    CATEGORY_RINGTONES = 6,
    CATEGORY_BOOKS = 7,
    CATEGORY_ITUNESU = 8,
    CATEGORY_COUNT = 9
};

// Fallback models handed to the database parse for an iOS device.
extern const char* const model_touch;  // "xiTouch1"
extern const char* const model_pad;    // "xiPad1"
extern const char* const model_phone;  // "xiPhone1"

// One device library: "XiPod" for any iPod, iPhone or iPad.
class CXiPod {
public:
    // Loads the library of the device at root (UTF-8: a mirror folder or a
    // mount point). connection is null for a disk-mode iPod; name is the
    // device's UDID or unique id. m_pItdb tells whether the load worked.
    CXiPod(const char* root, CAmdConnection* connection, const wchar_t* name);
    ~CXiPod();
    CXiPod(const CXiPod&) = delete;
    CXiPod& operator=(const CXiPod&) = delete;

    // Play counts and ratings from "Dynamic.itdb"; called by the constructor.
    void ParseDynamic();

    Song* getSongById(unsigned id);
    iPlaylist* getPlaylistFromItdbID(std::uint64_t id);
    iPlaylist* getSmartPlaylistFromItdbID(std::uint64_t id);

    // Chooses the photo's stored image (m_pThumb, m_bFullSize, size, maybe
    // the name). Leaves m_pThumb null when there is none.
    void GetPhotoData(struct _Itdb_Artwork* artwork, Photo* photo);
    // Path of a Photo Database file name: root + "/Photos" + name, or
    // root + name when the name begins with "/"; ':' becomes '/'.
    std::string getPhotoFilename(const char* stored) const;
    // Path of a track's stored location: root + name, ':' becoming '/'.
    // For an iOS device the root is empty, so it is a device path.
    std::string getPcFilename(const char* stored) const;
    // The path a stored name gives, unchecked (also one that getPcFilename
    // refuses): what a message about that track shows.
    std::string StoredPathText(const char* stored) const;
    // Writes the photo's image to path; true when written.
    bool Photo2File(Photo* photo, const wchar_t* path);
    // Loads the photo's image through a private temporary file, with the
    // JPEG or PNG decoder its first bytes name (other bytes load nothing);
    // true when the file was written.
    bool Photo2Image(Photo* photo, wxImage* image);

    // Camera roll, purchased books and voice memos (MediaExtras.cpp).
    void ParseDCIM();
    void ParsePurchasedBook();
    bool books_plist_read(const harbex::plist::PlistNode* plist);
    void ParseVoiceMemos();

    char m_szName[256] = {};                 // name as UTF-8, cut on a character boundary
    struct _Itdb_iTunesDB* m_pItdb = nullptr;
    struct _Itdb_PhotoDB* m_pPhotoDb = nullptr;
    CAmdConnection* m_pConnection = nullptr; // owned; null for a disk-mode iPod
    C_ItemList m_Songs;                      // Song*, database order, then books
    C_ItemList m_Playlists;                  // iPlaylist*: root "Playlists", then playlists
    C_ItemList m_Photos;                     // Photo*
    C_ItemList m_PhotoAlbums;                // PhotoAlbum*: root "Photos", albums, ...
    iPlaylist m_Categories[CATEGORY_COUNT];
    C_ItemList m_SmartPlaylists;             // iPlaylist*: root "SmartPlaylists", then smart playlists
    std::string m_szRoot;                    // root of a disk-mode iPod; empty for an iOS device
    dev_t m_nRootDevice = 0;                 // that root's device number at the load (0: unknown)
    // A disk-mode iPod's volume as measured at the load, in bytes (what the
    // information pane shows); m_bVolumeMeasured false when it could not be.
    bool m_bVolumeMeasured = false;
    std::uint64_t m_nVolumeBytes = 0;
    std::uint64_t m_nVolumeFreeBytes = 0;
    wxString m_strRoot;                      // the root, for both kinds
    wxString m_strName;
    char m_szAsciiName[256] = {};            // the name in ASCII; SysInfoExtended key
    wxString m_strMasterName;
    int m_nId = 0;

private:
    void LoadSongs();
    void LoadPlaylists(int& masters);
    void LoadPhotoAlbums();
    void Unload();
    bool ThumbFileExists(const std::string& path) const;
    struct _Itdb_Device* ThumbDevice() const;

    // Identity strings borrowed by both databases until they are freed.
    std::string m_serialNumber;
    std::string m_modelNumber;
    std::string m_fallbackModel;
};

// One book of a purchased-books list that stays in the purchases folder;
// the texts belong to the list, null where it has none.
struct BookListEntry {
    const char* path;
    const char* artist;
    const char* genre;
    const char* name;
};
// The books of a purchased-books list ("Books", each with its "Path") in
// their order; false, with a warning, for a list that is no dictionary,
// and false for one without the array.
bool BookListEntries(const harbex::plist::PlistNode* list, std::vector<BookListEntry>& out);
// The label a voice-memo labels list gives the memo of a relative name,
// cut and cleaned as a file name; empty without one.
wxString VoiceMemoLabel(const harbex::plist::PlistNode* labels, const wxString& relative);

// The play counts and ratings of the "Dynamic.itdb" at path (opened read
// only), each above zero set on the track its row's persistent id finds.
void ReadDynamicStats(const wxString& path,
                      const std::unordered_map<std::uint64_t, struct _Itdb_Track*>& byPersistentId);

// Copies a local file to target, creating missing folders; false also
// when the source ends before its size at open.
bool MyCopyFileEx2(const wchar_t* source, const wchar_t* target);
// The same for a source on a mounted volume: the source, a path beginning
// with root, is opened below root through no link.
bool CopyFileBelow(const std::string& root, const wchar_t* source, const wchar_t* target);
