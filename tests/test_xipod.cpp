// Device libraries loaded from disk-mode roots: the real databases, the
// categories, texts and playlists of a built library, play counts from
// "Dynamic.itdb", photos, unloading back to zero, and the indexed lookups
// against their literal scans.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/log.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "CiTunesXml.h"
#include "HarbexApp.h"
#include "Library.h"
#include "TestSupport.h"
#include "itdb_artwork.h"
#include "itdb_itunesdb.h"
#include "itdb_playlist.h"
#include "itdb_thumb.h"
#include "model_support.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::RunFixtureBuilder;
using harbex::test::ScriptedDialogs;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Snapshot of the global counters that loading raises and unloading must bring back to zero. Now()
// fills it by position, so the order of the fields has to match the order of its initializer.
struct Totals {
    long songs, size, photos, photoSize, checkedSongs, checkedSize, checkedPls;
};

// The braces assign by position: a counter added or moved here without the same change in Totals
// would be compared under another name, with no compile error.
Totals Now() {
    return {g_totalSongs, g_totalSize, g_totalPhotos, g_totalPhotoSize,
            g_checkedSongs, g_checkedSize, g_checkedPls};
}

// Meant to run after the pod is destroyed. The counters are shared by the whole process, so a
// remainder from one test would also spoil the counts the next one expects.
void ExpectAllZero() {
    const Totals t = Now();
    EXPECT_EQ(t.songs, 0);
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(t.photos, 0);
    EXPECT_EQ(t.photoSize, 0);
    EXPECT_EQ(t.checkedSongs, 0);
    EXPECT_EQ(t.checkedSize, 0);
    EXPECT_EQ(t.checkedPls, 0);
}

// The warnings so far; the caller checks them, so they count as expected.
std::vector<std::string> Errors(const GLogCapture& log) {
    log.Contains({});
    std::vector<std::string> out;
    // The level is a set of bits, so it is masked rather than compared: a warning that also
    // carries another flag is still collected, while plain messages and debug output are passed
    // over.
    for (const auto& m : log.messages())
        if (m.level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
            out.push_back(m.text);
    return out;
}

// The list hands out untyped pointers and the cast is not checked, so the caller has to know that
// the list holds songs.
Song* SongAt(const C_ItemList& list, long i) {
    return static_cast<Song*>(list.Get(i));
}

// The same unchecked cast for playlists. In a library with a master playlist, index 0 is the root
// folder and the real playlists start at 1.
iPlaylist* PlaylistAt(const C_ItemList& list, long i) {
    return static_cast<iPlaylist*>(list.Get(i));
}

// The caller owns the pod, but a successful load also enters the bare pointer in iPods. A test
// therefore removes that entry before the pod is destroyed. A failed load still returns an object,
// with m_pItdb null and no entry in iPods.
std::unique_ptr<CXiPod> Load(const std::string& root, const wchar_t* name = L"uid") {
    return std::make_unique<CXiPod>(root.c_str(), nullptr, name);
}

}  // namespace

