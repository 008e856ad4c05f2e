// The library stand-in: reads iTunes' library file into a property-list tree,
// adds and updates tracks and playlists through indexes (location, id, name)
// and writes the file back in iTunes' own layout under a temporary name.
#include "iTunesLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include <glib.h>
#include <libxml/parser.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include "RegularFile.h"
#include "SafeWriter.h"

namespace harbex::platform {

const char ITunesLibraryFile::kLibraryFile[] = "iTunes Music Library.xml";
const char ITunesLibraryFile::kSubscriptionsFile[] = "iTunes Podcast Subscriptions.xml";
const char ITunesLibraryFile::kArtworkFolder[] = "Harbex Artwork";

namespace {

constexpr off_t kMaxLibraryFile = off_t(1) << 31;
constexpr off_t kMaxArtworkFile = off_t(64) << 20;

const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The whole file, or false.
bool ReadRegular(const std::string& path, std::string& out, off_t limit) {
    off_t size = 0;
    return ReadRegularFile(path, limit, SIZE_MAX, out, &size) && off_t(out.size()) == size;
}

bool IsRegular(const std::string& path, off_t* size = nullptr) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size)
        *size = st.st_size;
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

std::string NodeText(xmlNodePtr node) {
    std::string out;
    for (xmlNodePtr child = node->children; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
            child->content)
            out += reinterpret_cast<const char*>(child->content);
    return out;
}

// Property-list element to node; false for an element that is not one.
bool Convert(xmlNodePtr element, PlistNode& out, int depth) {
    if (depth > 64)
        return false;
    const char* name = reinterpret_cast<const char*>(element->name);
    if (std::strcmp(name, "dict") == 0) {
        out.kind = PlistNode::DICT;
        std::string key;
        bool haveKey = false;
        for (xmlNodePtr n = element->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            if (IsElement(n, "key")) {
                key = NodeText(n);
                haveKey = true;
                continue;
            }
            if (!haveKey)
                return false;
            PlistNode value;
            if (!Convert(n, value, depth + 1))
                return false;
            out.dict.emplace_back(std::move(key), std::move(value));
            haveKey = false;
        }
        return !haveKey;
    }
    if (std::strcmp(name, "array") == 0) {
        out.kind = PlistNode::ARRAY;
        for (xmlNodePtr n = element->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE)
                continue;
            PlistNode value;
            if (!Convert(n, value, depth + 1))
                return false;
            out.array.push_back(std::move(value));
        }
        return true;
    }
    static const struct {
        const char* name;
        PlistNode::Kind kind;
    } kScalars[] = {{"string", PlistNode::STRING}, {"integer", PlistNode::INTEGER},
                    {"real", PlistNode::REAL},     {"date", PlistNode::DATE},
                    {"data", PlistNode::DATA},     {"true", PlistNode::TRUE_},
                    {"false", PlistNode::FALSE_}};
    for (const auto& s : kScalars)
        if (std::strcmp(name, s.name) == 0) {
            out.kind = s.kind;
            out.text = NodeText(element);
            if (s.kind == PlistNode::DATA) {
                std::string compact;
                for (char c : out.text)
                    if (!g_ascii_isspace(c))
                        compact += c;
                out.text = compact;
            }
            return true;
        }
    return false;
}

// Character data as iTunes writes it: the three markup characters as
// numeric references; characters XML cannot hold are dropped.
void AppendEscaped(std::string& out, const std::string& text) {
    const char* data = text.data();
    gchar* valid = nullptr;
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        data = valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    for (const char* p = data; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '&')
            out += "&#38;";
        else if (c == '<')
            out += "&#60;";
        else if (c == '>')
            out += "&#62;";
        else if (c == '\r')
            out += "&#13;";  // a raw one would read back as a line feed
        else if (c < 0x20 && c != '\t' && c != '\n')
            continue;
        else
            out += char(c);
    }
    g_free(valid);
}

void Tabs(std::string& out, int n) {
    out.append(size_t(n), '\t');
}

void Write(std::string& out, const PlistNode& node, int depth);

