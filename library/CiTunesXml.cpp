// iTunes' library file: where iTunes keeps it, its media folder, and one
// record per track of its "Tracks" dictionary. The file is outside input:
// it streams through the parser (only from a regular file, without network
// access, entity expansion or DTD loading) and only the records stay.
#include "CiTunesXml.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include <glib.h>
#include <wx/arrimpl.cpp>
#include <wx/filename.h>
#include <wx/utils.h>

#include "AliasResolver.h"
#include "PlistStream.h"
#include "RecordBlock.h"
#include "Records.h"
#include "RegularFile.h"
#include "SafePath.h"
#include "UserDefaults.h"
#include "itdb_itunesdb.h"

WX_DEFINE_OBJARRAY(CiTunesLib);

namespace {

constexpr size_t kMusicFolderScan = 0x1FFFFF;
// The nice of start-up's background read.
constexpr int kReadNice = 10;
// A library file larger than this is not read (the real ones are a few MB).
constexpr off_t kMaxLibraryFile = off_t(1) << 31;

bool IsRegularFile(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Decimal with optional sign; leading blanks skipped; no digits give 0.
long long ParseInteger(const char* text) {
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

// XML character and entity references of a raw text taken from the file.
std::string DecodeXmlReferences(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        if (end == std::string::npos || end - i > 12) {
            out += raw[i];
            continue;
        }
        const std::string name = raw.substr(i + 1, end - i - 1);
        gunichar c = 0;
        if (name == "amp") c = '&';
        else if (name == "lt") c = '<';
        else if (name == "gt") c = '>';
        else if (name == "quot") c = '"';
        else if (name == "apos") c = '\'';
        else if (name.size() > 1 && name[0] == '#')
            c = gunichar(name[1] == 'x' || name[1] == 'X' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                                          : std::strtoul(name.c_str() + 1, nullptr, 10));
        if (c == 0 || !g_unichar_validate(c)) {
            out += raw[i];
            continue;
        }
        char buf[8];
        out.append(buf, size_t(g_unichar_to_utf8(c, buf)));
        i = end;
    }
    return out;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// The code points of valid UTF-8 (a stored text is checked when stored);
// a cut or stray byte reads as itself, and the walk never leaves the text.
class CodePoints {
public:
    explicit CodePoints(std::string_view utf8)
        : m_p(reinterpret_cast<const unsigned char*>(utf8.data())), m_end(m_p + utf8.size()) {}

    bool Next(std::uint32_t& cp) {
        if (m_p >= m_end)
            return false;
        const unsigned lead = *m_p++;
        size_t more = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        if (more > size_t(m_end - m_p)) {
            cp = lead;
            return true;
        }
        cp = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
        while (more-- > 0)
            cp = (cp << 6) | (*m_p++ & 0x3F);
        return true;
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

// A hash of the four texts (each closed by its length in code points, so
// no text can run into the next) and the size: every record that can match
// a song has the song's. Records hash their UTF-8, songs their wxString:
// the same code points give the same hash.
class IndexHasher {
public:
    void Add(const wxString& text) {
        const size_t n = text.length();
        const wchar_t* w = text.wc_str();
        for (size_t i = 0; i < n; i++)
            Mix(std::uint64_t(std::uint32_t(w[i])));
        Mix(n);
    }
    void Add(const LibText& text) {
        CodePoints points(text.Utf8());
        size_t n = 0;
        for (std::uint32_t cp; points.Next(cp); n++)
            Mix(cp);
        Mix(n);
    }
    std::uint64_t Finish(std::uint32_t size) {
        Mix(size);
        return m_h;
    }

private:
    void Mix(std::uint64_t v) {
        m_h ^= v;
        m_h *= 0x100000001B3ull;
    }
    std::uint64_t m_h = 0xCBF29CE484222325ull;
};

template <typename Text, typename Other>
std::uint64_t IndexHash(const Text& name, const Other& artist, const Other& album,
                        const Other& genre, std::uint32_t size) {
    IndexHasher h;
    h.Add(name);
    h.Add(artist);
    h.Add(album);
    h.Add(genre);
    return h.Finish(size);
}

// The number rule: a positive library value must be equal, 0 never matches,
// a negative one (absent key) is not compared.
bool NumberMatches(long long library, long long track) {
    if (library < 0)
        return true;
    return library > 0 && library == track;
}

bool RecordMatches(const CLibSongInfo& info, const Song& song, const Itdb_Track& track) {
    return info.m_nSize != 0 && std::uint32_t(info.m_nSize) == std::uint32_t(track.size) &&
           info.m_strName.Equals(song.m_strTitle) && info.m_strArtist.Equals(song.m_strArtist) &&
           info.m_strAlbum.Equals(song.m_strAlbum) && info.m_strGenre.Equals(song.m_strGenre) &&
           NumberMatches(info.m_nBitRate, track.bitrate) &&
           NumberMatches(info.m_nTotalTime, std::int32_t(track.length_ms)) &&
           NumberMatches(info.m_nTrackNumber, track.track_number) &&
           NumberMatches(info.m_nDiscNumber, track.disc_number);
}

// Texts of the parser are valid UTF-8 and are kept as they are; a sequence
// that is not (nor a code point past Unicode's or a surrogate) is kept as
// the toolkit's own conversion makes it, as when the texts were wxString.
bool IsValidUtf8(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            p++;
            continue;
        }
        size_t length = 0;
        unsigned cp = 0, min = 0;
        if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1F, min = 0x80;
        else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F, min = 0x800;
        else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07, min = 0x10000;
        else length = 0;
        bool valid = length > 0 && size_t(end - p) >= length;
        for (size_t k = 1; valid && k < length; k++) {
            valid = (p[k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

size_t CharLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

int HexDigit(const char* p, size_t length) {
    return length == 1 ? HexToNum(wchar_t(static_cast<unsigned char>(*p))) : 0;
}

// CalcHex on UTF-8 text, a character at a time as CalcHex walks it.
void DecodePercent(std::string_view text, std::string& bytes) {
    bytes.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const size_t n = std::min(CharLength(static_cast<unsigned char>(*p)), size_t(end - p));
        if (*p == '%' && p + 1 < end) {
            const char* first = p + 1;
            const size_t n1 = std::min(CharLength(static_cast<unsigned char>(*first)), size_t(end - first));
            const char* second = first + n1;
            if (second < end) {
                const size_t n2 = std::min(CharLength(static_cast<unsigned char>(*second)),
                                           size_t(end - second));
                bytes += char(HexDigit(first, n1) * 16 + HexDigit(second, n2));
                p = second + n2;
                continue;
            }
        }
        bytes.append(p, n);
        p += n;
    }
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        bytes = valid;
        g_free(valid);
    }
}

// A local path is kept only when it is absolute and names no "." or ".."
// component and holds no NUL or control character.
bool IsSafeLocalPathUtf8(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F)
            return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view part(path.data() + start, slash - start);
        if (!part.empty() && !harbex::platform::IsPlainName(part))
            return false;
        start = slash + 1;
    }
    return true;
}

// The first bytes of a regular file, read without waiting on a FIFO.
bool ReadHead(const std::string& path, size_t want, std::string& out) {
    return harbex::platform::ReadRegularFile(path, kMaxLibraryFile, want, out);
}

std::string CopyOut(char* buf, int size, const std::string& value) {
    if (buf && size > 0) {
        if (value.size() < size_t(size))
            std::memcpy(buf, value.c_str(), value.size() + 1);
        else
            buf[0] = '\0';  // a cut path would name another folder
    }
    return value;
}

}  // namespace

int HexToNum(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'A' && c <= L'F') return int(c - L'A') + 10;
    if (c >= L'a' && c <= L'f') return int(c - L'a') + 10;
    return 0;
}

wxString CalcHex(const wxString& text) {
    std::string bytes;
    const size_t n = text.length();
    for (size_t i = 0; i < n; i++) {
        const wxUniChar c = text[i];
        if (c == '%' && i + 2 < n) {
            bytes += char(HexToNum(wchar_t(text[i + 1].GetValue())) * 16 +
                          HexToNum(wchar_t(text[i + 2].GetValue())));
            i += 2;
        } else {
            bytes += Utf8(wxString(c));
        }
    }
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        wxString out = wxString::FromUTF8(valid);
        g_free(valid);
        return out;
    }
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

void UnBase64(unsigned char* out, const char* in) {
    auto value = [](char c) -> unsigned {
        if (c >= 'A' && c <= 'Z') return unsigned(c - 'A');
        if (c >= 'a' && c <= 'z') return unsigned(c - 'a') + 26;
        if (c >= '0' && c <= '9') return unsigned(c - '0') + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return 0;  // '=' and anything else
    };
    const unsigned bits = (value(in[0]) << 18) | (value(in[1]) << 12) | (value(in[2]) << 6) |
                          value(in[3]);
    out[0] = (unsigned char)(bits >> 16);
    out[1] = (unsigned char)(bits >> 8);
    out[2] = (unsigned char)bits;
}

bool DecryptBase64(const char* src, int len, unsigned char* out, int* outLen) {
    if (!src)
        return false;
    int written = 0;
    for (int i = 0; i < len; i += 4) {
        char group[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && i + k < len; k++)
            group[k] = src[i + k];
        if (out)
            UnBase64(out + written, group);
        written += 3;
    }
    if (outLen)
        *outLen = written;
    return true;
}

std::string GetiTunesMediaFolder(const wxString& defaultsFolder) {
    const wxString home = wxGetHomeDir();
    harbex::platform::UserDefaultsDomain itunes(Utf8(defaultsFolder), "com.apple.iTunes");
    if (itunes.Loaded()) {
        for (const std::string& key : itunes.Keys()) {
            const std::string suffix = "iTunes Library Location";
            if (key.rfind("alis:", 0) != 0 || key.size() < suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // Only the first such key is tried.
            if (auto data = itunes.Data(key))
                if (auto path = harbex::platform::ResolveAlias(*data))
                    if (!path->empty())
                        return *path;
            break;
        }
    }
    // The home folder itself is never iTunes' folder here: the library
    // stand-in owns ~/Music/iTunes and makes it when it first writes there.
    return Utf8(home + "/Music/iTunes");
}

std::string GetiTunesLibPath(const wxString& defaultsFolder) {
    harbex::platform::UserDefaultsDomain iapps(Utf8(defaultsFolder), "com.apple.iApps");
    const auto recent = iapps.StringArray("iTunesRecentDatabasePaths");
    return recent.empty() ? std::string() : recent.front();
}

void GetiTunesMediaFolder(char* buf, int size) {
    CopyOut(buf, size, GetiTunesMediaFolder(wxString()));
}

void GetiTunesLibPath(char* buf, int size) {
    CopyOut(buf, size, GetiTunesLibPath(wxString()));
}

// The records of a library file from its element events: the children of
// every dictionary at the third level below "plist" (those of the "Tracks"
// dictionary's tracks), taken in document order as a run of nodes. A "key"
// node names the value that is the next node of the run, even when that
// node opens the next track. Only the texts that a record keeps are
// gathered.
using harbex::platform::Is;

class LibraryRecordReader : public harbex::platform::XmlElementHandler {
public:
    // stop, when given, ends the parse as a failure at the next element.
    explicit LibraryRecordReader(const std::atomic<bool>* stop = nullptr) : m_stop(stop) {
        wantsText = false;
    }

    void StartElement(std::string_view name, bool qualified) override {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            failed = true;
        m_depth++;
        const bool dict = !qualified && Is(name, "dict");
        switch (m_depth) {
        case 1: m_open[0] = !qualified && Is(name, "plist"); break;
        case 2: m_open[1] = m_open[0] && dict; break;
        case 3: m_open[2] = m_open[1] && dict; break;
        case 4: m_open[3] = m_open[2] && dict; break;
        case 5:
            if (!m_open[3])
                break;
            m_inNode = true;
            m_nodeIsKey = !qualified && Is(name, "key");
            m_nodeType = Is(name, "integer") ? INTEGER : Is(name, "string") ? STRING : OTHER;
            m_text.clear();
            m_collect = m_nodeIsKey || (m_havePending && m_nodeType != OTHER && m_pending != NONE);
            wantsText = m_collect;
            break;
        default:
            wantsText = false;  // inside a node's element: not its own text
            break;
        }
    }

    void Text(std::string_view text) override {
        if (m_inNode && m_collect && m_depth == 5)
            m_text.append(text.data(), text.size());
    }

    void EndElement() override {
        // Back in the node (its own text again) or out of it.
        wantsText = m_depth == 6 && m_inNode && m_collect;
        if (m_depth == 5 && m_inNode) {
            m_inNode = false;
            if (m_havePending)
                Pair();
            m_havePending = m_nodeIsKey;
            if (m_nodeIsKey)
                m_pending = FieldOf(m_text);
        } else if (m_depth >= 1 && m_depth <= 4) {
            m_open[m_depth - 1] = false;
        }
        m_depth--;
    }

    std::vector<std::unique_ptr<CLibSongInfo>> Take() {
        if (m_record)
            m_records.push_back(std::move(m_record));
        return std::move(m_records);
    }

    void Release() {
        m_records.clear();
        m_records.shrink_to_fit();
        m_record.reset();
        for (std::string* text : {&m_text, &m_location, &m_local, &m_fixed})
            std::string().swap(*text);
        m_block.reset();
    }

private:
    enum Type { INTEGER, STRING, OTHER };
    // The keys a record keeps; NONE for every other.
    enum Field {
        NONE, TRACK_ID, NAME, ARTIST, ALBUM, GENRE, KIND, PERSISTENT_ID, LOCATION, SIZE,
        TOTAL_TIME, DISC_NUMBER, TRACK_NUMBER, YEAR, BIT_RATE
    };

    static Field FieldOf(const std::string& key) {
        // By length first: most keys of a track are none of these.
        switch (key.size()) {
        case 4:
            if (Is(key, "Name")) return NAME;
            if (Is(key, "Kind")) return KIND;
            if (Is(key, "Size")) return SIZE;
            if (Is(key, "Year")) return YEAR;
            return NONE;
        case 5:
            if (Is(key, "Album")) return ALBUM;
            if (Is(key, "Genre")) return GENRE;
            return NONE;
        case 6: return Is(key, "Artist") ? ARTIST : NONE;
        case 8:
            if (Is(key, "Track ID")) return TRACK_ID;
            if (Is(key, "Location")) return LOCATION;
            if (Is(key, "Bit Rate")) return BIT_RATE;
            return NONE;
        case 10: return Is(key, "Total Time") ? TOTAL_TIME : NONE;
        case 11: return Is(key, "Disc Number") ? DISC_NUMBER : NONE;
        case 12: return Is(key, "Track Number") ? TRACK_NUMBER : NONE;
        case 13: return Is(key, "Persistent ID") ? PERSISTENT_ID : NONE;
        default: return NONE;
        }
    }

    // A text of the current record, kept in the load's block.
    void Store(LibText& out, std::string_view utf8) {
        if (utf8.empty()) {
            out.clear();
            return;
        }
        if (!IsValidUtf8(utf8)) {
            const wxString wide = wxString::FromUTF8(std::string(utf8).c_str());
            m_fixed.assign(wide.utf8_str().data());
            utf8 = m_fixed;
            if (utf8.empty()) {
                out.clear();
                return;
            }
        }
        if (const char* at = m_block->Add(utf8))
            out.Borrow(at, std::uint32_t(utf8.size()));
        else
            out.Own(utf8);  // no memory for the block: a copy of its own
    }

    void Pair() {
        const bool isInteger = m_nodeType == INTEGER;
        const bool isString = m_nodeType == STRING;
        if (m_pending == TRACK_ID && isInteger) {
            if (m_record)
                m_records.push_back(std::move(m_record));
            m_record = std::make_unique<CLibSongInfo>();
            m_record->m_pTextBlock = m_block;
            m_record->m_nTrackID = ParseInteger(m_text.c_str());
            return;
        }
        if (!m_record || (!isInteger && !isString))
            return;
        CLibSongInfo& r = *m_record;
        if (isString) {
            switch (m_pending) {
            case NAME: Store(r.m_strName, m_text); break;
            case ARTIST: Store(r.m_strArtist, m_text); break;
            case ALBUM: Store(r.m_strAlbum, m_text); break;
            case GENRE: Store(r.m_strGenre, m_text); break;
            case KIND: Store(r.m_strKind, m_text); break;
            case PERSISTENT_ID: Store(r.m_strPersistentID, m_text); break;
            case LOCATION: {
                m_location.clear();
                for (char c : m_text)
                    if (c != ' ')
                        m_location += c;
                Store(r.m_strLocation, m_location);
                std::string_view rest(m_location);
                if (rest.compare(0, 16, "file://localhost") == 0)
                    rest.remove_prefix(16);
                else if (rest.compare(0, 7, "file://") == 0)
                    rest.remove_prefix(7);
                DecodePercent(rest, m_local);
                if (IsSafeLocalPathUtf8(m_local))
                    Store(r.m_strLocalPath, m_local);
                else
                    r.m_strLocalPath.clear();
                break;
            }
            default: break;
            }
        } else {
            const long long n = ParseInteger(m_text.c_str());
            switch (m_pending) {
            case SIZE: r.m_nSize = std::int32_t(std::uint32_t(std::uint64_t(n))); break;
            case TOTAL_TIME: r.m_nTotalTime = n; break;
            case DISC_NUMBER: r.m_nDiscNumber = std::int32_t(n); break;
            case TRACK_NUMBER: r.m_nTrackNumber = std::int32_t(n); break;
            case YEAR: r.m_nYear = std::int32_t(n); break;
            case BIT_RATE: r.m_nBitRate = std::int32_t(n); break;
            default: break;
            }
        }
    }

    const std::atomic<bool>* m_stop;
    int m_depth = 0;
    bool m_open[4] = {false, false, false, false};  // plist, and the three dictionaries
    bool m_inNode = false, m_nodeIsKey = false, m_collect = false, m_havePending = false;
    Type m_nodeType = OTHER;
    Field m_pending = NONE;  // the key the next node is the value of
    std::string m_text, m_location, m_local, m_fixed;
    std::shared_ptr<harbex::platform::RecordBlock> m_block =
        std::make_shared<harbex::platform::RecordBlock>();
    std::unique_ptr<CLibSongInfo> m_record;
    std::vector<std::unique_ptr<CLibSongInfo>> m_records;
};

LibText& LibText::operator=(const LibText& other) {
    if (this != &other) {
        Free();
        CopyFrom(other);
    }
    return *this;
}

LibText& LibText::operator=(LibText&& other) noexcept {
    if (this != &other) {
        Free();
        Steal(other);
    }
    return *this;
}

LibText& LibText::operator=(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    Free();
    Own(std::string_view(utf8.data(), utf8.length()));
    return *this;
}

wxString LibText::Get() const {
    return m_size ? wxString::FromUTF8Unchecked(m_data, m_size) : wxString();
}

wxScopedCharBuffer LibText::utf8_str() const {
    char* copy = static_cast<char*>(std::malloc(size_t(m_size) + 1));
    if (!copy)
        return wxScopedCharBuffer::CreateNonOwned("", 0);
    if (m_size)
        std::memcpy(copy, m_data, m_size);
    copy[m_size] = '\0';
    return wxScopedCharBuffer::CreateOwned(copy, m_size);
}

void LibText::clear() {
    Free();
}

bool LibText::Equals(const wxString& text) const {
    const size_t n = text.length();
    if (n > m_size)
        return false;  // a code point takes at least one byte
    const wchar_t* w = text.wc_str();
    CodePoints points(Utf8());
    size_t i = 0;
    for (std::uint32_t cp; points.Next(cp); i++)
        if (i >= n || std::uint32_t(w[i]) != cp)
            return false;
    return i == n;
}

void LibText::Borrow(const char* data, std::uint32_t size) {
    Free();
    m_data = data;
    m_size = size;
}

void LibText::Own(std::string_view utf8) {
    Free();
    if (utf8.empty())
        return;
    char* copy = new char[utf8.size()];
    std::memcpy(copy, utf8.data(), utf8.size());
    m_data = copy;
    m_size = std::uint32_t(utf8.size());
    m_owned = true;
}

void LibText::CopyFrom(const LibText& other) {
    Own(other.Utf8());
}

void LibText::Steal(LibText& other) {
    m_data = other.m_data;
    m_size = other.m_size;
    m_owned = other.m_owned;
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_owned = false;
}

void LibText::Free() {
    if (m_owned)
        delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_owned = false;
}

std::ostream& operator<<(std::ostream& out, const LibText& text) {
    const std::string_view utf8 = text.Utf8();
    return out.write(utf8.data(), std::streamsize(utf8.size()));
}

CiTunesXml::CiTunesXml() = default;

CiTunesXml::~CiTunesXml() {
    StopLoading();
}

bool CiTunesXml::Init() {
    InitDir();
    return LoadLibrary();
}

void CiTunesXml::InitInBackground() {
    StopLoading();
    InitDir();
    m_bStopReading = false;
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        m_bReading = true;
    }
    auto read = [this] {
        // Behind the window: while start-up still has the main thread busy,
        // the read takes second place (nice applies to this thread alone).
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), kReadNice);
        if (m_beforeRead)
            m_beforeRead(m_bStopReading);
        LoadLibrary();
        {
            std::lock_guard<std::mutex> guard(m_loadLock);
            m_bReading = false;
        }
        m_loadEnded.notify_all();
    };
    try {
        m_loader = std::thread(read);
    } catch (const std::system_error&) {
        read();  // no thread to be had: read here, as Init does
    }
}

