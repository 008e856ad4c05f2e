// Store downloads, camera roll, purchased books and voice memos: the
// download-list table (kinds, order, asset order, fallbacks, sizes, hostile
// names), the same lists read through the simulated device, and the extras
// of a disk-mode library built on a copy of a real device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Library.h"
#include "PlistValue.h"
#include "Purchased.h"
#include "TestSupport.h"
#include "amd_test_util.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"
#include "itdb_thumb.h"
#include "model_support.h"

using namespace harbex::test;

namespace {

// Maps a null C string to "", so the checks compare text instead of pointers and an unset field
// doesn't crash them. It can't tell null from empty, so a check that needs the difference, such as
// the one on the song's artist, compares with nullptr directly.
std::string Str(const char* s) {
    return s ? s : "";
}

// A database with one track of its own, rooted at the mirror folder.
struct Database {
    Itdb_iTunesDB* itdb;
    explicit Database(const std::string& root) : itdb(itdb_new()) {
        itdb_set_mountpoint(itdb, root.c_str());
        Itdb_Track* own = itdb_track_new();
        own->title = g_strdup("Own Track");
        // Position -1 appends. The track marks the end of the list, so the checks can tell whether
        // downloads are put in front of what the database already holds.
        itdb_track_add(itdb, own, -1);
    }
    // Frees the tracks along with the database, so pointers handed out by Tracks() must not
    // outlive this object.
    ~Database() { itdb_free(itdb); }
    // Copies the linked list into a vector in list order, for access by index. The pointers are
    // borrowed, and a snapshot taken before a parse doesn't show the tracks added by it.
    std::vector<Itdb_Track*> Tracks() const {
        std::vector<Itdb_Track*> out;
        for (GList* n = itdb->tracks; n; n = n->next)
            out.push_back(static_cast<Itdb_Track*>(n->data));
        return out;
    }
};

// Reduces a track's artwork to one string that can stand in the table: "" for none, the file name
// for exactly one thumbnail item, and otherwise a marker that matches no expected path and so
// fails the caller's comparison.
std::string ArtworkOf(const Itdb_Track* track) {
    if (track->has_artwork != 1 || !track->artwork || !track->artwork->thumbnail)
        return "";
    const GList* items = itdb_thumb_ipod_get_thumbs(track->artwork->thumbnail);
    if (!items || items->next)
        return "<not one item>";
    auto* item = static_cast<const Itdb_Thumb_Ipod_Item*>(items->data);
    // The item must be a bare file reference, with no format and no offset or size into a larger
    // file. These are EXPECTs because gtest's ASSERT macros return void and don't compile in a
    // function that returns a string.
    EXPECT_EQ(item->format, nullptr);
    EXPECT_EQ(item->offset, 0u);
    EXPECT_EQ(item->size, 0u);
    return Str(item->filename);
}

// One row of the expected result. The strings are compared through Str(), so "" stands for a null
// field as well as an empty one.
struct Expected {
    std::uint64_t pid;
    std::uint32_t mediaType;
    const char* path;
    gint32 size;
    const char* artwork;
    const char* title;
};

// Every download list of the "downloads" fixture that is taken, last
// processed first, then the database's own track.
const std::vector<Expected> kDownloads = {
    {2001, 0x4, "/Podcasts/episode.mp3", 700, "", "Episode 1"},
    {1012, 0x8, "/Purchases/doc.pdf", 60, "", ""},
    {1011, 0x20, "/Purchases/video.m4v", 50, "", ""},  // hostile artwork name dropped
    {1007, 0x4000, "/Purchases/ring.m4r", 40, "", ""},
    {1006, 0x8, "/Purchases/gone.epub", 0, "", ""},     // missing media file
    {1005, 0x2, "/Purchases/both.m4v", 10, "", ""},     // movie before podcast
    {1003, 0x1, "/Purchases/song.m4a", 1500, "", "Song Title"},
    {1002, 0x40, "/Purchases/tv/first.m4v", 2000, "/Purchases/tv/first.jpg", "Episode"},
    {1001, 0x2, "/Purchases/movie.m4v", 3000, "/Purchases/movie.jpg", "Movie"},
};

// Compares the whole track list with kDownloads by position, so it checks order as well as
// content. Both the direct parse and the one through the simulated device must meet it.
void ExpectDownloads(const Database& db) {
    const auto tracks = db.Tracks();
    // Must be an ASSERT: the row loop and the fixed indexes below would read past the end of a
    // shorter list. With nine rows the list holds ten tracks, the database's own being at index 9.
    ASSERT_EQ(tracks.size(), kDownloads.size() + 1);
    for (size_t i = 0; i < kDownloads.size(); i++) {
        SCOPED_TRACE(kDownloads[i].path);
        const Itdb_Track* t = tracks[i];
        EXPECT_EQ(t->persistent_id, kDownloads[i].pid);
        EXPECT_EQ(t->media_type, kDownloads[i].mediaType);
        EXPECT_EQ(Str(t->device_path), kDownloads[i].path);
        EXPECT_EQ(t->size, kDownloads[i].size);
        EXPECT_EQ(ArtworkOf(t), kDownloads[i].artwork);
        EXPECT_EQ(Str(t->title), kDownloads[i].title);
    }
    // Still at the back, so each download was inserted in front of it.
    EXPECT_EQ(Str(tracks.back()->title), "Own Track");

    // Fixed indexes follow the rows of kDownloads: 8 is pid 1001, 7 is 1002 and 6 is 1003. Adding
    // or moving a row means changing them too.
    const Itdb_Track* movie = tracks[8];
    EXPECT_EQ(Str(movie->artist), "Director");
    EXPECT_EQ(Str(movie->genre), "Drama");  // "genre" empty: "genre-name"
    EXPECT_EQ(Str(movie->album), "Films");
    EXPECT_EQ(movie->length_ms, 5400000);
    // 96000 - 65536 = 30464.
    EXPECT_EQ(movie->samplerate, 30464);    // low 16 bits of 96000
    EXPECT_EQ(movie->bitrate, 256);
    EXPECT_EQ(movie->disc_count, 2);
    EXPECT_EQ(movie->disc_number, 1);
    EXPECT_EQ(movie->track_count, 12);
    EXPECT_EQ(movie->track_number, 3);
    const Itdb_Track* episode = tracks[7];
    EXPECT_EQ(Str(episode->album), "Season 1");  // "collection-name"
    const Itdb_Track* song = tracks[6];
    EXPECT_EQ(song->length_ms, 0);          // duration written as a real
    // 44100 is below 65536, so it comes through the 16-bit cut unchanged.
    EXPECT_EQ(song->samplerate, 44100);
    // Compared without Str(), since the field must stay null rather than become an empty string.
    EXPECT_EQ(song->artist, nullptr);
    EXPECT_EQ(Str(tracks[0]->podcast_rss), "http://example.com/feed.xml");
}

// Yields /Purchases/100001.plist to /Purchases/100015.plist, then one podcast list. Sixteen lists
// go in and nine tracks are expected, so the rest must be dropped without disturbing the order of
// the others.
wxArrayString DownloadLists() {
    wxArrayString lists;
    for (int i = 1; i <= 15; i++)
        lists.Add(wxString::Format("/Purchases/1000%02d.plist", i));
    // Added last, so it is processed last and its track ends up at index 0.
    lists.Add("/Podcasts/200001.plist");
    return lists;
}

// Plays the part of the device's size query by looking in the local folder. The device path starts
// with a slash, so it can be appended to the root as it is. A missing file gives 0, which is why
// gone.epub is still expected as a track, with size 0.
long LocalSize(const std::string& root, const wxString& devicePath) {
    struct stat st;
    const std::string path = root + std::string(devicePath.utf8_str());
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// Builds a play count table with a single entry. The caller owns the table and must destroy it,
// which also frees the key and the entry through the two g_free arguments.
GHashTable* PlayCounts(std::uint64_t pid, guint32 plays) {
    GHashTable* table = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
    // g_int64_hash and g_int64_equal read the key through its pointer, so it has to be a 64-bit
    // value in memory that lives as long as the table, not a number packed into the pointer.
    auto* key = g_new(gint64, 1);
    *key = gint64(pid);
    auto* entry = g_new0(PlayCountEntry, 1);
    entry->play_count = plays;
    // Set explicitly, because g_new0 would leave a rating of 0 in the entry.
    entry->rating = -1;
    g_hash_table_insert(table, key, entry);
    return table;
}

}  // namespace

TEST(StoreDownloads, TableOfListsInTheMirror) {
    TempDir root;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"downloads", root.path()}), 0);
    Database db(root.path());
    // Pid 1003 is the song, expected at index 6, so the four plays must turn up there.
    GHashTable* playcounts = PlayCounts(1003, 4);
    std::vector<std::string> asked;
    GLogCapture log;
    ParsePurchasedLists(db.itdb, DownloadLists(),
                        [&](const wxString& path) {
                            asked.push_back(std::string(path.utf8_str()));
                            return LocalSize(root.path(), path);
                        },
                        playcounts);
    // The parse leaves the table to its caller. Destroying it before the checks also means the
    // counts must already have been stored in the track.
    g_hash_table_destroy(playcounts);
    ExpectDownloads(db);
    EXPECT_EQ(db.Tracks()[6]->play_count, 4u);
    EXPECT_EQ(db.Tracks()[6]->recent_play_count, 4u);
    // One size query per added track, none for a name that leaves the folder.
    EXPECT_EQ(asked.size(), kDownloads.size());
    for (const auto& path : asked)
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
}