void WriteScalar(std::string& out, const PlistNode& node) {
    switch (node.kind) {
    case PlistNode::STRING: out += "<string>"; AppendEscaped(out, node.text); out += "</string>"; break;
    case PlistNode::INTEGER: out += "<integer>"; AppendEscaped(out, node.text); out += "</integer>"; break;
    case PlistNode::REAL: out += "<real>"; AppendEscaped(out, node.text); out += "</real>"; break;
    case PlistNode::DATE: out += "<date>"; AppendEscaped(out, node.text); out += "</date>"; break;
    case PlistNode::DATA: out += "<data>"; AppendEscaped(out, node.text); out += "</data>"; break;
    case PlistNode::TRUE_: out += "<true/>"; break;
    case PlistNode::FALSE_: out += "<false/>"; break;
    default: break;
    }
}

bool IsContainer(const PlistNode& node) {
    return node.kind == PlistNode::DICT || node.kind == PlistNode::ARRAY;
}

// Writes the entries of a dictionary at depth (its own tags are the caller's).
void WriteEntry(std::string& out, const std::string& key, const PlistNode& value, int depth) {
    Tabs(out, depth);
    out += "<key>";
    AppendEscaped(out, key);
    out += "</key>";
    if (IsContainer(value)) {
        out += '\n';
        Tabs(out, depth);
        Write(out, value, depth);
    } else {
        WriteScalar(out, value);
    }
    out += '\n';
}

void Write(std::string& out, const PlistNode& node, int depth) {
    if (node.kind == PlistNode::DICT) {
        out += "<dict>\n";
        for (const auto& [key, value] : node.dict)
            WriteEntry(out, key, value, depth + 1);
        Tabs(out, depth);
        out += "</dict>";
    } else if (node.kind == PlistNode::ARRAY) {
        out += "<array>\n";
        for (const PlistNode& value : node.array) {
            Tabs(out, depth + 1);
            Write(out, value, depth + 1);
            out += '\n';
        }
        Tabs(out, depth);
        out += "</array>";
    } else {
        WriteScalar(out, node);
    }
}

long long IntegerOf(const PlistNode* node, long long fallback) {
    if (!node || node->kind != PlistNode::INTEGER)
        return fallback;
    return std::strtoll(node->text.c_str(), nullptr, 10);
}

bool IsTrue(const PlistNode* node) {
    return node && node->kind == PlistNode::TRUE_;
}

std::string UtcNow() {
    char buf[32];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

PlistNode PlistDate(const std::string& text) {
    PlistNode n;
    n.kind = PlistNode::DATE;
    n.text = text;
    return n;
}

std::string KindOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    gchar* lower = g_ascii_strdown(ext.c_str(), -1);
    const std::string e = lower;
    g_free(lower);
    if (e == "mp3") return "MPEG audio file";
    if (e == "m4a") return "AAC audio file";
    if (e == "m4b") return "Protected AAC audio file";
    if (e == "m4v" || e == "mp4") return "MPEG-4 video file";
    if (e == "mov") return "QuickTime movie file";
    if (e == "wav") return "WAV audio file";
    if (e == "aif" || e == "aiff") return "AIFF audio file";
    return std::string();
}