bool CiTunesXml::IsLoaded() const {
    std::lock_guard<std::mutex> guard(m_loadLock);
    return !m_bReading;
}

bool CiTunesXml::WaitLoaded(const std::function<bool()>& stop, int timeoutMs) const {
    const auto slice = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_loadLock);
    while (m_bReading) {
        if (stop && stop())
            return false;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        m_loadEnded.wait_for(lock, slice);
    }
    return true;
}

void CiTunesXml::StopLoading() {
    if (!m_loader.joinable())
        return;
    m_bStopReading = true;
    m_loader.join();
}

void CiTunesXml::InitDir() {
    m_strITunesFolder = wxString::FromUTF8(GetiTunesMediaFolder(m_strDefaultsFolder).c_str());
    if (!m_strITunesFolder.EndsWith("/"))
        m_strITunesFolder += "/";

    wxString libFile = wxString::FromUTF8(GetiTunesLibPath(m_strDefaultsFolder).c_str());
    if (libFile.StartsWith("~")) {
        // The parent of the documents folder, ~/Documents here: the home.
        const wxString documents = wxGetHomeDir() + "/Documents";
        libFile = documents.BeforeLast('/') + libFile.Mid(1);
    }
    if (libFile.empty()) {
        libFile = m_strITunesFolder + "iTunes Music Library.xml";
        if (!IsRegularFile(libFile))
            libFile = m_strITunesFolder + "iTunes Library.xml";
    }

    wxString folder;
    std::string head;
    if (ReadHead(Utf8(libFile), kMusicFolderScan, head)) {
        static const char kMarker[] = "<key>Music Folder</key><string>file://localhost";
        const size_t at = head.find(kMarker);
        if (at != std::string::npos) {
            const size_t start = at + sizeof kMarker - 1;
            const size_t end = head.find("</string>", start);
            if (end != std::string::npos) {
                const wxString raw = wxString::FromUTF8(
                    DecodeXmlReferences(head.substr(start, end - start)).c_str());
                if (raw.length() >= 2)
                    folder = raw;
            }
        }
    }
    if (!folder.empty()) {
        m_strMediaFolder = CalcHex(folder);
    } else {
        m_strMediaFolder = m_strITunesFolder + "iTunes Music";
        if (!IsFolder(m_strMediaFolder))
            m_strMediaFolder = m_strITunesFolder + "iTunes Media";
    }
}