TEST(StoreDownloads, ListsOutsideTheirFolderAndMissingAssetOrder) {
    TempDir root;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"downloads", root.path()}), 0);
    ASSERT_EQ(unlink((root / "Purchases/StorePurchasesInfo.plist").c_str()), 0);
    Database db(root.path());
    wxArrayString lists;
    // The second, third and fourth paths are other spellings of the last one, whose file exists.
    // They must be turned down for how they are written, not because nothing is found there.
    for (const char* path : {"/Purchases/100002.plist", "/Purchases/../Purchases/100001.plist",
                             "/Purchases//100001.plist", "Purchases/100001.plist",
                             "/Purchases/999999.plist", "/Purchases/100001.plist"})
        lists.Add(path);
    // Both the size function and the play count table may be null.
    ParsePurchasedLists(db.itdb, lists, nullptr, nullptr);
    const auto tracks = db.Tracks();
    // Without the asset order the list without a file name is skipped; the
    // paths that leave the folder, and the missing list, add nothing.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(Str(tracks[0]->device_path), "/Purchases/movie.m4v");
    EXPECT_EQ(tracks[0]->size, 0);  // no size function: the device cannot tell
}

TEST(StoreDownloads, ThroughTheSimulatedDevice) {
    TestTempFolder();
    InstallTestHooks();
    SimulatedDevice& sim = SharedSimulatedDevice();
    ASSERT_TRUE(sim.ok());
    TempDir served;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"downloads", served.path()}), 0);
    // The served folder acts as the content of the device with this identifier.
    LinkedDevice device(sim, "00008030-0011223344556677", served.path());
    ASSERT_TRUE(device.ok());
    CAmdConnection& link = device.link();
    link.init();
    ASSERT_EQ(link.GetErrorCode(), 0);
    const std::string mirror(link.m_strMirror.utf8_str());

    // Rooted at the mirror, not at the served folder, so the parse can succeed only if the lists
    // are first fetched over the link.
    Database db(mirror);
    ParsePurchased(db.itdb, &link, nullptr);
    // The same table as for the local parse, sizes included. The movie must show 3000 although its
    // file isn't copied to the mirror, so that number has to come from the device.
    ExpectDownloads(db);
    // The lists and the asset order are in the mirror; no media file is.
    struct stat st;
    EXPECT_EQ(stat((mirror + "/Purchases/100001.plist").c_str(), &st), 0);
    EXPECT_EQ(stat((mirror + "/Purchases/StorePurchasesInfo.plist").c_str(), &st), 0);
    EXPECT_EQ(stat((mirror + "/Podcasts/200001.plist").c_str(), &st), 0);
    EXPECT_NE(stat((mirror + "/Purchases/movie.m4v").c_str(), &st), 0);

    // The mirror now holds the lists, yet without a link nothing may be added: the one track is
    // the database's own.
    Database none(mirror);
    ParsePurchased(none.itdb, nullptr, nullptr);
    EXPECT_EQ(none.Tracks().size(), 1u);
}

