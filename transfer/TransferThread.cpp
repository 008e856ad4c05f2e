// The transfer thread: the normal run over every device's checked songs, the
// song copy with the replace and error prompts, the local file copy and the
// progress steps. Photos, playlist files and destinations live beside it.
#include "TransferThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "DeviceCopySeam.h"
#include "LibraryGlobals.h"
#include "CopyLoop.h"
#include "DeviceDeadline.h"
#include "PowerAssertion.h"
#include "SafePath.h"
#include "ScopedFd.h"
#include "CiPodsMac.h"
#include "XiPod.h"
#include "iTunes.h"
#include "itdb_itunesdb.h"

const wchar_t kGroupByPlaylist[] = L"Group by Playlist (Ignore songs not in playlist)";

namespace {

// Files up to this size are copied without per-file progress.
constexpr long kProgressThreshold = 9215;

// The source, opened as the copy opens it (below the volume's root through
// no link), is the destination itself. A link is no source: its copy is
// refused and reported, never counted as a duplicate.
bool SameFile(const std::string& root, const wxString& source, const wxString& dest) {
    struct stat ss, sd;
    const std::string from = ToFsPath(source);
    const harbex::io::ScopedFd in(root.empty() ? harbex::io::OpenRegularFile(from, false, &ss)
                                                     : harbex::io::OpenFileUnder(root, from, &ss));
    return in.get() >= 0 && stat(ToFsPath(dest).c_str(), &sd) == 0 && ss.st_dev == sd.st_dev &&
           ss.st_ino == sd.st_ino;
}

// A disk-mode volume that went: its root is missing, another file system is
// mounted there now, or the disk-mode registry no longer finds it. The
// registry is read under the device list's lock, given up at a stop.
bool VolumeGone(CXiPod* pod, const std::function<bool()>& stop) {
    struct stat st;
    if (pod->m_szRoot.empty() || stat(pod->m_szRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true;
    if (pod->m_nRootDevice != 0 && st.st_dev != pod->m_nRootDevice)
        return true;
    bool absent = false;
    g_devices.TryVisit(stop, [&](C_ItemList*&) {
        for (const SiPodMac& entry : iPodsMac.m_Pods)
            if (entry.m_strUid == pod->m_strName)
                absent = entry.m_nPresent == 0;
    });
    return absent;
}

long NonNegative(long value) {
    return value < 0 ? 0 : value;
}

}  // namespace

TransferThread::TransferThread(TransferHost* host, bool toITunes, const TransferOptions& options)
    : wxThread(wxTHREAD_DETACHED), m_bToITunes(toITunes), m_options(options), m_pHost(host) {}

TransferThread::TransferThread(std::unique_ptr<TransferHost> host, bool toITunes,
                               const TransferOptions& options)
    : wxThread(wxTHREAD_DETACHED), m_bToITunes(toITunes), m_options(options),
      m_ownHost(std::move(host)), m_pHost(m_ownHost.get()) {}

TransferThread::~TransferThread() {
    if (m_bToITunes && m_pITunes)
        delete m_pITunes;
}

wxThread::ExitCode TransferThread::Entry() {
    m_bInThread = true;
    wxLogNull noLog;
    harbex::platform::IOPMAssertionID assertion = 0;
    const bool asserted = harbex::platform::IOPMAssertionCreateWithName(
                              "NoDisplaySleepAssertion", 255, "Describe Activity Type",
                              &assertion) == 0;
    bool connected = true;
    if (m_bToITunes) {
        m_pITunes = new CiTunes();
        if (!m_pITunes->Init()) {
            // A library that may not be changed says so; else iTunes is not there.
            const wxString why = m_pITunes->Error();
            m_pHost->Message(why.empty() ? _("Can't connect to iTunes.") : why, "Message", wxOK);
            delete m_pITunes;
            m_pITunes = nullptr;
            DoneTransfer();
            connected = false;
        }
    }
    if (connected) {
        if (m_strFolderStruct == kGroupByPlaylist)
            PlaylistThread();
        else
            NormalThread();
    }
    if (m_pITunes) {
        // iTunes' library is complete before the window hears the end.
        delete m_pITunes;
        m_pITunes = nullptr;
    }
    if (asserted)
        harbex::platform::IOPMAssertionRelease(assertion);
    m_pHost->TransferEnded();
    return nullptr;
}

bool TransferThread::Stopped() {
    if (m_pHost->IsCancelled())
        return true;
    return m_bInThread && TestDestroy();
}

void TransferThread::StartRun() {
    m_nCount = 0;
    m_nUnflushed = 0;
    m_heldItems.clear();
    m_asideItems.clear();
    m_copyed.Clear();
    m_written.clear();
    m_madeFolders.clear();
    m_strSummary.clear();
    m_unwrittenPlaylists.Clear();
    m_importedPlaylists.clear();
    m_nListsHandled = 0;
    m_nRunDevices = 0;
    VisitDevices([this](C_ItemList* pods) { m_nRunDevices = pods ? pods->count : 0; });
}

TransferThread::RunBatch::RunBatch(TransferThread& thread) : m_thread(thread) {
    harbex::io::DurableBatch::Limits limits;
    if (m_thread.m_options.batchAgeMs >= 0)
        limits.age = std::chrono::milliseconds(m_thread.m_options.batchAgeMs);
    // The batch settles aside, beside the next one: each holds half.
    limits.descriptors = harbex::io::DurableBatch::DescriptorBudget() / 2;
    m_thread.m_batch.emplace(limits);
    m_scope.emplace(*m_thread.m_batch);
}

TransferThread::RunBatch::~RunBatch() {
    m_thread.SettleWrites();
    m_scope.reset();
    m_thread.m_batch.reset();
    m_thread.m_heldItems.clear();
    m_thread.m_asideItems.clear();
}

void TransferThread::ReportUnflushed(const std::vector<harbex::io::DurableBatch::Failure>& failures,
                                     const HeldItems& items, bool& go) {
    for (const harbex::io::DurableBatch::Failure& failure : failures) {
        const auto it = items.find(failure.target);
        if (it == items.end())
            continue;
        const HeldItem held = it->second;
        const wxString dest = wxString::FromUTF8(failure.target.c_str());
        const wxString why = wxString::FromUTF8(std::strerror(failure.error));
        if (held.playlist) {
            m_unwrittenPlaylists.Add(
                wxString::Format(_("The playlist file %s could not be written: %s"), dest, why));
            continue;
        }
        if (held.song)
            held.song->m_strCopiedTo.clear();
        m_nUnflushed++;
        // The copy cannot be tried again (its bytes are lost with the
        // flush): retry and ignore both go on without it.
        if (go && !Stopped() &&
            NotifyError(_("Error occurred when copy to:\n") + dest + "\nCould not write to file:\n" + dest +
                        "\n" + why) == wxID_CANCEL) {
            m_pHost->SetCancel();
            go = false;
        }
    }
}

void TransferThread::SettleWrites() {
    if (!m_batch || m_bSettling || m_batch->Empty())
        return;
    m_bSettling = true;
    bool go = true;
    ReportUnflushed(m_batch->FinishAside(), m_asideItems, go);
    m_asideItems.clear();
    ReportUnflushed(m_batch->Settle(), m_heldItems, go);
    m_heldItems.clear();
    m_bSettling = false;
}

void TransferThread::SettleAside() {
    if (!m_batch || m_bSettling)
        return;
    m_bSettling = true;
    bool go = true;
    ReportUnflushed(m_batch->FinishAside(), m_asideItems, go);
    m_asideItems.clear();
    m_asideItems.swap(m_heldItems);
    m_batch->SettleAside();
    m_bSettling = false;
}

bool TransferThread::SongsHeld() const {
    for (const HeldItems* items : {&m_heldItems, &m_asideItems})
        for (const auto& entry : *items)
            if (entry.second.song)
                return true;
    return false;
}

wxString TransferThread::WithUnwrittenPlaylists(const wxString& summary) const {
    wxString text = summary;
    for (const wxString& line : m_unwrittenPlaylists)
        text << "\n" << line;
    return text;
}

int TransferThread::Percent() const {
    const long total = m_nTotal < 1 ? 1 : m_nTotal;
    return int(std::clamp(m_nCount * 100 / total, 0L, 100L));
}

bool TransferThread::DeviceVanished(CXiPod* pod) {
    if (!pod)
        return false;
    const bool gone = pod->m_pConnection ? DeviceGone(pod->m_pConnection)
                                         : VolumeGone(pod, [this] { return Stopped(); });
    if (!gone)
        return false;
    for (int waited = 0; !Stopped(); waited += 20) {
        if (waited >= m_options.detachWaitMs) {
            m_pHost->SetCancel();
            break;
        }
        wxMilliSleep(20);
    }
    return true;
}

TransferThread::AfterFailure TransferThread::FailedCopy(CXiPod* pod, const wxString& dest,
                                                       const wxString& reason) {
    if (Stopped())
        return AfterFailure::End;
    // A silent device would only be silent again: one notice, and the run
    // ends as cancelled, with no summary.
    if (NoAnswer(pod)) {
        m_pHost->Message(reason, "Message", wxOK | wxCENTRE);
        m_pHost->SetCancel();
        return AfterFailure::End;
    }
    if (DeviceVanished(pod))
        return AfterFailure::End;
    const int result = NotifyError(_("Error occurred when copy to:\n") + dest + "\n" + reason);
    if (result == wxID_YES)
        return AfterFailure::Retry;
    if (result == wxID_CANCEL) {
        m_pHost->SetCancel();
        return AfterFailure::End;
    }
    return AfterFailure::Ignore;
}

bool TransferThread::NoAnswer(CXiPod* pod) const {
    if (m_bNoAnswer)
        return true;
    return pod && pod->m_pConnection && pod->m_pConnection->Silent();
}

bool TransferThread::VisitDevices(const std::function<void(C_ItemList*)>& visit) {
    // An attach or a detach may hold the list for as long as it waits for
    // this thread to end: the visit gives up at a stop.
    return g_devices.TryVisit([this] { return Stopped(); }, [&visit](C_ItemList*& pods) { visit(pods); });
}

CXiPod* TransferThread::DeviceAt(long index, bool& stopped) {
    CXiPod* pod = nullptr;
    stopped = !VisitDevices([&](C_ItemList* pods) {
        pod = pods ? static_cast<CXiPod*>(pods->Get(index)) : nullptr;
    });
    return pod;
}

CXiPod* TransferThread::RunDeviceAt(long index, bool& stopped) {
    stopped = false;
    return index < m_nRunDevices ? DeviceAt(index, stopped) : nullptr;
}

wxString TransferThread::SongSource(CXiPod* pod, Song* song) {
    const char* stored = song->m_pTrack->device_path;
    std::string path = pod->getPcFilename(stored);
    // A stored path that would leave the device's folders is still tried:
    // the open refuses it, and the song is reported and counted like any
    // source that cannot be read.
    if (path.empty())
        path = pod->StoredPathText(stored);
    return wxString::FromUTF8(path.c_str());
}

bool TransferThread::NormalThread() {
    StartRun();
    RunBatch batch(*this);
    long copied = 0, skipped = 0, processed = 0;
    bool applyAll = false;
    REPLACE_TYPE answer = REPLACE_AUTO;
    m_nTotal = std::max(1L, g_checkedPls + g_checkedSongs + 1);
    if (m_bToITunes)
        m_nTotal += std::max(0L, g_checkedSongs.load());
    long filesImported = 0, playlistsImported = 0;

    bool ended = false;
    for (long index = 0; !ended && !Stopped(); index++) {
        bool stopped = false;
        CXiPod* pod = RunDeviceAt(index, stopped);
        if (!pod)
            break;
        for (long i = 0; i < pod->m_Songs.count && !Stopped(); i++) {
            Song* song = static_cast<Song*>(pod->m_Songs.Get(i));
            if (!song || !song->m_bChecked || !song->m_pTrack)
                continue;
            const wxString source = SongSource(pod, song);
            // The window paces the run at most once per song, not once per
            // post; the stop test above sees a close or a cancel before the
            // next song, whether this waited or not.
            Pace();
            NotifyUpdate1(0, song->m_strTitle);
            wxString dest = SongDestination(song, source);
            if (dest.empty() || source.empty())
                continue;
            if (!CopyASong(pod, song, copied, skipped, processed, applyAll, answer, dest, source)) {
                ended = true;
                break;
            }
        }
        if (ended)
            break;
        if (!Stopped() && m_bM3U) {
            for (C_ItemList* lists : {&pod->m_Playlists, &pod->m_SmartPlaylists})
                for (long i = 0; i < lists->count; i++) {
                    auto* list = static_cast<iPlaylist*>(lists->Get(i));
                    if (list && list->m_bChecked)
                        Playlist2M3U(list, m_bM3U8, m_bAbsolutePath, m_strMediaFolder, applyAll,
                                     answer);
                }
        }
        if (!Stopped() &&
            !CopyPhotos(pod, copied, skipped, processed, applyAll, answer)) {
            ended = true;
            break;
        }
    }

    // iTunes is handed the copies once they are on the disk under their
    // names, and its library file lists them only then.
    if (!ended && m_bToITunes) {
        SettleWrites();
        ImportToiTunes(filesImported, playlistsImported);
        SettleWrites();
    }

    // iTunes' library is written before the run reports its end: a library
    // that could not be written is said so instead of the summary.
    if (!ended && !Stopped() && m_bToITunes && m_pITunes && !m_pITunes->Finish()) {
        Sync();
        m_strSummary = m_pITunes->Error();
        if (m_strSummary.empty())
            m_strSummary = _("Can't connect to iTunes.");
        m_pHost->Message(m_strSummary, "Message", wxOK);
        DoneTransfer();
        m_copyed.Clear();
        return true;
    }

    // The summary says only what is on the disk.
    SettleWrites();
    if (!ended && !Stopped()) {
        NotifyUpdate(100, _("Completed."));
        NotifyUpdate1(100, _("Completed."));
        Sync();
        if (m_bToITunes) {
            wxMilliSleep(m_options.summaryPauseMs);
            // A device unplugged during the pause has aborted the run and
            // said so: no summary beside that notice.
            if (Stopped()) {
                DoneTransfer();
                m_copyed.Clear();
                return true;
            }
            m_strSummary = wxString::Format(
                _("%ld files copied to computer, %ld duplicate files skipped.\n%ld files and %ld "
                  "playlists imported to iTunes."),
                NonNegative(copied - m_nUnflushed), NonNegative(skipped), filesImported,
                playlistsImported);
        } else {
            m_strSummary = wxString::Format(
                _("Finished!\n%ld files copied.\n%ld duplicate files skipped."),
                NonNegative(copied - m_nUnflushed), NonNegative(skipped));
        }
        m_strSummary = WithUnwrittenPlaylists(m_strSummary);
        m_pHost->Summary(m_strSummary, "Message", wxOK);
    }
    DoneTransfer();
    m_copyed.Clear();
    return true;
}

bool TransferThread::WrittenThisRun(const wxString& path) {
    struct stat st;
    if (stat(ToFsPath(path).c_str(), &st) != 0)
        return false;
    return m_written.count({st.st_dev, st.st_ino}) != 0;
}

void TransferThread::RememberWritten(const wxString& path) {
    const std::string target = ToFsPath(path);
    dev_t dev = 0;
    ino_t ino = 0;
    if (m_batch && m_batch->HeldIdentity(target, dev, ino)) {
        m_written.insert({dev, ino});
        return;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        m_written.insert({st.st_dev, st.st_ino});
}

bool TransferThread::DecideReplace(bool exists, bool& applyAll, REPLACE_TYPE& answer, wxString& dest,
                                   REPLACE_TYPE& action, bool& skip) {
    skip = false;
    // A file this run wrote is the run's own: nothing to ask about it.
    const bool own = exists && WrittenThisRun(dest);
    if (exists && !applyAll && !own) {
        bool cancel = false;
        NotifyReplace(dest, applyAll, answer, cancel);
        if (cancel)
            return false;
    }
    action = answer;
    // A file this run wrote is never replaced nor taken for a skip.
    if (own && (action == REPLACE_OVERWRITE || action == REPLACE_SKIP))
        action = REPLACE_RENAME;
    if (!exists)
        return true;
    if (action == REPLACE_RENAME || action == REPLACE_AUTO)
        dest = MakeNewName(dest);
    else if (action == REPLACE_SKIP)
        skip = true;
    return true;
}

bool TransferThread::CopyASong(CXiPod* pod, Song* song, long& copied, long& skipped,
                               long& processed, bool& applyAll, REPLACE_TYPE& answer,
                               wxString& dest, const wxString& source) {
    char line[96];
    std::snprintf(line, sizeof line, "Transferring media files to computer: %ld / %ld", processed + 1,
                  g_checkedSongs.load());
    NotifyUpdate(Percent(), wxString::FromAscii(line));
    const bool local = pod->m_pConnection == nullptr;
    Item item;
    item.dest = dest;
    item.pod = pod;
    item.song = song;
    if (local) {
        // The destination may be the source itself: nothing to copy then.
        item.isSource = [&](const wxString& to) { return SameFile(pod->m_szRoot, source, to); };
    }
    item.copy = [&](const wxString& to, wxString& reason) {
        song->m_strCopiedTo.clear();
        NotifyUpdate1(0, wxString());
        if (local)
            return MyCopyFileEx(source, to, reason, pod->m_szRoot);
        if (song->m_nMediaType & 0x400000) {
            if (!DeviceGetEBook(pod->m_pConnection, source, to, CopyProgress, this, reason))
                return false;
            // A cancelled rebuild reports success without a file: a failure
            // then, which ends the stopped run without a question.
            return !Stopped() || FsFileExists(to);
        }
        return DeviceGetFileEx(pod->m_pConnection, source, to, CopyProgress, this, reason);
    };
    const ItemEnd end = CopyItem(item, applyAll, answer);
    dest = item.dest;
    if (end == ItemEnd::Copied || end == ItemEnd::Kept)
        song->m_strCopiedTo = dest;
    return CountItem(end, copied, skipped, processed);
}

TransferThread::ItemEnd TransferThread::CopyItem(Item& item, bool& applyAll, REPLACE_TYPE& answer) {
    // A due batch settles between items, once the last one's bookkeeping
    // (its song's copy) is done, and aside: a file that fails is unlisted
    // at the next settle.
    if (m_batch && m_batch->Due()) {
        SettleAside();
        if (Stopped())
            return ItemEnd::Stop;
    }
    // A name this run made and still holds: on the disk first, so the
    // replace answer sees the file the run wrote.
    std::string target = ToFsPath(item.dest);
    if (m_batch && m_batch->Holds(target))
        SettleWrites();
    const bool exists = harbex::io::NameTaken(target);
    if (exists && item.isSource && item.isSource(item.dest))
        return ItemEnd::Kept;
    const wxString existing = item.dest;
    REPLACE_TYPE action = answer;
    bool skip = false;
    if (!DecideReplace(exists, applyAll, answer, item.dest, action, skip))
        return ItemEnd::Stop;
    if (skip)
        return ItemEnd::Kept;

    for (;;) {
        m_lastCopy.reset();
        m_bNoAnswer = false;
        wxString reason;
        if (item.copy(item.dest, reason))
            break;
        if (!item.pod) {
            item.reason = reason;
            return ItemEnd::Failed;
        }
        const AfterFailure next = FailedCopy(item.pod, item.dest, reason);
        if (next == AfterFailure::Retry)
            continue;
        return next == AfterFailure::End ? ItemEnd::Stop : ItemEnd::Ignored;
    }

    // A local copy's writer knew its file already.
    if (m_lastCopy)
        m_written.insert(*m_lastCopy);
    else
        RememberWritten(item.dest);
    if (exists && action == REPLACE_AUTO) {
        const wxString copy = item.dest;
        item.dest = CompareAndKeep(existing, copy);
        if (item.dest != copy)
            return ItemEnd::Kept;
    }
    // A second item of one name in this run: auto keeps the first when both
    // are equal, as a later run would.
    const wxString first = m_copyed.RepeatOf(existing);
    if (action == REPLACE_AUTO && !first.empty()) {
        const wxString copy = item.dest;
        item.dest = CompareAndKeep(first, copy);
        if (item.dest != copy)
            return ItemEnd::Kept;
    }
    if (m_batch) {
        if (item.dest != existing)
            target = ToFsPath(item.dest);
        if (m_batch->Holds(target))
            m_heldItems[target] = HeldItem{item.song, item.playlist};
    }
    return ItemEnd::Copied;
}

bool TransferThread::CountItem(ItemEnd end, long& copied, long& skipped, long& processed) {
    if (end == ItemEnd::Stop)
        return false;
    if (end == ItemEnd::Copied)
        copied++;
    else if (end == ItemEnd::Kept)
        skipped++;
    processed++;
    m_nCount++;
    return true;
}

bool TransferThread::MyCopyFileEx(const wxString& source, const wxString& dest, wxString& reason,
                                  const std::string& root) {
    // On a mounted volume the source opens below its root, through no link.
    m_nLastFilePercent = -1;
    const auto progress = [&](std::uint64_t done, std::uint64_t size) {
        if (size > std::uint64_t(kProgressThreshold))
            PostFileProgress(int(done * 100 / size));
    };
    struct stat written;
    m_lastCopy.reset();
    const std::function<bool()> stop = [this] { return Stopped(); };
    switch (harbex::io::CopyLocalFile(root, ToFsPath(source), ToFsPath(dest), m_options.copyStep, progress,
                                            &written, stop)) {
    case harbex::io::LocalCopyEnd::Done:
        m_lastCopy = std::make_pair(written.st_dev, written.st_ino);
        return true;
    case harbex::io::LocalCopyEnd::SourceFailed:
        reason = "Could not open file for reading:\n" + source;
        return false;
    case harbex::io::LocalCopyEnd::TargetFailed:
        reason = "Could not open file for writing:\n" + dest;
        return false;
    case harbex::io::LocalCopyEnd::ReadFailed:
        reason = "Could not read file content:\n" + source;
        return false;
    case harbex::io::LocalCopyEnd::NoAnswer:
        m_bNoAnswer = true;
        reason = wxString(harbex::io::kNoAnswerText) + "\n" + source;
        return false;
    case harbex::io::LocalCopyEnd::Stopped:
        // The run ends at its stop test; nothing is asked or told.
        return false;
    case harbex::io::LocalCopyEnd::WriteFailed:
        break;
    }
    reason = "Could not write to file:\n" + dest;
    return false;
}

void TransferThread::PostFileProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == m_nLastFilePercent)
        return;
    m_nLastFilePercent = percent;
    Queue(m_pending1, percent, wxString());
}

void CopyProgress(long total, long done, void* thread) {
    int percent = 100;
    if (total > 0)
        percent = int(float(done) * 100.0 / float(total));
    // Inside the device link's copy loop nothing waits for the window. Only
    // a changed value is queued.
    if (auto* self = static_cast<TransferThread*>(thread))
        self->PostFileProgress(percent);
}

void TransferThread::Queue(PendingLine& line, int value, const wxString& text) {
    // The window shows a line's last text until a new one comes, so an
    // empty text replaces only the value.
    line.waiting = true;
    line.value = value;
    if (!text.empty())
        line.text = text;
    while (m_nMarksOut > 0 && m_pHost->TakeMark())
        m_nMarksOut--;
    // What comes faster than the gap waits for the next post, a later value
    // of its line replacing it; but the file the window shows gets its 100
    // at once, so no shown file stays short of its end.
    const auto now = std::chrono::steady_clock::now();
    const bool fileEnd = &line == &m_pending1 && value == 100 && m_nShown1 != 100;
    if (!fileEnd && now < m_nextPost)
        return;
    if (m_nMarksOut == 0 && PostPending()) {
        m_nMarksOut++;
        m_nextPost = now + std::chrono::milliseconds(m_options.progressGapMs);
    }
}

bool TransferThread::PostPending() {
    bool posted = false;
    for (PendingLine* line : {&m_pending1, &m_pending2}) {
        if (!line->waiting)
            continue;
        if (line == &m_pending1) {
            m_pHost->PostUpdate1(line->value, line->text);
            m_nShown1 = line->value;
        } else
            m_pHost->PostUpdate(line->value, line->text);
        line->waiting = false;
        line->text.clear();
        posted = true;
    }
    if (posted) {
        m_pHost->PostMark();
        m_markPosted = std::chrono::steady_clock::now();
    }
    return posted;
}

void TransferThread::Sync() {
    if (PostPending())
        m_nMarksOut++;
    // Each mark out comes back in posting order; the last one follows
    // everything posted so far.
    for (; m_nMarksOut > 0; m_nMarksOut--)
        if (!m_pHost->WaitMark()) {
            m_nMarksOut = 0;
            return;
        }
    m_pHost->Sync();
}

void TransferThread::Pace() {
    // At most one mark is out (Queue), so the window's queue stays short
    // however fast the run goes. The run waits only for a window that has
    // left that mark out for a whole pace: a window that keeps up costs the
    // run no wait, one that falls behind holds the run to its own pace.
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextPace)
        return;
    const auto pace = std::chrono::milliseconds(m_options.paceMs);
    while (m_nMarksOut > 0 && m_pHost->TakeMark())
        m_nMarksOut--;
    if (m_nMarksOut > 0 && now - m_markPosted >= pace)
        Sync();
    m_nextPace = std::chrono::steady_clock::now() + pace;
}

