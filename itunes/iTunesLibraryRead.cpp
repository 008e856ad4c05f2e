// Reading iTunes' library file: its events streamed into packed track
// records, playlists and the remaining top-level keys, and the podcast list
// beside it.
#include "iTunesLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "PlistStream.h"
#include "iTunesLocation.h"
#include "iTunesTrackReader.h"

namespace harbex::itunes {

namespace {

// Builds the library in memory while its file is being parsed. Connect finds and probes the file,
// then the stream parser drives a Loader, which keeps a stack of contexts and hands each finished
// track to KeepPacked and AddTrack and each finished playlist to AddLoadedPlaylist. While
// m_loading is set the indexes are only appended to; Loaded must follow, to sort them before any
// lookup or to clear everything after a failed parse. LoadText takes the same way from a text in
// memory.
bool IsRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing node or one of another kind gives the fallback. Digits beyond the range of long long
// end at its limit, and SeenId passes over LLONG_MAX.
long long IntegerOf(const plist::PlistNode* node, long long fallback) {
    if (!node || node->kind != plist::PlistNode::INTEGER)
        return fallback;
    return std::strtoll(node->text.c_str(), nullptr, 10);
}

bool IsTrue(const plist::PlistNode* node) {
    return node && node->kind == plist::PlistNode::TRUE_;
}

// The podcast list: the "string" values of the root's "array" elements.
class SubscriptionReader : public plist::XmlElementHandler {
public:
    std::vector<std::string> urls;

    // Depth 1 is the root, 2 its children and 3 theirs, so a URL is taken at root, array, string.
    // m_inArray is set anew by each element at depth 2.
    void StartElement(std::string_view name, bool) override {
        m_depth++;
        if (m_depth == 2)
            m_inArray = plist::Is(name, "array");
        if (m_depth == 3 && m_inArray && plist::Is(name, "string")) {
            m_inString = true;
            m_text.clear();
        }
    }
    // Appends, so a text that arrives in several pieces is joined. Text of elements nested inside
    // the string is left out.
    void Text(std::string_view text) override {
        if (m_inString && m_depth == 3)
            m_text.append(text.data(), text.size());
    }
    void EndElement() override {
        // Only the end of the string itself, at depth 3, completes a URL; the depth is lowered
        // after this test.
        if (m_depth == 3 && m_inString) {
            urls.push_back(m_text);
            m_inString = false;
        }
        m_depth--;
    }

private:
    int m_depth = 0;
    bool m_inArray = false;
    bool m_inString = false;
    std::string m_text;
};

}  // namespace

// Routes the events of the library file: the tracks into packed records,
// each playlist into its dictionary and its items, every other top-level
// value into the root. What is not a dictionary where a track or a
// playlist belongs is dropped, as the file would be useless to iTunes there.
class ITunesLibraryFile::Loader : public plist::PlistHandler {
public:
    explicit Loader(ITunesLibraryFile& lib) : m_lib(lib) {}