TEST(RealDevice, DeviceV73AsDiskModeRoot) {
    TempDir dir;
    // The library is loaded from a private copy, so nothing the test does can alter the shared
    // fixture.
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    ScriptedDialogs dialogs;
    GLogCapture log;
    auto pod = Load(dir.path(), L"000A2700135F0B7C");
    // Stops the test here, since the checks below read through the loaded library.
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_EQ(iPods->count, 1);
    EXPECT_EQ(iPods->Get(0), pod.get());
    EXPECT_STREQ(pod->m_szName, "000A2700135F0B7C");
    EXPECT_EQ(pod->m_szRoot, dir.path());

    // The two categories account for the whole list: 139 music tracks and 3 podcasts make 142.
    EXPECT_EQ(pod->m_Songs.count, 142);
    EXPECT_EQ(pod->m_Categories[CATEGORY_MUSIC].m_Items.count, 139);
    EXPECT_EQ(pod->m_Categories[CATEGORY_PODCASTS].m_Items.count, 3);
    EXPECT_EQ(g_totalSongs, 142);
    EXPECT_EQ(g_checkedSongs, 142);
    // Every song starts out checked on this device, so the checked size has to equal the total
    // size.
    EXPECT_EQ(g_checkedSize, g_totalSize.load());
    for (long i = 0; i < pod->m_Songs.count; i++)
        EXPECT_TRUE(SongAt(pod->m_Songs, i)->m_bChecked);

    Song* first = SongAt(pod->m_Songs, 0);
    EXPECT_EQ(first->m_strTitle, "Stratosphere");
    EXPECT_EQ(first->m_strArtist, "Digitalism");
    // The text is derived from the KB count: 5335 / 1024 is about 5.21, shown with one decimal as
    // "5.2 MB".
    EXPECT_EQ(first->m_strSize, "5.2 MB");
    EXPECT_EQ(first->m_strTime, "3:00");
    EXPECT_EQ(first->m_nSizeKB, 5335);
    // No iTunes library entry was matched to the song; a match would give an index of 0 or more.
    EXPECT_EQ(first->m_nLibIndex, -1);
    EXPECT_EQ(pod->getPcFilename(first->m_pTrack->device_path),
              dir.path() + "/iPod_Control/Music/F12/SFEG.mp3");

    // The master playlist gives its name to the library and does not become an entry of its own.
    // The four entries are the root folder and the three playlists listed below.
    EXPECT_EQ(pod->m_strMasterName, "this is the name of the ipod");
    ASSERT_EQ(pod->m_Playlists.count, 4);
    iPlaylist* root = PlaylistAt(pod->m_Playlists, 0);
    EXPECT_EQ(root->m_strName, "Playlists");
    EXPECT_TRUE(root->m_bFolder);
    EXPECT_TRUE(root->m_bChecked);
    EXPECT_FALSE(root->m_bPlaylist);
    const std::vector<std::pair<std::string, long>> playlists = {
        {"00-mgmt-congratulations-2010-ftd", 9}, {"00-mgmt-mgmt-2013", 10}, {"Podcasts", 3}};
    for (size_t i = 0; i < playlists.size(); i++) {
        // The offset of one skips the root folder at index 0.
        iPlaylist* pl = PlaylistAt(pod->m_Playlists, long(i) + 1);
        EXPECT_EQ(std::string(pl->m_strName.utf8_str()), playlists[i].first);
        EXPECT_EQ(pl->m_Items.count, playlists[i].second);
        EXPECT_EQ(pl->m_pParent, root);
        EXPECT_TRUE(pl->m_bChecked);
        EXPECT_EQ(pl->m_pPod, pod.get());
    }
    // The root folder is checked too but is not counted, so four checked entries give 3.
    EXPECT_EQ(g_checkedPls, 3);
    // "Audiobooks", "Movies", "Music" and "TV Shows" of the type-5 section are
    // the device's own category views without stored members; the database
    // keeps them apart from its playlists, and the library shows its own
    // categories instead.
    ASSERT_EQ(pod->m_SmartPlaylists.count, 1);
    EXPECT_EQ(PlaylistAt(pod->m_SmartPlaylists, 0)->m_strName, "SmartPlaylists");
    for (const auto& category : pod->m_Categories)
        EXPECT_EQ(category.m_pPod, pod.get());
    // The lookup goes by the track's database id, not by its position in the list; an id that no
    // song has gives null.
    EXPECT_EQ(pod->getSongById(23255), first);
    EXPECT_EQ(pod->getSongById(1), nullptr);
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_TRUE(Errors(log).empty());

    // The list entry goes first because it points at the pod that reset() destroys. The counters
    // can be compared with zero only after the destructor has taken its share off them.
    iPods->Del(0);
    pod.reset();
    ExpectAllZero();
}

