// Store downloads of an iOS device, called back by the database parse: each
// download list in the mirror becomes a track at the front of the database.
#include "Purchased.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include <wx/arrimpl.cpp>

#include "LocalFile.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "ConnectionSeam.h"
#include "itdb_playcounts.h"
#include "PlistXml.h"
#include "itdb_thumb.h"

// Turns the download lists of an iOS device into tracks of its iTunes database. The registered
// callback gathers the list paths over the connection, the asset order is read once from the
// mount, and each list then either yields one filled track or leaves the database untouched.
// Property lists are read below the mount point, while media sizes are asked through a callback
// that the entry points bind to the connection. The hook has to be installed before a database
// parse for that parse to reach this code.
WX_DEFINE_OBJARRAY(CPurchasesFilenames);

namespace {

// A device path is built in a buffer of this size, terminator included.
constexpr size_t kDevicePathSize = 1024;

using harbex::plist::PlistLookup;
using harbex::plist::PlistNode;

// The dictionary a value is, or null.
const PlistNode* AsDict(const PlistNode* value) {
    return value && value->kind == PlistNode::DICT ? value : nullptr;
}

const char* StringOf(const PlistNode* dict, const char* key) {
    return harbex::plist::PlistStringText(PlistLookup(dict, key));
}

gint64 IntOf(const PlistNode* dict, const char* key) {
    const PlistNode* v = PlistLookup(dict, key);
    return v ? gint64(harbex::plist::PlistIntegerValue(*v)) : 0;
}

// The caller owns the copy. A missing string gives null, because g_strdup passes null through.
gchar* DupString(const PlistNode* dict, const char* key) {
    return g_strdup(StringOf(dict, key));
}

// A copy of key's string, or of fallback's when that is missing or empty.
gchar* DupStringOr(const PlistNode* dict, const char* key, const char* fallback) {
    // The empty copy is freed before the second look-up replaces it. The result can still be null
    // or empty when the fallback is too, so callers get no guarantee of text.
    gchar* text = DupString(dict, key);
    if (!text || !*text) {
        g_free(text);
        text = DupString(dict, fallback);
    }
    return text;
}

// prefix + name as UTF-8 when the name stays in prefix's folder and fits
// the path buffer; empty otherwise.
std::string DeviceFilePath(const char* prefix, const wxString& name) {
    if (!IsSafeRelative(name))
        return std::string();
    // The limit counts UTF-8 bytes, not characters, and is strict: 1023 bytes pass and 1024 do
    // not, which leaves room for the terminator.
    std::string path = std::string(prefix) + std::string(name.utf8_str());
    return path.size() < kDevicePathSize ? path : std::string();
}

struct KindRule {
    const char* word;
    guint32 mediaType;
};

// The first word that the kind contains decides; 0 when none does.
guint32 MediaTypeOfKind(const char* kind) {
    // Matching is a case-sensitive substring search in table order, so moving a row can change the
    // result. "ebook" contains "book" and becomes an audiobook; a kind holding both "podcast" and
    // "song" would be a podcast.
    static const KindRule kRules[] = {
        {"movie", ITDB_MEDIATYPE_MOVIE},         {"ringtone", ITDB_MEDIATYPE_RINGTONE},
        {"book", ITDB_MEDIATYPE_AUDIOBOOK},      {"pdf", ITDB_MEDIATYPE_AUDIOBOOK},
        {"music-video", ITDB_MEDIATYPE_MUSICVIDEO}, {"tv-", ITDB_MEDIATYPE_TVSHOW},
        {"podcast", ITDB_MEDIATYPE_PODCAST},     {"song", ITDB_MEDIATYPE_AUDIO},
    };
    if (!kind)
        return 0;
    for (const auto& rule : kRules)
        if (std::strstr(kind, rule.word))
            return rule.mediaType;
    return 0;
}

std::string MountRoot(struct _Itdb_iTunesDB* itdb) {
    std::string root;
    if (itdb && itdb->device && itdb->device->mountpoint)
        root = itdb->device->mountpoint;
    if (root.empty() || root.back() != '/')
        root += '/';
    return root;
}

// The asset order with the first record of every persistent id.
struct AssetOrder {
    CPurchasesFilenames records;
    // Holds positions rather than pointers, so entries stay valid when records grows and moves its
    // storage.
    std::unordered_map<std::uint64_t, size_t> firstById;