    // Each call pushes exactly one context and End pops one. A branch that pushed none would shift
    // all that follows into the wrong context.
    void Begin(std::string_view key, plist::PlistNode::Kind kind) override {
        // The outermost container becomes the root, whatever its kind.
        if (m_ctx.empty()) {
            m_ctx.push_back(ROOT);
            return;
        }
        switch (m_ctx.back()) {
        case ROOT:
            // A "Tracks" of another kind falls through to the general branch, and Loaded later
            // replaces what was stored with an empty dictionary.
            if (plist::Is(key, "Tracks") && kind == plist::PlistNode::DICT) {
                Placeholder("Tracks", plist::PlistNode::DICT);
                m_ctx.push_back(TRACKS);
            } else if (plist::Is(key, "Playlists") && kind == plist::PlistNode::ARRAY) {
                Placeholder("Playlists", plist::PlistNode::ARRAY);
                m_ctx.push_back(PLAYLISTS);
            } else {
                plist::PlistNode node;
                node.kind = kind;
                m_lib.m_root.dict.emplace_back(std::string(key), std::move(node));
                // This pointer into the root's vector stays valid because the root gets no further
                // entry until this value has ended.
                m_tree.assign(1, &m_lib.m_root.dict.back().second);
                m_ctx.push_back(TREE);
            }
            return;
        case TRACKS:
            if (kind == plist::PlistNode::DICT) {
                m_track = std::make_unique<Track>();
                m_trackKey.assign(key.data(), key.size());
                // The flags and texts belong to one track, so a track without a location must not
                // inherit that of the one before.
                m_idSeen = m_idInteger = m_locationSeen = m_pidSeen = false;
                m_id = 0;
                m_location.clear();
                m_pid.clear();
                m_ctx.push_back(TRACK);
            } else {
                m_ctx.push_back(SKIP);
            }
            return;
        case TRACK:
            // Null stands for a container: the key counts as seen but gives no value.
            TopKeySeen(key, kind, nullptr);
            m_packer.Begin(key, kind);
            m_ctx.push_back(TRACK_INNER);
            return;
        case TRACK_INNER:
            m_packer.Begin(key, kind);
            m_ctx.push_back(TRACK_INNER);
            return;
        case PLAYLISTS:
            if (kind == plist::PlistNode::DICT) {
                m_list = std::make_unique<Playlist>();
                m_list->dict.kind = plist::PlistNode::DICT;
                m_tree.assign(1, &m_list->dict);
                m_ctx.push_back(PLAYLIST);
            } else {
                m_ctx.push_back(SKIP);
            }
            return;
        case PLAYLIST:
            if (plist::Is(key, "Playlist Items")) {
                m_list->hasItems = true;
                // Anything but an array is skipped, yet hasItems still records that the key was
                // there.
                m_ctx.push_back(kind == plist::PlistNode::ARRAY ? ITEMS : SKIP);
                return;
            }
            TreeBegin(key, kind);
            return;
        case ITEMS:
            if (kind == plist::PlistNode::DICT) {
                // Stays -1 when the item has no integer "Track ID".
                m_itemId = -1;
                m_itemSeen = false;
                m_ctx.push_back(ITEM);
            } else {
                // An entry that is no dictionary still takes its place as -1, so the number and
                // order of the items hold.
                m_list->items.push_back(-1);
                m_ctx.push_back(SKIP);
            }
            return;
        case ITEM:
            if (plist::Is(key, "Track ID"))
                m_itemSeen = true;
            // A container under "Track ID" uses up the key, and a later one in the same item is
            // not read.
            m_ctx.push_back(SKIP);
            return;
        case TREE:
            TreeBegin(key, kind);
            return;
        case SKIP:
            // Containers inside a skipped value are stacked too, so that the matching End calls
            // come out even.
            m_ctx.push_back(SKIP);
            return;
        }
    }

    void End() override {
        if (m_ctx.empty())
            return;
        const Ctx ctx = m_ctx.back();
        m_ctx.pop_back();
        switch (ctx) {
        case TRACK:
            // Without an integer "Track ID" the track's key in "Tracks" serves: the key "245"
            // gives id 245.
            m_track->id = m_idSeen && m_idInteger ? m_id
                                                  : std::strtoll(m_trackKey.c_str(), nullptr, 10);
            // The view is into the packer's own text, so it must be copied before Clear empties
            // the packer for the next track.
            m_lib.KeepPacked(*m_track, m_packer.View());
            m_packer.Clear();
            m_lib.AddTrack(std::move(m_track), m_location, m_pidSeen ? &m_pid : nullptr);
            return;
        case TRACK_INNER: m_packer.End(); return;
        // m_tree points into the playlist's dictionary and is emptied before the list is handed
        // over.
        case PLAYLIST:
            m_tree.clear();
            m_lib.AddLoadedPlaylist(std::move(m_list));
            return;
        case ITEM: m_list->items.push_back(m_itemId); return;
        case TREE: m_tree.pop_back(); return;
        default: return;
        }
    }

    void Scalar(std::string_view key, plist::PlistNode::Kind kind, std::string_view text) override {
        // A value outside any container is dropped, just like a plain value directly inside
        // "Tracks" or "Playlists".
        switch (m_ctx.empty() ? SKIP : m_ctx.back()) {
        case ROOT: {
            plist::PlistNode node;
            node.kind = kind;
            node.text.assign(text.data(), text.size());
            m_lib.m_root.dict.emplace_back(std::string(key), std::move(node));
            return;
        }
        case TRACK:
            TopKeySeen(key, kind, &text);
            m_packer.Scalar(key, kind, text);
            return;
        case TRACK_INNER: m_packer.Scalar(key, kind, text); return;
        case PLAYLIST:
            if (plist::Is(key, "Playlist Items")) {
                m_list->hasItems = true;
                return;
            }
            TreeAdd(key, kind, text);
            return;
        case ITEMS: m_list->items.push_back(-1); return;
        case ITEM:
            // The first "Track ID" decides, even when it is not an integer; the item then keeps
            // -1.
            if (plist::Is(key, "Track ID") && !m_itemSeen) {
                m_itemSeen = true;
                if (kind == plist::PlistNode::INTEGER)
                    m_itemId = ParseInteger(text);
            }
            return;
        case TREE: TreeAdd(key, kind, text); return;
        default: return;
        }
    }

private:
    enum Ctx { ROOT, TRACKS, TRACK, TRACK_INNER, PLAYLISTS, PLAYLIST, ITEMS, ITEM, TREE, SKIP };