TEST(RealDevice, OldDatabaseWithoutMediaTypes) {
    TempDir dir;
    CopyTree(SharedFixture("real/itunesdb-v0c"), dir.path());
    ScriptedDialogs dialogs;
    auto pod = Load(dir.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_EQ(pod->m_Songs.count, 5375);
    // A track stored with media type 0 is filed under music, so the category holds as many items
    // as the library has songs.
    EXPECT_EQ(pod->m_Categories[CATEGORY_MUSIC].m_Items.count, 5375);
    EXPECT_EQ(SongAt(pod->m_Songs, 0)->m_nMediaType, 0u);  // stored type stays
    EXPECT_EQ(g_checkedSongs, 5375);
    EXPECT_EQ(SongAt(pod->m_Songs, 0)->m_strTitle, "Glenn Miller-In The Mood");
    EXPECT_EQ(SongAt(pod->m_Songs, 0)->m_strTime, "3:32");
    iPods->Del(0);
    pod.reset();
    ExpectAllZero();
}

TEST(RealDevice, PhotosOfAPhotoModel) {
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // The second copy lands in the same root, which joins the music database of one fixture with
    // the photo database of the other.
    CopyTree(SharedFixture("real/photos-2010"), dir.path());
    // libgpod takes the model from this file, and the model decides which image formats are known,
    // so it has to be written before the load.
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    ScriptedDialogs dialogs;
    GLogCapture log;
    auto pod = Load(dir.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    ASSERT_NE(pod->m_pPhotoDb, nullptr);
    // The cover art of the music database is stored in formats this model
    // does not have, and the model table, built once, reports its own gaps;
    // the reader says so and goes on.
    for (const std::string& text : Errors(log))
        EXPECT_TRUE(text.find("Unexpected image type in mhni") != std::string::npos ||
                    text.find("Inconsistent ipod model tables") != std::string::npos)
            << text;
    // The root folder "Photos" at index 0 and one real album at index 1.
    ASSERT_EQ(pod->m_PhotoAlbums.count, 2);
    auto* root = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(0));
    auto* album = static_cast<PhotoAlbum*>(pod->m_PhotoAlbums.Get(1));
    EXPECT_EQ(root->m_strName, "Photos");
    EXPECT_TRUE(root->m_bFolder);
    EXPECT_EQ(album->m_strName, "RaleighAtTexas");
    ASSERT_EQ(album->m_Items.count, 11);
    EXPECT_TRUE(album->m_bChecked);
    EXPECT_EQ(album->m_pPod, pod.get());
    EXPECT_EQ(pod->m_Photos.count, 11);
    EXPECT_EQ(g_totalPhotos, 11);
    // Photos share the checked counter with songs: 142 songs and 11 photos give 153.
    EXPECT_EQ(g_checkedSongs, 142 + 11);

    auto* photo = static_cast<Photo*>(album->m_Items.Get(0));
    EXPECT_EQ(photo->m_strName, "101.jpg");
    EXPECT_EQ(photo->m_strAlbum, "RaleighAtTexas");
    ASSERT_NE(photo->m_pThumb, nullptr);
    // The largest thumbnail: 640 x 480 in 16-bit pixels.
    EXPECT_EQ(photo->m_pThumb->width, 640);
    EXPECT_EQ(photo->m_pThumb->height, 480);
    EXPECT_EQ(photo->m_bFullSize, 0);
    // 640 x 480 pixels of two bytes each are 614,400 bytes, and 614,400 / 1024 is exactly 600.
    EXPECT_EQ(photo->m_nSizeKB, 600);
    EXPECT_EQ(photo->m_strSize, "600 KB");

    wxImage image;
    EXPECT_TRUE(pod->Photo2Image(photo, &image));
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 640);
    EXPECT_EQ(image.GetHeight(), 480);

    const std::string out = dir / "out/photo.jpg";
    // Exporting a thumbnail does not create the target's folder. The call fails and leaves the one
    // message counted further down; the same call succeeds once the folder exists.
    EXPECT_FALSE(pod->Photo2File(photo, wxString::FromUTF8(out.c_str()).wc_str()));  // no folder
    mkdir((dir / "out").c_str(), 0700);
    EXPECT_TRUE(pod->Photo2File(photo, wxString::FromUTF8(out.c_str()).wc_str()));
    const std::string jpeg = harbex::test::ReadFile(out);
    // Makes sure there are three bytes to compare before the start of the file is cut out.
    ASSERT_GT(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF"));
    // A target the finished image cannot be renamed onto (a folder): false,
    // nothing left beside it and no message.
    mkdir((dir / "out/folder.jpg").c_str(), 0700);
    EXPECT_FALSE(pod->Photo2File(photo, wxString::FromUTF8((dir / "out/folder.jpg").c_str()).wc_str()));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list. A leftover temporary file would show up here as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.jpg", "photo.jpg"}));
    // The failed save into a missing folder told the user why; nothing else
    // did.
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_FALSE(dialogs.Messages()[0].empty());

    iPods->Del(0);
    pod.reset();
    ExpectAllZero();
}

// A Video model without a photo database still previews and exports the
// cover art of its songs: the artwork sits in the music database's ArtworkDB.
TEST(RealDevice, SongArtworkWithoutAPhotoDatabase) {
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA446\n");
    ScriptedDialogs dialogs;
    GLogCapture log;
    // The model table complaint may appear in this test and is accepted in advance, instead of
    // being collected and checked afterwards.
    log.Allow({"Inconsistent ipod model tables"});
    auto pod = Load(dir.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    // Without a photo database even the "Photos" root folder is absent, so code that reads entry 0
    // of m_PhotoAlbums has to check the count first.
    EXPECT_EQ(pod->m_pPhotoDb, nullptr);
    EXPECT_EQ(pod->m_PhotoAlbums.count, 0);

    Song* song = SongAt(pod->m_Songs, 0);
    ASSERT_EQ(song->m_strTitle, "Stratosphere");
    // Both conditions are needed before the artwork is handed on below.
    ASSERT_EQ(song->m_pTrack->has_artwork, 1);
    ASSERT_NE(song->m_pTrack->artwork, nullptr);
    // The temporary record the preview and the iTunes import make.
    Photo photo;
    photo.m_pArtwork = song->m_pTrack->artwork;
    // Fills in the thumbnail and the sizes from the artwork. Photo2Image and Photo2File below work
    // on the record this call leaves behind.
    pod->GetPhotoData(photo.m_pArtwork, &photo);
    ASSERT_NE(photo.m_pThumb, nullptr);
    // The 200 x 200 image, listed first, lives in F1029_1.ithmb, which this set
    // lacks, so it does not decode; the 100 x 100 one of F1028_1.ithmb (20,000
    // bytes) is then the largest and gives its size.
    EXPECT_STREQ(photo.m_pThumb->filename, ":F1028_1.ithmb");
    EXPECT_EQ(photo.m_pThumb->width, 100);
    EXPECT_EQ(photo.m_pThumb->height, 100);
    EXPECT_EQ(photo.m_bFullSize, 0);
    // The number is truncated and the text is rounded: 20,000 / 1024 is 19.53, which is stored as
    // 19 and shown as "20 KB".
    EXPECT_EQ(photo.m_nSizeKB, 19);
    EXPECT_EQ(photo.m_strSize, "20 KB");

    wxImage image;
    ASSERT_TRUE(pod->Photo2Image(&photo, &image));
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 100);
    EXPECT_EQ(image.GetHeight(), 100);
    const std::string art = dir / "Artwork_tmp.jpg";
    ASSERT_TRUE(pod->Photo2File(&photo, wxString::FromUTF8(art.c_str()).wc_str()));
    EXPECT_EQ(harbex::test::ReadFile(art).substr(0, 3), std::string("\xFF\xD8\xFF"));
    EXPECT_TRUE(dialogs.Messages().empty());

    iPods->Del(0);
    pod.reset();
    ExpectAllZero();
}

// Gives each test its own freshly built "edge" library. SetUp builds and loads it, and TearDown
// unloads it and checks the counters, so every test using this fixture also tests the unload from
// whatever state it left.
class BuiltLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp makes the framework skip the test body but still run
        // TearDown, which therefore has to cope with a null pod.
        ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"edge", dir.path()}), 0);
        {
            // The capture ends with this block, so it covers the load alone and not what the test
            // body does later.
            GLogCapture log;
            pod = Load(dir.path());
            // Playlist members without a track, named by the reader.
            EXPECT_EQ(Errors(log), (std::vector<std::string>{"Itdb_Track ID '99' not found.\n",
                                                             "Itdb_Track ID '99' not found.\n",
                                                             "Itdb_Track ID '98' not found.\n"}));
        }
        ASSERT_NE(pod->m_pItdb, nullptr);
    }
    void TearDown() override {
        // Looks the pod up by pointer instead of assuming a position. When SetUp failed before the
        // load, nothing matches and the reset below does nothing.
        for (long i = 0; i < iPods->count; i++)
            if (iPods->Get(i) == pod.get())
                iPods->Del(i);
        pod.reset();
        ExpectAllZero();
    }
    Song* ById(unsigned id) { return pod->getSongById(id); }
    // Returns the first playlist of that name, or null when there is none, so callers assert the
    // result before using it.
    iPlaylist* Named(const C_ItemList& list, const char* name) {
        for (long i = 0; i < list.count; i++)
            if (PlaylistAt(list, i)->m_strName == name)
                return PlaylistAt(list, i);
        return nullptr;
    }
    TempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<CXiPod> pod;
};