    const SPurchasesFilename* Find(std::uint64_t id) const {
        auto found = firstById.find(id);
        return found == firstById.end() ? nullptr : &records[found->second];
    }
};

void ReadAssetOrder(const std::string& root, AssetOrder& order) {
    // The list is nested: the outer file carries a second property list as the bytes of its "data"
    // value. Any failure on the way leaves the order empty, and then only lists that name their
    // own media file can become tracks.
    PlistNode outer;
    if (!ReadPlistBelow(root, "Purchases/StorePurchasesInfo.plist", outer))
        return;
    const PlistNode* data = PlistLookup(&outer, "data");
    if (!data || data->kind != PlistNode::DATA)
        return;
    const std::string bytes = harbex::plist::PlistDataBytes(*data);
    PlistNode inner;
    if (ReadCheckedPlist(bytes.data(), bytes.size(), inner, nullptr) != PlistCheck::READ)
        return;
    const PlistNode* ordering = PlistLookup(&inner, "assetOrdering");
    if (!ordering || ordering->kind != PlistNode::ARRAY)
        return;
    for (const PlistNode& item : ordering->array) {
        const PlistNode* entry = AsDict(&item);
        const char* media = StringOf(entry, "relativeMediaAssetPath");
        if (!media)
            continue;
        SPurchasesFilename record;
        // The track's id goes through the same conversion in ParseOneList, so an id stored as a
        // negative number still matches: -1 becomes 18446744073709551615 on both sides.
        record.m_nPersistentID = std::uint64_t(IntOf(entry, "trackPersistentID"));
        record.m_strMediaPath = wxString::FromUTF8(media);
        if (const char* artwork = StringOf(entry, "relativeArtworkAssetPath"))
            record.m_strArtworkPath = wxString::FromUTF8(artwork);
        // The count is taken before the record is added, so it is the index the record is about to
        // get: with two records present the third is stored under 2. emplace leaves an existing id
        // alone, which keeps the first record for duplicates.
        order.firstById.emplace(record.m_nPersistentID, order.records.GetCount());
        order.records.Add(record, 1);
    }
}

void GiveArtwork(Itdb_Track* track, const std::string& artworkPath) {
    Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(nullptr);
    Itdb_Artwork* artwork = itdb_artwork_new();
    Itdb_Thumb* thumb = itdb_thumb_ipod_new();
    if (!item || !artwork || !thumb) {
        // Nothing is linked together yet, so each part that was made has to be freed separately.
        // The track keeps whatever artwork it had.
        if (item) {
            g_free(item->filename);
            g_free(item);
        }
        if (artwork)
            itdb_artwork_free(artwork);
        if (thumb)
            itdb_thumb_free(thumb);
        return;
    }
    g_free(item->filename);
    item->filename = g_strdup(artworkPath.c_str());
    item->offset = 0;
    item->size = 0;
    item->width = 0;
    item->height = 0;
    item->horizontal_padding = 0;
    item->vertical_padding = 0;
    // Ownership moves up step by step: the item to the thumb, the thumb to the artwork, the
    // artwork to the track. Freeing the track later releases them all.
    itdb_thumb_ipod_add(thumb, item);
    artwork->thumbnail = thumb;
    if (track->artwork)
        itdb_artwork_free(track->artwork);
    track->artwork = artwork;
    track->has_artwork = 1;
}

void ParseOneList(struct _Itdb_iTunesDB* itdb, const std::string& root, const wxString& listPath,
                  const AssetOrder& order, const PurchasedFileSize& fileSize,
                  GHashTable* playcounts) {
    if (!IsSafeAbsolute(listPath))
        return;
    PlistNode tree;
    // Mid(1) drops the leading slash because the reader wants a path relative to root:
    // "/Purchases/a.plist" becomes "Purchases/a.plist".
    if (!ReadPlistBelow(root, std::string(listPath.Mid(1).utf8_str()), tree))
        return;
    const PlistNode* dict = AsDict(&tree);
    if (!dict)
        return;

    Itdb_Track* track = itdb_track_new();
    if (!track)
        return;
    // Until itdb_track_add the track belongs to this function, so each early return from here on
    // has to go through discard or it leaks.
    auto discard = [track] { itdb_track_free(track); };

    const PlistNode* info = AsDict(PlistLookup(dict, "com.apple.iTunesStore.downloadInfo"));
    if (!info)
        return discard();
    const char* prefix = listPath.StartsWith("/Podcasts") ? "/Podcasts/" : "/Purchases/";
    track->media_type = MediaTypeOfKind(StringOf(dict, "kind"));
    if (track->media_type == 0)
        return discard();
    // Must be set before the asset order is searched below, as the search uses this id.
    track->persistent_id = guint64(IntOf(info, "trackPersistentID"));

    std::string mediaPath, artworkPath;
    if (const char* media = StringOf(info, "mediaAssetFilename")) {
        // A file name in the list's folder: one plain part.
        const wxString name = wxString::FromUTF8(media);
        // A refused name just leaves its path empty. For the media file that drops the whole track
        // further down; for artwork the track is still added, without a cover.
        if (IsSafeComponent(name))
            mediaPath = DeviceFilePath(prefix, name);
        if (const char* art = StringOf(info, "artworkAssetFilename")) {
            const wxString artName = wxString::FromUTF8(art);
            if (IsSafeComponent(artName))
                artworkPath = DeviceFilePath(prefix, artName);
        }
    } else {
        const SPurchasesFilename* record = order.Find(track->persistent_id);
        if (!record)
            return discard();
        // Unlike the bare file names above, a path from the asset order may contain subfolders, so
        // only the relative-path check inside DeviceFilePath applies.
        mediaPath = DeviceFilePath(prefix, record->m_strMediaPath);
        if (!record->m_strArtworkPath.empty())
            artworkPath = DeviceFilePath(prefix, record->m_strArtworkPath);
    }
    // A name that would leave the folder (or overflow the path) names no file.
    if (mediaPath.empty())
        return discard();
    track->device_path = g_strdup(mediaPath.c_str());
    // Without a size callback the size is 0 and the track is still added.
    const long size = fileSize ? fileSize(wxString::FromUTF8(mediaPath.c_str())) : 0;
    track->size = gint32(size);
    if (!artworkPath.empty())
        GiveArtwork(track, artworkPath);

    // The texts are copied because the parsed tree they point into is destroyed when this function
    // returns.
    track->artist = DupString(dict, "artistName");
    track->genre = DupStringOr(dict, "genre", "genre-name");
    track->title = DupStringOr(dict, "itemName", "title");
    track->album = DupStringOr(dict, "playlistName", "collection-name");
    track->podcast_rss = DupString(dict, "podcast-feed-url");

    track->disc_count = gint32(IntOf(dict, "discCount"));
    track->disc_number = gint32(IntOf(dict, "discNumber"));
    track->length_ms = gint32(IntOf(dict, "duration"));
    track->samplerate = guint16(IntOf(dict, "sampleRate"));
    track->track_count = gint32(IntOf(dict, "trackCount"));
    track->track_number = gint32(IntOf(dict, "trackNumber"));
    track->bitrate = gint32(IntOf(dict, "bitRate"));

    itdb_track_merge_playcount(playcounts, track);
    // The database owns the track from here. Position 0 puts it ahead of earlier ones, so lists
    // read as A, B end up as B, A.
    itdb_track_add(itdb, track, 0);
}

}  // namespace

