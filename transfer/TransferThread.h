// The worker of one transfer: copies the checked songs, playlists (as
// playlist files) and photos of every loaded device library into the chosen
// folders, settling existing files with the replace answer, and ends with a
// summary. It never touches a window; everything goes through its host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <wx/arrstr.h>
#include <wx/hashmap.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "DeviceCopySeam.h"
#include "DurableBatch.h"
#include "PostCodes.h"
#include "SafePath.h"
#include "TransferHost.h"
#include "TransferNames.h"
#include "TransferOptions.h"

class CXiPod;
class iPlaylist;
class CiTunes;
class C_ItemList;
struct Song;
struct Photo;

// The folder structure that runs the playlist-grouped transfer.
extern const wchar_t kGroupByPlaylist[];

class TransferThread : public wxThread {
public:
    // A thread over a host it owns (the application's, made with the
    // window's transfer command).
    TransferThread(std::unique_ptr<TransferHost> host, bool toITunes,
                   const TransferOptions& options = TransferOptions());
    // A thread over a host of the caller's (not owned).
    TransferThread(TransferHost* host, bool toITunes,
                   const TransferOptions& options = TransferOptions());
    ~TransferThread() override;

    ExitCode Entry() override;
    void OnExit() override {}

    bool NormalThread();
    bool PlaylistThread();

    // Copies one song to dest (replaced by the path finally used); false
    // ends the transfer.
    bool CopyASong(CXiPod* pod, Song* song, long& copied, long& skipped, long& processed,
                   bool& applyAll, REPLACE_TYPE& answer, wxString& dest, const wxString& source);
    // Copies a local file through a temporary file beside dest. With a root
    // (a mounted volume's), source begins with it and opens below it through
    // no link; a refused source reads as one that cannot be opened.
    bool MyCopyFileEx(const wxString& source, const wxString& dest, wxString& reason,
                      const std::string& root = std::string());

    // The song's file: a local path on a mounted iPod, a device path on an
    // iOS device; a stored path that leaves the device's folders as it reads.
    wxString SongSource(CXiPod* pod, Song* song);
    // The destination of a song in the normal run; empty for none.
    wxString SongDestination(Song* song, const wxString& source);

    bool CopyPhotos(CXiPod* pod, long& copied, long& skipped, long& processed, bool& applyAll,
                    REPLACE_TYPE& answer);
    bool CopyAPhoto(CXiPod* pod, Photo* photo, const wxString& dest, wxString& reason);

    void Playlist2M3U(iPlaylist* playlist, bool m3u8, bool absolutePath, const wxString& folder,
                      bool& applyAll, REPLACE_TYPE& answer);
    bool CopyPlaylist(CXiPod* pod, iPlaylist* playlist, CCopyed& copyed, long& copied,
                      long& skipped, long& processed, bool& applyAll, REPLACE_TYPE& answer);

    // The iTunes import phase after the copy loop; counts what it imports.
    void ImportToiTunes(long& filesImported, long& playlistsImported);
    // Creates the checked playlists directly below root in iTunes (below
    // parent there) and fills them; adds 1 to *count for each iTunes
    // playlist that the run made or changed, once.
    long ImportPlaylist(CiTunes* tunes, void* parent, CXiPod* pod, iPlaylist* root, long* count);
    long ImportSmartPlaylist(CiTunes* tunes, void* parent, CXiPod* pod, iPlaylist* root,
                             long* count);

    // Progress and handshake steps (worker thread). NotifyUpdate1 posts the
    // first line (the current file), NotifyUpdate the second (the whole
    // transfer). Progress never waits for the window: values go out in
    // batches, each followed by a sync mark, and the next batch only once
    // the window has handled the one before; a value that comes meanwhile
    // replaces the line's earlier one. So the queue holds at most one batch.
    // Posts come at most once per the options' progress gap, but for the
    // 100 of a file shown short of it, which goes out as soon as the window
    // has the batch before.
    // Sync posts what waits and returns once everything has been handled.
    void Sync();
    // The song loop's wait, looked at once per the options' pace at most: a
    // Sync when the window has left a mark out for a whole pace.
    void Pace();
    void NotifyUpdate1(int value, const wxString& text);
    void NotifyUpdate(int value, const wxString& text);
    void NotifyReplace(const wxString& path, bool& applyAll, REPLACE_TYPE& answer, bool& cancel);
    int NotifyError(const wxString& text);
    void DoneTransfer();
    // The file progress of the current copy, posted only when it changes.
    void PostFileProgress(int percent);