TEST_F(BuiltLibrary, CategoriesTextsAndChecks) {
    EXPECT_EQ(pod->m_Songs.count, 12);  // the track without a path is skipped
    const struct {
        unsigned id;
        int category;  // -1: only in m_Songs
        bool checked;
        const char* size;
        const char* time;
    } cases[] = {
        {1, CATEGORY_TVSHOWS, true, "1024 KB", "0:01"},
        {2, CATEGORY_BOOKS, true, "1.0 MB", "0:01"},
        {3, -1, false, "1024.0 MB", "0:02"},
        {4, CATEGORY_MUSIC, true, "1.0 GB", "59:59"},
        {5, CATEGORY_ITUNESU, false, "1 KB", "1:00:00"},
        {6, CATEGORY_RINGTONES, true, "2 KB", "0:00"},
        {7, CATEGORY_MUSICVIDEOS, true, "3 KB", "0:01"},
        {8, CATEGORY_AUDIOBOOKS, true, "4 KB", "0:01"},
        {9, CATEGORY_PODCASTS, true, "5 KB", "0:01"},
        {10, CATEGORY_MOVIES, true, "6 KB", "0:01"},
        {11, CATEGORY_MUSIC, true, "7 KB", "0:01"},
    };
    // Several rows sit on the limits between units. 1024 KB is still written in KB, while the 1025
    // KB of track 2 become "1.0 MB"; likewise "1024.0 MB" comes just before "1.0 GB". Times gain
    // an hour field at 3600 seconds: "59:59", then "1:00:00".
    for (const auto& c : cases) {
        Song* song = ById(c.id);
        ASSERT_NE(song, nullptr) << c.id;
        EXPECT_EQ(song->m_bChecked, c.checked) << c.id;
        EXPECT_EQ(song->m_strSize, c.size) << c.id;
        EXPECT_EQ(song->m_strTime, c.time) << c.id;
        // Walks through all categories, not just the expected one, so a song filed twice fails as
        // well. The -1 of track 3 equals no k, which requires it to be in none of them.
        for (int k = 0; k < CATEGORY_COUNT; k++) {
            const C_ItemList& items = pod->m_Categories[k].m_Items;
            bool in = false;
            for (long i = 0; i < items.count; i++)
                in = in || items.Get(i) == song;
            EXPECT_EQ(in, k == c.category) << c.id << " category " << k;
        }
    }
    // Track 11 is listed under music, yet its stored media type is left at 0.
    EXPECT_EQ(ById(11)->m_nMediaType, 0u);
    // Track 5, which this category holds, is unchecked.
    EXPECT_FALSE(pod->m_Categories[CATEGORY_ITUNESU].m_bChecked);
    // Books keep KB but no seconds; others both.
    EXPECT_EQ(pod->m_Categories[CATEGORY_BOOKS].m_nSizeKB, 1025);
    EXPECT_EQ(pod->m_Categories[CATEGORY_BOOKS].m_nSeconds, 0);
    // Track 4 adds 3599 seconds (59:59), track 11 adds 1, and track 13, the one song outside the
    // table, adds 3.
    EXPECT_EQ(pod->m_Categories[CATEGORY_MUSIC].m_nSeconds, 3599 + 1 + 3);
    // Twelve songs less the two unchecked ones, tracks 3 and 5.
    EXPECT_EQ(g_checkedSongs, 10);
}