void ParsePurchasedLists(struct _Itdb_iTunesDB* itdb, const wxArrayString& listPaths,
                         const PurchasedFileSize& fileSize, GHashTable* playcounts) {
    if (!itdb)
        return;
    const std::string root = MountRoot(itdb);
    AssetOrder order;
    ReadAssetOrder(root, order);
    for (size_t i = 0; i < listPaths.GetCount(); i++)
        ParseOneList(itdb, root, listPaths[i], order, fileSize, playcounts);
}

extern "C" void ParsePurchasedPlist(struct _Itdb_iTunesDB* itdb, CAmdConnection* connection,
                                    const wxString& listPath, GHashTable* playcounts) {
    if (!itdb)
        return;
    const std::string root = MountRoot(itdb);
    // Each call reads the asset order afresh; for several lists, ParsePurchasedLists reads it just
    // once.
    AssetOrder order;
    ReadAssetOrder(root, order);
    ParseOneList(itdb, root, listPath, order,
                 [connection](const wxString& path) { return ConnectionFileSize(connection, path); },
                 playcounts);
}

extern "C" void ParsePurchased(struct _Itdb_iTunesDB* itdb, gpointer user_data, GHashTable* playcounts) {
    // The cast is unchecked: whoever starts the parse must pass a CAmdConnection as user data, or
    // null to skip the store downloads.
    auto* connection = static_cast<CAmdConnection*>(user_data);
    if (!connection || !itdb)
        return;
    wxArrayString lists;
    ConnectionListPurchases(connection, "/Purchases/", lists);
    ConnectionListPurchases(connection, "/Podcasts/", lists);
    ParsePurchasedLists(itdb, lists,
                        [connection](const wxString& path) { return ConnectionFileSize(connection, path); },
                        playcounts);
}

void InstallPurchasedReader() {
    // The library is handed a plain function pointer, so the connection travels in the user data
    // and not in the registration.
    itdb_set_purchased_reader(&ParsePurchased);
}

void RemovePurchasedReader() {
    itdb_set_purchased_reader(nullptr);
}
