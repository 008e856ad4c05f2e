// The iTunes import phase: hands every copied file of the checked songs to
// iTunes with its properties and artwork, subscribes podcasts, then rebuilds
// each device's checked playlists and smart playlists below their roots.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <wx/intl.h>

#include "CiTunesXml.h"
#include "LibraryGlobals.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "iTunes.h"
#include "itdb_itunesdb.h"

namespace {

// Hands the copied files of each device's checked songs to iTunes and then builds its playlists
// from the tracks iTunes gave back. Songs must come before lists, because ImportLists adds only
// songs whose m_pITunesTrack the song loop has set. Stopped() is asked before each song, list and
// member, so a stop takes effect between two steps. m_nCount advances per song and per list and
// feeds the progress display.
constexpr unsigned kFilePause = 300;
constexpr unsigned kPlaylistPause = 200;
constexpr unsigned kMemberPause = 100;
const wchar_t kArtworkFile[] = L"Artwork_tmp.jpg";

bool FileExists(const wxString& path) {
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

wxString FromUtf8(const char* text) {
    return text ? wxString::FromUTF8(text) : wxString();
}

const CiTunesXml* Reader() {
    return ITunesLibrary();
}

}  // namespace

// Writes the song's artwork to a file and returns its path, or an empty string when there is no
// picture or it cannot be written. Only a has_artwork of exactly 1 counts as having one.
wxString TransferThread::ArtworkFile(CXiPod* pod, Song* song) {
    Itdb_Track* track = song->m_pTrack;
    if (!track || track->has_artwork != 1 || !track->artwork)
        return wxString();
    wxString art = m_strMediaFolder;
    if (!art.EndsWith("/"))
        art += "/";
    // The file name is the same for every song, so each call replaces the picture of the one
    // before. The caller has to hand it to iTunes before it asks for the next.
    art += kArtworkFile;
    Photo photo;
    photo.m_nSizeKB = 0;
    photo.m_bCounts = true;
    photo.m_bChecked = false;
    pod->GetPhotoData(track->artwork, &photo);
    // Without a thumbnail from GetPhotoData there is nothing to write, so Photo2File is not
    // called.
    if (!photo.m_pThumb || !pod->Photo2File(&photo, art.wc_str()))
        return wxString();
    return art;
}

// Adds to both counters and does not reset them. Without an iTunes object, or after a stop, they
// stay untouched.
void TransferThread::ImportToiTunes(long& filesImported, long& playlistsImported) {
    if (Stopped() || !m_pITunes)
        return;
    Sync();
    const CiTunesXml* reader = Reader();
    for (long index = 0; !Stopped(); index++) {
        bool stopped = false;
        CXiPod* pod = RunDeviceAt(index, stopped);
        if (!pod)
            break;
        for (long i = 0; i < pod->m_Songs.count && !Stopped(); i++) {
            Song* song = static_cast<Song*>(pod->m_Songs.Get(i));
            if (!song || !song->m_bChecked)
                continue;
            Itdb_Track* track = song->m_pTrack;
            // Cleared first, so a song that is not imported this time cannot bring a track of an
            // earlier run into a playlist.
            song->m_pITunesTrack = nullptr;
            NotifyUpdate1(0, song->m_strTitle);
            // A noted path is not enough: the file must still be there as a regular file when its
            // turn comes.
            if (!song->m_strCopiedTo.empty() && FileExists(song->m_strCopiedTo)) {
                wxString location;
                // A negative index means that the song has no library record. The upper bound is
                // tested as well, since the index was found earlier; location stays empty
                // otherwise.
                if (reader && song->m_nLibIndex >= 0 &&
                    size_t(song->m_nLibIndex) < reader->m_lib.GetCount())
                    location = reader->m_lib[size_t(song->m_nLibIndex)].m_strLocation;
                // What the device knows of the song, for a file that iTunes
                // adds as a new track: the next start matches it by these.
                const std::string title(song->m_strTitle.utf8_str());
                // The three texts are named variables so that their c_str() pointers stay valid
                // through the AddFileToLibrary call; those of a temporary would be gone at the end
                // of its line.
                const std::string artist(song->m_strArtist.utf8_str());
                const std::string album(song->m_strAlbum.utf8_str());
                harbex::itunes::ITunesTrackFacts facts;
                facts.name = title.c_str();
                facts.artist = artist.c_str();
                facts.album = album.c_str();
                if (track) {
                    facts.totalTime = std::int32_t(track->length_ms);
                    facts.bitRate = long(track->bitrate);
                    facts.trackNumber = long(track->track_number);
                    facts.discNumber = long(track->disc_number);
                }
                // A stand-in that does not say counts every file it took.
                bool changed = true;
                void* added = m_pITunes->AddFileToLibrary(
                    song->m_strCopiedTo, location, track ? long(track->rating) : 0,
                    FromUtf8(track ? track->category : nullptr), song->m_strComment,
                    track ? long(track->play_count) : 0, track ? long(track->volume) : 0,
                    track ? char(track->compilation) : 0,
                    track ? long(track->episode_number) : 0, song->m_strGenre,
                    track ? long(track->season_number) : 0, &facts, &changed);
                m_pITunes->Pause(kFilePause);
                if (added && g_bCopyArtwork) {
                    const wxString art = ArtworkFile(pod, song);
                    if (!art.empty()) {
                        m_pITunes->SetTrackArtwork(added, art);
                        m_pITunes->Pause(kFilePause);
                    }
                }
                // Null when iTunes did not take the file; ImportLists then leaves the song out.
                song->m_pITunesTrack = added;
                // A track iTunes already held as it was is no import: an
                // unchanged second run says it imported nothing.
                if (!added || changed)
                    filesImported++;
            }
            // Stands outside the file branch, so a checked podcast is subscribed even when its
            // file was not copied.
            if ((song->m_nMediaType & 0x4) && track && track->podcast_rss &&
                *track->podcast_rss) {
                m_pITunes->SubscribeToPodcast(wxString::FromUTF8(track->podcast_rss));
                m_pITunes->Pause(kFilePause);
            }
            // Counts every checked song, imported or not, so the percentage keeps moving.
            m_nCount++;
            NotifyUpdate(Percent(), wxString::Format("Importing files to iTunes: %ld / %ld",
                                                     filesImported, g_checkedSongs.load()));
        }
        // Goes on instead of leaving: with no checked playlists the next device still gets its
        // songs imported, and after a stop the loop condition ends the loop.
        if (Stopped() || g_checkedPls == 0)
            continue;
        // Entry 0 is the root that the lists hang from, so fewer than two entries mean that there
        // is nothing to import.
        if (pod->m_Playlists.count >= 2)
            ImportPlaylist(m_pITunes, nullptr, pod,
                           static_cast<iPlaylist*>(pod->m_Playlists.Get(0)), &playlistsImported);
        if (pod->m_SmartPlaylists.count >= 2)
            ImportSmartPlaylist(m_pITunes, nullptr, pod,
                                static_cast<iPlaylist*>(pod->m_SmartPlaylists.Get(0)),
                                &playlistsImported);
    }
}

// Handles the checked lists directly below root and passes over those with another parent. The
// return value is the running total in count, not the number of this call. progress must hold two
// "%ld", for the lists handled and the lists checked.
long TransferThread::ImportLists(CiTunes* tunes, void* parent, C_ItemList& lists, iPlaylist* root,
                                 long* count, const char* progress) {
    for (long i = 1; i < lists.count && !Stopped(); i++) {
        auto* list = static_cast<iPlaylist*>(lists.Get(i));
        if (!list || list->m_pParent != root || !list->m_bChecked)
            continue;
        NotifyUpdate1(0, list->m_strName);
        bool changed = false;
        void* playlist = tunes->AddPlaylist(parent, list->m_strName, &changed);
        tunes->Pause(kPlaylistPause);
        if (playlist) {
            for (long j = 0; j < list->m_Items.count && !Stopped(); j++) {
                auto* song = static_cast<Song*>(list->m_OrigItems.Get(j));
                // Unchecked songs and songs without an iTunes track are skipped, so a playlist can
                // end up with fewer members than on the device.
                if (!song || !song->m_bChecked || !song->m_pITunesTrack)
                    continue;
                // One added member is enough to mark the list as changed, even if the playlist
                // itself was there before.
                if (tunes->AddTrackToPlaylist(song->m_pITunesTrack, playlist))
                    changed = true;
                tunes->Pause(kMemberPause);
            }
        }
        // Lists of one name share one iTunes playlist: it counts once, and
        // only when this run made or changed it.
        if (playlist && changed && m_importedPlaylists.insert(playlist).second)
            (*count)++;
        // Counts every list that was tried, also one that iTunes did not create. Normal and smart
        // playlists share this counter, as g_checkedPls is the total for both texts.
        m_nListsHandled++;
        m_nCount++;
        NotifyUpdate(Percent(), wxString::Format(progress, m_nListsHandled, g_checkedPls.load()));
    }
    return *count;
}

long TransferThread::ImportPlaylist(CiTunes* tunes, void* parent, CXiPod* pod, iPlaylist* root,
                                    long* count) {
    return ImportLists(tunes, parent, pod->m_Playlists, root, count,
                       "Transferring playlists: %ld / %ld");
}

long TransferThread::ImportSmartPlaylist(CiTunes* tunes, void* parent, CXiPod* pod,
                                         iPlaylist* root, long* count) {
    return ImportLists(tunes, parent, pod->m_SmartPlaylists, root, count,
                       "Transferring smart playlists: %ld / %ld");
}