// Songs of one load hold a repeated text once; a text given to one song
// later is its own.
TEST_F(BuiltLibrary, RepeatedTextsAreHeldOnce) {
    // Yields the address of the string behind a member, so the comparisons below tell whether two
    // songs share one string object, not whether the texts are equal.
    auto text = [](const auto& member) { return &static_cast<const wxString&>(member); };
    // Tracks 1 and 7 to 11 all play "0:01"; track 3 plays "0:02".
    for (unsigned id : {7u, 8u, 9u, 10u, 11u}) {
        EXPECT_EQ(ById(id)->m_strTime, "0:01") << id;
        EXPECT_EQ(text(ById(id)->m_strTime), text(ById(1)->m_strTime)) << id;
    }
    EXPECT_NE(text(ById(3)->m_strTime), text(ById(1)->m_strTime));
    ById(7)->m_strTime = wxString("9:59");
    EXPECT_EQ(ById(7)->m_strTime, "9:59");
    // If the assignment wrote through the shared string, track 8 would now read "9:59" too.
    EXPECT_EQ(ById(8)->m_strTime, "0:01");
    EXPECT_NE(text(ById(7)->m_strTime), text(ById(8)->m_strTime));
}

TEST_F(BuiltLibrary, PlaylistsParentsAndMembers) {
    iPlaylist* root = PlaylistAt(pod->m_Playlists, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(pod->m_strMasterName, "Edge iPod");
    iPlaylist* parent = Named(pod->m_Playlists, "Parent");
    iPlaylist* child = Named(pod->m_Playlists, "Child");
    iPlaylist* orphan = Named(pod->m_Playlists, "Orphan before parent");
    iPlaylist* late = Named(pod->m_Playlists, "Late parent");
    iPlaylist* missing = Named(pod->m_Playlists, "Missing members");
    ASSERT_TRUE(parent && child && orphan && late && missing);
    // A playlist without a parent of its own hangs under the root, and having a child is what
    // makes this one a folder.
    EXPECT_EQ(parent->m_pParent, root);
    EXPECT_TRUE(parent->m_bFolder);
    EXPECT_EQ(child->m_pParent, parent);
    // A parent is searched for among the playlists already loaded, so the order in the database
    // matters. The orphan stays without a parent, and "Late parent", never found by a child, does
    // not become a folder.
    EXPECT_EQ(orphan->m_pParent, nullptr);  // its parent comes later
    EXPECT_FALSE(late->m_bFolder);
    EXPECT_EQ(parent->m_Items.count, 3);      // member 99 has no song
    // The sum covers the three members that have a song; the member without one adds nothing to
    // the size or the time.
    EXPECT_EQ(parent->m_nSizeKB, 1024 + 1049600 + 10);
    EXPECT_EQ(parent->m_nSeconds, 0 + 3599 + 2);  // truncated, not rounded
    EXPECT_EQ(child->m_Items.count, 1);       // track 12 has no path
    EXPECT_EQ(missing->m_Items.count, 0);
    // A playlist with no members still counts as checked.
    EXPECT_TRUE(missing->m_bChecked);
    EXPECT_EQ(g_checkedPls, 5);

    iPlaylist* smartRoot = PlaylistAt(pod->m_SmartPlaylists, 0);
    iPlaylist* smart = Named(pod->m_SmartPlaylists, "Smart");
    iPlaylist* smartChild = Named(pod->m_SmartPlaylists, "Smart child");
    ASSERT_TRUE(smartRoot && smart && smartChild);
    EXPECT_EQ(smart->m_pParent, smartRoot);
    EXPECT_EQ(smartChild->m_pParent, smart);
    // Smart playlists start unchecked, unlike the ordinary ones.
    EXPECT_FALSE(smart->m_bChecked);
    // The two kinds are looked up separately: id 300 is found among the smart playlists and gives
    // null among the ordinary ones.
    EXPECT_EQ(pod->getSmartPlaylistFromItdbID(300), smart);
    EXPECT_EQ(pod->getPlaylistFromItdbID(201), child);
    EXPECT_EQ(pod->getPlaylistFromItdbID(300), nullptr);

    // A smart playlist the user checked is unchecked by the unload.
    smart->SetChecked(1);
    EXPECT_EQ(g_checkedPls, 6);
}

TEST_F(BuiltLibrary, PlayCountsAndRatingsFromDynamic) {
    EXPECT_EQ(ById(4)->m_pTrack->play_count, 9u);  // the later row
    // Ratings count 20 per star, so 20 is one star and 60 is three.
    EXPECT_EQ(ById(4)->m_pTrack->rating, 20u);
    EXPECT_EQ(ById(1)->m_pTrack->rating, 60u);
    EXPECT_EQ(ById(13)->m_pTrack->play_count, 0u);
    // Read-only: the file is unchanged by the load.
    struct stat st;
    ASSERT_EQ(stat((dir / "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb").c_str(), &st), 0);
    // SQLite keeps a rollback journal under this name while it writes, so its absence shows that
    // no write was left pending.
    EXPECT_EQ(::access((dir / "iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb-journal").c_str(), F_OK), -1);
}

TEST(LoadFailures, NoDatabaseAndNoMaster) {
    TempDir empty;
    {
        // The inner block destroys the pod before the counters are checked. There is no entry to
        // remove from iPods, because a library without a database is not registered.
        ScriptedDialogs dialogs;
        auto pod = Load(empty.path());
        EXPECT_EQ(pod->m_pItdb, nullptr);
        EXPECT_EQ(iPods->count, 0);
        ASSERT_EQ(dialogs.Messages().size(), 1u);  // the library's error text
        EXPECT_FALSE(dialogs.Messages()[0].empty());
    }
    ExpectAllZero();

    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"nomaster", dir.path()}), 0);
    ScriptedDialogs dialogs;
    auto pod = Load(dir.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    // A missing master playlist is reported to the user but does not stop the load: the library is
    // registered and its songs are counted.
    EXPECT_EQ(iPods->count, 1);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"No master playlist found!"});
    EXPECT_EQ(pod->m_Playlists.count, 2);
    // With no master, the first playlist takes the place at index 0 where a parent is looked for.
    // It has no parent itself, the second one hangs under it, and both count as checked.
    EXPECT_EQ(PlaylistAt(pod->m_Playlists, 0)->m_pParent, nullptr);
    EXPECT_EQ(PlaylistAt(pod->m_Playlists, 1)->m_pParent, PlaylistAt(pod->m_Playlists, 0));
    EXPECT_EQ(g_checkedPls, 2);
    EXPECT_EQ(g_totalSongs, 2);
    iPods->Del(0);
    pod.reset();
    ExpectAllZero();
}

