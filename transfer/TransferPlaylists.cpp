// Playlist files (".m3u" with its tag lines in ASCII, ".m3u8" in UTF-8;
// the path lines of both name their files exactly) and the
// playlist-grouped run, in which every checked playlist gets a folder of its
// own holding its songs and its playlist file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "LibraryGlobals.h"
#include "ListBase.h"
#include "SafeWriter.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "itdb_itunesdb.h"
#include "itdb_playlist.h"

namespace {

constexpr size_t kPlaylistNameCut = 2047;
constexpr size_t kFolderCut = 255;
constexpr size_t kExtensionCut = 31;

wxString PlaylistName(const iPlaylist* playlist) {
    if (!playlist->m_pPlaylist || !playlist->m_pPlaylist->name)
        return wxString();
    return wxString::FromUTF8(playlist->m_pPlaylist->name);
}

// No control character (CR and LF above all) reaches a line.
wxString LineText(const wxString& text) {
    wxString out = text;
    for (auto it = out.begin(); it != out.end(); ++it)
        if (std::iswcntrl(wint_t((*it).GetValue())))
            *it = '_';
    return out;
}

bool IsBook(const Song* song) {
    return (song->m_nMediaType & 0xC00000) != 0;
}

// The entry's path: relative only when the file lies below the folder.
wxString EntryPath(const wxString& copiedTo, const wxString& folder, bool absolute) {
    if (absolute || folder.empty())
        return copiedTo;
    wxString prefix = folder;
    if (prefix.Last() != '/' && prefix.Last() != '\\')
        prefix << '/';
    if (!copiedTo.StartsWith(prefix))
        return copiedTo;
    return copiedTo.Mid(prefix.length());
}

void AppendEncoded(std::string& out, const wxString& text, bool utf8) {
    if (utf8) {
        out += text.utf8_str().data();
        return;
    }
    for (wxUniChar c : text)
        out += c.GetValue() > 0x7F ? '_' : char(c.GetValue());
}

}  // namespace

void TransferThread::Playlist2M3U(iPlaylist* playlist, bool m3u8, bool absolutePath,
                                  const wxString& folder, bool& applyAll, REPLACE_TYPE& answer) {
    if (!playlist || playlist->m_Items.count == 0)
        return;
    // The list names only songs whose files are on the disk: one that
    // could not be put there has lost its copy by then.
    if (SongsHeld()) {
        SettleWrites();
        if (Stopped())
            return;
    }
    const wxString extension = m3u8 ? ".m3u8" : ".m3u";
    wxString path = folder;
    PathAppend(path, FolderNameRule(PlaylistName(playlist), kPlaylistNameCut,
                                    kNumberRoomBytes + extension.length()) +
                         extension);
    // A second playlist of one name in this run gets a repeat name, as
    // songs do.
    MakeRepeatName(m_copyed, path, extension);
    Item item;
    item.dest = path;
    item.playlist = true;
    item.copy = [&](const wxString& to, wxString& reason) {
        std::string bytes = m3u8 ? "\xEF\xBB\xBF#EXTM3U\r\n" : "#EXTM3U\r\n";
        for (long i = 0; i < playlist->m_Items.count; i++) {
            const Song* song = static_cast<const Song*>(playlist->m_Items.Get(i));
            if (!song || !song->m_bChecked || song->m_strCopiedTo.empty() || IsBook(song))
                continue;
            wxString artist = song->m_strArtist, title = song->m_strTitle;
            artist.Replace("-", "_");
            title.Replace("-", "_");
            const int seconds = song->m_pTrack ? song->m_pTrack->length_ms / 1000 : 0;
            const wxString tag = wxString::Format("#EXTINF:%d,", seconds) + LineText(artist) +
                                 " - " + LineText(title) + "\r\n";
            // The path line names the file exactly, in the file system's
            // own bytes, in both forms: a path with a character lost to the
            // ASCII rule names no file, and a player skips it.
            const std::string line =
                ToFsPath(LineText(EntryPath(song->m_strCopiedTo, folder, absolutePath)));
            if (line.empty())
                continue;
            AppendEncoded(bytes, tag, m3u8);
            bytes += line + "\r\n";
        }
        errno = 0;
        if (harbex::io::SafeWriteFile(ToFsPath(to), bytes.data(), bytes.size()))
            return true;
        const int why = errno;
        reason = why ? wxString::FromUTF8(strerror(why)) : wxString(_("the file system refused it"));
        return false;
    };
    // A file that cannot be written asks nothing: it is named after the
    // summary.
    if (CopyItem(item, applyAll, answer) == ItemEnd::Failed)
        m_unwrittenPlaylists.Add(wxString::Format(_("The playlist file %s could not be written: %s"),
                                                  item.dest, item.reason));
}

