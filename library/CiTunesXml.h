// Reader of iTunes' own library file: iTunes' folders and one record per
// track, read once at start-up and read-only afterwards, so that each device
// song can be matched to the track iTunes already has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wx/buffer.h>
#include <wx/dynarray.h>
#include <wx/string.h>

struct Song;
class LibraryRecordReader;

// A text of a library record, held as UTF-8 and read as the wxString it
// stands for. The reader's texts lie in one block of their load, which each
// of the load's records keeps alive (a text moved out of its record leaves
// it behind); a copy, or a text assigned afterwards, holds its own. A large
// library is mostly these texts, and as UTF-8 in one block they take a
// quarter of the room and no allocation each.
class LibText {
public:
    LibText() = default;
    LibText(const LibText& other) { CopyFrom(other); }
    LibText(LibText&& other) noexcept { Steal(other); }
    LibText& operator=(const LibText& other);
    LibText& operator=(LibText&& other) noexcept;
    LibText& operator=(const wxString& text);
    ~LibText() { Free(); }

    wxString Get() const;
    operator wxString() const { return Get(); }
    std::string_view Utf8() const { return std::string_view(m_data, m_size); }
    wxScopedCharBuffer utf8_str() const;

    bool empty() const { return m_size == 0; }
    void clear();
    // The same text as a wxString holds, compared without making one.
    bool Equals(const wxString& text) const;

private:
    friend class LibraryRecordReader;
    // A text that lies in a block its record keeps alive.
    void Borrow(const char* data, std::uint32_t size);
    void Own(std::string_view utf8);
    void CopyFrom(const LibText& other);
    void Steal(LibText& other);
    void Free();

    const char* m_data = nullptr;
    std::uint32_t m_size = 0;
    bool m_owned = false;
};

inline bool operator==(const LibText& a, const LibText& b) { return a.Utf8() == b.Utf8(); }
inline bool operator!=(const LibText& a, const LibText& b) { return !(a == b); }
inline bool operator==(const LibText& a, const wxString& b) { return a.Equals(b); }
inline bool operator==(const wxString& a, const LibText& b) { return b.Equals(a); }
inline bool operator!=(const LibText& a, const wxString& b) { return !a.Equals(b); }
inline bool operator!=(const wxString& a, const LibText& b) { return !b.Equals(a); }
inline bool operator==(const LibText& a, const char* b) { return a.Equals(wxString::FromUTF8(b)); }
inline bool operator!=(const LibText& a, const char* b) { return !(a == b); }
inline bool operator==(const LibText& a, const wchar_t* b) { return a.Equals(wxString(b)); }
inline bool operator!=(const LibText& a, const wchar_t* b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const LibText& text);

// One track of the library file. -1 in a number field: the key was absent.
// The texts are LibText, read as wxString.
class CLibSongInfo {
public:
    std::int64_t m_nTrackID = -1;
    LibText m_strName;
    LibText m_strArtist;
    LibText m_strAlbum;
    LibText m_strGenre;
    LibText m_strKind;
    std::int32_t m_nSize = -1;        // low 32 bits of "Size"
    std::int64_t m_nTotalTime = -1;   // milliseconds
    std::int32_t m_nDiscNumber = -1;
    std::int32_t m_nTrackNumber = -1;
    std::int32_t m_nYear = -1;
    std::int32_t m_nBitRate = -1;
    LibText m_strPersistentID;
    LibText m_strLocalPath;           // local path made from "Location"; empty when unsafe
    LibText m_strLocation;            // "Location" with every blank removed
    // The block of the load that holds the borrowed texts above.
    std::shared_ptr<const void> m_pTextBlock;
};

WX_DECLARE_OBJARRAY(CLibSongInfo, CiTunesLib);

class CiTunesXml {
public:
    CiTunesXml();
    virtual ~CiTunesXml();
    CiTunesXml(const CiTunesXml&) = delete;
    CiTunesXml& operator=(const CiTunesXml&) = delete;

    // InitDir, then LoadLibrary; LoadLibrary's result.
    bool Init();
    // Start-up's form of Init: InitDir at once, LoadLibrary on a worker
    // thread, so that only what needs the tracks waits for the file. Until
    // the read has ended m_lib and the index belong to the worker: test
    // IsLoaded (or WaitLoaded) before reading them.
    void InitInBackground();
    // No read is running (also true when none was ever started).
    bool IsLoaded() const;
    // Waits until no read is running, or until stop() answers true (tested
    // every few milliseconds, under the reader's lock: keep it to a flag's
    // read), or timeoutMs has passed (negative: no time limit); true when
    // the read has ended.
    bool WaitLoaded(const std::function<bool()>& stop, int timeoutMs = -1) const;
    // Ends a running read, whose parse stops at its next element and keeps
    // nothing, and joins the worker; at once when none runs. The destructor
    // calls it.
    void StopLoading();
    // Sets m_strITunesFolder and m_strMediaFolder.
    void InitDir();
    // Fills m_lib from the library file of m_strITunesFolder; true when a
    // file was found and parsed.
    bool LoadLibrary();
    // Appends the tracks of a library file held in memory; false when it
    // does not parse. The same reading as LoadLibrary's.
    bool LoadLibraryFromMemory(const char* data, size_t size);
    // Index of the first record matching the song, or -1.
    long GetIndexBySong(Song* song) const;
    // The same result by walking every record (the reference the index keeps).
    long GetIndexBySongScan(Song* song) const;

    wxString m_strMediaFolder;   // iTunes' media folder
    wxString m_strITunesFolder;  // folder of the library files; ends in "/"
    CiTunesLib m_lib;            // tracks in file order

    // Where the platform layer looks for iTunes' preferences; empty: the
    // default defaults folder. Set before Init (tests).
    wxString m_strDefaultsFolder;
    // Called on InitInBackground's worker before the file is read, with the
    // flag StopLoading raises (tests hold the read there).
    std::function<void(const std::atomic<bool>& stop)> m_beforeRead;

private:
    // Takes the records of a finished parse (when ok) and frees the rest.
    bool Loaded(bool ok, LibraryRecordReader& reader);
    // The worker's read of InitInBackground.
    std::thread m_loader;
    mutable std::mutex m_loadLock;
    mutable std::condition_variable m_loadEnded;
    bool m_bReading = false;  // under m_loadLock
    std::atomic<bool> m_bStopReading{false};
    void BuildIndex();
    // Records by a hash of name, artist, album, genre and size: the first
    // record of each hash, and after each record the next one of its hash.
    std::unordered_map<std::uint64_t, long> m_first;
    std::vector<long> m_next;
};

// Percent-decoding of a file URL's path; octet runs read as UTF-8.
wxString CalcHex(const wxString& text);
// Value of one hexadecimal digit; 0 for any other character.
int HexToNum(wchar_t c);
// One group of four Base64 characters into three bytes ("=" is 0).
void UnBase64(unsigned char* out, const char* in);
// Decodes a Base64 buffer group by group; false only for a null source.
bool DecryptBase64(const char* src, int len, unsigned char* out, int* outLen);

// The folder that holds iTunes' library files, and the first recent library
// file (empty when none), as UTF-8 into buf of size bytes. defaultsFolder as
// for CiTunesXml::m_strDefaultsFolder. The whole path: std::string forms.
std::string GetiTunesMediaFolder(const wxString& defaultsFolder = wxString());
std::string GetiTunesLibPath(const wxString& defaultsFolder = wxString());
void GetiTunesMediaFolder(char* buf, int size);
void GetiTunesLibPath(char* buf, int size);
