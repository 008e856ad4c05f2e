// The library stand-in: streams iTunes' library file into packed track
// records, playlists and the remaining top-level keys, finds tracks through
// indexes (location, local path, id, name), and writes the file back in
// iTunes' own layout under a temporary name, piece by piece.
#include "iTunesLibrary.h"

#include <fcntl.h>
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

#include "CopyLoop.h"
#include "PlistStream.h"
#include "RegularFile.h"
#include "SafeWriter.h"
#include "ScopedFd.h"
#include "iTunesTags.h"

namespace harbex::platform {

// Connect prefers this name and falls back to "iTunes Library.xml" only when that one alone is a
// regular file. A new library is made under this name.
const char ITunesLibraryFile::kLibraryFile[] = "iTunes Music Library.xml";
const char ITunesLibraryFile::kSubscriptionsFile[] = "iTunes Podcast Subscriptions.xml";
const char ITunesLibraryFile::kArtworkFolder[] = "Harbex Artwork";

namespace {

// The limit is exclusive where OpenRegularForRead applies it: a file of 2147483648 bytes is
// refused, one byte less is taken.
constexpr off_t kMaxLibraryFile = off_t(1) << 31;
// 64 MiB, again exclusive. It bounds the artwork images and also the podcast list that Connect
// reads.
constexpr off_t kMaxArtworkFile = off_t(64) << 20;

// stat follows links, so a link to a regular file counts as one, and a dangling link does not.
bool IsRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long IntegerOf(const PlistNode* node, long long fallback) {
    if (!node || node->kind != PlistNode::INTEGER)
        return fallback;
    // The fallback serves only a missing node or another kind. An integer node whose text has no
    // digits gives 0, and one out of range is clamped by strtoll.
    return std::strtoll(node->text.c_str(), nullptr, 10);
}

bool IsTrue(const PlistNode* node) {
    return node && node->kind == PlistNode::TRUE_;
}

// Drops only the space character; tabs and an escaped "%20" stay. LocationHash must skip exactly
// the same characters, or FindByLocation would look under the wrong hash.
std::string WithoutBlanks(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++)
        if (text[i] != ' ')
            out += text[i];
    return out;
}

// Works one byte at a time, so LocationHash and PathHash can reach the same result without
// building the text first. The start value and the factor must stay equal to kHashStart and the
// one in HashByte. The multiplication wraps, as unsigned arithmetic may.
std::uint64_t TextHash(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// The first entry of a hash in a sorted run of (hash, position), or null.
const std::pair<std::uint64_t, std::uint32_t>* FirstOf(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& sorted, std::uint64_t hash) {
    // Pairs sort by hash and then by position, so searching for (hash, 0) lands on the lowest
    // position of that hash. With (5,2), (5,7), (9,0), the hash 5 finds (5,2), the earliest track
    // in the file; the hash 6 lands on (9,0) and gives null.
    auto at = std::lower_bound(sorted.begin(), sorted.end(),
                               std::make_pair(hash, std::uint32_t(0)));
    return at != sorted.end() && at->first == hash ? &*at : nullptr;
}

// A whole small regular file, read without waiting on a FIFO.
bool ReadSmallFile(const std::string& path, off_t limit, std::string& out) {
    off_t size = 0;
    // ReadRegularFile also returns true when the data ends early, so the length is compared with
    // the size seen at opening. A file that shrank or failed midway is refused rather than used in
    // part.
    return ReadRegularFile(path, limit, SIZE_MAX, out, &size) && off_t(out.size()) == size;
}

// Copies the old library beside it when a link cannot be made, with its
// mode, through a temporary name.
bool CopyWithMode(const std::string& from, const std::string& to, mode_t mode) {
    off_t size = 0;
    const ScopedFd in(OpenRegularForRead(from, kMaxLibraryFile, &size));
    if (in.get() < 0)
        return false;
    SafeWriter writer;
    if (!writer.Open(to))
        return false;
    writer.SetFinalMode(mode);
    LocalCopyStep step(in.get());
    CopyPlan plan;
    plan.size = std::uint64_t(size);
    // Commit runs only after a complete copy. On any other end the writer's destructor removes the
    // temporary file, and no partial backup gets the final name.
    return RunCopy(step, writer.fd(), plan).end == CopyEnd::Done && writer.Commit();
}

// Runs one property change on its own; a failure leaves the others.
template <typename F>
void Guarded(F f) {
    // Whatever f throws is swallowed here, so one property that cannot be set does not cost the
    // track its other properties.
    try {
        f();
    } catch (...) {
    }
}

// The podcast list: the "string" values of the root's "array" elements.
class SubscriptionReader : public XmlElementHandler {
public:
    std::vector<std::string> urls;

    // Depth counts open elements: the root element is 1, its "array" 2 and each "string" 3.
    // m_inArray is decided anew at every depth 2 element, so strings inside a "dict" beside the
    // array are not collected.
    void StartElement(std::string_view name, bool) override {
        m_depth++;
        if (m_depth == 2)
            m_inArray = name == "array";
        if (m_depth == 3 && m_inArray && name == "string") {
            m_inString = true;
            m_text.clear();
        }
    }
    void Text(std::string_view text) override {
        // Text is appended because a value may arrive in several pieces. Text of an element nested
        // inside the string is at depth 4 and is left out.
        if (m_inString && m_depth == 3)
            m_text.append(text.data(), text.size());
    }
    void EndElement() override {
        // The depth is tested before it is lowered, since StartElement raised it before its own
        // tests; both then see the same number for one element.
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

// The number of path components of path below folder (which ends in "/"),
// or -1 when it lies elsewhere.
long long ComponentsBelow(const std::string& folder, const std::string& path) {
    // The trailing "/" of folder makes the prefix test stop at a whole component, so "/music2/a"
    // is not below "/music/". The folder itself also gives -1.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return -1;
    // The last component has no slash after it, so counting starts at 1. For the folder "/m/" and
    // the path "/m/a/b.mp3" one slash follows the prefix, which gives 2.
    long long count = 1;
    for (size_t i = folder.size(); i < path.size(); i++)
        count += path[i] == '/';
    return count;
}

}  // namespace

std::string FileUrlFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://localhost";
    // The unsigned type matters: with a signed char, c >> 4 would be negative for bytes above 127
    // and would index before kHex.
    for (unsigned char c : path) {
        if (g_ascii_isalnum(c) || std::strchr("/-._~!$'()*+,;=:@&", c))
            url += char(c);
        else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

namespace {

// Decodes a file URL's path byte by byte into sink; false when the URL is no
// "file://localhost" or "file://" URL of an absolute path.
template <typename Sink>
bool DecodeFileUrl(std::string_view url, Sink sink) {
    size_t at;
    if (url.compare(0, 16, "file://localhost") == 0)
        at = 16;
    else if (url.compare(0, 7, "file://") == 0)
        at = 7;
    else
        return false;
    if (at >= url.size())
        return false;
    bool first = true;
    for (size_t i = at; i < url.size(); i++) {
        char c = url[i];
        // A "%" without two hexadecimal digits after it is passed on as it stands, so "/50%" and
        // "/a%zz" decode to themselves.
        if (c == '%' && i + 2 < url.size() && g_ascii_isxdigit(url[i + 1]) &&
            g_ascii_isxdigit(url[i + 2])) {
            // "%20" gives 2 * 16 + 0 = 32, a space. The extra step of two then skips the digits.
            c = char(g_ascii_xdigit_value(url[i + 1]) * 16 + g_ascii_xdigit_value(url[i + 2]));
            i += 2;
        }
        // Tested on the decoded byte and before the sink is called, so a refused URL has delivered
        // nothing to the sink.
        if (first && c != '/')
            return false;
        first = false;
        sink(c);
    }
    return true;
}

// The same start value as in TextHash. Lookups hash their text with TextHash while the indexes are
// filled through HashByte, so a change to one must be made to both.
constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ull;

void HashByte(std::uint64_t& h, unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
}

// The hash of a location without its blanks, as TextHash of that text.
std::uint64_t LocationHash(std::string_view location) {
    // Skips blanks as it goes instead of building the stripped text, which saves an allocation for
    // each track of a large library.
    std::uint64_t h = kHashStart;
    for (char c : location)
        if (c != ' ')
            HashByte(h, static_cast<unsigned char>(c));
    return h;
}

// The hash of a location's local path, as TextHash of it; false for none.
bool PathHash(std::string_view location, std::uint64_t& h) {
    // h is set even when false is returned, so the caller has to go by the result and not by h.
    // AddTrack indexes the path only on true.
    h = kHashStart;
    return DecodeFileUrl(location, [&h](char c) { HashByte(h, static_cast<unsigned char>(c)); });
}

}  // namespace

// An empty string stands for a URL that names no local file. A decoded path is never empty, as it
// has at least its leading "/".
std::string LocalPathFromFileUrl(const std::string& url) {
    std::string path;
    path.reserve(url.size());
    if (!DecodeFileUrl(url, [&path](char c) { path += c; }))
        return std::string();
    return path;
}

std::string LibraryWriteError(const std::string& path, int error) {
    return "The iTunes library could not be written:\n" + path + "\n" + g_strerror(error) +
           "\nThe library was left as it was.";
}

// Routes the events of the library file: the tracks into packed records,
// each playlist into its dictionary and its items, every other top-level
// value into the root. What is not a dictionary where a track or a
// playlist belongs is dropped, as the file would be useless to iTunes there.
class ITunesLibraryFile::Loader : public PlistHandler {
public:
    explicit Loader(ITunesLibraryFile& lib) : m_lib(lib) {}

    // Called for each dictionary or array that opens. m_ctx mirrors the nesting: every path
    // through here pushes exactly one context, and End pops one, so unwanted containers must push
    // SKIP rather than be ignored. Otherwise the contexts would no longer line up with the file.
    void Begin(std::string_view key, PlistNode::Kind kind) override {
        if (m_ctx.empty()) {
            m_ctx.push_back(ROOT);
            return;
        }
        switch (m_ctx.back()) {
        case ROOT:
            if (key == "Tracks" && kind == PlistNode::DICT) {
                Placeholder("Tracks", PlistNode::DICT);
                m_ctx.push_back(TRACKS);
            } else if (key == "Playlists" && kind == PlistNode::ARRAY) {
                Placeholder("Playlists", PlistNode::ARRAY);
                m_ctx.push_back(PLAYLISTS);
            } else {
                PlistNode node;
                node.kind = kind;
                m_lib.m_root.dict.emplace_back(std::string(key), std::move(node));
                // The pointer stays good because m_root gains no further entry until this
                // container has ended; until then everything goes to the innermost open node.
                m_tree.assign(1, &m_lib.m_root.dict.back().second);
                m_ctx.push_back(TREE);
            }
            return;
        case TRACKS:
            if (kind == PlistNode::DICT) {
                m_track = std::make_unique<Track>();
                m_trackKey.assign(key.data(), key.size());
                // The flags and texts belong to one track only. Left standing, a track without a
                // "Location" would be indexed under the location of the track before it.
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
            // A container under one of the watched keys counts as its first appearance but brings
            // no text, so a later plain value under the same key is not taken.
            TopKeySeen(key, kind, nullptr);
            // Only what lies inside the track's dictionary goes to the packer. The dictionary's
            // own end leads to Take in End, while nested containers are closed with m_packer.End.
            m_packer.Begin(key, kind);
            m_ctx.push_back(TRACK_INNER);
            return;
        case TRACK_INNER:
            m_packer.Begin(key, kind);
            m_ctx.push_back(TRACK_INNER);
            return;
        case PLAYLISTS:
            if (kind == PlistNode::DICT) {
                m_list = std::make_unique<Playlist>();
                m_list->dict.kind = PlistNode::DICT;
                m_tree.assign(1, &m_list->dict);
                m_ctx.push_back(PLAYLIST);
            } else {
                m_ctx.push_back(SKIP);
            }
            return;
        case PLAYLIST:
            if (key == "Playlist Items") {
                // The items are kept as plain ids outside the dictionary. hasItems remembers that
                // the key was there, so that Write puts out an empty array again where the file
                // had one.
                m_list->hasItems = true;
                m_ctx.push_back(kind == PlistNode::ARRAY ? ITEMS : SKIP);
                return;
            }
            TreeBegin(key, kind);
            return;
        case ITEMS:
            if (kind == PlistNode::DICT) {
                // The id stays -1 unless the first "Track ID" of the item is an integer, and the
                // item is still counted, so the others keep their places.
                m_itemId = -1;
                m_itemSeen = false;
                m_ctx.push_back(ITEM);
            } else {
                m_list->items.push_back(-1);
                m_ctx.push_back(SKIP);
            }
            return;
        case ITEM:
            // A container here uses up the first "Track ID" as well; a later integer under that
            // key is then ignored.
            if (key == "Track ID")
                m_itemSeen = true;
            m_ctx.push_back(SKIP);
            return;
        case TREE:
            TreeBegin(key, kind);
            return;
        case SKIP:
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
            // The track's own integer "Track ID" wins over the key it is filed under. Without one,
            // a key of "1234" gives the id 1234.
            m_track->id = m_idSeen && m_idInteger ? m_id
                                                  : std::strtoll(m_trackKey.c_str(), nullptr, 10);
            m_track->packed = m_packer.Take();
            // A null persistent id tells AddTrack that the key was missing, which differs from a
            // key that was there with empty text.
            m_lib.AddTrack(std::move(m_track), m_location, m_pidSeen ? &m_pid : nullptr);
            return;
        case TRACK_INNER: m_packer.End(); return;
        case PLAYLIST:
            // The stack still points at the dictionary of this playlist, so it is emptied before
            // the playlist is handed over.
            m_tree.clear();
            m_lib.AddLoadedPlaylist(std::move(m_list));
            return;
        case ITEM: m_list->items.push_back(m_itemId); return;
        case TREE: m_tree.pop_back(); return;
        default: return;
        }
    }

    // Plain values open no context, so nothing is pushed here and no End follows. A file that
    // consists of a single plain value meets an empty stack and is dropped like SKIP.
    void Scalar(std::string_view key, PlistNode::Kind kind, std::string_view text) override {
        switch (m_ctx.empty() ? SKIP : m_ctx.back()) {
        case ROOT: {
            PlistNode node;
            node.kind = kind;
            node.text.assign(text.data(), text.size());
            // A plain value under "Tracks" or "Playlists" lands here too. Loaded turns such an
            // entry into an empty container of the right kind.
            m_lib.m_root.dict.emplace_back(std::string(key), std::move(node));
            return;
        }
        case TRACK:
            TopKeySeen(key, kind, &text);
            m_packer.Scalar(key, kind, text);
            return;
        case TRACK_INNER: m_packer.Scalar(key, kind, text); return;
        case PLAYLIST:
            if (key == "Playlist Items") {
                m_list->hasItems = true;
                return;
            }
            TreeAdd(key, kind, text);
            return;
        case ITEMS: m_list->items.push_back(-1); return;
        case ITEM:
            if (key == "Track ID" && !m_itemSeen) {
                m_itemSeen = true;
                if (kind == PlistNode::INTEGER)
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
        // strtoll needs a terminated string, which a string_view does not promise, hence the copy.
        // 31 characters leave room for any long long, which takes at most 20 with its sign; longer
        // text is cut.
        const size_t n = std::min(text.size(), sizeof buf - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
        return std::strtoll(buf, nullptr, 10);
    }

    // The first "Track ID", "Location" and "Persistent ID" of a track, as
    // a lookup of the whole dictionary would find them.
    void TopKeySeen(std::string_view key, PlistNode::Kind kind, const std::string_view* text) {
        if (key.size() == 8 && key == "Track ID" && !m_idSeen) {
            m_idSeen = true;
            m_idInteger = text && kind == PlistNode::INTEGER;
            if (m_idInteger)
                m_id = ParseInteger(*text);
        } else if (key.size() == 8 && key == "Location" && !m_locationSeen) {
            m_locationSeen = true;
            if (text)
                m_location.assign(text->data(), text->size());
        } else if (key.size() == 13 && key == "Persistent ID" && !m_pidSeen) {
            m_pidSeen = true;
            if (text)
                m_pid.assign(text->data(), text->size());
        }
    }

    // The first top-level "Tracks" or "Playlists" keeps its place; the
    // records themselves are kept apart.
    void Placeholder(const char* key, PlistNode::Kind kind) {
        // Only the place is kept once. The records of a second "Tracks" dictionary still join
        // m_tracks, and Write puts them all out at the first place.
        if (m_lib.m_root.Find(key))
            return;
        PlistNode node;
        node.kind = kind;
        m_lib.m_root.dict.emplace_back(key, std::move(node));
    }

    // Adds to the innermost open container, where key is used only if that is a dictionary. The
    // returned reference holds until the same parent gets its next child.
    PlistNode& TreeAdd(std::string_view key, PlistNode::Kind kind, std::string_view text) {
        PlistNode node;
        node.kind = kind;
        node.text.assign(text.data(), text.size());
        PlistNode& parent = *m_tree.back();
        if (parent.kind == PlistNode::DICT) {
            parent.dict.emplace_back(std::string(key), std::move(node));
            return parent.dict.back().second;
        }
        parent.array.push_back(std::move(node));
        return parent.array.back();
    }

    // The new node becomes the innermost container. Its address is safe on the stack because its
    // parent receives nothing more until End has popped the node.
    void TreeBegin(std::string_view key, PlistNode::Kind kind) {
        PlistNode& node = TreeAdd(key, kind, std::string_view());
        m_tree.push_back(&node);
        m_ctx.push_back(TREE);
    }

    ITunesLibraryFile& m_lib;
    std::vector<Ctx> m_ctx;
    std::string m_trackKey;
    PackedBuilder m_packer;
    std::unique_ptr<Track> m_track;
    bool m_idSeen = false, m_idInteger = false, m_locationSeen = false, m_pidSeen = false;
    long long m_id = 0;
    std::string m_location, m_pid;
    std::unique_ptr<Playlist> m_list;
    std::vector<PlistNode*> m_tree;  // open containers of the value being built
    long long m_itemId = -1;
    bool m_itemSeen = false;
};

ITunesLibraryFile::ITunesLibraryFile(std::string itunesFolder, std::string mediaFolder)
    : m_folder(std::move(itunesFolder)), m_mediaFolder(std::move(mediaFolder)) {
    // From here on m_folder is either empty or ends in "/", so file names are appended to it
    // directly.
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
    std::random_device device;
    // Two draws fill the upper and lower 32 bits. The clock is mixed in because the standard lets
    // random_device repeat the same sequence on each run.
    m_idSeed = (std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(time(nullptr));
}

ITunesLibraryFile::~ITunesLibraryFile() = default;

// Destroys all tracks and playlists, so handles returned earlier by AddMedia and AddPlaylist are
// dead afterwards. The indexes hold pointers and positions into these lists and must be cleared
// with them. The subscriptions and the id seed are kept.
void ITunesLibraryFile::Clear() {
    m_root = PlistDict();
    m_tracks.clear();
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

bool ITunesLibraryFile::Connect() {
    m_error.clear();
    if (m_folder.empty() || !IsFolder(m_folder))
        return false;
    m_path = m_folder + kLibraryFile;
    // The second name is taken only when it exists and the first does not; with neither, m_path
    // keeps the first name for the new library.
    if (!IsRegular(m_path) && IsRegular(m_folder + "iTunes Library.xml"))
        m_path = m_folder + "iTunes Library.xml";
    struct stat st;
    // lstat also sees a dangling link. Such a path therefore goes through loading, and no new
    // library is made in its place.
    if (lstat(m_path.c_str(), &st) == 0) {
        // A library that cannot be read is never replaced, nor one that the
        // user may not change.
        if (IsRegular(m_path)) {
            // Opened without O_TRUNC or O_CREAT, so the file is not changed. The test is needed
            // because saving renames a new file over this one, which asks for rights to the folder
            // only and would replace a read-only library.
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
        if (!Loaded(StreamPlistFile(m_path, kMaxLibraryFile, loader)))
            return false;
    } else {
        MakeNew();
        // A new library is written by Disconnect even if nothing is added to it.
        m_dirty = true;
    }
    SubscriptionReader subscriptions;
    // A missing or unreadable podcast list does not stop the connection. Urls read before a
    // failure are dropped with the local reader.
    if (StreamXmlFile(m_folder + kSubscriptionsFile, kMaxArtworkFile, subscriptions))
        m_subscriptions = std::move(subscriptions.urls);
    m_connected = true;
    return true;
}

// Fills the lists without setting m_connected, so on an object that is not connected the adding
// methods still refuse to work afterwards.
bool ITunesLibraryFile::LoadText(const std::string& data) {
    Clear();
    m_loading = true;
    Loader loader(*this);
    return Loaded(StreamPlistMemory(data, loader));
}

bool ITunesLibraryFile::Loaded(bool ok) {
    // Switched off first: from now on AddTrack fills the hash maps, since the sorted vectors must
    // not be appended to any more.
    m_loading = false;
    if (!ok) {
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
        const PlistNode::Kind kind = std::strcmp(key, "Tracks") == 0 ? PlistNode::DICT
                                                                     : PlistNode::ARRAY;
        bool first = true;
        // Of the entries "Tracks", "X", "Tracks" the first is emptied and the last erased, which
        // leaves "Tracks", "X". erase returns the next entry, so the iterator is not advanced in
        // that branch.
        for (auto it = m_root.dict.begin(); it != m_root.dict.end();) {
            if (it->first != key) {
                ++it;
                continue;
            }
            if (first) {
                it->second = PlistNode();
                it->second.kind = kind;
                first = false;
                ++it;
            } else {
                it = m_root.dict.erase(it);
            }
        }
        // Write puts the records out only where it meets these keys in m_root. Without an entry
        // added for a missing key, tracks or playlists added later would not reach the file.
        if (first) {
            PlistNode node;
            node.kind = kind;
            m_root.dict.emplace_back(key, std::move(node));
        }
    }
    return true;
}

void ITunesLibraryFile::SeenId(long long id) {
    // Keeps m_nextId above every id met, for tracks and playlists alike: with m_nextId at 1, the
    // id 100 moves it to 101, and 50 then changes nothing. LLONG_MAX is passed over, as adding 1
    // to it would overflow.
    if (id >= m_nextId && id < LLONG_MAX)
        m_nextId = id + 1;
}

long long ITunesLibraryFile::NextId() {
    return m_nextId < LLONG_MAX ? m_nextId++ : m_nextId;
}

void ITunesLibraryFile::AddTrack(std::unique_ptr<Track> track, const std::string& location,
                                 const std::string* persistentId) {
    Track* t = track.get();
    // Taken before the track is appended, so it is the index the track is about to get. Positions
    // stay valid because m_tracks only grows until Clear.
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
        // emplace keeps the entry that is already there, so the earliest added track holds a hash,
        // in line with the loaded index.
        if (!location.empty())
            m_addedLocations.emplace(LocationHash(location), t);
        if (hasPath)
            m_addedPaths.emplace(path, t);
        // AddMedia passes null here, because NewPersistentId has already entered the id it made.
        if (persistentId)
            m_newIds.insert(TextHash(*persistentId));
    }
    SeenId(t->id);
    m_tracks.push_back(std::move(track));
}

void ITunesLibraryFile::AddLoadedPlaylist(std::unique_ptr<Playlist> list) {
    list->master = IsTrue(list->dict.Find("Master"));
    // Only ordinary playlists and folders may be reused by AddPlaylist. The library's own list,
    // smart playlists and those with a "Distinguished Kind" never enter m_byName, so a new
    // playlist of the same name is made beside them.
    list->reusable = !list->master && !list->dict.Find("Smart Info") &&
                     !list->dict.Find("Distinguished Kind");
    SeenId(IntegerOf(list->dict.Find("Playlist ID"), 0));
    if (const PlistNode* pid = list->dict.Find("Playlist Persistent ID"))
        m_loadedIds.push_back(TextHash(pid->text));
    // The prefix keeps a folder and a playlist of the same name apart. Of several with the same
    // name and prefix, the first in the file is kept. The raw pointer survives the move below, as
    // only its owner changes.
    if (const PlistNode* name = list->dict.Find("Name"); name && list->reusable)
        m_byName.emplace((IsTrue(list->dict.Find("Folder")) ? "F:" : "P:") + name->text,
                         list.get());
    m_playlists.push_back(std::move(list));
}

ITunesLayout ITunesLibraryFile::Layout() const {
    const PlistNode* version = m_root.Find("Application Version");
    return LayoutOfVersion(version ? version->text : std::string());
}

void ITunesLibraryFile::MakeNew() {
    Clear();
    m_root.Set("Major Version", PlistInteger(1));
    m_root.Set("Minor Version", PlistInteger(1));
    m_root.Set("Application Version", PlistString("10.1.1"));
    m_root.Set("Features", PlistInteger(5));
    m_root.Set("Show Content Ratings", PlistBool(true));
    std::string media = m_mediaFolder.empty() ? m_folder + "iTunes Media" : m_mediaFolder;
    // The URL of a folder is to end in "/", whichever way the folder was given.
    if (media.back() != '/')
        media += '/';
    m_root.Set("Music Folder", PlistString(FileUrlFromPath(media)));
    m_root.Set("Library Persistent ID", PlistString(NewPersistentId()));
    m_root.Set("Tracks", PlistDict());
    m_root.Set("Playlists", PlistArray());
    // Clear has set the counter to 1. The library's own playlist takes 100, so the next track or
    // playlist gets 101.
    m_nextId = 100;
    auto master = std::make_unique<Playlist>();
    master->dict = PlistDict();
    master->dict.Set("Name", PlistString("Library"));
    master->dict.Set("Master", PlistBool(true));
    master->dict.Set("Playlist ID", PlistInteger(NextId()));
    master->dict.Set("Playlist Persistent ID", PlistString(NewPersistentId()));
    master->dict.Set("Visible", PlistBool(false));
    master->dict.Set("All Items", PlistBool(true));
    // AddMedia looks at this flag and not at the "Master" key, so both have to be set.
    master->master = true;
    m_playlists.push_back(std::move(master));
}

// The id is 16 upper-case hexadecimal digits. It is compared by hash with the loaded and the newly
// made ones; two different ids with the same hash cost no more than another round. The insert also
// reserves the id, so a caller need not register it.
std::string ITunesLibraryFile::NewPersistentId() {
    for (;;) {
        // splitmix64: well spread from a random seed.
        std::uint64_t z = (m_idSeed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(z));
        const std::uint64_t hash = TextHash(buf);
        if (!std::binary_search(m_loadedIds.begin(), m_loadedIds.end(), hash) &&
            m_newIds.insert(hash).second)
            return buf;
    }
}

void* ITunesLibraryFile::AddPlaylist(const char* name, void* parent, bool folder) {
    if (!m_connected || !name)
        return nullptr;
    const ITunesLayout layout = Layout();
    const std::string key = (folder ? "F:" : "P:") + std::string(name);
    Playlist* list = nullptr;
    // An existing playlist is returned under the same handle type, and its items stay. A given
    // parent is still applied to it below, so it can move into another folder.
    if (auto found = m_byName.find(key); found != m_byName.end()) {
        list = found->second;
    } else {
        auto made = std::make_unique<Playlist>();
        made->dict = PlistDict();
        SetPlaylistKey(made->dict, "Name", PlistString(name), layout);
        SetPlaylistKey(made->dict, "Playlist ID", PlistInteger(NextId()), layout);
        SetPlaylistKey(made->dict, "Playlist Persistent ID", PlistString(NewPersistentId()), layout);
        if (folder)
            SetPlaylistKey(made->dict, "Folder", PlistBool(true), layout);
        SetPlaylistKey(made->dict, "All Items", PlistBool(true), layout);
        made->reusable = true;
        list = made.get();
        // The new playlist is the first user playlist, after the library's own.
        auto at = m_playlists.begin();
        // Steps over the library's own playlists at the front. The insert moves only the owning
        // pointers, so handles given out before remain valid.
        while (at != m_playlists.end() && (*at)->master)
            ++at;
        m_playlists.insert(at, std::move(made));
        m_byName.emplace(key, list);
    }
    // A folder cannot become its own parent. The handle is cast unchecked: it has to come from
    // AddPlaylist of this same object, with no Clear in between.
    if (parent && parent != list) {
        auto* folderList = static_cast<Playlist*>(parent);
        if (const PlistNode* pid = folderList->dict.Find("Playlist Persistent ID"))
            SetPlaylistKey(list->dict, "Parent Persistent ID", *pid, layout);
    }
    m_dirty = true;
    return list;
}

namespace {

// iTunes holds no zero counts: a zero removes the key.
void SetCount(PlistNode& dict, const char* key, long long value, ITunesLayout layout) {
    // Only zero removes the key. Negative values are stored, which a volume adjustment can need.
    if (value != 0)
        SetTrackKey(dict, key, PlistInteger(value), layout);
    else
        dict.Remove(key);
}

}  // namespace

namespace {

// A track's first "Location" text, as a lookup of its dictionary finds it.
std::string LocationOf(const std::string& packed) {
    PackedEntry entry;
    // A container under "Location" gives an empty string, the same as no location, which matches
    // how the loader treats it.
    if (!FindPacked(packed, "Location", entry) || IsContainerKind(entry.kind))
        return std::string();
    return std::string(entry.text);
}

}  // namespace

// Finds a candidate by hash and confirms it by its text. A hash in neither index means no track at
// all, because each location is indexed by AddTrack. This holds only while a track's "Location" is
// left alone afterwards; code that changes it must update the indexes too.
template <typename Matches>
ITunesLibraryFile::Track* ITunesLibraryFile::FindIndexed(
    const std::vector<std::pair<std::uint64_t, std::uint32_t>>& loaded,
    const std::unordered_map<std::uint64_t, Track*>& added, std::uint64_t hash,
    Matches matches) const {
    Track* candidate = nullptr;
    // Loaded tracks come before added ones in m_tracks, so the loaded index is asked first, and
    // the first track in order wins.
    if (const auto* first = FirstOf(loaded, hash))
        candidate = m_tracks[first->second].get();
    else if (auto found = added.find(hash); found != added.end())
        candidate = found->second;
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

ITunesLibraryFile::Track* ITunesLibraryFile::FindByLocation(const std::string& withoutBlanks) const {
    // The argument must already be free of blanks; passed with blanks, it would equal no stripped
    // location.
    return FindIndexed(m_locations, m_addedLocations, TextHash(withoutBlanks),
                       [&](const Track& t) {
                           const std::string location = LocationOf(t.packed);
                           return !location.empty() &&
                                  WithoutBlanks(location.data(), location.size()) == withoutBlanks;
                       });
}

ITunesLibraryFile::Track* ITunesLibraryFile::FindByPath(const std::string& path) const {
    return FindIndexed(m_paths, m_addedPaths, TextHash(path), [&](const Track& t) {
        return LocalPathFromFileUrl(LocationOf(t.packed)) == path;
    });
}

// Changes the rating, play count, volume adjustment and comment, and nothing else. A zero removes
// the old count, but an empty comment leaves the old one. The work is done on an unpacked copy,
// and the track changes only when that is packed again.
void ITunesLibraryFile::UpdateExisting(Track* track, const ITunesMediaProperties& props) {
    const ITunesLayout layout = Layout();
    PlistNode dict = UnpackDict(track->packed);
    Guarded([&] { SetCount(dict, "Rating", props.rating, layout); });
    Guarded([&] { SetCount(dict, "Play Count", props.playedCount, layout); });
    Guarded([&] { SetCount(dict, "Volume Adjustment", props.volumeAdjustment, layout); });
    if (props.comment && *props.comment)
        Guarded([&] { SetTrackKey(dict, "Comments", PlistString(props.comment), layout); });
    track->packed = PackDict(dict);
    m_dirty = true;
}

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
        UpdateExisting(existing, props);
        return existing;
    }
    ITunesFileTags tags;
    // A relative path is refused, since no absolute file URL could be made of it. This comes
    // before NextId, so a refused file uses up no id.
    if (path[0] != '/' || !ReadFileTags(path, tags)) {
        LogITunesFailure("Can not add to iTunes library");
        return nullptr;
    }
    const ITunesLayout layout = Layout();
    auto track = std::make_unique<Track>();
    track->id = NextId();
    PlistNode dict = PlistDict();
    auto set = [&](const char* key, PlistNode value) {
        SetTrackKey(dict, key, std::move(value), layout);
    };
    // Empty texts and, in the next helper, numbers of zero or less leave their key out instead of
    // writing an empty value.
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty())
            set(key, PlistString(value));
    };
    auto number = [&](const char* key, long long value) {
        if (value > 0)
            set(key, PlistInteger(value));
    };
    // The song's own facts win over what the file tells.
    if (const ITunesTrackFacts* facts = props.facts) {
        // An empty name keeps the one from the file, but an empty artist or album replaces the
        // file's and so removes the key. The numbers replace the file's even when 0, and a 0 is
        // then left out by number.
        if (facts->name && *facts->name)
            tags.name = facts->name;
        if (facts->artist)
            tags.artist = facts->artist;
        if (facts->album)
            tags.album = facts->album;
        tags.lengthMs = facts->totalTime;
        tags.bitRate = facts->bitRate;
        tags.trackNumber = facts->trackNumber;
        tags.discNumber = facts->discNumber;
    }
    set("Track ID", PlistInteger(track->id));
    set("Name", PlistString(tags.name));
    text("Artist", tags.artist);
    text("Album", tags.album);
    text("Genre", tags.genre);
    text("Kind", tags.kind);
    set("Size", PlistInteger(tags.size));
    number("Total Time", tags.lengthMs);
    number("Disc Number", tags.discNumber);
    number("Disc Count", tags.discCount);
    number("Track Number", tags.trackNumber);
    number("Track Count", tags.trackCount);
    number("Year", tags.year);
    set("Date Modified", PlistDate(tags.modified));
    set("Date Added", PlistDate(ITunesDate(time(nullptr))));
    number("Bit Rate", tags.bitRate);
    number("Sample Rate", tags.sampleRate);
    Guarded([&] { SetCount(dict, "Rating", props.rating, layout); });
    if (props.category && *props.category)
        Guarded([&] { set("Category", PlistString(props.category)); });
    if (props.comment && *props.comment)
        Guarded([&] { set("Comments", PlistString(props.comment)); });
    Guarded([&] { SetCount(dict, "Play Count", props.playedCount, layout); });
    Guarded([&] { SetCount(dict, "Volume Adjustment", props.volumeAdjustment, layout); });
    Guarded([&] {
        if (props.compilation)
            set("Compilation", PlistBool(true));
        else
            dict.Remove("Compilation");
    });
    Guarded([&] { SetCount(dict, "Episode Order", props.episodeNumber, layout); });
    if (props.genre && *props.genre)
        Guarded([&] { set("Genre", PlistString(props.genre)); });
    Guarded([&] { SetCount(dict, "Season", props.seasonNumber, layout); });
    set("Persistent ID", PlistString(NewPersistentId()));
    set("Track Type", PlistString("File"));
    // Made from path and not from props.location, which serves only to look for an existing track.
    const std::string location = FileUrlFromPath(path);
    set("Location", PlistString(location));
    // Counted from the iTunes folder, not the media folder. With "/m/" as the folder, "/m/iTunes
    // Media/A/B/s.mp3" gives 4. A file elsewhere gets -1 for both counts.
    const long long below = ComponentsBelow(m_folder, path);
    set("File Folder Count", PlistInteger(below));
    set("Library Folder Count", PlistInteger(below < 0 ? -1 : 1));
    track->packed = PackDict(dict);

    // Taken before the move below, which leaves track empty. The object itself does not move, so
    // the handle stays valid.
    Track* added = track.get();
    AddTrack(std::move(track), location, nullptr);
    for (auto& list : m_playlists)
        if (list->master) {
            // The library's own playlist lists each track. Its member set is updated only if it
            // has been built already; AddTrackToPlaylist otherwise builds it from the items, this
            // one included.
            list->items.push_back(added->id);
            if (list->members)
                list->members->insert(added->id);
            break;
        }
    m_dirty = true;
    return added;
}

void ITunesLibraryFile::AddTrackToPlaylist(void* track, void* playlist) {
    if (!m_connected || !track || !playlist)
        return;
    auto* t = static_cast<Track*>(track);
    auto* list = static_cast<Playlist*>(playlist);
    // The set is built on first use, so playlists that receive nothing cost no extra memory. From
    // then on each addition to items must go into the set too.
    if (!list->members)
        list->members = std::make_unique<std::unordered_set<long long>>(list->items.begin(),
                                                                         list->items.end());
    // A track already in the list is not added again, and the library does not become dirty for
    // it. Duplicates that came with the file stay in items.
    if (!list->members->insert(t->id).second)
        return;
    list->items.push_back(t->id);
    m_dirty = true;
}

void ITunesLibraryFile::SubscribeToPodcast(const char* url) {
    if (!m_connected || !url || !*url)
        return;
    // Compared as exact text, so two spellings of the same address count as two subscriptions.
    for (const std::string& known : m_subscriptions)
        if (known == url)
            return;
    m_subscriptions.emplace_back(url);
    m_dirty = true;
}

void ITunesLibraryFile::SetTrackArtwork(void* track, const char* imagePath) {
    if (!m_connected || !track || !imagePath)
        return;
    auto* t = static_cast<Track*>(track);
    std::string image;
    // The whole image is read before anything is created, so an unreadable or empty one, or one of
    // 64 MiB or more, leaves no trace.
    if (!ReadSmallFile(imagePath, kMaxArtworkFile, image) || image.empty())
        return;
    PackedEntry pid;
    if (!FindPacked(t->packed, "Persistent ID", pid))
        return;
    const std::string id(pid.text);
    // The persistent id is ours (hexadecimal) or iTunes'; anything else is
    // not used as a file name.
    if (id.empty())
        return;
    // The id becomes part of a file name. Hexadecimal digits alone leave no room for a "/" or
    // "..", which could lead out of the artwork folder.
    for (char c : id)
        if (!g_ascii_isxdigit(c))
            return;
    const std::string folder = m_folder + kArtworkFolder;
    // The result is not looked at: the folder exists after the first time, and if it really cannot
    // be made, the write below fails.
    mkdir(folder.c_str(), 0777);
    const char* dot = std::strrchr(imagePath, '.');
    const char* slash = std::strrchr(imagePath, '/');
    // The dot must come after the last slash, and the extension may have 8 characters with its
    // dot. "/x/c.png" gives ".png", while "/a.b/cover" gives ".jpg" because its dot belongs to a
    // folder.
    const std::string ext = dot && (!slash || dot > slash) && std::strlen(dot) <= 8 ? dot : ".jpg";
    if (!SafeWriteFile(folder + "/" + id + ext, image.data(), image.size()))
        return;
    // The count is set only once the image is in place, so no track claims artwork that was not
    // stored.
    PlistNode dict = UnpackDict(t->packed);
    SetTrackKey(dict, "Artwork Count", PlistInteger(1), Layout());
    t->packed = PackDict(dict);
    m_dirty = true;
}

// Returns a separate unpacked copy; changing it has no effect on the library.
PlistNode ITunesLibraryFile::TrackProperties(void* track) {
    return UnpackDict(static_cast<Track*>(track)->packed);
}

// A reference into the playlist, good as long as the playlist exists. It holds no "Playlist
// Items", which PlaylistItems returns as ids.
const PlistNode& ITunesLibraryFile::PlaylistProperties(void* playlist) {
    return static_cast<Playlist*>(playlist)->dict;
}

const std::vector<long long>& ITunesLibraryFile::PlaylistItems(void* playlist) {
    return static_cast<Playlist*>(playlist)->items;
}

// Follows the order of m_root, so unknown top-level keys come back at their old places, and the
// records go where their placeholders stand. It returns nothing: a failing sink is noticed by the
// caller through Finish.
void ITunesLibraryFile::Write(PlistXmlWriter& out) const {
    out.Raw(kPlistXmlHeader);
    out.Raw("<dict>\n");
    for (const auto& [key, value] : m_root.dict) {
        if (key == "Tracks") {
            out.Raw("\t<key>Tracks</key>\n\t<dict>\n");
            for (const auto& track : m_tracks) {
                out.Raw("\t\t<key>");
                // The key comes from track->id, so a track whose file key differed from its "Track
                // ID" is filed under the latter from now on.
                out.Integer(track->id);
                out.Raw("</key>\n\t\t");
                out.PackedDictValue(track->packed, 2);
                out.Raw("\n");
            }
            out.Raw("\t</dict>\n");
        } else if (key == "Playlists") {
            out.Raw("\t<key>Playlists</key>\n\t<array>\n");
            for (const auto& list : m_playlists) {
                out.Raw("\t\t<dict>\n");
                for (const auto& [k, v] : list->dict.dict)
                    out.Entry(k, v, 3);
                // iTunes leaves out the items of an empty playlist.
                if (list->hasItems || !list->items.empty()) {
                    out.Raw("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n");
                    for (long long id : list->items) {
                        out.Raw("\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>");
                        out.Integer(id);
                        out.Raw("</integer>\n\t\t\t\t</dict>\n");
                    }
                    out.Raw("\t\t\t</array>\n");
                }
                out.Raw("\t\t</dict>\n");
            }
            out.Raw("\t</array>\n");
        } else {
            out.Entry(key, value, 1);
        }
    }
    out.Raw("</dict>\n</plist>\n");
}

// Uses the same Write as WriteLibrary, so the text is what the file would receive.
std::string ITunesLibraryFile::Serialize() const {
    std::string text;
    PlistXmlWriter out([&text](const char* data, size_t size) {
        text.append(data, size);
        return true;
    });
    Write(out);
    out.Finish();
    return text;
}

bool ITunesLibraryFile::WriteLibrary(std::string& error) {
    struct stat old;
    const bool hadFile = stat(m_path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Stores the message and returns false, so each failure can be one return statement. The error
    // number is passed in and thus read before the writer's cleanup runs.
    auto failed = [&](int why) {
        error = LibraryWriteError(m_path, why);
        return false;
    };
    SafeWriter writer;
    if (!writer.Open(m_path))
        return failed(errno);
    // The new file keeps the old one's mode (a private library stays private).
    if (hadFile)
        writer.SetFinalMode(old.st_mode);
    int writeError = 0;
    PlistXmlWriter out([&](const char* data, size_t size) {
        if (writer.Write(data, size))
            return true;
        // Saved at once, since later calls may change errno before Finish reports the failure. EIO
        // stands in when the failure did not come from this sink.
        writeError = errno;
        return false;
    });
    Write(out);
    if (!out.Finish())
        return failed(writeError ? writeError : EIO);
    // A full disk may show only now.
    if (fsync(writer.fd()) != 0)
        return failed(errno);
    // One backup: the previous library, kept under a name iTunes never reads.
    if (hadFile) {
        const std::string backup = m_path + ".bak";
        // link does not overwrite, so the previous backup has to go first. All this must happen
        // before Commit: afterwards m_path names the new library, and the old one could no longer
        // be linked.
        unlink(backup.c_str());
        // The link keeps the old file itself under the second name without copying its data. Where
        // that fails, a copy is tried; its result is ignored, so a missing backup does not stop
        // the save.
        if (link(m_path.c_str(), backup.c_str()) != 0)
            CopyWithMode(m_path, backup, old.st_mode);
    }
    if (!writer.Commit())
        return failed(errno);
    return true;
}

bool ITunesLibraryFile::Disconnect() {
    // Without a connection the answer depends on the last message: false after Connect found the
    // library not writable, and after a failed save the same failure again.
    if (!m_connected)
        return m_error.empty();
    // Cleared before writing, so the session ends even when the save fails, and later changes
    // through old handles are refused.
    m_connected = false;
    if (!m_dirty)
        return true;
    if (!WriteLibrary(m_error))
        return false;
    // An empty list writes nothing, so a podcast file that could not be read at Connect is not
    // replaced by an empty one.
    if (!m_subscriptions.empty()) {
        std::string list = kPlistXmlHeader;
        PlistXmlWriter out([&list](const char* data, size_t size) {
            list.append(data, size);
            return true;
        });
        out.Raw("<array>\n");
        for (const std::string& url : m_subscriptions) {
            out.Raw("\t<string>");
            // Addresses often contain "&", which would break the XML if written as it is.
            out.Escaped(url);
            out.Raw("</string>\n");
        }
        out.Raw("</array>\n</plist>\n");
        out.Finish();
        const std::string path = m_folder + kSubscriptionsFile;
        // The library is already in place at this point. A failure here reports false and leaves
        // m_written unset, but does not take the library back.
        if (!SafeWriteFile(path, list.data(), list.size())) {
            m_error = "The iTunes podcast list could not be written:\n" + path + "\n" +
                      g_strerror(errno);
            return false;
        }
    }
    m_written = true;
    return true;
}

}  // namespace harbex::platform