    static long long ParseInteger(std::string_view text) {
        char buf[32];
        // A view need not end in a null, which strtoll needs, so at most 31 characters are copied
        // and closed. That holds the 19 digits of the largest long long.
        const size_t n = std::min(text.size(), sizeof buf - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
        return std::strtoll(buf, nullptr, 10);
    }

    // The first "Track ID", "Location" and "Persistent ID" of a track, as
    // a lookup of the whole dictionary would find them.
    void TopKeySeen(std::string_view key, plist::PlistNode::Kind kind, const std::string_view* text) {
        if (plist::Is(key, "Track ID") && !m_idSeen) {
            m_idSeen = true;
            // A first "Track ID" of the wrong kind still blocks later ones, and End then falls
            // back on the track's key.
            m_idInteger = text && kind == plist::PlistNode::INTEGER;
            if (m_idInteger)
                m_id = ParseInteger(*text);
        } else if (plist::Is(key, "Location") && !m_locationSeen) {
            m_locationSeen = true;
            if (text)
                m_location.assign(text->data(), text->size());
        } else if (plist::Is(key, "Persistent ID") && !m_pidSeen) {
            m_pidSeen = true;
            if (text)
                m_pid.assign(text->data(), text->size());
        }
    }

    // The first top-level "Tracks" or "Playlists" keeps its place; the
    // records themselves are kept apart.
    void Placeholder(const char* key, plist::PlistNode::Kind kind) {
        // A repeated key adds no second entry, but its records still join those of the first.
        if (m_lib.m_root.Find(key))
            return;
        plist::PlistNode node;
        node.kind = kind;
        m_lib.m_root.dict.emplace_back(key, std::move(node));
    }

    // Adds a node to the innermost open container; in an array the key is dropped. The reference
    // holds only until that container gets another child.
    plist::PlistNode& TreeAdd(std::string_view key, plist::PlistNode::Kind kind, std::string_view text) {
        plist::PlistNode node;
        node.kind = kind;
        node.text.assign(text.data(), text.size());
        plist::PlistNode& parent = *m_tree.back();
        if (parent.kind == plist::PlistNode::DICT) {
            parent.dict.emplace_back(std::string(key), std::move(node));
            return parent.dict.back().second;
        }
        parent.array.push_back(std::move(node));
        return parent.array.back();
    }

    void TreeBegin(std::string_view key, plist::PlistNode::Kind kind) {
        plist::PlistNode& node = TreeAdd(key, kind, std::string_view());
        // Siblings are added only after this node has been popped, so the pointers on the stack
        // are not moved by a growing vector.
        m_tree.push_back(&node);
        m_ctx.push_back(TREE);
    }

    ITunesLibraryFile& m_lib;
    std::vector<Ctx> m_ctx;
    std::string m_trackKey;
    plist::PackedBuilder m_packer;
    std::unique_ptr<Track> m_track;
    bool m_idSeen = false, m_idInteger = false, m_locationSeen = false, m_pidSeen = false;
    long long m_id = 0;
    std::string m_location, m_pid;
    std::unique_ptr<Playlist> m_list;
    std::vector<plist::PlistNode*> m_tree;  // open containers of the value being built
    long long m_itemId = -1;
    bool m_itemSeen = false;
};

// False with an empty Error() means that the folder is missing or the file could not be parsed; a
// library the user cannot write leaves its reason there.
bool ITunesLibraryFile::Connect() {
    m_error.clear();
    if (m_folder.empty() || !IsFolder(m_folder))
        return false;
    m_path = FindITunesLibraryFile(m_folder);
    if (m_path.empty())
        m_path = m_folder + kLibraryFile;
    struct stat st;
    // lstat also finds a link whose target is gone. Such a link goes to the reader and not to
    // MakeNew, so it is not taken for a missing library.
    if (lstat(m_path.c_str(), &st) == 0) {
        // A library that cannot be read is never replaced, nor one that the
        // user may not change.
        if (IsRegular(m_path)) {
            // Opened for writing without O_TRUNC, so the probe tests the permission and leaves the
            // content as it is.
            const int probe = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (probe < 0) {
                m_error = LibraryWriteError(m_path, errno);
                return false;
            }
            close(probe);
        }
        Clear();
        m_loading = true;
        Loader loader(*this);
        if (!Loaded(plist::StreamPlistFile(m_path, kMaxLibraryFile, loader)))
            return false;
    } else {
        MakeNew();
        // Marked as changed so that a new library is written even if nothing is added to it.
        m_dirty = true;
    }
    SubscriptionReader subscriptions;
    // A podcast list that is missing or cannot be read does not fail the connection;
    // m_subscriptions then stays as it was.
    if (plist::StreamXmlFile(m_folder + kSubscriptionsFile, kMaxArtworkFile, subscriptions))
        m_subscriptions = std::move(subscriptions.urls);
    m_connected = true;
    return true;
}

// Does not set m_connected and reads no podcast list, so on a fresh object the editing calls still
// refuse to work.
bool ITunesLibraryFile::LoadText(const std::string& data) {
    Clear();
    m_loading = true;
    Loader loader(*this);
    return Loaded(plist::StreamPlistMemory(data, loader));
}

bool ITunesLibraryFile::Loaded(bool ok) {
    m_loading = false;
    if (!ok) {
        // Drops the tracks and playlists read before the failure, so that no half library remains.
        Clear();
        return false;
    }
    // By hash, the first in file order first.
    std::sort(m_locations.begin(), m_locations.end());
    std::sort(m_paths.begin(), m_paths.end());
    std::sort(m_loadedIds.begin(), m_loadedIds.end());
    // One "Tracks" and one "Playlists" at the place of the first, whatever
    // the file held there.
    for (const char* key : {"Tracks", "Playlists"}) {
        const plist::PlistNode::Kind kind = std::strcmp(key, "Tracks") == 0 ? plist::PlistNode::DICT
                                                                     : plist::PlistNode::ARRAY;
        bool first = true;
        for (auto it = m_root.dict.begin(); it != m_root.dict.end();) {
            if (it->first != key) {
                ++it;
                continue;
            }
            if (first) {
                // Also puts right an entry of the wrong kind, and empties it because the records
                // are held in m_tracks and m_playlists.
                it->second = plist::PlistNode();
                it->second.kind = kind;
                first = false;
                ++it;
            } else {
                // erase gives the next entry, so the loop does not step on. A root of Tracks, X,
                // Tracks ends up as Tracks, X.
                it = m_root.dict.erase(it);
            }
        }
        // A file without the key gets an empty one at the end of the root.
        if (first) {
            plist::PlistNode node;
            node.kind = kind;
            m_root.dict.emplace_back(key, std::move(node));
        }
    }
    return true;
}

void ITunesLibraryFile::KeepPacked(Track& track, std::string_view packed) {
    // Made with the first track kept, since Clear drops the block of the library before.
    if (!m_packedTracks)
        m_packedTracks = std::make_unique<RecordBlock>();
    // When the block returns null, the track holds its text in own instead.
    if (const char* at = m_packedTracks->Add(packed))
        track.packed = std::string_view(at, packed.size());
    else
        track.SetPacked(std::string(packed));
}

void ITunesLibraryFile::AddLoadedPlaylist(std::unique_ptr<Playlist> list) {
    list->master = IsTrue(list->dict.Find("Master"));
    // Only plain lists and folders may be reused by AddPlaylist; master, smart and distinguished
    // ones stay out of m_byName.
    list->reusable = !list->master && !list->dict.Find("Smart Info") &&
                     !list->dict.Find("Distinguished Kind");
    // A missing id counts as 0, which is below m_nextId and so changes nothing.
    SeenId(IntegerOf(list->dict.Find("Playlist ID"), 0));
    // Goes into the same vector as the ids of tracks, so NewPersistentId avoids both. It is
    // unsorted until Loaded runs.
    if (const plist::PlistNode* pid = list->dict.Find("Playlist Persistent ID"))
        m_loadedIds.push_back(TextHash(pid->text));
    // emplace keeps the first list of a name. The raw pointer stays good after the move below, as
    // only the owning pointer changes hands.
    if (const plist::PlistNode* name = list->dict.Find("Name"); name && list->reusable)
        m_byName.emplace((IsTrue(list->dict.Find("Folder")) ? "F:" : "P:") + name->text,
                         list.get());
    m_playlists.push_back(std::move(list));
}

}  // namespace harbex::itunes