TEST(StoredNames, PathsStayUnderTheRoot) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"nomaster", dir.path()}), 0);
    ScriptedDialogs dialogs;
    auto pod = Load(dir.path());
    const std::string root = dir.path();
    const struct {
        const char* stored;
        std::string photo, pc;
    } cases[] = {
        {":Thumbs:F1009_1.ithmb", root + "/Photos/Thumbs/F1009_1.ithmb", root + "/Thumbs/F1009_1.ithmb"},
        {"/DCIM/100APPLE/IMG_0001.JPG", root + "/DCIM/100APPLE/IMG_0001.JPG", root + "/DCIM/100APPLE/IMG_0001.JPG"},
        {":iPod_Control:Music:F00:A.mp3", root + "/Photos/iPod_Control/Music/F00/A.mp3", root + "/iPod_Control/Music/F00/A.mp3"},
        {":..:..:etc:passwd", "", ""},
        {"/a/./b", "", ""},
    };
    // A path with colons is placed under "Photos" by getPhotoFilename but directly under the root
    // by getPcFilename; a path with slashes goes under the root in both. A "." or ".." component
    // makes either function return an empty path.
    for (const auto& c : cases) {
        EXPECT_EQ(pod->getPhotoFilename(c.stored), c.photo) << c.stored;
        EXPECT_EQ(pod->getPcFilename(c.stored), c.pc) << c.stored;
    }
    // Removes just the list entry. The pod is destroyed at the end of the test, ahead of the
    // directory, since locals go in reverse order of declaration.
    iPods->Del(0);
}