bool TransferThread::CopyPlaylist(CXiPod* pod, iPlaylist* playlist, CCopyed& copyed,
                                  long& copied, long& skipped, long& processed, bool& applyAll,
                                  REPLACE_TYPE& answer) {
    wxString playlistFolder;
    for (long i = 0; i < playlist->m_Items.count; i++) {
        if (Stopped())
            return false;
        Song* song = static_cast<Song*>(playlist->m_Items.Get(i));
        if (!song || !song->m_bChecked || !song->m_pTrack)
            continue;
        const wxString source = SongSource(pod, song);
        NotifyUpdate1(0, song->m_strTitle);
        if (source.empty())
            continue;
        const wxString name = source.Mid(PathFindFileName(source));
        wxString extension = PathExtension(name);
        if (extension.length() > kExtensionCut)
            extension.Truncate(kExtensionCut);

        wxString folder = m_strMediaFolder;
        PathAppend(folder, FolderNameRule(PlaylistName(playlist), kFolderCut));
        harbex::io::MakeNotedFolder(ToFsPath(folder));
        playlistFolder = folder;

        const wxString fileName =
            MakeFilename(m_strFileNaming, name, song, m_strSeparator, extension, m_bToITunes);
        if (fileName.empty())
            continue;
        wxString dest = folder;
        PathAppend(dest, fileName);
        MakeRepeatName(copyed, dest, extension);
        if (!CopyASong(pod, song, copied, skipped, processed, applyAll, answer, dest, source))
            return false;
    }
    if (!Stopped() && m_bM3U) {
        Playlist2M3U(playlist, m_bM3U8, m_bAbsolutePath, m_strMediaFolder, applyAll, answer);
        if (!playlistFolder.empty())
            Playlist2M3U(playlist, m_bM3U8, m_bAbsolutePath, playlistFolder, applyAll, answer);
    }
    return true;
}

bool TransferThread::PlaylistThread() {
    bool listed = false;
    if (!VisitDevices([&listed](C_ItemList* pods) { listed = pods != nullptr; })) {
        // Stopped while the device list was busy: ends as a cancel does.
        DoneTransfer();
        return true;
    }
    if (!listed)
        return false;
    StartRun();
    RunBatch batch(*this);
    long copied = 0, skipped = 0, processed = 0;
    bool applyAll = false;
    REPLACE_TYPE answer = REPLACE_AUTO;
    m_nTotal = std::max(1L, g_checkedPls + g_checkedSongs + 1);
    const long checked = g_checkedSongs;

    NotifyUpdate(0, _("Transferring iPod files to computer..."));
    bool ended = false;
    for (long index = 0; !ended && !Stopped(); index++) {
        bool stopped = false;
        CXiPod* pod = RunDeviceAt(index, stopped);
        if (!pod)
            break;
        for (C_ItemList* lists : {&pod->m_Playlists, &pod->m_SmartPlaylists}) {
            for (long i = 0; !ended && i < lists->count; i++) {
                auto* list = static_cast<iPlaylist*>(lists->Get(i));
                if (!list || !list->m_bChecked)
                    continue;
                if (!CopyPlaylist(pod, list, m_copyed, copied, skipped, processed, applyAll,
                                  answer)) {
                    DoneTransfer();
                    ended = true;
                }
            }
        }
        if (!ended && !CopyPhotos(pod, copied, skipped, processed, applyAll, answer)) {
            DoneTransfer();
            ended = true;
        }
    }
    if (!ended) {
        // The summary says only what is on the disk.
        SettleWrites();
        Sync();
        if (!Stopped()) {
            NotifyUpdate(100, wxString());
            const long ignored = checked - processed;
            m_strSummary = wxString::Format(
                _("Finished!\n%ld files copied.\n%ld duplicate files skipped.\n%ld files not in "
                  "playlist ignored."),
                copied - m_nUnflushed < 0 ? 0 : copied - m_nUnflushed, skipped < 0 ? 0 : skipped,
                ignored < 0 ? 0 : ignored);
            m_strSummary = WithUnwrittenPlaylists(m_strSummary);
            m_pHost->Summary(m_strSummary, "Message", wxOK | wxCENTRE);
        }
        DoneTransfer();
    }
    m_copyed.Clear();
    return true;
}
