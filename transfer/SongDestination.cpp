// Song destination paths of the normal run: media folder, media-kind
// folder, the folders of the folder structure, then the file name, with the
// run's repeat numbers.
#include <sys/stat.h>

#include <cstring>

#include "CiTunesXml.h"
#include "LibraryGlobals.h"
#include "Records.h"
#include "TransferThread.h"
#include "itdb_itunesdb.h"

namespace {

// Works out the path a song is copied to and makes the folders on the way. SongDestination takes
// the file of the matching iTunes track if it lies in the media folder, and otherwise builds the
// path from kind folder, structure folders and file name. Both ways end in MakeRepeatName with the
// shared m_copyed, so the result depends on the songs handled before.
constexpr size_t kFolderCut = 255;
constexpr size_t kITunesFolderCut = 40;
constexpr size_t kSourceNameCut = 255;
constexpr size_t kExtensionCut = 31;

// The first row that shares a bit with type wins, so the order of the table matters: 0x5 gives
// "Podcast" because 0x4 is tested before 0x1. Without a known bit the result is null and no kind
// folder is added.
const char* KindFolder(std::uint32_t type) {
    static const struct {
        std::uint32_t bits;
        const char* folder;
    } kKinds[] = {
        {0xC00000, "Books"},    {0x200000, "iTunes U"},    {0x4000, "Ringtones"},
        {0x40, "TV Shows"},     {0x20, "Music Videos"},    {0x8, "Audiobooks"},
        {0x4, "Podcast"},       {0x2, "Movies"},           {0x1, "Music"},
    };
    for (const auto& kind : kKinds)
        if (type & kind.bits)
            return kind.folder;
    return nullptr;
}

wxString FromUtf8(const char* text) {
    return text ? wxString::FromUTF8(text) : wxString();
}

}  // namespace

void TransferThread::MakeFolder(const wxString& folder) {
    // Asked once per folder and run: the copies make a folder that went
    // missing meanwhile themselves.
    if (m_madeFolders.count(folder))
        return;
    harbex::io::MakeNotedFolder(ToFsPath(folder));
    m_madeFolders.insert(folder);
}

// Extends dest in place, so calls in a row nest their folders and each parent is made before its
// child.
void TransferThread::AppendFolder(wxString& dest, const wxString& name, size_t cut) {
    PathAppend(dest, FolderNameRule(name, cut));
    MakeFolder(dest);
}

wxString TransferThread::SongDestination(Song* song, const wxString& source) {
    const Itdb_Track* track = song->m_pTrack;
    const CiTunesXml* reader = ITunesLibrary();
    if (m_bToITunes && song->m_nLibIndex >= 0 && reader) {
        // A song iTunes already holds goes over that track's own file.
        if (size_t(song->m_nLibIndex) < reader->m_lib.GetCount()) {
            wxString own = reader->m_lib[size_t(song->m_nLibIndex)].m_strLocalPath;
            // Device tags pick the track: its file is written only inside
            // the chosen media folder.
            wxString folder = m_strMediaFolder;
            if (!folder.EndsWith(L"/"))
                folder += "/";
            // The slash at the end of folder keeps "/Music2/a.mp3" from passing as part of
            // "/Music", and the length test refuses the folder itself. If this fails, the path is
            // built as for a new song.
            if (!own.empty() && own.StartsWith(folder) && own.length() > folder.length()) {
                MakeRepeatName(m_copyed, own, PathExtension(own.Mid(PathFindFileName(own))));
                return own;
            }
        }
    }

    wxString name = source.Mid(PathFindFileName(source));
    if (name.length() > kSourceNameCut)
        name.Truncate(kSourceNameCut);
    wxString extension = PathExtension(name);
    if (extension.length() > kExtensionCut)
        extension.Truncate(kExtensionCut);

    wxString dest = m_strMediaFolder;
    if (const char* kind = KindFolder(song->m_nMediaType)) {
        PathAppend(dest, kind);
        MakeFolder(dest);
    }

    const std::uint32_t type = song->m_nMediaType;
    if (m_strFolderStruct == L"Group by Artist and Album") {
        const size_t cut = m_bToITunes ? kITunesFolderCut : kFolderCut;
        // A TV show gets a folder of its own, then one for the rest of the album name. Show
        // "Harbor" with album "Harbor, Season 2" has the comma at 6, Left(6) equals the show, and
        // Mid(8) gives "Season 2".
        if (type & 0x40) {
            const wxString show = FromUtf8(track ? track->tv_show : nullptr);
            AppendFolder(dest, show, cut);
            const wxString album = FromUtf8(track ? track->album : nullptr);
            const int comma = album.Find(", ");
            if (comma > 0 && album.Left(size_t(comma)) == show)
                AppendFolder(dest, album.Mid(size_t(comma) + 2), cut);
        } else {
            // Podcasts (0x4) and iTunes U (0x200000) get no artist folder, only the album.
            // Elsewhere the album artist goes first, so an album with several artists stays in one
            // folder.
            if (!(type & 0x200004)) {
                wxString artist = FromUtf8(track ? track->album_artist : nullptr);
                if (artist.empty())
                    artist = song->m_strArtist;
                if (artist.empty())
                    artist = "Unknown Artist";
                AppendFolder(dest, artist, cut);
            }
            // Books end at the artist folder and have no album level.
            if (!(type & 0xC00000))
                AppendFolder(dest, song->m_strAlbum.empty() ? wxString(L"Unknown Album")
                                                            : song->m_strAlbum,
                             cut);
        }
    } else if (m_strFolderStruct == L"Group by Artist") {
        AppendFolder(dest, song->m_strArtist.empty() ? wxString(L"Unknown Artist")
                                                     : song->m_strArtist,
                     kFolderCut);
    } else if (m_strFolderStruct == L"Group by Album") {
        AppendFolder(dest, song->m_strAlbum.empty() ? wxString(L"Unknown Album")
                                                    : song->m_strAlbum,
                     kFolderCut);
    }

    const wxString fileName =
        MakeFilename(m_strFileNaming, name, song, m_strSeparator, extension, m_bToITunes);
    // An empty path tells the caller that no name could be formed; the folders made so far remain.
    if (fileName.empty())
        return wxString();
    PathAppend(dest, fileName);
    // Runs last, on the complete path, because a repeat is a matter of folder and name together.
    MakeRepeatName(m_copyed, dest, PathExtension(dest.Mid(PathFindFileName(dest))));
    return dest;
}