bool CiTunesXml::LoadLibrary() {
    wxString file = m_strITunesFolder + "iTunes Music Library.xml";
    if (!IsRegularFile(file)) {
        file = m_strITunesFolder + "iTunes Library.xml";
        if (!IsRegularFile(file))
            return false;
    }
    LibraryRecordReader reader(&m_bStopReading);
    const bool ok = harbex::platform::StreamXmlFile(Utf8(file), kMaxLibraryFile, reader);
    return Loaded(ok, reader);
}

bool CiTunesXml::LoadLibraryFromMemory(const char* data, size_t size) {
    if (!data || size > size_t(INT32_MAX))
        return false;
    LibraryRecordReader reader;
    const bool ok = harbex::platform::StreamXmlMemory(std::string_view(data, size), reader);
    return Loaded(ok, reader);
}

bool CiTunesXml::Loaded(bool ok, LibraryRecordReader& reader) {
    if (ok) {
        std::vector<std::unique_ptr<CLibSongInfo>> records = reader.Take();
        m_lib.Alloc(m_lib.GetCount() + records.size());
        for (auto& record : records)
            m_lib.Add(record.release());
        BuildIndex();
    }
    // The parse's buffers go back to the system, not only to the heap.
    reader.Release();
    malloc_trim(0);
    return ok;
}