// Removing first proves that the install call is what sets the reader. The test ends with the
// reader installed, so later tests in the same process find it in place.
TEST(StoreDownloads, RegisteredWithTheDatabaseLibrary) {
    RemovePurchasedReader();
    EXPECT_EQ(itdb_get_purchased_reader(), nullptr);
    InstallPurchasedReader();
    EXPECT_EQ(itdb_get_purchased_reader(), &ParsePurchased);
}

namespace {

// The list is cast without a check, so the caller must pass one that holds photos, such as an
// album's m_Items. AlbumAt is the counterpart for m_PhotoAlbums.
Photo* PhotoAt(const C_ItemList& list, long i) {
    return static_cast<Photo*>(list.Get(i));
}

PhotoAlbum* AlbumAt(const C_ItemList& list, long i) {
    return static_cast<PhotoAlbum*>(list.Get(i));
}

struct Item {
    std::string name;
    long kb;
    std::string size;
    std::string path;  // below the root
};

// Turns an album into plain values that can be compared with a literal list, and checks on the way
// that each photo is checked and carries its album's name.
std::vector<Item> ItemsOf(const PhotoAlbum* album, const std::string& root) {
    std::vector<Item> out;
    for (long i = 0; i < album->m_Items.count; i++) {
        const Photo* p = PhotoAt(album->m_Items, i);
        std::string path(p->m_strPath.utf8_str());
        // A prefix test: rfind from position 0 can match only at the start. A path outside the
        // root stays whole and then fails the comparison.
        if (path.rfind(root, 0) == 0)
            path = path.substr(root.size());
        out.push_back({std::string(p->m_strName.utf8_str()), p->m_nSizeKB,
                       std::string(p->m_strSize.utf8_str()), path});
        EXPECT_TRUE(p->m_bChecked);
        EXPECT_EQ(p->m_strAlbum, album->m_strName);
    }
    // Makes the result independent of the order in which the files were found. Expected lists must
    // therefore be in byte order, where digits come before capitals and capitals before "[": "Memo
    // 2" sorts ahead of "[Lunch_".
    std::sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    return out;
}

void ExpectItems(const std::vector<Item>& got, const std::vector<Item>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].kb, want[i].kb) << want[i].name;
        EXPECT_EQ(got[i].size, want[i].size) << want[i].name;
        EXPECT_EQ(got[i].path, want[i].path) << want[i].name;
    }
}

