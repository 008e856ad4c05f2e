// The library stand-in for iTunes: iTunes' own library file ("iTunes Music
// Library.xml" in iTunes' folder, in iTunes' layout), kept in memory for one
// session and written back once at Disconnect. Added files become tracks with
// tags read by TagLib; every key it does not know survives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "iTunesScripting.h"

namespace harbex::platform {

// One value of a property list; a dictionary keeps its key order.
struct PlistNode {
    enum Kind { DICT, ARRAY, STRING, INTEGER, REAL, DATE, DATA, TRUE_, FALSE_ };
    Kind kind = STRING;
    std::string text;  // decoded text of a scalar
    std::vector<std::pair<std::string, PlistNode>> dict;
    std::vector<PlistNode> array;

    PlistNode* Find(const std::string& key);
    const PlistNode* Find(const std::string& key) const;
    // Replaces the value of key, or appends it.
    void Set(const std::string& key, PlistNode value);
    void Remove(const std::string& key);
};

PlistNode PlistString(const std::string& text);
PlistNode PlistInteger(long long value);
PlistNode PlistBool(bool value);

class ITunesLibraryFile : public ITunesScripting {
public:
    // itunesFolder holds the library file; mediaFolder is written as the
    // "Music Folder" of a new library.
    ITunesLibraryFile(std::string itunesFolder, std::string mediaFolder);
    ~ITunesLibraryFile() override;

    bool Connect() override;
    void Disconnect() override;
    void* AddPlaylist(const char* name, void* parent, bool folder) override;
    void* AddMedia(const char* path, const ITunesMediaProperties& props) override;
    void AddTrackToPlaylist(void* track, void* playlist) override;
    void SubscribeToPodcast(const char* url) override;
    void SetTrackArtwork(void* track, const char* imagePath) override;
    void Pause(unsigned) override {}

    // The library file's path, and the text Disconnect writes.
    const std::string& LibraryPath() const { return m_path; }
    std::string Serialize() const;
    // False when Disconnect could not write the file.
    bool Written() const { return m_written; }

    static const char kLibraryFile[];
    static const char kSubscriptionsFile[];
    static const char kArtworkFolder[];

private:
    struct Track {
        long long id = 0;
        PlistNode dict;
    };
    struct Playlist {
        PlistNode dict;               // without "Playlist Items"
        std::vector<long long> items; // track ids in order
        std::unordered_set<long long> members;
        bool hasItems = false;
        bool master = false;
        bool reusable = false;        // a plain user playlist
    };

    bool Load(const std::string& data);
    void MakeNew();
    std::string NewPersistentId();
    void ReadTags(const std::string& path, PlistNode& dict);

    std::string m_folder;
    std::string m_mediaFolder;
    std::string m_path;
    bool m_connected = false;
    bool m_dirty = false;
    bool m_written = false;

    PlistNode m_root;  // "Tracks" and "Playlists" are kept apart below
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::vector<std::unique_ptr<Playlist>> m_playlists;
    std::unordered_map<std::string, Track*> m_byLocation;  // first track of a location
    std::unordered_map<long long, Track*> m_byId;
    std::unordered_map<std::string, Playlist*> m_byName;   // first reusable playlist of a name
    std::unordered_set<std::string> m_persistentIds;
    std::vector<std::string> m_subscriptions;
    long long m_nextTrackId = 1;
    long long m_nextPlaylistId = 1;
    std::uint64_t m_idSeed = 0;
};

// Percent-encodes an absolute path as a file://localhost URL.
std::string FileUrlFromPath(const std::string& path);

}  // namespace harbex::platform
