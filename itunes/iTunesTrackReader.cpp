// The node run of the library file's track dictionaries, from its element
// events, into the fields of its records.
#include "iTunesTrackReader.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "PlistStream.h"
#include "iTunesLocation.h"

namespace harbex::itunes {

const char kITunesLibraryLaterName[] = "iTunes Library.xml";

namespace {

bool IsRegular(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name does not.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long ParseInteger(const std::string& text) {
    // Text without a leading number gives 0, and a number too large is held at the limit of long
    // long.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Only the texts that a record keeps are gathered.
class TrackReader : public plist::XmlElementHandler {
public:
    TrackReader(ITunesTrackSink& sink, const std::atomic<bool>* stop) : m_sink(sink), m_stop(stop) {
        // Off at the start, because text above the nodes of a track is not kept.
        wantsText = false;
    }

    // Follows the nesting by depth: plist at 1, the root dictionary at 2, a dictionary of tracks
    // at 3, one track at 4, and its keys and values, the nodes, at 5. A level opens only inside an
    // open one. The key before level 3 is not compared, so any dictionary of dictionaries in the
    // root is read as tracks; an array, such as the playlists, does not open it.
    void StartElement(std::string_view name, bool qualified) override {
        // Asked at the start of each element, so that a long file can be given up midway.
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            failed = true;
        m_depth++;
        const bool dict = !qualified && plist::Is(name, "dict");
        switch (m_depth) {
        case 1: m_open[0] = !qualified && plist::Is(name, "plist"); break;
        case 2: m_open[1] = m_open[0] && dict; break;
        case 3: m_open[2] = m_open[1] && dict; break;
        case 4: m_open[3] = m_open[2] && dict; break;
        case 5:
            if (!m_open[3])
                break;
            m_inNode = true;
            m_nodeIsKey = !qualified && plist::Is(name, "key");
            m_nodeType = plist::Is(name, "integer") ? INTEGER : plist::Is(name, "string") ? STRING : OTHER;
            m_text.clear();
            // Keys are always gathered, to learn what follows. A value is gathered only when the
            // key before it is one that a record keeps and the value is an integer or a string.
            m_collect = m_nodeIsKey || (m_havePending && m_nodeType != OTHER && m_pending != NONE);
            wantsText = m_collect;
            break;
        default:
            wantsText = false;  // inside a node's element: not its own text
            break;
        }
    }

    void Text(std::string_view text) override {
        // Appends, as the text of one element may come in several pieces. The depth test keeps out
        // text of elements nested in the node.
        if (m_inNode && m_collect && m_depth == 5)
            m_text.append(text.data(), text.size());
    }

    // m_depth still counts the element that is ending, so 6 means a child of the node closes and
    // the node's own text goes on.
    void EndElement() override {
        // Back in the node (its own text again) or out of it.
        wantsText = m_depth == 6 && m_inNode && m_collect;
        if (m_depth == 5 && m_inNode) {
            m_inNode = false;
            // Pair needs the key before this node, so it must run before m_havePending and
            // m_pending are replaced. A key straight after a key makes a pair whose type is OTHER,
            // which is dropped, and the second key then waits for its value.
            if (m_havePending)
                Pair();
            m_havePending = m_nodeIsKey;
            if (m_nodeIsKey)
                m_pending = FieldOf(m_text);
        } else if (m_depth >= 1 && m_depth <= 4) {
            // Closes the level, so that the next element at this depth has to open it anew.
            m_open[m_depth - 1] = false;
        }
        m_depth--;
    }

private:
    enum Type { INTEGER, STRING, OTHER };
    // The keys a record keeps; NONE for every other.
    enum Field {
        NONE, TRACK_ID, NAME, ARTIST, ALBUM, GENRE, KIND, PERSISTENT_ID, LOCATION, SIZE,
        TOTAL_TIME, DISC_NUMBER, TRACK_NUMBER, YEAR, BIT_RATE
    };

    // The case labels are the exact lengths of the keys. A new key must go under its own length,
    // as under another it would not be found.
    static Field FieldOf(const std::string& key) {
        // By length first: most keys of a track are none of these.
        switch (key.size()) {
        case 4:
            if (plist::Is(key, "Name")) return NAME;
            if (plist::Is(key, "Kind")) return KIND;
            if (plist::Is(key, "Size")) return SIZE;
            if (plist::Is(key, "Year")) return YEAR;
            return NONE;
        case 5:
            if (plist::Is(key, "Album")) return ALBUM;
            if (plist::Is(key, "Genre")) return GENRE;
            return NONE;
        case 6: return plist::Is(key, "Artist") ? ARTIST : NONE;
        case 8:
            if (plist::Is(key, "Track ID")) return TRACK_ID;
            if (plist::Is(key, "Location")) return LOCATION;
            if (plist::Is(key, "Bit Rate")) return BIT_RATE;
            return NONE;
        case 10: return plist::Is(key, "Total Time") ? TOTAL_TIME : NONE;
        case 11: return plist::Is(key, "Disc Number") ? DISC_NUMBER : NONE;
        case 12: return plist::Is(key, "Track Number") ? TRACK_NUMBER : NONE;
        case 13: return plist::Is(key, "Persistent ID") ? PERSISTENT_ID : NONE;
        default: return NONE;
        }
    }

    // Hands one key and its value to the sink. The type has to fit the field: a "Year" given as a
    // string or a "Name" given as an integer is dropped.
    void Pair() {
        const bool isInteger = m_nodeType == INTEGER;
        const bool isString = m_nodeType == STRING;
        // "Track ID" begins a record, and the fields after it belong to that record. Fields that
        // come before the first one have no record to go to and are dropped.
        if (m_pending == TRACK_ID && isInteger) {
            m_started = true;
            m_sink.TrackStarts(ParseInteger(m_text));
            return;
        }
        if (!m_started || (!isInteger && !isString))
            return;
        using Sink = ITunesTrackSink;
        if (isString) {
            switch (m_pending) {
            case NAME: m_sink.TextField(Sink::NAME, m_text); break;
            case ARTIST: m_sink.TextField(Sink::ARTIST, m_text); break;
            case ALBUM: m_sink.TextField(Sink::ALBUM, m_text); break;
            case GENRE: m_sink.TextField(Sink::GENRE, m_text); break;
            case KIND: m_sink.TextField(Sink::KIND, m_text); break;
            case PERSISTENT_ID: m_sink.TextField(Sink::PERSISTENT_ID, m_text); break;
            case LOCATION:
                // Blanks go, as LocationHash skips them too. An escaped "%20" stays in the
                // location and becomes a space in the local path.
                m_location.clear();
                for (char c : m_text)
                    if (c != ' ')
                        m_location += c;
                m_sink.TextField(Sink::LOCATION, m_location);
                // The result needs no test: without a usable path m_local is empty, and the sink
                // is given that empty text.
                LocalPathOfLocation(m_location, m_local);
                m_sink.TextField(Sink::LOCAL_PATH, m_local);
                break;
            default: break;
            }
        } else {
            const long long n = ParseInteger(m_text);
            switch (m_pending) {
            case SIZE: m_sink.NumberField(Sink::SIZE, n); break;
            case TOTAL_TIME: m_sink.NumberField(Sink::TOTAL_TIME, n); break;
            case DISC_NUMBER: m_sink.NumberField(Sink::DISC_NUMBER, n); break;
            case TRACK_NUMBER: m_sink.NumberField(Sink::TRACK_NUMBER, n); break;
            case YEAR: m_sink.NumberField(Sink::YEAR, n); break;
            case BIT_RATE: m_sink.NumberField(Sink::BIT_RATE, n); break;
            default: break;
            }
        }
    }

    ITunesTrackSink& m_sink;
    const std::atomic<bool>* m_stop;
    // The number of elements now open; 1 while only the outermost is.
    int m_depth = 0;
    bool m_open[4] = {false, false, false, false};  // plist, and the three dictionaries
    bool m_inNode = false, m_nodeIsKey = false, m_collect = false, m_havePending = false;
    bool m_started = false;  // a record has started
    Type m_nodeType = OTHER;
    Field m_pending = NONE;  // the key the next node is the value of
    // Members rather than locals, so their memory is used again from one track to the next.
    std::string m_text, m_location, m_local;
};

}  // namespace

// The order decides when both files exist: the first name wins. The folder must end in a slash, as
// the name is put straight behind it. An empty result means neither is there.
std::string FindITunesLibraryFile(const std::string& folder) {
    for (const std::string name : {"iTunes Music Library.xml", kITunesLibraryLaterName})
        if (IsRegular(folder + name))
            return folder + name;
    return std::string();
}

// Fields reach the sink during the call, so it may already hold some tracks when the result is
// false, for example after a stop. The stop flag may be null.
bool ReadITunesTracks(const std::string& path, ITunesTrackSink& sink,
                      const std::atomic<bool>* stop) {
    TrackReader reader(sink, stop);
    return plist::StreamXmlFile(path, kMaxITunesLibraryFile, reader);
}

// Uses the same reader as for a file, with no stop flag, so it cannot be broken off from outside.
bool ReadITunesTracksFromMemory(std::string_view data, ITunesTrackSink& sink) {
    TrackReader reader(sink, nullptr);
    return plist::StreamXmlMemory(data, reader);
}

}  // namespace harbex::itunes