    // Cancel flag set, or a stop request for the thread.
    bool Stopped();
    // After a failed copy: true when the device is gone, once the run is
    // stopped. An iOS device is gone when the multiplexer no longer reaches
    // it; a disk-mode volume when its root is missing, its device number is
    // not the one of the load, or the disk-mode registry marks it absent.
    // Its detach tells the user and sets the cancel flag, so the run asks
    // nothing of its own about it; a detach that never comes within the
    // options' detach wait stops the run too.
    bool DeviceVanished(CXiPod* pod);
    // The one step after a failed song or photo copy: the run ends when it
    // is stopped or the device is gone (no question then); otherwise the
    // error prompt answers retry, ignore or abort (which sets the cancel).
    enum class AfterFailure { Retry, Ignore, End };
    AfterFailure FailedCopy(CXiPod* pod, const wxString& dest, const wxString& reason);
    // The failed copy met the device deadline: the device stopped answering.
    bool NoAnswer(CXiPod* pod) const;

    wxString m_strMediaFolder;
    wxString m_strSeparator;
    wxString m_strPhotoFolder;
    wxString m_strFolderStruct;
    wxString m_strFileNaming;
    bool m_bM3U = false;
    bool m_bM3U8 = false;
    bool m_bAbsolutePath = false;
    bool m_bToITunes = false;
    long m_nTotal = 1;
    long m_nCount = 0;
    CiTunes* m_pITunes = nullptr;

    // Filled by the run: the summary shown at the end (empty when none).
    wxString m_strSummary;
    // One line per playlist file that could not be written, said after the
    // summary.
    wxArrayString m_unwrittenPlaylists;

private:
    // Visits the device list, trying again while it is busy; false, not
    // visited, when the run is stopped meanwhile.
    bool VisitDevices(const std::function<void(C_ItemList*)>& visit);
    // The device at index of the device list; null past the end.
    // stopped is set when the run is stopped while the lock is busy.
    CXiPod* DeviceAt(long index, bool& stopped);
    // The device at index among those the run took at its start (a device
    // attached meanwhile may still be loading, and was not chosen from):
    // null past them.
    CXiPod* RunDeviceAt(long index, bool& stopped);
    // True when the existing destination is a file this run wrote.
    bool WrittenThisRun(const wxString& path);
    void RememberWritten(const wxString& path);
    // One item of the run (a song, a photo, a playlist file) on its way to
    // its destination.
    struct Item {
        // The destination built for the item; the path finally used.
        wxString dest;
        // Writes the item at the path handed in; on false reason may say why.
        std::function<bool(const wxString& dest, wxString& reason)> copy;
        // Asked of an existing destination: it is the item's own source, so
        // it is kept and nothing is asked. None: never.
        std::function<bool(const wxString& dest)> isSource;
        // The device the item comes from, asked after a failed copy whether
        // it went (FailedCopy). None for a file the run makes itself: its
        // failure asks nothing and is the caller's to report.
        CXiPod* pod = nullptr;
        // Why the copy of an item without a device failed.
        wxString reason;
        // The song the item is (its copied-to path is forgotten when its
        // file never gets its name); null for a photo or a playlist file.
        Song* song = nullptr;
        // A playlist file: counted by no counter, named in the summary's
        // lines when it could not be written.
        bool playlist = false;
    };
    enum class ItemEnd {
        Copied,  // written at dest
        Kept,    // the file at dest stays: the skip answer, the item's own
                 // source, or auto found the fresh copy equal and removed it
        Ignored, // not written; the error prompt said ignore
        Failed,  // not written; an item without a device (reason says why)
        Stop     // cancelled, aborted or stopped: the run ends
    };
    // The per-item step: decides the destination (the replace question
    // unless applyAll), copies, and settles a failure.
    ItemEnd CopyItem(Item& item, bool& applyAll, REPLACE_TYPE& answer);
    // Counts a song or a photo that ended so; false when the run ends.
    bool CountItem(ItemEnd end, long& copied, long& skipped, long& processed);
    // What becomes of a destination that exists: the replace question
    // (unless applyAll, or the file is one this run wrote, which is never
    // overwritten nor taken for a skip), and a new name in dest for rename
    // and auto. False when the user cancelled; skip when the existing file
    // is to be kept as it is.
    bool DecideReplace(bool exists, bool& applyAll, REPLACE_TYPE& answer, wxString& dest,
                       REPLACE_TYPE& action, bool& skip);
    void StartRun();
    // Makes the run's batch the thread's for as long as it lives, and
    // settles what it holds when it goes; keeps the roots of the volumes
    // read meanwhile open.
    class RunBatch {
    public:
        explicit RunBatch(TransferThread& thread);
        ~RunBatch();
        RunBatch(const RunBatch&) = delete;
        RunBatch& operator=(const RunBatch&) = delete;