// A copy of the real device-v73 set with the extras laid beside it.
class ExtrasLibrary : public ::testing::Test {
protected:
    // Works on a copy, so the tests can delete and overwrite files without spoiling the shared
    // fixture. The library isn't loaded here, which leaves each test free to change the folder
    // first.
    void SetUp() override {
        CopyTree(SharedFixture("real/device-v73"), dir_.path());
        ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"extras", dir_.path()}), 0);
        // A link out of the camera roll is neither listed nor followed.
        ASSERT_EQ(symlink("/etc/hostname", (dir_ / "DCIM/100APPLE/LINK.JPG").c_str()), 0);
    }
    // Takes the library off the global iPods list before destroying it, so the list keeps no
    // dangling pointer. The zero checks then show that the destructor gave back what the load had
    // added; the tests compare absolute totals and rely on starting from zero.
    void TearDown() override {
        if (pod_) {
            for (long i = 0; i < iPods->count; i++)
                if (iPods->Get(i) == pod_.get())
                    iPods->Del(i);
            pod_.reset();
        }
        EXPECT_EQ(g_totalSongs, 0);
        EXPECT_EQ(g_totalPhotos, 0);
        EXPECT_EQ(g_totalPhotoSize, 0);
        EXPECT_EQ(g_checkedSongs, 0);
        EXPECT_EQ(g_checkedSize, 0);
    }
    // A failed ASSERT in here leaves only Load(), and the calling test runs on.
    void Load() {
        pod_ = std::make_unique<CXiPod>(dir_.path().c_str(), nullptr, L"000A2700135F0B7C");
        ASSERT_NE(pod_->m_pItdb, nullptr);
    }

    // Members are destroyed in reverse order, so the library goes before the dialogs and the
    // folder it was loaded from, even if TearDown didn't reset it.
    TempDir dir_;
    ScriptedDialogs dialogs_;
    std::unique_ptr<CXiPod> pod_;
};

}  // namespace

