// The library stand-in for iTunes: iTunes' own library file ("iTunes Music
// Library.xml" in iTunes' folder, in iTunes' layout), read as it streams in,
// kept in memory for one session and written back once at Disconnect.
// Added files become tracks with tags read by TagLib; every key it does not
// know survives. Track and playlist ids share one number space.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "PlistValue.h"
#include "RecordBlock.h"
#include "iTunesEntryLayout.h"
#include "iTunesLocation.h"
#include "iTunesScripting.h"
#include "iTunesTrackReader.h"

namespace harbex::itunes {

class ITunesLibraryFile : public ITunesScripting {
public:
    // itunesFolder holds the library file; mediaFolder is written as the
    // "Music Folder" of a new library.
    ITunesLibraryFile(std::string itunesFolder, std::string mediaFolder);
    ~ITunesLibraryFile() override;

    // Reads the library; false (and nothing replaced later) when it exists
    // but cannot be read, or when the user cannot write it (see Error).
    bool Connect() override;
    // Takes a library file's text in place of the file (Connect's parse).
    bool LoadText(const std::string& data);
    // Writes the library if anything changed; false, with Error() naming
    // the file and the reason, when it could not be written. The old file
    // then stays as it was.
    bool Disconnect() override;
    std::string Error() const override { return m_error; }
    void* AddPlaylist(const char* name, void* parent, bool folder, bool* made) override;
    void* AddMedia(const char* path, const ITunesMediaProperties& props) override;
    bool AddTrackToPlaylist(void* track, void* playlist) override;
    void SubscribeToPodcast(const char* url) override;
    void SetTrackArtwork(void* track, const char* imagePath) override;
    void Pause(unsigned) override {}

    // The library file's path, and the text Disconnect writes.
    const std::string& LibraryPath() const { return m_path; }
    std::string Serialize() const;
    // True once Disconnect has written the file.
    bool Written() const { return m_written; }
    size_t TrackCount() const { return m_tracks.size(); }
    size_t PlaylistCount() const { return m_playlists.size(); }
    // What a handle of this stand-in holds (a track's keys; a playlist's
    // keys without its items, and its items).
    static plist::PlistNode TrackProperties(void* track);
    static const plist::PlistNode& PlaylistProperties(void* playlist);
    static const std::vector<long long>& PlaylistItems(void* playlist);

    static const char kLibraryFile[];
    static const char kSubscriptionsFile[];
    static const char kArtworkFolder[];
    // The largest library file, and the largest artwork or podcast list,
    // that is read.
    static constexpr off_t kMaxLibraryFile = kMaxITunesLibraryFile;
    static constexpr off_t kMaxArtworkFile = off_t(64) << 20;

private:
    class Loader;
    struct Track {
        Track() = default;
        Track(const Track&) = delete;
        Track& operator=(const Track&) = delete;
        void SetPacked(std::string text) {
            own = std::move(text);
            packed = own;
        }
        long long id = 0;
        // The track's dictionary, packed: in the file's block as it was
        // read, or in own once the track has changed.
        std::string_view packed;
        std::string own;
    };
    struct Playlist {
        plist::PlistNode dict;                // without "Playlist Items"
        std::vector<long long> items;  // track ids in order
        // How often each track stands in items, and how often the current
        // source list gave it: made on the first add.
        std::unique_ptr<std::unordered_map<long long, long>> held, added;
        bool hasItems = false;         // the file held "Playlist Items"
        bool master = false;
        bool reusable = false;         // a plain user playlist
    };

    void Clear();
    bool Loaded(bool ok);
    void AddTrack(std::unique_ptr<Track> track, const std::string& location,
                  const std::string* persistentId);
    void AddLoadedPlaylist(std::unique_ptr<Playlist> list);
    // Sets a track read from the file to a copy of its packed dictionary.
    void KeepPacked(Track& track, std::string_view packed);
    void MakeNew();
    long long NextId();
    void SeenId(long long id);
    std::string NewPersistentId();
    ITunesLayout Layout() const;
    template <typename Matches>
    Track* FindIndexed(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& loaded,
                       const std::unordered_map<std::uint64_t, Track*>& added,
                       std::uint64_t hash, Matches matches) const;
    Track* FindByLocation(const std::string& withoutBlanks) const;
    Track* FindByPath(const std::string& path) const;
    // True when a value of the track changed.
    bool UpdateExisting(Track* track, const ITunesMediaProperties& props);
    void Write(plist::PlistXmlWriter& out) const;
    bool WriteLibrary(std::string& error);

    std::string m_folder;
    std::string m_mediaFolder;
    std::string m_path;
    std::string m_error;
    bool m_connected = false;
    bool m_dirty = false;
    bool m_written = false;

    plist::PlistNode m_root;  // "Tracks" and "Playlists" hold nothing: kept apart below
    // The packed tracks of the file read; it outlives the tracks.
    std::unique_ptr<RecordBlock> m_packedTracks;
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::vector<std::unique_ptr<Playlist>> m_playlists;
    // Tracks by a hash of their location (blanks removed) and of its decoded
    // local path: (hash, position) of the file's tracks, sorted once it is
    // read, and the first track of each hash added since. A track found is
    // checked against the text itself.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_locations, m_paths;
    std::unordered_map<std::uint64_t, Track*> m_addedLocations, m_addedPaths;
    std::unordered_map<std::string, Playlist*> m_byName;   // first reusable playlist of a name
    // Hashes of the persistent ids in use: the file's (sorted), and new ones.
    std::vector<std::uint64_t> m_loadedIds;
    std::unordered_set<std::uint64_t> m_newIds;
    bool m_loading = false;
    std::vector<std::string> m_subscriptions;
    long long m_nextId = 1;  // above every track and playlist id
    std::uint64_t m_idSeed = 0;
};

// The text shown when the library at path cannot be written: the file and
// the reason (errno).
std::string LibraryWriteError(const std::string& path, int error);

}  // namespace harbex::itunes