TEST(Photos, FilesOfCameraRollItems) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"nomaster", dir.path()}), 0);
    ScriptedDialogs dialogs;
    auto pod = Load(dir.path());
    WriteFile(dir / "DCIM/IMG_1.JPG", "jpeg bytes");
    WriteFile(dir / "DCIM/IMG_2.MOV", "movie");
    WriteFile(dir / "DCIM/empty.png", "");
    const struct {
        std::string source, target;
        bool ok;
        std::string contents;
    } cases[] = {
        {dir / "DCIM/IMG_1.JPG", dir / "new/folders/a.jpg", true, "jpeg bytes"},
        {dir / "DCIM/IMG_2.MOV", dir / "b.mov", false, ""},
        {dir / "DCIM/empty.png", dir / "c.png", true, ""},
        {dir / "DCIM/missing.jpg", dir / "d.jpg", false, ""},
    };
    // A photo with a path is copied byte for byte, and here missing target folders are created,
    // unlike in the export of a thumbnail. An empty file is a valid source; a movie or a missing
    // file is refused and leaves no target behind.
    for (const auto& c : cases) {
        Photo photo;
        photo.m_strPath = wxString::FromUTF8(c.source.c_str());
        EXPECT_EQ(pod->Photo2File(&photo, wxString::FromUTF8(c.target.c_str()).wc_str()), c.ok)
            << c.source;
        if (c.ok)
            EXPECT_EQ(harbex::test::ReadFile(c.target), c.contents);
        else
            EXPECT_NE(::access(c.target.c_str(), F_OK), 0);
    }
    EXPECT_FALSE(pod->Photo2File(nullptr, L"/tmp/x"));
    Photo none;
    // A record with neither a path nor artwork has nothing to export and is refused just like a
    // null one.
    EXPECT_FALSE(pod->Photo2File(&none, L"/tmp/x"));
    wxImage image;
    EXPECT_FALSE(pod->Photo2Image(&none, &image));
    EXPECT_FALSE(pod->Photo2Image(&none, nullptr));
    // An existing target stays as it was when the copy fails.
    WriteFile(dir / "keep.jpg", "old");
    Photo gone;
    gone.m_strPath = wxString::FromUTF8((dir / "DCIM/missing.jpg").c_str());
    EXPECT_FALSE(pod->Photo2File(&gone, wxString::FromUTF8((dir / "keep.jpg").c_str()).wc_str()));
    EXPECT_EQ(harbex::test::ReadFile(dir / "keep.jpg"), "old");
    iPods->Del(0);
}

// The preview decodes a device's photo only as JPEG or PNG, chosen by the
// file's first bytes, not its name: bytes of any other format the toolkit
// can read load no image.
TEST(Photos, PreviewDecodesOnlyJpegAndPng) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"nomaster", dir.path()}), 0);
    ScriptedDialogs dialogs;
    auto pod = Load(dir.path());
    // Three by two pixels without alpha, small but not square, so swapped dimensions would be
    // noticed. The last byte of the fill colour is ignored for lack of an alpha channel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    ASSERT_NE(pixbuf, nullptr);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    // gdk_pixbuf_save does not create folders, so this one has to exist before the loop.
    MakeDirs(dir / "DCIM");
    const struct {
        const char* name;
        const char* saveAs;  // a format gdk-pixbuf writes, or null for text
        const char* text;
        bool decodes;
    } cases[] = {
        {"DCIM/a.jpg", "jpeg", nullptr, true},
        {"DCIM/b.png", "png", nullptr, true},
        {"DCIM/jpeg-named.png", "jpeg", nullptr, true},
        {"DCIM/bitmap.jpg", "bmp", nullptr, false},
        {"DCIM/tiff.jpg", "tiff", nullptr, false},
        {"DCIM/icon.png", "ico", nullptr, false},
        {"DCIM/pixmap.png", nullptr, "/* XPM */\nstatic const char* p[] = {\"3 2 1 1\", \"a c #336699\", \"aaa\", \"aaa\"};\n",
         false},
        {"DCIM/anymap.jpg", nullptr, "P3\n3 2\n255\n51 102 153 51 102 153 51 102 153\n51 102 153 51 102 153 51 102 153\n",
         false},
    };
    // The two text rows draw the same picture as the pixbuf: 51 102 153 in decimal is 336699 in
    // hexadecimal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.saveAs)
            ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), c.saveAs, nullptr, nullptr));
        else
            WriteFile(path, c.text);
        // The toolkit itself reads each of them.
        wxImage any;
        {
            // Keeps the image loader's log messages quiet until the end of this block.
            wxLogNull quiet;
            // This is the control: the file can be read as an image, so when the preview below
            // loads none, the cause is its choice of formats and not a broken file.
            EXPECT_TRUE(any.LoadFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_ANY));
        }
        Photo photo;
        photo.m_strPath = wxString::FromUTF8(path.c_str());
        wxImage image;
        // The call returns true even for the rows that load no image, so a caller has to ask
        // IsOk() before using the result.
        EXPECT_TRUE(pod->Photo2Image(&photo, &image));
        EXPECT_EQ(image.IsOk(), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(image.GetWidth(), 3);
            EXPECT_EQ(image.GetHeight(), 2);
        }
    }
    // Releases the reference that gdk_pixbuf_new handed to the test.
    g_object_unref(pixbuf);
    iPods->Del(0);
}