TEST_F(ExtrasLibrary, VoiceMemosAndBooksOfADeviceWithoutPhotos) {
    Load();
    ASSERT_FALSE(itdb_device_supports_photo(pod_->m_pItdb->device));
    // No photo support: the root "Photos", then "Voice Memos".
    ASSERT_EQ(pod_->m_PhotoAlbums.count, 2);
    EXPECT_EQ(AlbumAt(pod_->m_PhotoAlbums, 0)->m_strName, "Photos");
    EXPECT_TRUE(AlbumAt(pod_->m_PhotoAlbums, 0)->m_bFolder);
    PhotoAlbum* memos = AlbumAt(pod_->m_PhotoAlbums, 1);
    EXPECT_EQ(memos->m_strName, "Voice Memos");
    EXPECT_TRUE(memos->m_bChecked);
    // A name is the label in brackets, then the path below Recordings with "/" turned into "_":
    // old/Memo 3.mp3 becomes "old_Memo 3.mp3". Without a usable label the file name stands alone.
    ExpectItems(ItemsOf(memos, dir_.path()), {
        {"Memo 2.m4a", 0, "0 KB", "/Recordings/Memo 2.m4a"},  // label not a string
        {"[Lunch_ notes_] Memo 1.m4a", 4, "4 KB", "/Recordings/Memo 1.m4a"},
        {"[" + std::string(254, 'x') + "] old_Memo 3.mp3", 2, "2 KB", "/Recordings/old/Memo 3.mp3"},
    });
    for (long i = 0; i < memos->m_Items.count; i++)
        EXPECT_TRUE(PhotoAt(memos->m_Items, i)->m_bVoiceMemo);
    EXPECT_EQ(g_totalPhotos, 3);
    // The sum of the memo sizes in KB: 0 + 4 + 2.
    EXPECT_EQ(g_totalPhotoSize, 6);

    // Books: two taken, the entry without a string path, the non-dictionary,
    // the one leaving the purchases folder and the over-long one skipped.
    ASSERT_EQ(pod_->m_Songs.count, 144);
    iPlaylist& books = pod_->m_Categories[CATEGORY_BOOKS];
    ASSERT_EQ(books.m_Items.count, 2);
    EXPECT_EQ(books.m_nSizeKB, 0);
    // The device's own 142 songs take indexes 0 to 141, and the books follow in list order. In the
    // database the order is reversed, as checked further down.
    Song* novel = static_cast<Song*>(pod_->m_Songs.Get(142));
    Song* guide = static_cast<Song*>(pod_->m_Songs.Get(143));
    EXPECT_EQ(novel->m_strTitle, "Novel");
    EXPECT_EQ(novel->m_strGenre, "Fiction");
    EXPECT_EQ(novel->m_strArtist, "");
    EXPECT_EQ(Str(novel->m_pTrack->device_path), "/Books/Purchases/Novel.epub");
    EXPECT_EQ(novel->m_nMediaType, 0x400000u);
    EXPECT_EQ(novel->m_nSizeKB, 0);
    EXPECT_EQ(novel->m_nLibIndex, -1);
    EXPECT_TRUE(novel->m_bChecked);
    EXPECT_EQ(guide->m_strArtist, "Writer");
    EXPECT_EQ(Str(guide->m_pTrack->artist), "Writer");
    // The database owns the book tracks, the last one at the front.
    EXPECT_EQ(pod_->m_pItdb->tracks->data, guide->m_pTrack);
    EXPECT_EQ(pod_->m_pItdb->tracks->next->data, novel->m_pTrack);
    EXPECT_EQ(g_totalSongs, 144);
    // The extra 3 match the voice memos, which load as checked. They count in g_totalPhotos rather
    // than g_totalSongs, but g_checkedSongs covers both.
    EXPECT_EQ(g_checkedSongs, 144 + 3);
}

