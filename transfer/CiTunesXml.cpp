// iTunes' library file: where iTunes keeps it, its media folder, and one
// record per track of its "Tracks" dictionary. The file is outside input:
// it is read without network access, entity expansion or DTD loading, and
// only from a regular file.
#include "CiTunesXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <glib.h>
#include <libxml/parser.h>
#include <wx/arrimpl.cpp>
#include <wx/filename.h>
#include <wx/utils.h>

#include "AliasResolver.h"
#include "Records.h"
#include "RegularFile.h"
#include "UserDefaults.h"
#include "itdb_itunesdb.h"

// Locates iTunes' media folder and library file through the user defaults, loads the track
// dictionaries into an array of records, and finds the record that belongs to a device song. Init
// runs InitDir before LoadLibrary, since the load looks for its file in the iTunes folder that
// InitDir sets. LoadLibraryFromMemory parses the plist, appends records to m_lib and rebuilds
// m_index, which GetIndexBySong searches and GetIndexBySongScan does without. Both return
// positions in m_lib, so a result holds only while that array stays as it is.
WX_DEFINE_OBJARRAY(CiTunesLib);

namespace {

// One byte less than 2 MiB. InitDir asks for no more than this when it looks for the Music Folder
// entry, so it need not take in a whole library for one path near the start.
constexpr size_t kMusicFolderScan = 0x1FFFFF;
// A library file larger than this is not read (the real ones are a few MB).
constexpr off_t kMaxLibraryFile = off_t(1) << 31;

// stat follows symbolic links, so a link to a regular file passes. A path that cannot be reached
// counts as not regular.
bool IsRegularFile(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes null, so the document root can be passed on unchecked. An element in a namespace does not
// match, even with the right local name.
bool IsElement(xmlNodePtr node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && !node->ns &&
           xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Decimal with optional sign; leading blanks skipped; no digits give 0.
long long ParseInteger(const char* text) {
    // strtoll stops at the first character that is no digit, so "12abc" gives 12, and a number out
    // of range ends at the nearest limit of long long.
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

// XML character and entity references of a raw text taken from the file.
std::string DecodeXmlReferences(const std::string& raw) {
    // One pass from left to right; decoded text is not scanned again. "&amp;lt;" therefore becomes
    // "&lt;" and not "<": the ampersand is appended, i moves to the first semicolon, and "lt;" is
    // copied as it stands.
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        // At most 11 characters may stand between the ampersand and the semicolon. Otherwise the
        // ampersand is plain text: it alone is copied and the scan goes on right behind it.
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
        // c is still 0 for an unknown name, and a surrogate such as "&#xD800;" fails the
        // validation. The reference then stays in the output letter by letter.
        if (c == 0 || !g_unichar_validate(c)) {
            out += raw[i];
            continue;
        }
        // g_unichar_to_utf8 writes at most 6 bytes and no ending NUL, so the append needs the
        // returned length.
        char buf[8];
        out.append(buf, size_t(g_unichar_to_utf8(c, buf)));
        i = end;
    }
    return out;
}

// A local path is kept only when it is absolute and names no "." or ".."
// component and holds no NUL or control character.
bool IsSafeLocalPath(const wxString& path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (wxUniChar c : path)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            return false;
    // Whole components are compared, so "/a/../b" is refused at its third part while "/a..b"
    // passes. After the last slash BeforeFirst takes all that remains and leaves rest empty, which
    // ends the loop.
    wxString rest = path;
    while (!rest.empty()) {
        const wxString part = rest.BeforeFirst('/', &rest);
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// The four texts (each with its length, so no text can run into the next)
// and the size, taken from the strings' own wide characters.
std::wstring IndexKey(const wxString& name, const wxString& artist, const wxString& album,
                      const wxString& genre, std::uint32_t size) {
    std::wstring key;
    key.reserve(name.length() + artist.length() + album.length() + genre.length() + 6);
    // With the length in front, name "ab" and artist "c" give 2,a,b,1,c, while "a" and "bc" give
    // 1,a,2,b,c. Without it both pairs would read "abc" and share a key.
    for (const wxString* part : {&name, &artist, &album, &genre}) {
        key += wchar_t(part->length());
        key.append(part->wc_str(), part->length());
    }
    // The size goes in as two 16-bit halves, so each fits a wchar_t of either width: 0x00412345
    // adds 0x2345 and then 0x0041.
    key += wchar_t(size & 0xFFFF);
    key += wchar_t(size >> 16);
    return key;
}

// The number rule: a positive library value must be equal, 0 never matches,
// a negative one (absent key) is not compared.
bool NumberMatches(long long library, long long track) {
    if (library < 0)
        return true;
    return library > 0 && library == track;
}

// Sizes are compared as unsigned 32-bit values, because the record keeps its size in a signed
// field: 3000000000 is stored as -1294967296 and turns back here. A size of 0 matches nothing. The
// texts must be equal to the letter, case included.
bool RecordMatches(const CLibSongInfo& info, const Song& song, const Itdb_Track& track) {
    return info.m_nSize != 0 && std::uint32_t(info.m_nSize) == std::uint32_t(track.size) &&
           info.m_strName == song.m_strTitle && info.m_strArtist == song.m_strArtist &&
           info.m_strAlbum == song.m_strAlbum && info.m_strGenre == song.m_strGenre &&
           NumberMatches(info.m_nBitRate, track.bitrate) &&
           NumberMatches(info.m_nTotalTime, std::int32_t(track.length_ms)) &&
           NumberMatches(info.m_nTrackNumber, track.track_number) &&
           NumberMatches(info.m_nDiscNumber, track.disc_number);
}

// The full value is returned whatever happens to the buffer, which may be null. The ending NUL
// needs room too, so a path of 10 bytes takes a size of at least 11.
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

// A character that is no hex digit counts as 0 and raises no error, so CalcHex reads "%G1" as the
// byte 0x01.
int HexToNum(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'A' && c <= L'F') return int(c - L'A') + 10;
    if (c >= L'a' && c <= L'f') return int(c - L'a') + 10;
    return 0;
}

// Undoes percent escapes. Bytes are collected first and converted at the end, because one
// character can be spread over several escapes: "%C3%A9" gives the bytes C3 and A9, which only
// together form one letter.
wxString CalcHex(const wxString& text) {
    std::string bytes;
    const size_t n = text.length();
    for (size_t i = 0; i < n; i++) {
        const wxUniChar c = text[i];
        // An escape needs two characters behind the percent sign; in "a%4" the sign is kept as
        // text.
        if (c == '%' && i + 2 < n) {
            bytes += char(HexToNum(wchar_t(text[i + 1].GetValue())) * 16 +
                          HexToNum(wchar_t(text[i + 2].GetValue())));
            i += 2;
        } else {
            bytes += Utf8(wxString(c));
        }
    }
    // FromUTF8 gives an empty string for invalid input, which would lose the whole path.
    // g_utf8_make_valid puts replacement characters in the bad places instead, and its result has
    // to be released with g_free.
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        wxString out = wxString::FromUTF8(valid);
        g_free(valid);
        return out;
    }
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// Reads exactly four characters and writes exactly three bytes, so the caller must provide both.
// "TWFu" has the values 19, 22, 5 and 46, which join to 24 bits and come out as "Man".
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

// With a null out nothing is written and only the length is counted, so a caller can ask for the
// buffer size first. The count goes by whole groups, padding included: "TWE=" gives 3 bytes, the
// last one 0.
bool DecryptBase64(const char* src, int len, unsigned char* out, int* outLen) {
    if (!src)
        return false;
    int written = 0;
    for (int i = 0; i < len; i += 4) {
        // A short last group is filled up with zeros, which UnBase64 reads as value 0, so src is
        // not read beyond len. Six characters make two groups and 6 bytes.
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

// Tries the library location alias in iTunes' defaults, then Music/iTunes below the home folder if
// that exists, and last the home folder itself. The result carries no promise of a trailing slash.
std::string GetiTunesMediaFolder(const wxString& defaultsFolder) {
    const wxString home = wxGetHomeDir();
    harbex::platform::UserDefaultsDomain itunes(Utf8(defaultsFolder), "com.apple.iTunes");
    if (itunes.Loaded()) {
        for (const std::string& key : itunes.Keys()) {
            const std::string suffix = "iTunes Library Location";
            // rfind at position 0 tests the prefix alone. The size test has to come before
            // compare, since the subtraction would wrap around for a key shorter than the suffix.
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
    const wxString music = home + "/Music/iTunes";
    if (IsFolder(music))
        return Utf8(music);
    return Utf8(home);
}

// Gives the first entry of the recent list, or an empty string when there is none. The path may
// begin with "~", which InitDir expands.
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

CiTunesXml::CiTunesXml() = default;
CiTunesXml::~CiTunesXml() = default;

// InitDir reports nothing, so false means that the library file was not found, not read or not
// parsed. The folders are set even then.
bool CiTunesXml::Init() {
    InitDir();
    return LoadLibrary();
}

// The file found through the defaults serves only to read the media folder here; LoadLibrary looks
// for its own file in m_strITunesFolder.
void CiTunesXml::InitDir() {
    m_strITunesFolder = wxString::FromUTF8(GetiTunesMediaFolder(m_strDefaultsFolder).c_str());
    // File names are appended to this folder directly, here and in LoadLibrary, so it must end in
    // a slash.
    if (!m_strITunesFolder.EndsWith("/"))
        m_strITunesFolder += "/";

    wxString libFile = wxString::FromUTF8(GetiTunesLibPath(m_strDefaultsFolder).c_str());
    if (libFile.StartsWith("~")) {
        // The parent of the documents folder, ~/Documents here: the home.
        const wxString documents = wxGetHomeDir() + "/Documents";
        // Mid(1) drops the tilde and keeps the slash behind it, so "~/Music/L.xml" becomes the
        // home folder plus "/Music/L.xml".
        libFile = documents.BeforeLast('/') + libFile.Mid(1);
    }
    if (libFile.empty()) {
        libFile = m_strITunesFolder + "iTunes Music Library.xml";
        if (!IsRegularFile(libFile))
            libFile = m_strITunesFolder + "iTunes Library.xml";
    }

    wxString folder;
    std::string head;
    if (harbex::platform::ReadRegularFile(Utf8(libFile), kMaxLibraryFile, kMusicFolderScan, head)) {
        static const char kMarker[] = "<key>Music Folder</key><string>file://localhost";
        // The entry is searched as raw text, which works on a file cut off in the middle, where an
        // XML parser would fail. Key and string must stand directly next to each other to be
        // found.
        const size_t at = head.find(kMarker);
        if (at != std::string::npos) {
            // sizeof counts the ending NUL of the marker, hence the minus one.
            const size_t start = at + sizeof kMarker - 1;
            const size_t end = head.find("</string>", start);
            if (end != std::string::npos) {
                // XML references are decoded first and percent escapes after that, in CalcHex:
                // "R&#38;B%20Mix" becomes "R&B%20Mix" and then "R&B Mix".
                const wxString raw = wxString::FromUTF8(
                    DecodeXmlReferences(head.substr(start, end - start)).c_str());
                // A lone "/" is not taken as the media folder; the folders below iTunes' own are
                // tried instead.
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
    std::string data;
    if (!harbex::platform::ReadRegularFile(Utf8(file), kMaxLibraryFile, size_t(kMaxLibraryFile), data))
        return false;
    return LoadLibraryFromMemory(data.data(), data.size());
}

bool CiTunesXml::LoadLibraryFromMemory(const char* data, size_t size) {
    // xmlReadMemory takes its length as an int, so a larger size would not survive the cast.
    if (!data || size > size_t(INT32_MAX))
        return false;
    xmlDocPtr doc = xmlReadMemory(data, int(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    // The elements that "/plist/dict/dict/dict/*" selects, in document
    // order: every child element of every dictionary at the third level.
    std::vector<xmlNodePtr> nodes;
    // The track dictionaries are flattened into one list of alternating keys and values. Where one
    // track ends and the next begins is then told by the "Track ID" key alone.
    xmlNodePtr top = xmlDocGetRootElement(doc);
    if (IsElement(top, "plist"))
        for (xmlNodePtr d1 = top->children; d1; d1 = d1->next)
            if (IsElement(d1, "dict"))
                for (xmlNodePtr d2 = d1->children; d2; d2 = d2->next)
                    if (IsElement(d2, "dict"))
                        for (xmlNodePtr d3 = d2->children; d3; d3 = d3->next)
                            if (IsElement(d3, "dict"))
                                for (xmlNodePtr n = d3->children; n; n = n->next)
                                    if (n->type == XML_ELEMENT_NODE)
                                        nodes.push_back(n);

    if (nodes.size() >= 2) {
        std::unique_ptr<CLibSongInfo> record;
        // Only the element's own text: entity references stay unexpanded.
        auto text = [](xmlNodePtr node) {
            std::string out;
            for (xmlNodePtr child = node->children; child; child = child->next)
                if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                    child->content)
                    out += reinterpret_cast<const char*>(child->content);
            return out;
        };
        auto wide = [](const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); };
        // Steps by one node, not by two: values are passed over because they are not keys, so a
        // key without a value cannot shift all later pairs. The bound keeps nodes[i + 1] valid.
        for (size_t i = 0; i + 1 < nodes.size(); i++) {
            xmlNodePtr node = nodes[i];
            if (!IsElement(node, "key"))
                continue;
            xmlNodePtr valueNode = nodes[i + 1];
            const std::string key = text(node);
            const char* type = reinterpret_cast<const char*>(valueNode->name);
            const bool isInteger = type && std::strcmp(type, "integer") == 0;
            const bool isString = type && std::strcmp(type, "string") == 0;
            // Opens a new record and hands the finished one to m_lib, which owns it from then on.
            // Pairs before the first "Track ID" have no record and are dropped.
            if (key == "Track ID" && isInteger) {
                if (record)
                    m_lib.Add(record.release());
                record = std::make_unique<CLibSongInfo>();
                record->m_nTrackID = ParseInteger(text(valueNode).c_str());
                continue;
            }
            if (!record || (!isInteger && !isString))
                continue;
            const std::string value = text(valueNode);
            CLibSongInfo& r = *record;
            if (isString) {
                if (key == "Name") r.m_strName = wide(value);
                else if (key == "Artist") r.m_strArtist = wide(value);
                else if (key == "Album") r.m_strAlbum = wide(value);
                else if (key == "Genre") r.m_strGenre = wide(value);
                else if (key == "Kind") r.m_strKind = wide(value);
                else if (key == "Persistent ID") r.m_strPersistentID = wide(value);
                else if (key == "Location") {
                    wxString location = wide(value);
                    // Blanks are removed before the escapes are decoded, so the blanks of real
                    // names, written as "%20", survive.
                    location.Replace(" ", "");
                    r.m_strLocation = location;
                    if (location.StartsWith("file://localhost"))
                        location.erase(0, 16);
                    else if (location.StartsWith("file://"))
                        location.erase(0, 7);
                    // Decoding comes before the check, so a ".." written as "%2E%2E" is caught
                    // too. A refused path leaves m_strLocalPath empty, while m_strLocation keeps
                    // the URL.
                    const wxString local = CalcHex(location);
                    r.m_strLocalPath = IsSafeLocalPath(local) ? local : wxString();
                }
            } else {
                const long long n = ParseInteger(value.c_str());
                // Only the low 32 bits are kept, to be compared with the device's size of the same
                // width.
                if (key == "Size") r.m_nSize = std::int32_t(std::uint32_t(std::uint64_t(n)));
                else if (key == "Total Time") r.m_nTotalTime = n;
                else if (key == "Disc Number") r.m_nDiscNumber = std::int32_t(n);
                else if (key == "Track Number") r.m_nTrackNumber = std::int32_t(n);
                else if (key == "Year") r.m_nYear = std::int32_t(n);
                else if (key == "Bit Rate") r.m_nBitRate = std::int32_t(n);
            }
        }
        // No further "Track ID" follows the last track, so its record is added here.
        if (record)
            m_lib.Add(record.release());
    }
    xmlFreeDoc(doc);
    // Needed after every change of m_lib, or lookups would miss the records just added.
    BuildIndex();
    return true;
}

// Records with the same texts and size share one entry, which lists their positions in library
// order.
void CiTunesXml::BuildIndex() {
    m_index.clear();
    m_index.reserve(m_lib.GetCount());
    for (size_t i = 0; i < m_lib.GetCount(); i++) {
        const CLibSongInfo& r = m_lib[i];
        if (r.m_nSize == 0)
            continue;  // never matches
        m_index[IndexKey(r.m_strName, r.m_strArtist, r.m_strAlbum, r.m_strGenre,
                         std::uint32_t(r.m_nSize))]
            .push_back(long(i));
    }
}

long CiTunesXml::GetIndexBySong(Song* song) const {
    if (!song || !song->m_pTrack || m_index.empty())
        return -1;
    const Itdb_Track& track = *song->m_pTrack;
    auto found = m_index.find(IndexKey(song->m_strTitle, song->m_strArtist, song->m_strAlbum,
                                       song->m_strGenre, std::uint32_t(track.size)));
    if (found == m_index.end())
        return -1;
    // The key covers only texts and size; bit rate, time, track and disc number are settled here.
    // The positions ascend, so the first match is the one the plain scan would find.
    for (long i : found->second)
        if (RecordMatches(m_lib[size_t(i)], *song, track))
            return i;
    return -1;
}

// Compares record by record and needs no index, at the cost of a walk through the whole library
// per song.
long CiTunesXml::GetIndexBySongScan(Song* song) const {
    if (!song || !song->m_pTrack)
        return -1;
    for (size_t i = 0; i < m_lib.GetCount(); i++)
        if (RecordMatches(m_lib[i], *song, *song->m_pTrack))
            return long(i);
    return -1;
}