    private:
        TransferThread& m_thread;
        std::optional<harbex::io::DurableBatch::Scope> m_scope;
        // The device volume's root, opened once for the run's files.
        harbex::io::KeptRoots m_roots;
    };
    // Flushes and names the files the run finished (the durable rule of
    // SafeWriter.h), once a settle aside is done; a file that could not be
    // put on the disk fails as a copy error (a playlist file as a summary
    // line) and is not counted; the user's Cancel at such an error cancels
    // the run.
    void SettleWrites();
    // A due batch settles aside while the run goes on; what it could not
    // put on the disk is said at the next settle of either kind.
    void SettleAside();
    // Whether songs' files wait in the batch or settle aside.
    bool SongsHeld() const;
    // The items whose files wait in the batch, by the target's file path.
    struct HeldItem {
        Song* song = nullptr;
        bool playlist = false;
    };
    using HeldItems = std::unordered_map<std::string, HeldItem>;
    // Says each failure of items' files; go turns false at the user's Cancel.
    void ReportUnflushed(const std::vector<harbex::io::DurableBatch::Failure>& failures,
                         const HeldItems& items, bool& go);
    long ImportLists(CiTunes* tunes, void* parent, C_ItemList& lists, iPlaylist* root,
                     long* count, const char* progress);
    // The song's artwork written to the media folder's "Artwork_tmp.jpg";
    // empty when it has none.
    wxString ArtworkFile(CXiPod* pod, Song* song);
    int Percent() const;
    // The summary followed by the lines of the playlist files not written.
    wxString WithUnwrittenPlaylists(const wxString& summary) const;
    // mkdir of a destination folder, once per run; and the folder-structure
    // step that appends a folder named after a tag.
    void MakeFolder(const wxString& folder);
    void AppendFolder(wxString& dest, const wxString& name, size_t cut);

    std::optional<harbex::io::DurableBatch> m_batch;
    HeldItems m_heldItems;
    HeldItems m_asideItems;  // of the batch settling aside
    bool m_bSettling = false;
    // Copies counted as copied whose file then could not be put on the disk.
    long m_nUnflushed = 0;

    const TransferOptions m_options;
    std::unique_ptr<TransferHost> m_ownHost;
    TransferHost* m_pHost = nullptr;
    bool m_bInThread = false;
    CCopyed m_copyed;
    // Files this run wrote, by device and inode (asked only where a
    // destination exists; filled once per copy).
    struct FileIdHash {
        size_t operator()(const std::pair<dev_t, ino_t>& id) const {
            return std::hash<ino_t>()(id.second) ^ (std::hash<dev_t>()(id.first) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_set<std::pair<dev_t, ino_t>, FileIdHash> m_written;
    // Folders made this run, by the names the run builds (no conversion to
    // ask).
    std::unordered_set<wxString, wxStringHash, wxStringEqual> m_madeFolders;
    // The file the last local copy put in place, as its writer saw it.
    std::optional<std::pair<dev_t, ino_t>> m_lastCopy;
    // The last local copy failed because its volume gave no answer in time.
    bool m_bNoAnswer = false;
    int m_nLastFilePercent = -1;
    // The iTunes playlists this run made or changed, and the device
    // playlists it has handed to iTunes so far.
    std::unordered_set<void*> m_importedPlaylists;
    long m_nListsHandled = 0;
    // How many devices the list held when the run started.
    long m_nRunDevices = 0;

    // A progress line's value waiting for the window.
    struct PendingLine {
        bool waiting = false;
        int value = 0;
        wxString text;
    };
    void Queue(PendingLine& line, int value, const wxString& text);
    // Posts the lines that wait, then a mark; false when none waited.
    bool PostPending();
    PendingLine m_pending1, m_pending2;
    int m_nMarksOut = 0;  // marks posted and not yet back
    std::chrono::steady_clock::time_point m_nextPace{};
    std::chrono::steady_clock::time_point m_markPosted{};  // of the last mark out
    std::chrono::steady_clock::time_point m_nextPost{};  // before it, only a file's end is posted
    int m_nShown1 = -1;  // the first line's last posted value
};

// The device link's progress callback: posts the copy's percentage.
void CopyProgress(long total, long done, void* thread);