TEST_F(ExtrasLibrary, CameraRollNamesExtensionsAndSizes) {
    Load();
    // The load has already counted the voice memos, so the camera roll is measured as a
    // difference.
    const long photosBefore = g_totalPhotos;
    pod_->ParseDCIM();
    ASSERT_EQ(pod_->m_PhotoAlbums.count, 3);
    PhotoAlbum* roll = AlbumAt(pod_->m_PhotoAlbums, 2);
    EXPECT_EQ(roll->m_strName, "Camera Roll");
    EXPECT_TRUE(roll->m_bChecked);
    // Names join folder and file with "_", which keeps equal file names from different folders
    // apart. Sizes from 1024 KB up are shown in MB, so 3072 becomes "3.0 MB".
    ExpectItems(ItemsOf(roll, dir_.path()), {
        {"100APPLE_IMG_0001.JPG", 2, "2 KB", "/DCIM/100APPLE/IMG_0001.JPG"},
        {"100APPLE_IMG_0003.mov", 3072, "3.0 MB", "/DCIM/100APPLE/IMG_0003.mov"},
        {"101APPLE_clip.M4V", 0, "0 KB", "/DCIM/101APPLE/clip.M4V"},
    });
    EXPECT_EQ(g_totalPhotos, photosBefore + 3);
}

// iPhones store photos as HEIC (sometimes HEIF), in either case.
TEST_F(ExtrasLibrary, CameraRollTakesHeicAndHeif) {
    // Sizes are cut down to whole KB: 3000 bytes give 2, 5000 give 4, 1024 give 1 and a single
    // byte gives 0.
    WriteFile(dir_ / "DCIM/100APPLE/IMG_2927.HEIC", std::string(3000, 'h'));
    WriteFile(dir_ / "DCIM/100APPLE/IMG_1034.heic", std::string(5000, 'h'));
    WriteFile(dir_ / "DCIM/102APPLE/IMG_0100.HEIF", std::string(1024, 'f'));
    WriteFile(dir_ / "DCIM/102APPLE/IMG_0101.heif", "f");
    // Not one of the extensions by the last characters.
    WriteFile(dir_ / "DCIM/102APPLE/IMG_0102.heics", "x");
    // The letters match but the dot is missing, so the dot must be part of the comparison.
    WriteFile(dir_ / "DCIM/102APPLE/IMG_0103heic", "x");
    WriteFile(dir_ / "DCIM/102APPLE/IMG_0104.hei", "x");
    Load();
    const long photosBefore = g_totalPhotos;
    const long sizeBefore = g_totalPhotoSize;
    pod_->ParseDCIM();
    PhotoAlbum* roll = AlbumAt(pod_->m_PhotoAlbums, 2);
    ASSERT_EQ(roll->m_strName, "Camera Roll");
    ExpectItems(ItemsOf(roll, dir_.path()), {
        {"100APPLE_IMG_0001.JPG", 2, "2 KB", "/DCIM/100APPLE/IMG_0001.JPG"},
        {"100APPLE_IMG_0003.mov", 3072, "3.0 MB", "/DCIM/100APPLE/IMG_0003.mov"},
        {"100APPLE_IMG_1034.heic", 4, "4 KB", "/DCIM/100APPLE/IMG_1034.heic"},
        {"100APPLE_IMG_2927.HEIC", 2, "2 KB", "/DCIM/100APPLE/IMG_2927.HEIC"},
        {"101APPLE_clip.M4V", 0, "0 KB", "/DCIM/101APPLE/clip.M4V"},
        {"102APPLE_IMG_0100.HEIF", 1, "1 KB", "/DCIM/102APPLE/IMG_0100.HEIF"},
        {"102APPLE_IMG_0101.heif", 0, "0 KB", "/DCIM/102APPLE/IMG_0101.heif"},
    });
    EXPECT_EQ(g_totalPhotos, photosBefore + 7);
    // The rounded-down sizes are added, not the bytes: 2 + 3072 + 4 + 2 + 0 + 1 + 0 = 3081.
    EXPECT_EQ(g_totalPhotoSize, sizeBefore + 3081);
}

