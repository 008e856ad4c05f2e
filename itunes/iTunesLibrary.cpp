// The library stand-in's iTunes semantics: new libraries, tracks added or
// updated (found through indexes by location, local path, id and name),
// playlists, podcast subscriptions and artwork. Reading and writing the file
// are iTunesLibraryRead.cpp and iTunesLibraryWrite.cpp.
#include "iTunesLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include <glib.h>

#include "DurableBatch.h"
#include "PlistStream.h"
#include "RegularFile.h"
#include "ScopedFd.h"
#include "SafeWriter.h"
#include "iTunesLocation.h"
#include "iTunesTags.h"

namespace harbex::itunes {

// Edits the library held in memory. AddPlaylist and AddMedia hand out raw pointers to entries of
// m_playlists and m_tracks, and the other calls take these back as their handles; both vectors own
// their entries through unique_ptr, so they can grow without moving an entry. A track is kept as a
// packed dictionary, so a change unpacks it, sets keys and packs it again. The editing calls do
// nothing until Connect has set m_connected, and what they change is marked in m_dirty for
// Disconnect.
const char ITunesLibraryFile::kLibraryFile[] = "iTunes Music Library.xml";
const char ITunesLibraryFile::kSubscriptionsFile[] = "iTunes Podcast Subscriptions.xml";
const char ITunesLibraryFile::kArtworkFolder[] = "Harbex Artwork";

namespace {

// The first entry of a hash in a sorted run of (hash, position), or null.
const std::pair<std::uint64_t, std::uint32_t>* FirstOf(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& sorted, std::uint64_t hash) {
    // Position 0 is the lowest there is, so the search stops at the earliest entry of the hash: in
    // (5,2), (7,1), (7,4) a search for (7,0) gives (7,1), the first in file order.
    auto at = std::lower_bound(sorted.begin(), sorted.end(),
                               std::make_pair(hash, std::uint32_t(0)));
    return at != sorted.end() && at->first == hash ? &*at : nullptr;
}

// A whole small regular file, read without waiting on a FIFO; a file this
// thread's run wrote and holds is read as written.
bool ReadSmallFile(const std::string& path, off_t limit, std::string& out) {
    const io::ScopedFd held(io::OpenPendingFile(path));
    off_t size = 0;
    // The byte count must equal the reported size, so a partly read file counts as a failure.
    if (held.get() >= 0)
        return io::ReadOpenRegularFile(held.get(), limit, SIZE_MAX, out, &size) && off_t(out.size()) == size;
    return io::ReadRegularFile(path, limit, SIZE_MAX, out, &size) && off_t(out.size()) == size;
}

// Runs one property change on its own; a failure leaves the others.
template <typename F>
void Guarded(F f) {
    try {
        f();
    } catch (...) {
    }
}

// The number of path components of path below folder (which ends in "/"),
// or -1 when it lies elsewhere.
long long ComponentsBelow(const std::string& folder, const std::string& path) {
    // A plain text prefix test: the folder itself gives -1, and links or ".." are not resolved.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return -1;
    // Starts at 1 for the file's own name and adds one for each slash: "/m/a/b.mp3" below "/m/"
    // leaves "a/b.mp3" and gives 2.
    long long count = 1;
    for (size_t i = folder.size(); i < path.size(); i++)
        count += path[i] == '/';
    return count;
}

}  // namespace

ITunesLibraryFile::ITunesLibraryFile(std::string itunesFolder, std::string mediaFolder)
    : m_folder(std::move(itunesFolder)), m_mediaFolder(std::move(mediaFolder)) {
    // Other code appends file names straight to m_folder, so it needs the slash. An empty folder
    // stays empty, and Connect then returns false.
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
    std::random_device device;
    // Two draws fill the upper and lower half of the seed; with the clock mixed in, it also varies
    // where random_device repeats its numbers.
    m_idSeed = (std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(time(nullptr));
}

ITunesLibraryFile::~ITunesLibraryFile() = default;

// Track and playlist handles given out earlier dangle after this. The subscriptions and the
// connected and dirty flags stay as they are.
void ITunesLibraryFile::Clear() {
    m_root = plist::PlistDict();
    // The tracks go before the block, because their packed views point into it.
    m_tracks.clear();
    m_packedTracks.reset();
    m_playlists.clear();
    m_locations.clear();
    m_paths.clear();
    m_addedLocations.clear();
    m_addedPaths.clear();
    m_loadedIds.clear();
    m_newIds.clear();
    m_byName.clear();
    m_nextId = 1;
}

// Keeps m_nextId above each id met: with 100 next, id 250 makes it 251 and id 40 changes nothing.
// LLONG_MAX is passed over, since adding 1 to it would overflow.
void ITunesLibraryFile::SeenId(long long id) {
    if (id >= m_nextId && id < LLONG_MAX)
        m_nextId = id + 1;
}

long long ITunesLibraryFile::NextId() {
    return m_nextId < LLONG_MAX ? m_nextId++ : m_nextId;
}

// Indexes the track in one of two ways. While a file loads, hashes are only appended and Loaded
// sorts them; later they go into the maps at once, where emplace keeps the first track of a hash.
// A null persistentId means that there is none or that NewPersistentId has already recorded it.
void ITunesLibraryFile::AddTrack(std::unique_ptr<Track> track, const std::string& location,
                                 const std::string* persistentId) {
    Track* t = track.get();
    // Taken before the push_back below, so it is the index the track will get.
    const auto position = std::uint32_t(m_tracks.size());
    std::uint64_t path = 0;
    const bool hasPath = !location.empty() && PathHash(location, path);
    if (m_loading) {
        // Sorted once the whole file is in.
        if (!location.empty())
            m_locations.emplace_back(LocationHash(location), position);
        if (hasPath)
            m_paths.emplace_back(path, position);
        if (persistentId)
            m_loadedIds.push_back(TextHash(*persistentId));
    } else {
        if (!location.empty())
            m_addedLocations.emplace(LocationHash(location), t);
        if (hasPath)
            m_addedPaths.emplace(path, t);
        if (persistentId)
            m_newIds.insert(TextHash(*persistentId));
    }
    SeenId(t->id);
    m_tracks.push_back(std::move(track));
}

// Read from the root at each call, so added keys follow the layout of the version that the library
// itself names.
ITunesLayout ITunesLibraryFile::Layout() const {
    const plist::PlistNode* version = m_root.Find("Application Version");
    return LayoutOfVersion(version ? version->text : std::string());
}

void ITunesLibraryFile::MakeNew() {
    Clear();
    m_root.Set("Major Version", plist::PlistInteger(1));
    m_root.Set("Minor Version", plist::PlistInteger(1));
    m_root.Set("Application Version", plist::PlistString("10.1.1"));
    m_root.Set("Features", plist::PlistInteger(5));
    m_root.Set("Show Content Ratings", plist::PlistBool(true));
    std::string media = m_mediaFolder.empty() ? m_folder + "iTunes Media" : m_mediaFolder;
    // media is not empty here: it is either a non-empty m_mediaFolder or ends in "iTunes Media",
    // so back() is valid.
    if (media.back() != '/')
        media += '/';
    m_root.Set("Music Folder", plist::PlistString(FileUrlFromPath(media)));
    m_root.Set("Library Persistent ID", plist::PlistString(NewPersistentId()));
    m_root.Set("Tracks", plist::PlistDict());
    m_root.Set("Playlists", plist::PlistArray());
    // The library's own playlist takes 100, and the next track or playlist gets 101.
    m_nextId = 100;
    auto master = std::make_unique<Playlist>();
    master->dict = plist::PlistDict();
    master->dict.Set("Name", plist::PlistString("Library"));
    master->dict.Set("Master", plist::PlistBool(true));
    master->dict.Set("Playlist ID", plist::PlistInteger(NextId()));
    master->dict.Set("Playlist Persistent ID", plist::PlistString(NewPersistentId()));
    master->dict.Set("Visible", plist::PlistBool(false));
    master->dict.Set("All Items", plist::PlistBool(true));
    // AddPlaylist and AddMedia go by this flag and not by the "Master" key, so both must be set.
    master->master = true;
    m_playlists.push_back(std::move(master));
}

// Draws 64-bit numbers until one is unused by any track or playlist. The search in m_loadedIds
// needs it sorted, so this must not run while a file loads.
std::string ITunesLibraryFile::NewPersistentId() {
    for (;;) {
        // splitmix64: well spread from a random seed.
        std::uint64_t z = (m_idSeed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        char buf[17];
        // Sixteen upper-case hexadecimal digits with leading zeros, and the closing null, fill the
        // 17 bytes.
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(z));
        const std::uint64_t hash = TextHash(buf);
        // The insert both tests and reserves the id. Only hashes are compared, so a chance match
        // with another id just costs one more round.
        if (!std::binary_search(m_loadedIds.begin(), m_loadedIds.end(), hash) &&
            m_newIds.insert(hash).second)
            return buf;
    }
}

// Returns the playlist or folder of that name, or makes it. *made is true only for a new one and
// is set to false first, so it also holds after a null return.
void* ITunesLibraryFile::AddPlaylist(const char* name, void* parent, bool folder, bool* made) {
    if (made)
        *made = false;
    if (!m_connected || !name)
        return nullptr;
    const ITunesLayout layout = Layout();
    // The prefix keeps a folder and a playlist of one name apart: "F:Rock" and "P:Rock".
    // AddLoadedPlaylist builds its keys the same way, and the two must stay alike.
    const std::string key = (folder ? "F:" : "P:") + std::string(name);
    Playlist* list = nullptr;
    // The map holds only reusable lists, so a smart playlist of the same name is not picked up and
    // a plain one is made beside it.
    if (auto found = m_byName.find(key); found != m_byName.end()) {
        list = found->second;
    } else {
        auto fresh = std::make_unique<Playlist>();
        fresh->dict = plist::PlistDict();
        SetPlaylistKey(fresh->dict, "Name", plist::PlistString(name), layout);
        SetPlaylistKey(fresh->dict, "Playlist ID", plist::PlistInteger(NextId()), layout);
        SetPlaylistKey(fresh->dict, "Playlist Persistent ID", plist::PlistString(NewPersistentId()), layout);
        if (folder)
            SetPlaylistKey(fresh->dict, "Folder", plist::PlistBool(true), layout);
        SetPlaylistKey(fresh->dict, "All Items", plist::PlistBool(true), layout);
        fresh->reusable = true;
        list = fresh.get();
        // The new playlist is the first user playlist, after the library's own.
        auto at = m_playlists.begin();
        // Passes the master lists at the front. Adding A and then B therefore leaves the order
        // master, B, A.
        while (at != m_playlists.end() && (*at)->master)
            ++at;
        m_playlists.insert(at, std::move(fresh));
        m_byName.emplace(key, list);
        if (made)
            *made = true;
    }
    // A new source list: its tracks count from none again.
    if (list->added)
        list->added->clear();
    // parent must be a handle from AddPlaylist. A list is not put into itself, and a null parent
    // leaves an existing "Parent Persistent ID" as it is.
    if (parent && parent != list) {
        auto* folderList = static_cast<Playlist*>(parent);
        if (const plist::PlistNode* pid = folderList->dict.Find("Playlist Persistent ID"))
            SetPlaylistKey(list->dict, "Parent Persistent ID", *pid, layout);
    }
    m_dirty = true;
    return list;
}

namespace {

// iTunes holds no zero counts: a zero removes the key.
void SetCount(plist::PlistNode& dict, const char* key, long long value, ITunesLayout layout) {
    // Negative values are stored too: a volume adjustment of -50 stays, and only 0 removes the
    // key.
    if (value != 0)
        SetTrackKey(dict, key, plist::PlistInteger(value), layout);
    else
        dict.Remove(key);
}

}  // namespace

namespace {

// A track's first "Location" text, as a lookup of its dictionary finds it.
std::string LocationOf(std::string_view packed) {
    // A "Location" that is a container counts as none.
    plist::PackedEntry entry;
    if (!plist::FindPacked(packed, "Location", entry) || plist::IsContainerKind(entry.kind))
        return std::string();
    return std::string(entry.text);
}

}  // namespace

// Asks the file's tracks first, then those added since, and lets matches compare the real text, as
// equal hashes do not prove equal texts. The loaded index must be sorted, so this must not be
// called while a file loads.
template <typename Matches>
ITunesLibraryFile::Track* ITunesLibraryFile::FindIndexed(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& loaded,
    const std::unordered_map<std::uint64_t, Track*>& added, std::uint64_t hash,
    Matches matches) const {
    Track* candidate = nullptr;
    if (const auto* first = FirstOf(loaded, hash))
        candidate = m_tracks[first->second].get();
    else if (auto found = added.find(hash); found != added.end())
        candidate = found->second;
    // Tracks enter the index when they are added, so a hash without an entry ends the search with
    // no scan of the tracks.
    if (!candidate)
        return nullptr;
    if (matches(*candidate))
        return candidate;
    // Another text with the same hash came first: the first track in file
    // order that holds this one.
    for (const auto& t : m_tracks)
        if (matches(*t))
            return t.get();
    return nullptr;
}

// The argument must already be without blanks, since the index hashes were taken from locations in
// that form.
ITunesLibraryFile::Track* ITunesLibraryFile::FindByLocation(const std::string& withoutBlanks) const {
    return FindIndexed(m_locations, m_addedLocations, TextHash(withoutBlanks),
                       [&](const Track& t) {
                           const std::string location = LocationOf(t.packed);
                           // A track without a location is no match, even for an empty search
                           // text.
                           return !location.empty() &&
                                  WithoutBlanks(location.data(), location.size()) == withoutBlanks;
                       });
}

// Compares decoded local paths instead of URLs, so a file is found however its stored URL spells
// the path.
ITunesLibraryFile::Track* ITunesLibraryFile::FindByPath(const std::string& path) const {
    return FindIndexed(m_paths, m_addedPaths, TextHash(path), [&](const Track& t) {
        return LocalPathFromFileUrl(LocationOf(t.packed)) == path;
    });
}

// Touches only rating, play count, volume adjustment and comment; name, artist and the other keys
// of the track stay. A zero count removes its key, while a null or empty comment keeps the old
// one.
bool ITunesLibraryFile::UpdateExisting(Track* track, const ITunesMediaProperties& props) {
    const ITunesLayout layout = Layout();
    plist::PlistNode dict = plist::UnpackDict(track->packed);
    Guarded([&] { SetCount(dict, "Rating", props.rating, layout); });
    Guarded([&] { SetCount(dict, "Play Count", props.playedCount, layout); });
    Guarded([&] { SetCount(dict, "Volume Adjustment", props.volumeAdjustment, layout); });
    if (props.comment && *props.comment)
        Guarded([&] { SetTrackKey(dict, "Comments", plist::PlistString(props.comment), layout); });
    std::string packed = plist::PackDict(dict);
    // Compares the whole packed text, so setting the values the track already has counts as no
    // change. This relies on SetTrackKey replacing an existing key in place.
    const bool changed = packed != track->packed;
    track->SetPacked(std::move(packed));
    m_dirty = true;
    return changed;
}

// Returns the handle of the track found or made, or null. *props.changed is written only when a
// track is returned, so callers must look at the result first.
void* ITunesLibraryFile::AddMedia(const char* path, const ITunesMediaProperties& props) {
    if (!m_connected || !path)
        return nullptr;
    // The track at the given location, else the one that already holds the
    // file: a file is never a second track.
    Track* existing = nullptr;
    if (props.location && *props.location)
        existing = FindByLocation(WithoutBlanks(props.location, std::strlen(props.location)));
    if (!existing)
        existing = FindByPath(path);
    if (existing) {
        const bool changed = UpdateExisting(existing, props);
        if (props.changed)
            *props.changed = changed;
        return existing;
    }
    ITunesFileTags tags;
    // A relative path is refused before the file is opened. No id has been taken yet, so a file
    // that cannot be read uses none up.
    if (path[0] != '/' || !ReadFileTags(path, tags)) {
        LogITunesFailure("Can not add to iTunes library");
        return nullptr;
    }
    const ITunesLayout layout = Layout();
    auto track = std::make_unique<Track>();
    track->id = NextId();
    plist::PlistNode dict = plist::PlistDict();
    auto set = [&](const char* key, plist::PlistNode value) {
        SetTrackKey(dict, key, std::move(value), layout);
    };
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty())
            set(key, plist::PlistString(value));
    };
    // Zero and negative numbers stand for unknown here, and their key is left out.
    auto number = [&](const char* key, long long value) {
        if (value > 0)
            set(key, plist::PlistInteger(value));
    };
    // The song's own facts win over what the file tells.
    if (const ITunesTrackFacts* facts = props.facts) {
        // An empty name keeps the one from the tags, as each track gets a "Name". An empty artist
        // or album does replace the tag, and its key is then left out.
        if (facts->name && *facts->name)
            tags.name = facts->name;
        if (facts->artist)
            tags.artist = facts->artist;
        if (facts->album)
            tags.album = facts->album;
        // These four replace the tags even when they are 0: a file tagged as track 7 whose facts
        // say 0 gets no "Track Number".
        tags.lengthMs = facts->totalTime;
        tags.bitRate = facts->bitRate;
        tags.trackNumber = facts->trackNumber;
        tags.discNumber = facts->discNumber;
    }
    set("Track ID", plist::PlistInteger(track->id));
    set("Name", plist::PlistString(tags.name));
    text("Artist", tags.artist);
    text("Album", tags.album);
    text("Genre", tags.genre);
    text("Kind", tags.kind);
    set("Size", plist::PlistInteger(tags.size));
    number("Total Time", tags.lengthMs);
    number("Disc Number", tags.discNumber);
    number("Disc Count", tags.discCount);
    number("Track Number", tags.trackNumber);
    number("Track Count", tags.trackCount);
    number("Year", tags.year);
    set("Date Modified", plist::PlistDate(tags.modified));
    set("Date Added", plist::PlistDate(ITunesDate(time(nullptr))));
    number("Bit Rate", tags.bitRate);
    number("Sample Rate", tags.sampleRate);
    Guarded([&] { SetCount(dict, "Rating", props.rating, layout); });
    if (props.category && *props.category)
        Guarded([&] { set("Category", plist::PlistString(props.category)); });
    if (props.comment && *props.comment)
        Guarded([&] { set("Comments", plist::PlistString(props.comment)); });
    Guarded([&] { SetCount(dict, "Play Count", props.playedCount, layout); });
    Guarded([&] { SetCount(dict, "Volume Adjustment", props.volumeAdjustment, layout); });
    Guarded([&] {
        if (props.compilation)
            set("Compilation", plist::PlistBool(true));
        else
            dict.Remove("Compilation");
    });
    Guarded([&] { SetCount(dict, "Episode Order", props.episodeNumber, layout); });
    // Comes after the genre from the tags and replaces it.
    if (props.genre && *props.genre)
        Guarded([&] { set("Genre", plist::PlistString(props.genre)); });
    Guarded([&] { SetCount(dict, "Season", props.seasonNumber, layout); });
    set("Persistent ID", plist::PlistString(NewPersistentId()));
    set("Track Type", plist::PlistString("File"));
    const std::string location = FileUrlFromPath(path);
    set("Location", plist::PlistString(location));
    // Counted from the iTunes folder: with "/m/" as that folder, "/m/iTunes Media/Music/a.mp3"
    // gives 3 and a library folder count of 1. A file elsewhere gets -1 for both.
    const long long below = ComponentsBelow(m_folder, path);
    set("File Folder Count", plist::PlistInteger(below));
    set("Library Folder Count", plist::PlistInteger(below < 0 ? -1 : 1));
    // Must be done before the track is added, because FindByLocation and FindByPath check the
    // location in the packed text.
    track->SetPacked(plist::PackDict(dict));

