// iTunes' library file: where iTunes keeps it, its media folder, and one
// record per track of its "Tracks" dictionary, taken from the platform's
// streaming reader of the file; only the records stay.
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
#include "RecordBlock.h"
#include "Records.h"
#include "RegularFile.h"
#include "UserDefaults.h"
#include "iTunesLocation.h"
#include "iTunesTrackReader.h"
#include "itdb_itunesdb.h"

// Finds iTunes' folders through its preferences, parses the track list into m_lib and answers
// which record equals a given device song. InitDir comes first, since LoadLibrary searches the
// folder it sets. The streaming reader calls back into LibraryRecords, which collects the records
// for Loaded; that appends them and rebuilds the hash index only when the whole parse succeeded.
// GetIndexBySong hashes a song the same way and confirms each candidate with RecordMatches.
// InitInBackground moves the parse to a worker: m_bReading, under m_loadLock, tells when m_lib may
// be read, and m_bStopReading asks the parse to give up.
WX_DEFINE_OBJARRAY(CiTunesLib);

namespace {

// Bytes of the library file's head, just under 2 MiB, that InitDir searches for the media folder;
// an entry further on is not found and the default folders apply.
constexpr size_t kMusicFolderScan = 0x1FFFFF;
// The nice of start-up's background read.
constexpr int kReadNice = 10;

bool IsFolder(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XML character and entity references of a raw text taken from the file.
std::string DecodeXmlReferences(const std::string& raw) {
    // One pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and stays so.
    // Whatever is not a known reference is copied as it stands, starting with its "&".
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t end = raw.find(';', i);
        // A ";" more than 12 bytes away is taken to belong to other text, which leaves a bare "&"
        // literal.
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
        // Catches unknown names, numbers that do not parse, and code points such as surrogates.
        // Only the "&" is copied here; the loop then copies the rest character by character.
        if (c == 0 || !g_unichar_validate(c)) {
            out += raw[i];
            continue;
        }
        char buf[8];
        out.append(buf, size_t(g_unichar_to_utf8(c, buf)));
        // The loop's own increment steps over the ";".
        i = end;
    }
    return out;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// A hash of the four texts (each closed by its length in code points, so
// no text can run into the next) and the size: every record that can match
// a song has the song's. Records hash their UTF-8, songs their wxString:
// the same code points give the same hash.
class IndexHasher {
public:
    void Add(const wxString& text) {
        const size_t n = text.length();
        const wchar_t* w = text.wc_str();
        // wchar_t holds a whole code point on this platform, which is what makes this loop agree
        // with EachCodePoint below. The cast to 32 bits first keeps a signed wchar_t from being
        // sign-extended.
        for (size_t i = 0; i < n; i++)
            Mix(std::uint64_t(std::uint32_t(w[i])));
        // The closing length separates the texts: "ab" then "c" mixes a, b, 2, c, 1, while "a"
        // then "bc" mixes a, 1, b, c, 2.
        Mix(n);
    }
    void Add(const Utf8Text& text) {
        size_t n = 0;
        text.EachCodePoint([&](std::uint32_t cp) {
            Mix(cp);
            n++;
            return true;
        });
        Mix(n);
    }
    std::uint64_t Finish(std::uint32_t size) {
        Mix(size);
        return m_h;
    }

private:
    void Mix(std::uint64_t v) {
        // Multiplying after each xor makes the result depend on the order of the values, so both
        // sides must add the same fields in the same order.
        m_h ^= v;
        m_h *= 0x100000001B3ull;
    }
    std::uint64_t m_h = 0xCBF29CE484222325ull;
};

// Bit rate, time, track and disc number stay out of the hash: a record that lacks one of them
// still matches a song that has it, and hashing it would put the two under different values. Size
// can go in because RecordMatches demands it equal.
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
    // Unlike the numbers below, an absent size is no wildcard: its -1 is compared as 4294967295.
    // The unsigned casts let sizes above 2 GB match, as 3000000000 is stored as -1294967296 and
    // cast back. The size test also comes before the costlier text comparisons.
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
        // min is the smallest code point that needs this length; it rejects overlong forms such as
        // C0 80, which would decode to 0. A continuation byte or a lead of F8 and above keeps
        // length 0 and fails.
        if ((lead & 0xE0) == 0xC0) length = 2, cp = lead & 0x1F, min = 0x80;
        else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F, min = 0x800;
        else if ((lead & 0xF8) == 0xF0) length = 4, cp = lead & 0x07, min = 0x10000;
        else length = 0;
        // The length test comes before the loop, so no byte past the end is read when a sequence
        // is cut short.
        bool valid = length > 0 && size_t(end - p) >= length;
        for (size_t k = 1; valid && k < length; k++) {
            valid = (p[k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which
            // is U+20AC.
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

// The first bytes of a regular file, read without waiting on a FIFO.
bool ReadHead(const std::string& path, size_t want, std::string& out) {
    return harbex::io::ReadRegularFile(path, harbex::itunes::kMaxITunesLibraryFile, want,
                                            out);
}

std::string CopyOut(char* buf, int size, const std::string& value) {
    if (buf && size > 0) {
        // The terminator needs a byte too: with size 8, a path of 7 bytes fits and one of 8 leaves
        // the buffer empty. The returned string is whole in either case.
        if (value.size() < size_t(size))
            std::memcpy(buf, value.c_str(), value.size() + 1);
        else
            buf[0] = '\0';  // a cut path would name another folder
    }
    return value;
}

}  // namespace

// A result of 0 does not tell the digit "0" from an invalid character; a caller that cares must
// test the character itself.
int HexToNum(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'A' && c <= L'F') return int(c - L'A') + 10;
    if (c >= L'a' && c <= L'f') return int(c - L'a') + 10;
    return 0;
}

wxString CalcHex(const wxString& text) {
    // The octets are collected before any conversion to text, because one character can span
    // several escapes: "%C3%A9" is two bytes but the single letter "é".
    std::string bytes;
    harbex::itunes::DecodePercent(Utf8(text), bytes);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// Reads exactly four characters and writes exactly three bytes, with no terminator. "TWFu" has the
// values 19, 22, 5 and 46, whose 24 joined bits split into 4D 61 6E, "Man".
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

// out needs room for three bytes per started group of four, so len 5 needs 6. With a null out
// nothing is written, but outLen still receives that size, so a first call can measure.
bool DecryptBase64(const char* src, int len, unsigned char* out, int* outLen) {
    if (!src)
        return false;
    int written = 0;
    for (int i = 0; i < len; i += 4) {
        // Zero fill lets a last group of fewer than four characters decode as if padded.
        char group[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && i + k < len; k++)
            group[k] = src[i + k];
        if (out)
            UnBase64(out + written, group);
        // Padding counts as output: "TQ==" gives 4D 00 00 and a length of 3. Characters outside
        // the alphabet, line breaks included, are not skipped but take a place with value 0.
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
            // The size test must precede the compare, whose start position would wrap around for a
            // key shorter than the suffix.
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

// Empty when the preferences list no recent database; InitDir then looks in iTunes' folder
// instead. The path may still begin with "~", which is left to the caller to expand.
std::string GetiTunesLibPath(const wxString& defaultsFolder) {
    harbex::platform::UserDefaultsDomain iapps(Utf8(defaultsFolder), "com.apple.iApps");
    const auto recent = iapps.StringArray("iTunesRecentDatabasePaths");
    return recent.empty() ? std::string() : recent.front();
}

// Callers of this form cannot tell a path that did not fit from an empty one, since both leave an
// empty string.
void GetiTunesMediaFolder(char* buf, int size) {
    CopyOut(buf, size, GetiTunesMediaFolder(wxString()));
}

void GetiTunesLibPath(char* buf, int size) {
    CopyOut(buf, size, GetiTunesLibPath(wxString()));
}

// The records of a library file as the platform's reader gives their
// fields, their texts in one block of the load.
class LibraryRecords : public harbex::itunes::ITunesTrackSink {
public:
    // The arrival of the next track is the only sign that a record is complete, so the previous
    // one is stored here and the last one in Take.
    void TrackStarts(long long trackId) override {
        if (m_record)
            m_records.push_back(std::move(m_record));
        m_record = std::make_unique<CLibSongInfo>();
        // Each record shares ownership of the block its texts point into, so the texts outlive
        // this reader and stay valid as long as any record of the load does.
        m_record->m_pTextBlock = m_block;
        m_record->m_nTrackID = trackId;
    }

    void TextField(Text field, std::string_view utf8) override {
        // Needs a started record. The reader keeps to that by dropping fields it meets before the
        // first "Track ID".
        CLibSongInfo& r = *m_record;
        switch (field) {
        case NAME: Store(r.m_strName, utf8); break;
        case ARTIST: Store(r.m_strArtist, utf8); break;
        case ALBUM: Store(r.m_strAlbum, utf8); break;
        case GENRE: Store(r.m_strGenre, utf8); break;
        case KIND: Store(r.m_strKind, utf8); break;
        case PERSISTENT_ID: Store(r.m_strPersistentID, utf8); break;
        case LOCATION: Store(r.m_strLocation, utf8); break;
        case LOCAL_PATH: Store(r.m_strLocalPath, utf8); break;
        }
    }

    void NumberField(Number field, long long n) override {
        CLibSongInfo& r = *m_record;
        switch (field) {
        // Going through unsigned types keeps the low 32 bits: 5000000000 becomes 705032704.
        // RecordMatches compares the same low bits of the track's size.
        case SIZE: r.m_nSize = std::int32_t(std::uint32_t(std::uint64_t(n))); break;
        case TOTAL_TIME: r.m_nTotalTime = n; break;
        case DISC_NUMBER: r.m_nDiscNumber = std::int32_t(n); break;
        case TRACK_NUMBER: r.m_nTrackNumber = std::int32_t(n); break;
        case YEAR: r.m_nYear = std::int32_t(n); break;
        case BIT_RATE: r.m_nBitRate = std::int32_t(n); break;
        }
    }

    // Adds the record still open and empties the reader; meant to be called once, after the read
    // has returned. After a failed read it hands over the records met so far, which Loaded
    // discards.
    std::vector<std::unique_ptr<CLibSongInfo>> Take() {
        if (m_record)
            m_records.push_back(std::move(m_record));
        return std::move(m_records);
    }

private:
    // A text of the current record, kept in the load's block.
    void Store(Utf8Text& out, std::string_view utf8) {
        // An empty text takes no space in the block.
        if (utf8.empty()) {
            out.clear();
            return;
        }
        if (!IsValidUtf8(utf8)) {
            // The copy into a std::string supplies the terminator that a string_view does not
            // promise.
            const wxString wide = wxString::FromUTF8(std::string(utf8).c_str());
            m_fixed.assign(wide.utf8_str().data());
            // utf8 is only a view, so the converted text must live in a member that outlasts this
            // branch, until AssignUtf8In below has taken it.
            utf8 = m_fixed;
            if (utf8.empty()) {
                out.clear();
                return;
            }
        }
        out.AssignUtf8In(*m_block, utf8);
    }

    std::string m_fixed;
    // One block per reader, and one reader per load, so two loads never share text storage.
    std::shared_ptr<harbex::itunes::RecordBlock> m_block =
        std::make_shared<harbex::itunes::RecordBlock>();
    std::unique_ptr<CLibSongInfo> m_record;
    std::vector<std::unique_ptr<CLibSongInfo>> m_records;
};

CiTunesXml::CiTunesXml() = default;

CiTunesXml::~CiTunesXml() {
    // The worker uses this object's members and must be gone before they are destroyed; destroying
    // a std::thread that is still joinable would also end the program.
    StopLoading();
}

bool CiTunesXml::Init() {
    InitDir();
    return LoadLibrary();
}

void CiTunesXml::InitInBackground() {
    // A former worker is joined first, since InitDir rewrites the folder it reads and assigning to
    // a joinable std::thread ends the program.
    StopLoading();
    InitDir();
    // Lowered only after the join: earlier, the old read could miss its stop; left raised, the new
    // read would end at its first element.
    m_bStopReading = false;
    {
        std::lock_guard<std::mutex> guard(m_loadLock);
        // Set before the thread exists, so IsLoaded cannot answer true between this call's return
        // and the worker's start.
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
            // Clearing the flag under the lock publishes the worker's writes: a thread that then
            // sees false under the same lock also sees the finished m_lib and index. A failed read
            // clears it as well, so waiters do not hang.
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
    // With a negative timeout this deadline lies in the past, but the loop does not consult it. A
    // timeout of 0 returns at once with the present state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_loadLock);
    while (m_bReading) {
        if (stop && stop())
            return false;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        // Waiting in short slices is what lets stop and the deadline be tested, as nothing
        // notifies when either changes. The lock is released while waiting, so the worker can
        // finish.
        m_loadEnded.wait_for(lock, slice);
    }
    return true;
}

void CiTunesXml::StopLoading() {
    // A worker that has finished but was not joined is still joinable; for it the join below
    // returns at once.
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
        // With home "/home/u", "~/Music/a.xml" becomes "/home/u" plus "/Music/a.xml"; Mid(1) drops
        // only the "~".
        libFile = documents.BeforeLast('/') + libFile.Mid(1);
    }
    if (libFile.empty()) {
        const std::string found = harbex::itunes::FindITunesLibraryFile(Utf8(m_strITunesFolder));
        // When no file is found a name is still formed; the read below then fails and the default
        // media folders apply.
        libFile = found.empty() ? m_strITunesFolder + harbex::itunes::kITunesLibraryLaterName
                                : wxString::FromUTF8(found.c_str());
    }

    wxString folder;
    std::string head;
    if (ReadHead(Utf8(libFile), kMusicFolderScan, head)) {
        static const char kMarker[] = "<key>Music Folder</key><string>file://localhost";
        const size_t at = head.find(kMarker);
        if (at != std::string::npos) {
            // sizeof counts the terminator, hence the -1. The text taken starts after "localhost",
            // so it begins with the path's own "/".
            const size_t start = at + sizeof kMarker - 1;
            const size_t end = head.find("</string>", start);
            if (end != std::string::npos) {
                // XML references are the outer layer and go first, percent escapes after:
                // "/R&amp;B%20Mix/" becomes "/R&B%20Mix/" here and "/R&B Mix/" in CalcHex.
                const wxString raw = wxString::FromUTF8(
                    DecodeXmlReferences(head.substr(start, end - start)).c_str());
                // A lone "/" counts as no folder.
                if (raw.length() >= 2)
                    folder = raw;
            }
        }
    }
    if (!folder.empty()) {
        m_strMediaFolder = CalcHex(folder);
    } else {
        m_strMediaFolder = m_strITunesFolder + "iTunes Music";
        // Only "iTunes Music" is tested; "iTunes Media" is the last resort and is set even when it
        // does not exist.
        if (!IsFolder(m_strMediaFolder))
            m_strMediaFolder = m_strITunesFolder + "iTunes Media";
    }
}

bool CiTunesXml::LoadLibrary() {
    const std::string file = harbex::itunes::FindITunesLibraryFile(Utf8(m_strITunesFolder));
    if (file.empty())
        return false;
    std::vector<std::unique_ptr<CLibSongInfo>> records;
    bool ok;
    {
        // The inner block destroys the reader before Loaded runs, so its buffers are already freed
        // when the heap is trimmed there.
        LibraryRecords reader;
        ok = harbex::itunes::ReadITunesTracks(file, reader, &m_bStopReading);
        records = reader.Take();
    }
    return Loaded(ok, std::move(records));
}

bool CiTunesXml::LoadLibraryFromMemory(const char* data, size_t size) {
    if (!data || size > size_t(INT32_MAX))
        return false;
    std::vector<std::unique_ptr<CLibSongInfo>> records;
    bool ok;
    {
        // Scoped as in LoadLibrary, for the same trim; no stop flag is passed, so this read runs
        // to its end.
        LibraryRecords reader;
        ok = harbex::itunes::ReadITunesTracksFromMemory(std::string_view(data, size), reader);
        records = reader.Take();
    }
    return Loaded(ok, std::move(records));
}

// A failed or stopped parse leaves m_lib and the index as they were, even if records had been
// collected. Records are appended, so loading twice keeps both sets.
bool CiTunesXml::Loaded(bool ok, std::vector<std::unique_ptr<CLibSongInfo>> records) {
    if (ok) {
        m_lib.Alloc(m_lib.GetCount() + records.size());
        for (auto& record : records)
            m_lib.Add(record.release());
        // Rebuilt over the whole array, not just the new records, because a new one may have to
        // join the chain of an older one.
        BuildIndex();
    }
    // The parse's buffers go back to the system, not only to the heap.
    records.clear();
    records.shrink_to_fit();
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
        // The hash already has a chain, so this record goes in front of it. If records 2, 5 and 9
        // share a hash, 9 is entered first, then 5 points to 9 and 2 to 5, and m_first ends at 2.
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
    // Equal hashes do not prove a match, so each candidate is compared in full. Chains rise in
    // index and end at -1, so the first hit is the lowest index, the same one the scan finds.
    for (long i = found->second; i >= 0; i = m_next[size_t(i)])
        if (RecordMatches(m_lib[size_t(i)], *song, track))
            return i;
    return -1;
}

// Relies on m_lib alone and not on the index, which makes it a check on GetIndexBySong; its cost
// grows with the library for every song asked.
long CiTunesXml::GetIndexBySongScan(Song* song) const {
    if (!song || !song->m_pTrack)
        return -1;
    for (size_t i = 0; i < m_lib.GetCount(); i++)
        if (RecordMatches(m_lib[i], *song, *song->m_pTrack))
            return long(i);
    return -1;
}