TEST_F(ExtrasLibrary, EmptyFoldersAndMissingLists) {
    ASSERT_EQ(unlink((dir_ / "Recordings/Memo 1.m4a").c_str()), 0);
    ASSERT_EQ(unlink((dir_ / "Recordings/Memo 2.m4a").c_str()), 0);
    ASSERT_EQ(unlink((dir_ / "Recordings/old/Memo 3.mp3").c_str()), 0);
    ASSERT_EQ(unlink((dir_ / "Books/Purchases/Purchases.plist").c_str()), 0);
    // Removes just the three files the filter accepts, leaving the folders and the rejected
    // entries for ParseDCIM to walk.
    for (const char* f : {"DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0003.mov", "DCIM/101APPLE/clip.M4V"})
        ASSERT_EQ(unlink((dir_ / f).c_str()), 0);
    Load();
    // Only unsupported memos: no album at all; no books.
    EXPECT_EQ(pod_->m_PhotoAlbums.count, 0);
    EXPECT_EQ(pod_->m_Songs.count, 142);
    // A camera roll whose files all fail the filter: an empty, checked album.
    pod_->ParseDCIM();
    // The load made no album, so the root "Photos" is created on demand, ahead of the first album
    // that needs it.
    ASSERT_EQ(pod_->m_PhotoAlbums.count, 2);
    EXPECT_EQ(AlbumAt(pod_->m_PhotoAlbums, 0)->m_strName, "Photos");
    EXPECT_EQ(AlbumAt(pod_->m_PhotoAlbums, 1)->m_strName, "Camera Roll");
    EXPECT_EQ(AlbumAt(pod_->m_PhotoAlbums, 1)->m_Items.count, 0);
    EXPECT_TRUE(AlbumAt(pod_->m_PhotoAlbums, 1)->m_bChecked);
}

// A device whose only records are three purchased books: the books category
// counts them as checked from the load on, as the global totals do.
TEST(BooksCategory, CheckedCountFollowsTheBooks) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"books", dir.path()}), 0);
    ScriptedDialogs dialogs;
    {
        // Lives in an inner block, so its destructor has run before the totals are checked for
        // zero at the end.
        CXiPod pod(dir.path().c_str(), nullptr, L"books");
        ASSERT_NE(pod.m_pItdb, nullptr);
        iPlaylist& books = pod.m_Categories[CATEGORY_BOOKS];
        ASSERT_EQ(books.m_Items.count, 3);
        EXPECT_TRUE(books.m_bChecked);
        // The steps below fill this by position, so the order of the fields matters.
        struct Totals {
            long categoryChecked, checkedSongs, checkedSize, totalSongs, totalSize;
        };
        // Checks the category's own count and the global totals together after each step, since a
        // change to one must move the others. The trace names the step that failed.
        auto expect = [&](const char* step, const Totals& t) {
            SCOPED_TRACE(step);
            EXPECT_EQ(books.m_nCheckedItems, t.categoryChecked);
            EXPECT_EQ(g_checkedSongs, t.checkedSongs);
            EXPECT_EQ(g_checkedSize, t.checkedSize);
            EXPECT_EQ(g_totalSongs, t.totalSongs);
            EXPECT_EQ(g_totalSize, t.totalSize);
        };
        // Books carry no size.
        expect("loaded", {3, 3, 0, 3, 0});
        // Unchecking one of three books lowers both checked counts to 2. The total stays at 3,
        // because the book is still loaded.
        books.SetItemChecked(1, 0);
        EXPECT_FALSE(static_cast<Song*>(books.m_Items.Get(1))->m_bChecked);
        expect("one unchecked", {2, 2, 0, 3, 0});
        books.SetItemChecked(1, 1);
        expect("checked again", {3, 3, 0, 3, 0});
        // Acts on the whole category: both counts drop from 3 to 0 in one call, and return to 3
        // when it is checked again.
        books.SetChecked(0);
        expect("category unchecked", {0, 0, 0, 3, 0});
        books.SetChecked(1);
        expect("category checked", {3, 3, 0, 3, 0});
        // The library is a local variable here, so its pointer has to leave the global list before
        // the block ends.
        for (long i = 0; i < iPods->count; i++)
            if (iPods->Get(i) == &pod)
                iPods->Del(i);
    }
    EXPECT_EQ(g_totalSongs, 0);
    EXPECT_EQ(g_checkedSongs, 0);
}

