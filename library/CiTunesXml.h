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

#include "SharedText.h"

struct Song;

// One track of the library file. -1 in a number field: the key was absent.
// The texts are Utf8Text, read as wxString; those of a load lie in one
// block of it, which each of its records keeps alive.
class CLibSongInfo {
public:
    std::int64_t m_nTrackID = -1;
    Utf8Text m_strName;
    Utf8Text m_strArtist;
    Utf8Text m_strAlbum;
    Utf8Text m_strGenre;
    Utf8Text m_strKind;
    std::int32_t m_nSize = -1;        // low 32 bits of "Size"
    std::int64_t m_nTotalTime = -1;   // milliseconds
    std::int32_t m_nDiscNumber = -1;
    std::int32_t m_nTrackNumber = -1;
    std::int32_t m_nYear = -1;
    std::int32_t m_nBitRate = -1;
    Utf8Text m_strPersistentID;
    Utf8Text m_strLocalPath;          // local path made from "Location"; empty when unsafe
    Utf8Text m_strLocation;           // "Location" with every blank removed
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
    bool Loaded(bool ok, std::vector<std::unique_ptr<CLibSongInfo>> records);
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