TEST(Matching, IndexedLookupsEqualTheirScans) {
    TempDir dir, itunes;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py",
                                {"generated", dir / "root", itunes.path(), "--tracks", "3000",
                                 "--playlists", "30", "--entries", "60", "--dynamic", "3000"}),
              0);
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8(itunes.path().c_str()) + "/";
    ASSERT_TRUE(reader.LoadLibrary());
    ASSERT_EQ(reader.m_lib.GetCount(), 3000u);
    // Songs are matched with the iTunes library while the pod loads, so the pointer is needed just
    // for that call. It is cleared before the next assertion, since an early return would
    // otherwise leave it pointing at a destroyed local.
    wxGetApp().m_pITunesXml = &reader;
    ScriptedDialogs dialogs;
    auto pod = Load(dir / "root");
    wxGetApp().m_pITunesXml = nullptr;
    ASSERT_NE(pod->m_pItdb, nullptr);
    ASSERT_EQ(pod->m_Songs.count, 3000);

    long matched = 0;
    for (long i = 0; i < pod->m_Songs.count; i++) {
        Song* song = SongAt(pod->m_Songs, i);
        // The index found during the load must be the one a plain scan of the library gives,
        // including -1 for no match.
        EXPECT_EQ(song->m_nLibIndex, reader.GetIndexBySongScan(song)) << i;
        matched += song->m_nLibIndex >= 0;
    }
    // Both bounds together make sure that the data holds matches as well as misses; otherwise the
    // comparison above could pass with one of the two cases untested.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 3000);

    // Playlist members and parents as a literal scan finds them.
    for (long p = 1; p < pod->m_Playlists.count; p++) {
        iPlaylist* pl = PlaylistAt(pod->m_Playlists, p);
        long k = 0;
        // Follows the member list in database order. k advances just for members that have a song,
        // so it stays in step with m_OrigItems, which leaves the others out.
        for (GList* m = pl->m_pPlaylist->members; m; m = m->next) {
            Song* scanned = pod->getSongById(static_cast<Itdb_Track*>(m->data)->id);
            if (scanned) {
                EXPECT_EQ(pl->m_OrigItems.Get(k++), scanned);
            }
        }
        // Catches entries in m_OrigItems beyond those the scan found.
        EXPECT_EQ(k, pl->m_OrigItems.count);
        iPlaylist* parent = nullptr;
        // A parent id of 0 stands for the top level, which is the root folder at index 0.
        if (pl->m_pPlaylist->parent_id == 0) {
            parent = PlaylistAt(pod->m_Playlists, 0);
        } else {
            // The scan stops before p, so a parent that comes later counts as not found and the
            // expected value stays null, the same rule the load follows.
            for (long q = 0; q < p && !parent; q++)
                if (PlaylistAt(pod->m_Playlists, q)->m_pPlaylist->id == pl->m_pPlaylist->parent_id)
                    parent = PlaylistAt(pod->m_Playlists, q);
        }
        EXPECT_EQ(pl->m_pParent, parent) << p;
    }
    iPods->Del(0);
}

TEST(Names, FixedFieldsCutOnCharacterBoundaries) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"nomaster", dir.path()}), 0);
    const struct {
        std::wstring name;
        size_t utf8Bytes;
        std::string ascii;
    } cases[] = {
        {L"Café iPod", 10, "Caf_ iPod"},
        {std::wstring(300, L'\u00e9'), 254, std::string(255, '_')},  // two bytes each
        {std::wstring(300, L'x'), 255, std::string(255, 'x')},
        {L"", 0, ""},
    };
    // The narrow name holds at most 255 bytes and is cut between characters: 300 times é would
    // take 600 bytes, 127 of them fill 254, and one more would not fit whole. The ASCII name puts
    // one underscore per such character, so it reaches the full 255.
    for (const auto& c : cases) {
        ScriptedDialogs dialogs;
        auto pod = Load(dir.path(), c.name.c_str());
        EXPECT_EQ(std::strlen(pod->m_szName), c.utf8Bytes);
        // A cut through the middle of a two-byte character would fail this check.
        EXPECT_TRUE(g_utf8_validate(pod->m_szName, -1, nullptr));
        EXPECT_EQ(std::string(pod->m_szAsciiName), c.ascii);
        // The wide name is kept whole, with all 300 characters in the long cases.
        EXPECT_EQ(pod->m_strName.length(), c.name.size());
        // Takes out the newest entry, which is this round's pod, before the pod is destroyed at
        // the end of the loop body.
        iPods->Del(iPods->count - 1);
    }
}