// A books list and a labels list crafted to cost far more to read than
// their size: the load goes on at once as without them, and a log line
// names each file.
TEST_F(ExtrasLibrary, ListsBeyondTheLimitsCountAsMissing) {
    const std::string fixtures = harbex::test::BuiltFixtures("plist_builder.py").path();
    // Replaces the good lists laid down by SetUp. Each of the two breaks a different limit, the
    // first memory and the second nesting depth.
    WriteFile(dir_ / "Books/Purchases/Purchases.plist", harbex::test::ReadFile(fixtures + "/doubling.bin"));
    WriteFile(dir_ / "Recordings/CustomLabels.plist", harbex::test::ReadFile(fixtures + "/deep50000.bin"));
    // CPU time rather than wall clock, so a busy machine doesn't fail the test.
    const double start = harbex::test::CpuSeconds();
    // Started just before the load so that the log holds little else. A failed ASSERT inside
    // Load() returns here, so the capture is still ended.
    testing::internal::CaptureStderr();
    Load();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(harbex::test::CpuSeconds() - start, 20.0);
    EXPECT_NE(log.find("Books/Purchases/Purchases.plist not read: would take too much memory to read."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Recordings/CustomLabels.plist not read: nested more than 64 deep."), std::string::npos)
        << log;
    const long songs = pod_->m_Songs.count;
    // The first library must be gone before the second load. Assigning to pod_ alone would build
    // the new one while the old one still exists, with both in the global totals and the old
    // pointer left in iPods.
    for (long i = 0; i < iPods->count; i++)
        if (iPods->Get(i) == pod_.get())
            iPods->Del(i);
    pod_.reset();
    ASSERT_EQ(unlink((dir_ / "Books/Purchases/Purchases.plist").c_str()), 0);
    ASSERT_EQ(unlink((dir_ / "Recordings/CustomLabels.plist").c_str()), 0);
    Load();
    // The same song count with both files deleted shows that a refused list has the effect of a
    // missing one.
    EXPECT_EQ(pod_->m_Songs.count, songs);
}

TEST_F(ExtrasLibrary, BookListsOfTheWrongShape) {
    Load();
    const long songs = pod_->m_Songs.count;
    // A number at the top level, where the reader needs a dictionary.
    const harbex::plist::PlistNode number = harbex::plist::PlistInteger(0);
    {
        // The block limits the capture to this one call, so the dictionary case below can't add to
        // the message count.
        GLogCapture log;
        EXPECT_FALSE(pod_->books_plist_read(&number));
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_TRUE(log.Contains({"gboolean CXiPod::books_plist_read(GValue *)",
                                  "G_VALUE_HOLDS (plist_data, G_TYPE_HASH_TABLE)"}));
    }

    const harbex::plist::PlistNode dict = harbex::plist::PlistDict();
    // An empty dictionary has the right type and fails one step later, again returning false and
    // adding no song.
    EXPECT_FALSE(pod_->books_plist_read(&dict));  // no "Books" array
    EXPECT_EQ(pod_->m_Songs.count, songs);
}