// Runs one property change on its own; a failure leaves the others.
template <typename F>
void Guarded(F f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

PlistNode* PlistNode::Find(const std::string& key) {
    for (auto& entry : dict)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

const PlistNode* PlistNode::Find(const std::string& key) const {
    for (const auto& entry : dict)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

void PlistNode::Set(const std::string& key, PlistNode value) {
    if (PlistNode* old = Find(key))
        *old = std::move(value);
    else
        dict.emplace_back(key, std::move(value));
}

void PlistNode::Remove(const std::string& key) {
    for (auto it = dict.begin(); it != dict.end(); ++it)
        if (it->first == key) {
            dict.erase(it);
            return;
        }
}

PlistNode PlistString(const std::string& text) {
    PlistNode n;
    n.kind = PlistNode::STRING;
    n.text = text;
    return n;
}

PlistNode PlistInteger(long long value) {
    PlistNode n;
    n.kind = PlistNode::INTEGER;
    n.text = std::to_string(value);
    return n;
}

PlistNode PlistBool(bool value) {
    PlistNode n;
    n.kind = value ? PlistNode::TRUE_ : PlistNode::FALSE_;
    return n;
}

std::string FileUrlFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://localhost";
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

ITunesLibraryFile::ITunesLibraryFile(std::string itunesFolder, std::string mediaFolder)
    : m_folder(std::move(itunesFolder)), m_mediaFolder(std::move(mediaFolder)) {
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder += '/';
    std::random_device device;
    m_idSeed = (std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(time(nullptr));
}

ITunesLibraryFile::~ITunesLibraryFile() = default;

bool ITunesLibraryFile::Connect() {
    if (m_folder.empty() || !IsFolder(m_folder))
        return false;
    m_path = m_folder + kLibraryFile;
    if (!IsRegular(m_path) && IsRegular(m_folder + "iTunes Library.xml"))
        m_path = m_folder + "iTunes Library.xml";
    struct stat st;
    if (lstat(m_path.c_str(), &st) == 0) {
        // A library that cannot be read is never replaced.
        std::string data;
        if (!ReadRegular(m_path, data, kMaxLibraryFile) || !Load(data))
            return false;
    } else {
        MakeNew();
        m_dirty = true;
    }
    std::string subscriptions;
    if (ReadRegular(m_folder + kSubscriptionsFile, subscriptions, kMaxArtworkFile)) {
        xmlDocPtr doc = xmlReadMemory(subscriptions.data(), int(subscriptions.size()), nullptr,
                                      nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        xmlNodePtr top = doc ? xmlDocGetRootElement(doc) : nullptr;
        for (xmlNodePtr a = top ? top->children : nullptr; a; a = a->next)
            if (IsElement(a, "array"))
                for (xmlNodePtr s = a->children; s; s = s->next)
                    if (IsElement(s, "string"))
                        m_subscriptions.push_back(NodeText(s));
        if (doc)
            xmlFreeDoc(doc);
    }
    m_connected = true;
    return true;
}

bool ITunesLibraryFile::Load(const std::string& data) {
    if (data.size() > size_t(INT32_MAX))
        return false;
    xmlDocPtr doc = xmlReadMemory(data.data(), int(data.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      XML_PARSE_HUGE);
    if (!doc)
        return false;
    bool ok = false;
    xmlNodePtr top = xmlDocGetRootElement(doc);
    if (IsElement(top, "plist"))
        for (xmlNodePtr n = top->children; n; n = n->next)
            if (IsElement(n, "dict")) {
                ok = Convert(n, m_root, 0);
                break;
            }
    xmlFreeDoc(doc);
    if (!ok)
        return false;

    if (PlistNode* tracks = m_root.Find("Tracks"); tracks && tracks->kind == PlistNode::DICT) {
        m_tracks.reserve(tracks->dict.size());
        for (auto& [key, value] : tracks->dict) {
            if (value.kind != PlistNode::DICT)
                continue;
            auto track = std::make_unique<Track>();
            track->id = IntegerOf(value.Find("Track ID"), std::strtoll(key.c_str(), nullptr, 10));
            track->dict = std::move(value);
            if (const PlistNode* location = track->dict.Find("Location"))
                m_byLocation.emplace(location->text, track.get());
            if (const PlistNode* pid = track->dict.Find("Persistent ID"))
                m_persistentIds.insert(pid->text);
            m_byId.emplace(track->id, track.get());
            if (track->id >= m_nextTrackId)
                m_nextTrackId = track->id + 1;
            m_tracks.push_back(std::move(track));
        }
        tracks->dict.clear();
    } else {
        m_root.Set("Tracks", PlistNode{PlistNode::DICT, {}, {}, {}});
    }
    if (PlistNode* lists = m_root.Find("Playlists"); lists && lists->kind == PlistNode::ARRAY) {
        for (PlistNode& value : lists->array) {
            if (value.kind != PlistNode::DICT)
                continue;
            auto list = std::make_unique<Playlist>();
            if (PlistNode* items = value.Find("Playlist Items")) {
                list->hasItems = true;
                for (const PlistNode& item : items->array) {
                    const long long id = IntegerOf(item.Find("Track ID"), -1);
                    list->items.push_back(id);
                    list->members.insert(id);
                }
                value.Remove("Playlist Items");
            }
            list->dict = std::move(value);
            list->master = IsTrue(list->dict.Find("Master"));
            list->reusable = !list->master && !list->dict.Find("Smart Info") &&
                             !list->dict.Find("Distinguished Kind");
            const long long id = IntegerOf(list->dict.Find("Playlist ID"), 0);
            if (id >= m_nextPlaylistId)
                m_nextPlaylistId = id + 1;
            if (const PlistNode* pid = list->dict.Find("Playlist Persistent ID"))
                m_persistentIds.insert(pid->text);
            if (const PlistNode* name = list->dict.Find("Name"); name && list->reusable)
                m_byName.emplace((IsTrue(list->dict.Find("Folder")) ? "F:" : "P:") + name->text,
                                 list.get());
            m_playlists.push_back(std::move(list));
        }
        lists->array.clear();
    } else {
        m_root.Set("Playlists", PlistNode{PlistNode::ARRAY, {}, {}, {}});
    }
    // Playlist and track ids share iTunes' number space.
    m_nextPlaylistId = std::max(m_nextPlaylistId, m_nextTrackId);
    return true;
}

void ITunesLibraryFile::MakeNew() {
    m_root = PlistNode{PlistNode::DICT, {}, {}, {}};
    m_root.Set("Major Version", PlistInteger(1));
    m_root.Set("Minor Version", PlistInteger(1));
    m_root.Set("Application Version", PlistString("10.1.1"));
    m_root.Set("Features", PlistInteger(5));
    m_root.Set("Show Content Ratings", PlistBool(true));
    std::string media = m_mediaFolder.empty() ? m_folder + "iTunes Media" : m_mediaFolder;
    if (media.back() != '/')
        media += '/';
    m_root.Set("Music Folder", PlistString(FileUrlFromPath(media)));
    m_root.Set("Library Persistent ID", PlistString(NewPersistentId()));
    m_root.Set("Tracks", PlistNode{PlistNode::DICT, {}, {}, {}});
    m_root.Set("Playlists", PlistNode{PlistNode::ARRAY, {}, {}, {}});
    m_nextTrackId = m_nextPlaylistId = 100;
    auto master = std::make_unique<Playlist>();
    master->dict.kind = PlistNode::DICT;
    master->dict.Set("Name", PlistString("Library"));
    master->dict.Set("Master", PlistBool(true));
    master->dict.Set("Playlist ID", PlistInteger(m_nextPlaylistId++));
    master->dict.Set("Playlist Persistent ID", PlistString(NewPersistentId()));
    master->dict.Set("Visible", PlistBool(false));
    master->dict.Set("All Items", PlistBool(true));
    master->master = true;
    master->hasItems = true;
    m_playlists.push_back(std::move(master));
}

std::string ITunesLibraryFile::NewPersistentId() {
    for (;;) {
        // splitmix64: well spread from a random seed.
        std::uint64_t z = (m_idSeed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(z));
        if (m_persistentIds.insert(buf).second)
            return buf;
    }
}

void ITunesLibraryFile::ReadTags(const std::string& path, PlistNode& dict) {
    std::string name, artist, album, genre;
    long long trackNumber = 0, discNumber = 0, year = 0, bitRate = 0, length = 0, sampleRate = 0;
    {
        TagLib::FileRef file(path.c_str());
        if (!file.isNull() && file.tag()) {
            TagLib::Tag* tag = file.tag();
            name = tag->title().to8Bit(true);
            artist = tag->artist().to8Bit(true);
            album = tag->album().to8Bit(true);
            genre = tag->genre().to8Bit(true);
            trackNumber = tag->track();
            year = tag->year();
            const TagLib::PropertyMap properties = file.file()->properties();
            const auto disc = properties.find("DISCNUMBER");
            if (disc != properties.end() && !disc->second.isEmpty())
                discNumber = std::strtoll(disc->second.front().to8Bit(true).c_str(), nullptr, 10);
        }
        if (!file.isNull() && file.audioProperties()) {
            bitRate = file.audioProperties()->bitrate();
            length = file.audioProperties()->lengthInMilliseconds();
            sampleRate = file.audioProperties()->sampleRate();
        }
    }
    if (name.empty()) {
        // iTunes names an untagged file after the file.
        const size_t slash = path.rfind('/');
        name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
    }
    off_t size = 0;
    IsRegular(path, &size);
    const std::string now = UtcNow();
    // iTunes leaves out the keys of empty texts and zero numbers.
    dict.Set("Name", PlistString(name));
    if (!artist.empty()) dict.Set("Artist", PlistString(artist));
    if (!album.empty()) dict.Set("Album", PlistString(album));
    if (!genre.empty()) dict.Set("Genre", PlistString(genre));
    const std::string kind = KindOf(path);
    if (!kind.empty()) dict.Set("Kind", PlistString(kind));
    dict.Set("Size", PlistInteger(size));
    if (length > 0) dict.Set("Total Time", PlistInteger(length));
    if (discNumber > 0) dict.Set("Disc Number", PlistInteger(discNumber));
    if (trackNumber > 0) dict.Set("Track Number", PlistInteger(trackNumber));
    if (year > 0) dict.Set("Year", PlistInteger(year));
    dict.Set("Date Modified", PlistDate(now));
    dict.Set("Date Added", PlistDate(now));
    if (bitRate > 0) dict.Set("Bit Rate", PlistInteger(bitRate));
    if (sampleRate > 0) dict.Set("Sample Rate", PlistInteger(sampleRate));
}

void* ITunesLibraryFile::AddPlaylist(const char* name, void* parent, bool folder) {
    if (!m_connected || !name)
        return nullptr;
    const std::string key = (folder ? "F:" : "P:") + std::string(name);
    Playlist* list = nullptr;
    if (auto found = m_byName.find(key); found != m_byName.end()) {
        list = found->second;
    } else {
        auto made = std::make_unique<Playlist>();
        made->dict.kind = PlistNode::DICT;
        made->dict.Set("Name", PlistString(name));
        made->dict.Set("Playlist ID", PlistInteger(m_nextPlaylistId++));
        made->dict.Set("Playlist Persistent ID", PlistString(NewPersistentId()));
        if (folder)
            made->dict.Set("Folder", PlistBool(true));
        made->dict.Set("All Items", PlistBool(true));
        made->reusable = true;
        made->hasItems = !folder;
        list = made.get();
        // The new playlist is the first user playlist, after the library's own.
        auto at = m_playlists.begin();
        while (at != m_playlists.end() && (*at)->master)
            ++at;
        m_playlists.insert(at, std::move(made));
        m_byName.emplace(key, list);
    }
    if (parent && parent != list) {
        auto* folderList = static_cast<Playlist*>(parent);
        if (const PlistNode* pid = folderList->dict.Find("Playlist Persistent ID"))
            list->dict.Set("Parent Persistent ID", *pid);
    }
    m_dirty = true;
    return list;
}

void* ITunesLibraryFile::AddMedia(const char* path, const ITunesMediaProperties& props) {
    if (!m_connected || !path)
        return nullptr;
    if (props.location && *props.location) {
        if (auto found = m_byLocation.find(props.location); found != m_byLocation.end()) {
            PlistNode& dict = found->second->dict;
            Guarded([&] { dict.Set("Rating", PlistInteger(props.rating)); });
            Guarded([&] { dict.Set("Play Count", PlistInteger(props.playedCount)); });
            Guarded([&] { dict.Set("Volume Adjustment", PlistInteger(props.volumeAdjustment)); });
            if (props.comment && *props.comment)
                Guarded([&] { dict.Set("Comments", PlistString(props.comment)); });
            m_dirty = true;
            return found->second;
        }
    }
    if (!IsRegular(path) || path[0] != '/') {
        LogITunesFailure("Can not add to iTunes library");
        return nullptr;
    }
    auto track = std::make_unique<Track>();
    track->id = m_nextTrackId++;
    if (m_nextPlaylistId <= track->id)
        m_nextPlaylistId = track->id + 1;
    PlistNode& dict = track->dict;
    dict.kind = PlistNode::DICT;
    dict.Set("Track ID", PlistInteger(track->id));
    ReadTags(path, dict);
    Guarded([&] { dict.Set("Rating", PlistInteger(props.rating)); });
    if (props.category && *props.category)
        Guarded([&] { dict.Set("Category", PlistString(props.category)); });
    if (props.comment && *props.comment)
        Guarded([&] { dict.Set("Comments", PlistString(props.comment)); });
    Guarded([&] { dict.Set("Play Count", PlistInteger(props.playedCount)); });
    Guarded([&] { dict.Set("Volume Adjustment", PlistInteger(props.volumeAdjustment)); });
    Guarded([&] {
        if (props.compilation)
            dict.Set("Compilation", PlistBool(true));
        else
            dict.Remove("Compilation");
    });
    Guarded([&] { dict.Set("Episode Order", PlistInteger(props.episodeNumber)); });
    if (props.genre && *props.genre)
        Guarded([&] { dict.Set("Genre", PlistString(props.genre)); });
    Guarded([&] { dict.Set("Season", PlistInteger(props.seasonNumber)); });
    dict.Set("Persistent ID", PlistString(NewPersistentId()));
    dict.Set("Track Type", PlistString("File"));
    const std::string location = FileUrlFromPath(path);
    dict.Set("Location", PlistString(location));

    Track* added = track.get();
    m_byLocation.emplace(location, added);
    m_byId.emplace(added->id, added);
    m_tracks.push_back(std::move(track));
    for (auto& list : m_playlists)
        if (list->master) {
            list->items.push_back(added->id);
            list->members.insert(added->id);
            list->hasItems = true;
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
    if (!list->members.insert(t->id).second)
        return;
    list->items.push_back(t->id);
    list->hasItems = true;
    m_dirty = true;
}

void ITunesLibraryFile::SubscribeToPodcast(const char* url) {
    if (!m_connected || !url || !*url)
        return;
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
    if (!ReadRegular(imagePath, image, kMaxArtworkFile) || image.empty())
        return;
    const PlistNode* pid = t->dict.Find("Persistent ID");
    if (!pid)
        return;
    const std::string folder = m_folder + kArtworkFolder;
    mkdir(folder.c_str(), 0777);
    const char* dot = std::strrchr(imagePath, '.');
    const char* slash = std::strrchr(imagePath, '/');
    const std::string ext = dot && (!slash || dot > slash) && std::strlen(dot) <= 8 ? dot : ".jpg";
    // The persistent id is ours (hexadecimal) or iTunes'; anything else is
    // not used as a file name.
    for (char c : pid->text)
        if (!g_ascii_isxdigit(c))
            return;
    if (pid->text.empty() || !SafeWriteFile(folder + "/" + pid->text + ext, image.data(), image.size()))
        return;
    t->dict.Set("Artwork Count", PlistInteger(1));
    m_dirty = true;
}

const PlistNode& ITunesLibraryFile::TrackProperties(void* track) {
    return static_cast<Track*>(track)->dict;
}

const PlistNode& ITunesLibraryFile::PlaylistProperties(void* playlist) {
    return static_cast<Playlist*>(playlist)->dict;
}

const std::vector<long long>& ITunesLibraryFile::PlaylistItems(void* playlist) {
    return static_cast<Playlist*>(playlist)->items;
}

std::string ITunesLibraryFile::Serialize() const {
    std::string out;
    out.reserve(m_tracks.size() * 1600 + 4096);
    out += kHeader;
    out += "<dict>\n";
    for (const auto& [key, value] : m_root.dict) {
        if (key == "Tracks") {
            out += "\t<key>Tracks</key>\n\t<dict>\n";
            for (const auto& track : m_tracks) {
                out += "\t\t<key>";
                out += std::to_string(track->id);
                out += "</key>\n\t\t";
                Write(out, track->dict, 2);
                out += '\n';
            }
            out += "\t</dict>\n";
        } else if (key == "Playlists") {
            out += "\t<key>Playlists</key>\n\t<array>\n";
            for (const auto& list : m_playlists) {
                out += "\t\t<dict>\n";
                for (const auto& [k, v] : list->dict.dict)
                    WriteEntry(out, k, v, 3);
                if (list->hasItems) {
                    out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
                    for (long long id : list->items) {
                        out += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>";
                        out += std::to_string(id);
                        out += "</integer>\n\t\t\t\t</dict>\n";
                    }
                    out += "\t\t\t</array>\n";
                }
                out += "\t\t</dict>\n";
            }
            out += "\t</array>\n";
        } else {
            WriteEntry(out, key, value, 1);
        }
    }
    out += "</dict>\n</plist>\n";
    return out;
}

void ITunesLibraryFile::Disconnect() {
    if (!m_connected)
        return;
    m_connected = false;
    if (!m_dirty)
        return;
    const std::string data = Serialize();
    SafeWriter writer;
    if (!writer.Open(m_path) || !writer.Write(data.data(), data.size()))
        return;
    // One backup: the previous library, kept under a name iTunes never reads.
    if (IsRegular(m_path)) {
        const std::string backup = m_path + ".bak";
        unlink(backup.c_str());
        if (link(m_path.c_str(), backup.c_str()) != 0) {
            std::string old;
            if (ReadRegular(m_path, old, kMaxLibraryFile))
                SafeWriteFile(backup, old.data(), old.size());
        }
    }
    if (!writer.Commit())
        return;
    if (!m_subscriptions.empty()) {
        std::string list = kHeader;
        list += "<array>\n";
        for (const std::string& url : m_subscriptions) {
            list += "\t<string>";
            AppendEscaped(list, url);
            list += "</string>\n";
        }
        list += "</array>\n</plist>\n";
        SafeWriteFile(m_folder + kSubscriptionsFile, list.data(), list.size());
    }
    m_written = true;
}

}  // namespace harbex::platform