    Track* added = track.get();
    // No persistent id is passed, since NewPersistentId has recorded its hash already.
    AddTrack(std::move(track), location, nullptr);
    // The first master list takes each new track. Where its counts exist they are raised as well,
    // so that held keeps agreeing with items.
    for (auto& list : m_playlists)
        if (list->master) {
            list->items.push_back(added->id);
            if (list->held)
                (*list->held)[added->id]++;
            break;
        }
    m_dirty = true;
    if (props.changed)
        *props.changed = true;
    return added;
}

// False means that nothing was added, either for lack of a connection or handle or because the
// list already holds the track often enough.
bool ITunesLibraryFile::AddTrackToPlaylist(void* track, void* playlist) {
    if (!m_connected || !track || !playlist)
        return false;
    auto* t = static_cast<Track*>(track);
    auto* list = static_cast<Playlist*>(playlist);
    // held and added are made together, so one test covers both. held starts from the items
    // already in the list.
    if (!list->held) {
        list->held = std::make_unique<std::unordered_map<long long, long>>();
        list->added = std::make_unique<std::unordered_map<long long, long>>();
        for (long long id : list->items)
            (*list->held)[id]++;
    }
    // A source list's repeats stay; what another source, in this session
    // or an earlier one, has put there already is not added again.
    long& held = (*list->held)[t->id];
    // With track 101 in the list once and twice in the source, the first call counts 1 against 1
    // and adds nothing; the second counts 2 against 1 and adds it, which makes held 2.
    if (++(*list->added)[t->id] <= held)
        return false;
    held++;
    list->items.push_back(t->id);
    m_dirty = true;
    return true;
}