void CiTunesXml::BuildIndex() {
    // Chains of records by hash, each in index order: built from the end.
    const size_t n = m_lib.GetCount();
    m_first.clear();
    m_first.reserve(n);
    m_next.assign(n, -1);
    for (size_t i = n; i-- > 0;) {
        const CLibSongInfo& r = m_lib[i];
        if (r.m_nSize == 0)
            continue;  // never matches
        const auto [at, added] = m_first.try_emplace(
            IndexHash(r.m_strName, r.m_strArtist, r.m_strAlbum, r.m_strGenre,
                      std::uint32_t(r.m_nSize)),
            long(i));
        if (!added) {
            m_next[i] = at->second;
            at->second = long(i);
        }
    }
}

long CiTunesXml::GetIndexBySong(Song* song) const {
    if (!song || !song->m_pTrack || m_first.empty())
        return -1;
    const Itdb_Track& track = *song->m_pTrack;
    auto found = m_first.find(IndexHash(song->m_strTitle, song->m_strArtist, song->m_strAlbum,
                                        song->m_strGenre, std::uint32_t(track.size)));
    if (found == m_first.end())
        return -1;
    for (long i = found->second; i >= 0; i = m_next[size_t(i)])
        if (RecordMatches(m_lib[size_t(i)], *song, track))
            return i;
    return -1;
}

long CiTunesXml::GetIndexBySongScan(Song* song) const {
    if (!song || !song->m_pTrack)
        return -1;
    for (size_t i = 0; i < m_lib.GetCount(); i++)
        if (RecordMatches(m_lib[i], *song, *song->m_pTrack))
            return long(i);
    return -1;
}
