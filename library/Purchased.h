// Store downloads of an iOS device: every download list of "/Purchases/"
// and "/Podcasts/" becomes an extra track of the database being opened.
#pragma once

#include <cstdint>
#include <functional>

#include <glib.h>
#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/string.h>

struct _Itdb_iTunesDB;
class CAmdConnection;

// One entry of the asset order of "StorePurchasesInfo.plist".
struct SPurchasesFilename {
    std::uint64_t m_nPersistentID = 0;
    wxString m_strMediaPath;
    wxString m_strArtworkPath;
};
WX_DECLARE_OBJARRAY(SPurchasesFilename, CPurchasesFilenames);

// Called back by the database library inside the open of an iOS device's
// database, with the device's connection (CAmdConnection*) as the open's
// user data; null: nothing.
extern "C" void ParsePurchased(struct _Itdb_iTunesDB* itdb, gpointer user_data, GHashTable* playcounts);
// One download list, by its device path (its mirror copy must be present).
extern "C" void ParsePurchasedPlist(struct _Itdb_iTunesDB* itdb, CAmdConnection* connection,
                                    const wxString& listPath, GHashTable* playcounts);

// Size in bytes of a device file; 0 when the device cannot tell.
using PurchasedFileSize = std::function<long(const wxString& devicePath)>;

// The work of ParsePurchased once the lists are in the mirror: the asset
// order is read once and indexed, then every list is processed in order.
void ParsePurchasedLists(struct _Itdb_iTunesDB* itdb, const wxArrayString& listPaths,
                         const PurchasedFileSize& fileSize, GHashTable* playcounts);

// Hands ParsePurchased to the database library (start-up; tests). The
// second call takes it back.
void InstallPurchasedReader();
void RemovePurchasedReader();