void ITunesLibraryFile::SubscribeToPodcast(const char* url) {
    if (!m_connected || !url || !*url)
        return;
    // The texts are compared exactly; a URL known from the podcast list or from an earlier call is
    // not added again.
    for (const std::string& known : m_subscriptions)
        if (known == url)
            return;
    m_subscriptions.emplace_back(url);
    m_dirty = true;
}

// Each check returns before anything is written, and the key is set only after the image is
// stored, so a failure does not leave a track that claims artwork it lacks.
void ITunesLibraryFile::SetTrackArtwork(void* track, const char* imagePath) {
    if (!m_connected || !track || !imagePath)
        return;
    auto* t = static_cast<Track*>(track);
    std::string image;
    if (!ReadSmallFile(imagePath, kMaxArtworkFile, image) || image.empty())
        return;
    plist::PackedEntry pid;
    if (!plist::FindPacked(t->packed, "Persistent ID", pid))
        return;
    const std::string id(pid.text);
    // The persistent id is ours (hexadecimal) or iTunes'; anything else is
    // not used as a file name.
    if (id.empty())
        return;
    // Allowing only hexadecimal digits also keeps slashes and dots out of the file name.
    for (char c : id)
        if (!g_ascii_isxdigit(c))
            return;
    const std::string folder = m_folder + kArtworkFolder;
    // The result is not looked at: the folder may exist already, and if it could not be made the
    // write below fails.
    mkdir(folder.c_str(), 0777);
    const char* dot = std::strrchr(imagePath, '.');
    const char* slash = std::strrchr(imagePath, '/');
    // The dot must stand in the last path component and the extension be at most 8 bytes with its
    // dot: "/a/cover.png" gives ".png", while "/a.b/cover" gives ".jpg".
    const std::string ext = dot && (!slash || dot > slash) && std::strlen(dot) <= 8 ? dot : ".jpg";
    if (!io::SafeWriteFile(folder + "/" + id + ext, image.data(), image.size()))
        return;
    plist::PlistNode dict = plist::UnpackDict(t->packed);
    SetTrackKey(dict, "Artwork Count", plist::PlistInteger(1), Layout());
    t->SetPacked(plist::PackDict(dict));
    m_dirty = true;
}

// Returns a dictionary unpacked for the caller, so changing it does not change the track. The
// handle must not be null.
plist::PlistNode ITunesLibraryFile::TrackProperties(void* track) {
    return plist::UnpackDict(static_cast<Track*>(track)->packed);
}

// The reference is into the playlist itself and ends with it, at the latest when Clear runs.
const plist::PlistNode& ITunesLibraryFile::PlaylistProperties(void* playlist) {
    return static_cast<Playlist*>(playlist)->dict;
}

const std::vector<long long>& ITunesLibraryFile::PlaylistItems(void* playlist) {
    return static_cast<Playlist*>(playlist)->items;
}

}  // namespace harbex::itunes
