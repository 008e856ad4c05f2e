// Loading and unloading of one device library: the music database sorted
// into categories and playlists, play counts from "Dynamic.itdb", the photo
// albums, and the totals that follow them.
#include "XiPod.h"

#include <sys/stat.h>

#include <cstring>
#include <unordered_map>

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/wxsqlite3.h>

#include "CiTunesXml.h"
#include "ConnectionSeam.h"
#include "DatabaseCallbacks.h"
#include "DeviceAppHooks.h"
#include "PostCodes.h"
#include "SafePath.h"
#include "TextFormat.h"
#include "TransferState.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_photodb.h"
#include "itdb_playlist.h"

// Builds the in-memory records of a device's library when a CXiPod is constructed and takes them
// down when it is destroyed. The constructor parses the music database, registers the object, then
// fills m_Songs; play counts and playlists are matched against that list, so it comes first.
// Records point into the parsed databases, which are therefore freed after them. The global totals
// rise as songs and photos are added, and Unload subtracts the same amounts. The destructor first
// waits out a running transfer and has the window let go of the library.
const char* const model_touch = "xiTouch1";
const char* const model_pad = "xiPad1";
const char* const model_phone = "xiPhone1";

namespace {

constexpr long kMessageStyle = wxOK | wxCENTRE;
// A wait for iTunes' library shorter than this is not worth a word.
constexpr int kQuietLibraryWaitMs = 300;

wxString FromUtf8(const char* text) {
    // A null text, such as the name of an unnamed playlist, becomes an empty string.
    return text ? wxString::FromUTF8(text) : wxString();
}

// Copies UTF-8 into a fixed field, cutting before a character that does
// not fit whole.
void CopyUtf8Field(char* field, size_t size, const std::string& text) {
    // One byte is kept for the terminator, so size must be at least 1.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // text[n] is the first byte left out. If it is a continuation byte, its character began
    // earlier, so n steps back to the lead byte and drops the whole character. With a field of 256
    // and a two-byte character at 254 and 255, n goes from 255 to 254 and bytes 0 to 253 are
    // copied.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The category a song goes to, tested in the fixed order; -1 for none.
// Media type 0 comes from records too old to hold one: music.
int CategoryOf(std::uint32_t type) {
    // A type can carry several bits, so the row order decides: a video podcast with both the
    // podcast and the movie bit goes to podcasts, because that row stands first.
    static const struct {
        std::uint32_t bits;
        int category;
    } kOrder[] = {
        {ITDB_MEDIATYPE_BOOKS, CATEGORY_BOOKS},
        {ITDB_MEDIATYPE_ITUNESU, CATEGORY_ITUNESU},
        {ITDB_MEDIATYPE_RINGTONE, CATEGORY_RINGTONES},
        {ITDB_MEDIATYPE_TVSHOW, CATEGORY_TVSHOWS},
        {ITDB_MEDIATYPE_MUSICVIDEO, CATEGORY_MUSICVIDEOS},
        {ITDB_MEDIATYPE_AUDIOBOOK, CATEGORY_AUDIOBOOKS},
        {ITDB_MEDIATYPE_PODCAST, CATEGORY_PODCASTS},
        {ITDB_MEDIATYPE_MOVIE, CATEGORY_MOVIES},
        {ITDB_MEDIATYPE_AUDIO, CATEGORY_MUSIC},
    };
    // No mask in the table can match 0, so without this test such a song would fall through to -1.
    if (type == 0)
        return CATEGORY_MUSIC;
    for (const auto& entry : kOrder)
        if (type & entry.bits)
            return entry.category;
    return -1;
}

// First match wins, as in a scan from index 0.
template <typename Key, typename Value>
void KeepFirst(std::unordered_map<Key, Value>& map, const Key& key, const Value& value) {
    // emplace leaves an existing key alone, which is what makes the first of two equal ids win;
    // operator[] with an assignment would keep the last.
    map.emplace(key, value);
}

// Takes a record's share out of the global check totals before it is deleted. Clearing the flag
// makes a second call do nothing, and m_bCounts limits the subtraction to records that take part
// in the totals.
void Unchecked(CheckedRecord* record) {
    if (record->m_bChecked) {
        record->m_bChecked = false;
        if (record->m_bCounts) {
            g_checkedSongs -= 1;
            g_checkedSize -= record->m_nSizeKB;
        }
    }
}

}  // namespace

CXiPod::CXiPod(const char* root, CAmdConnection* connection, const wchar_t* name) {
    for (auto& category : m_Categories)
        category.m_pPod = this;
    m_pConnection = connection;
    // A null root is treated as an empty text, since std::string must not be built from a null
    // pointer.
    const std::string rootText = root ? root : "";
    m_szRoot = rootText;
    m_strRoot = wxString::FromUTF8(rootText.c_str());
    if (name && *name) {
        m_strName = wxString(name);
        CopyUtf8Field(m_szName, sizeof m_szName, std::string(m_strName.utf8_str()));
        // Each character outside ASCII becomes one underscore, whatever its length in UTF-8: "Zoë"
        // gives "Zo_".
        std::string ascii;
        for (wxUniChar c : m_strName)
            ascii += c.GetValue() < 0x80 ? char(c.GetValue()) : '_';
        CopyUtf8Field(m_szAsciiName, sizeof m_szAsciiName, ascii);
    }

    DeviceAppHooks& app = DeviceHost();
    app.OnWaiting(WAIT_UPDATE, "Loading Music && Video information from device, please wait...");
    // A volume silent at the last attach may answer this one.
    BeginDatabaseReads();

    GError* error = nullptr;
    const char* sysinfoKey = nullptr;
    if (m_pConnection) {
        // Only m_szRoot is emptied, so the path methods that prefix it return paths on the device.
        // m_strRoot keeps the folder handed in, which the database parses read.
        m_szRoot.clear();
        m_serialNumber = ConnectionValue(m_pConnection, "SerialNumber");
        m_modelNumber = ConnectionValue(m_pConnection, "ModelNumber");
        const std::string deviceClass = ConnectionValue(m_pConnection, "DeviceClass");
        // Only the first four letters are compared, without regard to case. Any other class, an
        // empty one included, gets the phone model.
        if (g_ascii_strncasecmp(deviceClass.c_str(), "ipod", 4) == 0)
            m_fallbackModel = model_touch;
        else if (g_ascii_strncasecmp(deviceClass.c_str(), "ipad", 4) == 0)
            m_fallbackModel = model_pad;
        else
            m_fallbackModel = model_phone;
    } else {
        sysinfoKey = m_szAsciiName;
        // A later volume mounted at the same place is another device.
        struct stat st;
        // If stat fails, m_nRootDevice keeps its 0 for unknown and the load goes on.
        if (stat(m_szRoot.c_str(), &st) == 0)
            m_nRootDevice = st.st_dev;
    }
    // These pointers reach into the members' buffers and are passed again to the photo parse, so
    // the three strings must not be changed while either database lives. For a disk-mode volume
    // all three are null and the ASCII name is passed as the key instead.
    const char* serial = m_pConnection ? m_serialNumber.c_str() : nullptr;
    const char* model = m_pConnection ? m_modelNumber.c_str() : nullptr;
    const char* fallback = m_pConnection ? m_fallbackModel.c_str() : nullptr;

    m_pItdb = itdb_parse(m_strRoot.utf8_str(), &error, serial, model, fallback, sysinfoKey,
                         m_pConnection);
    if (!m_pItdb) {
        if (error) {
            // Stopped by the shutdown, the attach has nothing to tell.
            if (error->message && *error->message && !g_bExit)
                app.NotifyMessage(wxString::FromUTF8(error->message), "Message", kMessageStyle);
            g_error_free(error);
        }
        // Nothing has been listed or counted yet. m_pItdb stays null, which sends the destructor
        // down its short path.
        return;
    }

    if (!m_pConnection) {
        // Measured here, on the loading thread, where the volume is read
        // anyway: the window only shows the figures.
        guint64 capacity = 0, freeBytes = 0;
        m_bVolumeMeasured = itdb_device_get_storage_info(m_pItdb->device, &capacity, &freeBytes);
        m_nVolumeBytes = capacity;
        m_nVolumeFreeBytes = freeBytes;
    }

    {
        // The id is taken and g_id advanced under the same hold as the listing, so libraries
        // registering here get different ids. The hold ends with this block, before the long song
        // load starts.
        DeviceList::Hold hold(g_devices);
        m_nId = g_id;
        if (C_ItemList* pods = hold.Items())
            pods->Add(this);
        g_id++;
    }

    // This must precede the next steps: the check marks below go to songs already in the
    // categories, and ParseDynamic and LoadPlaylists build their id maps from m_Songs.
    LoadSongs();
    for (int c : {CATEGORY_MUSIC, CATEGORY_MOVIES, CATEGORY_PODCASTS, CATEGORY_AUDIOBOOKS,
                  CATEGORY_MUSICVIDEOS, CATEGORY_TVSHOWS, CATEGORY_BOOKS, CATEGORY_RINGTONES})
        m_Categories[c].SetChecked(1);
    ParseDynamic();

    // LoadPlaylists raises this for each master playlist it meets; the end of the constructor uses
    // it to choose between announcing the device and showing a message.
    int masters = 0;
    LoadPlaylists(masters);

    if (itdb_device_supports_photo(m_pItdb->device)) {
        app.OnWaiting(WAIT_UPDATE, "Loading Photo information from device, please wait...");
        GError* photoError = nullptr;
        m_pPhotoDb = itdb_photodb_parse(m_strRoot.utf8_str(), &photoError, serial, model,
                                        fallback, sysinfoKey);
        // A photo database that cannot be read costs the library only its albums: the error is
        // dropped without a message and the songs stay usable.
        if (photoError)
            g_error_free(photoError);
        if (m_pPhotoDb)
            LoadPhotoAlbums();
        app.OnWaiting(WAIT_UPDATE, "Loading Camera Roll information from device, please wait...");
        ParseDCIM();
    }

    app.OnWaiting(WAIT_UPDATE, "Loading purchased E-Book information from device, please wait...");
    ParsePurchasedBook();
    ParseVoiceMemos();

    app.OnIPC(nullptr, IPC_REFRESH);
    if (masters > 0)
        app.OnIPC(this, IPC_DEVICE_ADDED);
    else
        app.NotifyMessage("No master playlist found!", "Message", kMessageStyle);

    // An error can be set even though a database came back. Its text is shown only when no master
    // playlist was found, but it is freed in both cases.
    if (error) {
        if (masters == 0 && error->message)
            app.NotifyMessage(wxString::FromUTF8(error->message), "Message", kMessageStyle);
        g_error_free(error);
    }
}

namespace {

// Start-up reads iTunes' library on a worker thread; the songs are matched
// against it only once that read has ended. A close gives up the wait, and
// the songs then match nothing.
bool WaitForITunesLibrary(const CiTunesXml& reader, DeviceAppHooks& app) {
    const auto closing = [] { return g_bExit.load(); };
    // First a short wait without any message. A false result means either a timeout or a close,
    // and the next test tells them apart.
    if (reader.WaitLoaded(closing, kQuietLibraryWaitMs))
        return true;
    if (closing())
        return false;
    app.OnWaiting(WAIT_UPDATE, "Loading iTunes library information, please wait...");
    // This wait has no time limit; it ends with the read or with a close.
    const bool loaded = reader.WaitLoaded(closing);
    // Puts back the message the constructor had set, because the song load continues from here.
    app.OnWaiting(WAIT_UPDATE, "Loading Music && Video information from device, please wait...");
    return loaded;
}

}  // namespace

// Walks the track list twice: first to count, so that the lists can be sized once, then to create
// a Song for each track with a device path and enter it in m_Songs and in at most one category.
void CXiPod::LoadSongs() {
    CiTunesXml* reader = ITunesLibrary();
    // Without a reader every song gets library index -1.
    if (reader && !WaitForITunesLibrary(*reader, DeviceHost()))
        reader = nullptr;
    // The pool's keys are the tracks' own texts, which outlive it.
    SharedTextPool texts;
    // Play-time texts are kept by rounded seconds, so equal times are formatted once: 179,600 ms
    // and 180,400 ms both round to 180 and share "3:00".
    std::unordered_map<long, SharedText> times;
    // The lists are sized from the counts they are built from.
    long songs = 0, inCategory[CATEGORY_COUNT] = {};
    for (GList* node = m_pItdb->tracks; node; node = node->next) {
        // The second loop must skip exactly the same entries, or the reserved sizes no longer fit
        // what is added.
        auto* track = static_cast<Itdb_Track*>(node->data);
        if (!track || !track->device_path)
            continue;
        songs++;
        const int c = CategoryOf(track->media_type);
        if (c >= 0)
            inCategory[c]++;
    }
    m_Songs.Reserve(m_Songs.count + songs);
    // A list in the order added shares its shown list's buffer (Add).
    for (int c = 0; c < CATEGORY_COUNT; c++)
        m_Categories[c].m_Items.Reserve(m_Categories[c].m_Items.count + inCategory[c]);
    for (GList* node = m_pItdb->tracks; node; node = node->next) {
        auto* track = static_cast<Itdb_Track*>(node->data);
        if (!track || !track->device_path)
            continue;
        auto* song = new Song();
        song->m_pTrack = track;
        song->m_strTitle.AssignUtf8(track->title);
        // Artist, album, comment and genre often repeat from song to song, so they come from the
        // pool, while the title is stored for each song.
        song->m_strArtist = texts.FromUtf8(track->artist);
        song->m_strAlbum = texts.FromUtf8(track->album);
        song->m_strComment = texts.FromUtf8(track->comment);
        song->m_strGenre = texts.FromUtf8(track->genre);
        const long seconds = RoundedSeconds(track->length_ms);
        auto time = times.find(seconds);
        if (time == times.end())
            time = times.emplace(seconds, texts.From(FormatPlayTime(track->length_ms))).first;
        song->m_strTime = time->second;
        const float kb = BytesToKB(std::uint32_t(track->size));
        // The whole KB are cut, while the text below is rounded from the uncut value: 3.6 KB is
        // stored as 3 and shown as "4 KB".
        song->m_nSizeKB = long(kb);
        // The lookup receives the song itself, with its texts, time and KB size already set, so
        // keep this call below those assignments.
        song->m_nLibIndex = reader ? reader->GetIndexBySong(song) : -1;
        g_totalSongs += 1;
        // Unload later subtracts m_nSizeKB as it then stands; code that changes it in between must
        // correct g_totalSize too.
        g_totalSize += song->m_nSizeKB;
        song->m_strSize = texts.From(FormatSizeKB(kb));
        song->m_nMediaType = track->media_type;
        m_Songs.Add(song);

        const int c = CategoryOf(song->m_nMediaType);
        // A song of no known category stays in m_Songs alone.
        if (c >= 0) {
            iPlaylist& category = m_Categories[c];
            category.Add(song);
            category.m_nSizeKB += song->m_nSizeKB;
            // Books have no play time to add up; only their size counts.
            if (c != CATEGORY_BOOKS)
                category.m_nSeconds += seconds;
        }
    }
}

void CXiPod::ParseDynamic() {
    wxString path = m_strRoot;
    // Adds a separator only when the root lacks one, so "/mnt/ipod" and "/mnt/ipod/" lead to the
    // same path.
    if (!path.empty() && !wxFileName::IsPathSeparator(path.Last()))
        path += wxFileName::GetPathSeparator();
    path += "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb";
    // On a mounted volume the file must lie below its root through no link
    // and be a regular file (SQLite would wait on a FIFO).
    if (!harbex::io::RegularFileUnder(std::string(m_strRoot.utf8_str()),
                                            std::string(path.utf8_str())))
        return;

    std::unordered_map<std::uint64_t, Itdb_Track*> byPersistentId;
    for (long i = 0; i < m_Songs.count; i++) {
        auto* song = static_cast<Song*>(m_Songs.Get(i));
        // m_pTrack is used without a test because m_Songs holds only what LoadSongs created, each
        // song with its track. This has to run before the purchased books are added.
        KeepFirst(byPersistentId, std::uint64_t(song->m_pTrack->persistent_id), song->m_pTrack);
    }
    ReadDynamicStats(path, byPersistentId);
}

void ReadDynamicStats(const wxString& path, const std::unordered_map<std::uint64_t, Itdb_Track*>& byPersistentId) {
    // The read path changes nothing on the device: read-only, no key.
    try {
        wxSQLite3Database db;
        db.Open(path, wxEmptyString, WXSQLITE_OPEN_READONLY);
        if (!db.IsOpen())
            return;
        wxSQLite3ResultSet rows =
            db.ExecuteQuery("select item_pid,play_count_user,user_rating from item_stats");
        // Values are written row by row, so an exception midway keeps what earlier rows have set.
        while (rows.NextRow()) {
            // SQLite integers are signed. An id with its top bit set arrives negative, and the
            // cast turns it back into the unsigned key used in the map.
            const auto pid = std::uint64_t(rows.GetInt64(0).GetValue());
            auto found = byPersistentId.find(pid);
            if (found == byPersistentId.end())
                continue;
            Itdb_Track* track = found->second;
            // NULL reads as 0, and a 0 leaves the music database's value alone. The columns are
            // judged separately: a row with 5 plays and a NULL rating changes only play_count.
            const int rating = rows.IsNull(2) ? 0 : rows.GetInt(2);
            const int plays = rows.IsNull(1) ? 0 : rows.GetInt(1);
            if (rating > 0)
                track->rating = guint32(rating);
            if (plays > 0)
                track->play_count = guint32(plays);
        }
        // SQLite does not fully close a connection while a statement on it is open, so the rows
        // are finalized first.
        rows.Finalize();
        db.Close();
    } catch (const wxSQLite3Exception&) {
        // Missing table, damaged file: the database's own counts stay.
    }
}

// Makes one pass over the database's playlists, sorting them into normal and smart lists. Each is
// entered in its list and its id map together, so a later child can find its parent.
void CXiPod::LoadPlaylists(int& masters) {
    std::unordered_map<guint32, Song*> byTrackId;
    for (long i = 0; i < m_Songs.count; i++) {
        auto* song = static_cast<Song*>(m_Songs.Get(i));
        KeepFirst(byTrackId, guint32(song->m_pTrack->id), song);
    }
    // Two maps are needed because the master playlist's id stands for a different root in each
    // list.
    std::unordered_map<std::uint64_t, iPlaylist*> playlistById, smartById;
    auto append = [](C_ItemList& list, std::unordered_map<std::uint64_t, iPlaylist*>& byId,
                     iPlaylist* pl) {
        list.Add(pl);
        if (pl->m_pPlaylist)
            KeepFirst(byId, std::uint64_t(pl->m_pPlaylist->id), pl);
    };

    for (GList* node = m_pItdb->playlists; node; node = node->next) {
        auto* playlist = static_cast<Itdb_Playlist*>(node->data);
        if (!playlist)
            continue;
        // The master playlist yields two root folders that share its Itdb_Playlist. Its members
        // are not copied into them, as m_Songs already lists the songs.
        if (itdb_playlist_is_mpl(playlist)) {
            m_strMasterName = FromUtf8(playlist->name);
            auto* root = new iPlaylist();
            root->m_strName = "Playlists";
            root->m_pPlaylist = playlist;
            root->m_bFolder = true;
            root->m_pPod = this;
            root->SetChecked(1);
            append(m_Playlists, playlistById, root);
            auto* smartRoot = new iPlaylist();
            smartRoot->m_strName = "SmartPlaylists";
            smartRoot->m_pPlaylist = playlist;
            smartRoot->m_bFolder = true;
            smartRoot->m_pPod = this;
            smartRoot->SetChecked(0);
            append(m_SmartPlaylists, smartById, smartRoot);
            masters++;
            continue;
        }

        auto* pl = new iPlaylist();
        pl->m_pPlaylist = playlist;
        pl->m_strName = FromUtf8(playlist->name);
        pl->m_bPlaylist = true;
        pl->m_pPod = this;
        // An upper bound, since members without a matching song are skipped below.
        const long members = long(g_list_length(playlist->members));
        pl->m_Items.Reserve(members);
        for (GList* m = playlist->members; m; m = m->next) {
            auto* track = static_cast<Itdb_Track*>(m->data);
            if (!track)
                continue;
            auto found = byTrackId.find(guint32(track->id));
            if (found == byTrackId.end())
                continue;
            Song* song = found->second;
            // The playlist refers to the same Song that m_Songs owns, so a song in three playlists
            // is still one record.
            pl->Add(song);
            pl->m_nSizeKB += song->m_nSizeKB;
            // Cut to whole seconds per track: 1,999 ms adds 1 here, where the categories add the
            // rounded 2.
            pl->m_nSeconds += song->m_pTrack->length_ms / 1000;
        }

        const bool smart = playlist->is_spl != 0;
        C_ItemList& own = smart ? m_SmartPlaylists : m_Playlists;
        auto& byId = smart ? smartById : playlistById;
        if (playlist->parent_id == 0) {
            // Parent id 0 means the top level. Entry 0 is the root folder as long as the master
            // playlist came first in the database.
            pl->m_pParent = static_cast<iPlaylist*>(own.Get(0));
        } else {
            // Finds only a parent of the same kind that came earlier in the database; otherwise
            // m_pParent keeps its initial value.
            auto found = byId.find(std::uint64_t(playlist->parent_id));
            if (found != byId.end()) {
                pl->m_pParent = found->second;
                found->second->m_bFolder = true;
            }
        }
        // Done after the members are in. Normal playlists start checked and smart ones unchecked,
        // like their roots.
        pl->SetChecked(smart ? 0 : 1);
        append(own, byId, pl);
    }
}

void CXiPod::LoadPhotoAlbums() {
    // The root has no Itdb_PhotoAlbum behind it and is added first, so it is entry 0.
    auto* root = new PhotoAlbum();
    root->m_strName = "Photos";
    root->m_bFolder = true;
    root->m_pPod = this;
    m_PhotoAlbums.Add(root);

    for (GList* node = m_pPhotoDb->photoalbums; node; node = node->next) {
        auto* album = static_cast<Itdb_PhotoAlbum*>(node->data);
        if (!album)
            continue;
        auto* pa = new PhotoAlbum();
        pa->m_pAlbum = album;
        pa->m_strName = album->name ? wxString::FromUTF8(album->name) : wxString("Unnamed Album");
        pa->m_pPod = this;
        for (GList* m = album->members; m; m = m->next) {
            auto* artwork = static_cast<Itdb_Artwork*>(m->data);
            if (!artwork)
                continue;  // albums may hold empty entries
            auto* photo = new Photo();
            photo->m_pArtwork = artwork;
            photo->m_nArtworkId = std::int32_t(artwork->id);
            // A default such as "57.jpg" for id 57, set first because GetPhotoData may replace it
            // with the stored file's name.
            photo->m_strName = wxString::Format("%d.jpg", int(artwork->id));
            GetPhotoData(artwork, photo);
            // No stored image was found. The photo is dropped before it is listed or counted, so
            // no total needs correcting.
            if (!photo->m_pThumb) {
                delete photo;
                continue;
            }
            photo->m_strAlbum = pa->m_strName;
            m_Photos.Add(photo);
            // Every album member gets a Photo of its own, so a picture in two albums counts twice
            // here and is subtracted twice in Unload.
            g_totalPhotos += 1;
            g_totalPhotoSize += photo->m_nSizeKB;
            photo->m_bChecked = true;
            // Photos share the checked totals with songs; Unchecked takes this share back when the
            // record goes.
            if (photo->m_bCounts) {
                g_checkedSongs += 1;
                g_checkedSize += photo->m_nSizeKB;
            }
            // The album only refers to the photo; m_Photos owns it, and Unload deletes it from
            // there.
            pa->m_Items.Add(photo);
        }
        pa->SetChecked(1);
        m_PhotoAlbums.Add(pa);
    }
}

CXiPod::~CXiPod() {
    // A library whose database could not be read never registered: no
    // transfer can use it and the window never saw it.
    if (!m_pItdb) {
        // Still needed after a failed parse, because the connection is owned from the constructor
        // on and is released there.
        Unload();
        return;
    }
    DeviceAppHooks& app = DeviceHost();
    TransferState& transfer = DeviceTransfer();
    if (transfer.IsTransferring()) {
        // The run is stopped before the notice goes out, so that a run at
        // its end sees the stop and posts no summary beside the notice.
        transfer.SetCancel();
        wxMilliSleep(50);
        app.NotifyMessage(
            "The iPod, iPhone or iPad was disconnected during the transfer: the transfer stops.",
            "Message", kMessageStyle);
    }
    // Its stop is the cancel just set (and the close's): the transfer ends
    // at its next test, its waits on the window give up once the window
    // closes, and without a window nothing counts as transferring.
    while (transfer.IsTransferring())
        wxMilliSleep(10);

    // The window drops every view of this library before a record goes.
    app.OnIPCAndWait(this, IPC_DEVICE_REMOVED);
    Unload();
    // Sent after Unload, so the window refreshes with the lowered totals.
    app.OnIPC(nullptr, IPC_REFRESH);
}

// Undoes the load from the outside in: check marks, songs and photos, the lists that refer to
// them, the databases, and the connection last.
void CXiPod::Unload() {
    // The playlists are unchecked while their songs still exist, since the loops below delete
    // those songs.
    for (C_ItemList* lists : {&m_Playlists, &m_SmartPlaylists})
        for (long i = 0; i < lists->count; i++)
            static_cast<iPlaylist*>(lists->Get(i))->SetChecked(0);

    g_totalSongs -= m_Songs.count;
    for (long i = 0; i < m_Songs.count; i++) {
        auto* song = static_cast<Song*>(m_Songs.Get(i));
        g_totalSize -= song->m_nSizeKB;
        // Must come before the delete, as it reads the record's flags and size.
        Unchecked(song);
        delete song;
    }
    m_Songs.Clear();

    g_totalPhotos -= m_Photos.count;
    for (long i = 0; i < m_Photos.count; i++) {
        auto* photo = static_cast<Photo*>(m_Photos.Get(i));
        g_totalPhotoSize -= photo->m_nSizeKB;
        Unchecked(photo);
        delete photo;
    }
    m_Photos.Clear();

    // Albums and playlists are deleted after their photos and songs, so their destructors must not
    // follow the pointers in their item lists.
    for (long i = 0; i < m_PhotoAlbums.count; i++)
        delete static_cast<PhotoAlbum*>(m_PhotoAlbums.Get(i));
    for (long i = 0; i < m_Playlists.count; i++)
        delete static_cast<iPlaylist*>(m_Playlists.Get(i));
    for (long i = 0; i < m_SmartPlaylists.count; i++)
        delete static_cast<iPlaylist*>(m_SmartPlaylists.Get(i));
    m_PhotoAlbums.Clear();
    m_Playlists.Clear();
    m_SmartPlaylists.Clear();
    // The categories are members, not heap objects, so they are emptied instead of deleted. Their
    // checked count is reset by hand, because Unchecked adjusts only the global totals.
    for (auto& category : m_Categories) {
        category.m_Items.Clear();
        category.m_OrigItems.Clear();
        category.m_nCheckedItems = 0;
    }

    // Songs and photos point at tracks and artwork inside these databases, so they are freed only
    // now. Setting the pointers to null keeps a repeated call from freeing them twice.
    if (m_pPhotoDb)
        itdb_photodb_free(m_pPhotoDb);
    m_pPhotoDb = nullptr;
    if (m_pItdb)
        itdb_free(m_pItdb);
    m_pItdb = nullptr;

    // Goes after the databases, since the connection was handed to the music database's parse.
    if (m_pConnection) {
        ConnectionRelease(m_pConnection);
        m_pConnection = nullptr;
    }
}

// Scans from the start and returns the first match, or null. Entries without a track are passed
// over.
Song* CXiPod::getSongById(unsigned id) {
    for (long i = 0; i < m_Songs.count; i++) {
        auto* song = static_cast<Song*>(m_Songs.Get(i));
        if (song->m_pTrack && song->m_pTrack->id == id)
            return song;
    }
    return nullptr;
}

namespace {

// Returns the first match, or null for an unknown id. Since a root folder carries the master
// playlist, asking for the master's id returns that root.
iPlaylist* PlaylistById(const C_ItemList& list, std::uint64_t id) {
    for (long i = 0; i < list.count; i++) {
        auto* pl = static_cast<iPlaylist*>(list.Get(i));
        if (pl->m_pPlaylist && pl->m_pPlaylist->id == id)
            return pl;
    }
    return nullptr;
}

}  // namespace

iPlaylist* CXiPod::getPlaylistFromItdbID(std::uint64_t id) {
    return PlaylistById(m_Playlists, id);
}

// The counterpart for the other list: the master's id gives the "SmartPlaylists" root here and the
// "Playlists" root above.
iPlaylist* CXiPod::getSmartPlaylistFromItdbID(std::uint64_t id) {
    return PlaylistById(m_SmartPlaylists, id);
}