void TransferThread::NotifyUpdate1(int value, const wxString& text) {
    if (value == 0)
        m_nLastFilePercent = 0;
    Queue(m_pending1, std::clamp(value, 0, 100), text);
}

void TransferThread::NotifyUpdate(int value, const wxString& text) {
    Queue(m_pending2, std::clamp(value, 0, 100), text);
}

void TransferThread::NotifyReplace(const wxString& path, bool& applyAll, REPLACE_TYPE& answer,
                                   bool& cancel) {
    // The question comes after the progress that led to it, and finds the
    // run's finished files on the disk.
    SettleWrites();
    if (PostPending())
        m_nMarksOut++;
    int result = 0, type = REPLACE_AUTO;
    bool all = false;
    m_pHost->AskReplace(path, result, all, type);
    cancel = result == wxID_CANCEL;
    if (cancel) {
        m_pHost->SetCancel();
        return;
    }
    applyAll = all;
    if (type >= REPLACE_OVERWRITE && type <= REPLACE_AUTO)
        answer = REPLACE_TYPE(type);
}

int TransferThread::NotifyError(const wxString& text) {
    SettleWrites();
    if (PostPending())
        m_nMarksOut++;
    return m_pHost->AskError(text);
}

void TransferThread::DoneTransfer() {
    SettleWrites();
    Sync();
    m_pHost->PostUpdate1(PROGRESS_DONE, wxString());
}
