// The transfer thread end to end on real device data, over a scripted host:
// destinations, contents, the summary, playlist files, a second run that
// changes nothing, and photo export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>
#include <sstream>

#include "ListBase.h"
#include "transfer_test_util.h"

using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// "hash size path" lines of track_files.py, keyed by source path.
std::map<std::string, std::string> SourceHashes(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& rel : ListFiles(root))
        if (rel.rfind("iPod_Control/Music/", 0) == 0)
            out[root + "/" + rel] = Sha256File(root + "/" + rel);
    return out;
}

// The path lines of the playlist files below folder (relative to the file's
// folder, or absolute) that name no file there.
std::vector<std::string> PathLinesNamingNoFile(const std::string& folder) {
    std::vector<std::string> missing;
    for (const auto& rel : ListFiles(folder)) {
        const std::string extension = std::filesystem::path(rel).extension().string();
        if (extension != ".m3u" && extension != ".m3u8")
            continue;
        const std::filesystem::path base = std::filesystem::path(folder) / rel;
        std::istringstream lines(ReadFile(base.string()));
        for (std::string line; std::getline(lines, line, '\n');) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("\xEF\xBB\xBF", 0) == 0)
                line = line.substr(3);
            if (line.empty() || line[0] == '#')
                continue;
            const std::filesystem::path named =
                line[0] == '/' ? std::filesystem::path(line) : base.parent_path() / line;
            if (!std::filesystem::is_regular_file(named))
                missing.push_back(rel + ": " + line);
        }
    }
    return missing;
}

TEST(TransferRun, DeviceV73ToFolders) {
    TempDir device, out;
    MakeV73(device.path());
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_TRUE(pod.unexpectedLog.empty());
    ASSERT_EQ(pod->m_Songs.count, 142);
    iPlaylist* mgmt = PlaylistNamed(pod->m_Playlists, "00-mgmt-mgmt-2013");
    ASSERT_NE(mgmt, nullptr);
    mgmt->SetChecked(1);

    ScriptedHost host;
    TransferSettings settings;
    settings.mediaFolder = out.path();
    settings.m3u = true;
    ASSERT_TRUE(RunTransfer(host, settings));

    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.badValues, 0);
    EXPECT_TRUE(host.replacePaths.empty());
    EXPECT_TRUE(host.errors.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n142 files copied.\n0 duplicate files skipped.");

    // The manifest: every file by relative path.
    const std::vector<std::string> files = ListFiles(out.path());
    ASSERT_EQ(files.size(), 145u);
    const std::vector<std::string> head(files.begin(), files.begin() + 24);
    EXPECT_EQ(head, (std::vector<std::string>{
        "00-mgmt-congratulations-2010-ftd.m3u",
        "00-mgmt-mgmt-2013.m3u",
        "Music/Digitalism/ILYD/01-Stratosphere.mp3",
        "Music/Digitalism/ILYD/02-2 Hearts.mp3",
        "Music/Digitalism/ILYD/03-Circles.mp3",
        "Music/Digitalism/ILYD/04-Blitz.mp3",
        "Music/Digitalism/ILYD/05-Forrest Gump.mp3",
        "Music/Digitalism/ILYD/06-Reeperbahn.mp3",
        "Music/Digitalism/ILYD/07-Antibiotics.mp3",
        "Music/Digitalism/ILYD/08-Just Gazin'.mp3",
        "Music/Digitalism/ILYD/09-Miami Showdown.mp3",
        "Music/Digitalism/ILYD/10-Encore.mp3",
        "Music/Digitalism/ILYD/11-Harrison Fjord.mp3",
        "Music/Digitalism/ILYD/12-Sleepwalker.mp3",
        "Music/Digitalism/JPEG/01-Chrome.exe.mp3",
        "Music/Digitalism/JPEG/02-Data Gardens.mp3",
        "Music/Digitalism/JPEG/03-Knight Life.mp3",
        "Music/Digitalism/JPEG/04-Olympia.mp3",
        "Music/Digitalism/JPEG/05-DISC_404.mp3",
        "Music/Digitalism/JPEG/06-Infinity.mp3",
        "Music/Digitalism/JPEG/07-JPEG.mp3",
        "Music/Digitalism/JPEG/08-No Data.mp3",
        "Music/Digitalism/JPEG/09-Panavision.mp3",
        "Music/Digitalism/JPEG/10-Speed of Light.mp3",
    }));
    std::map<std::string, int> perFolder;
    for (const auto& f : files)
        perFolder[f.substr(0, f.find('/', f.find('/') + 1))]++;
    EXPECT_EQ(perFolder, (std::map<std::string, int>{
        {"00-mgmt-congratulations-2010-ftd.m3u", 1},
        {"00-mgmt-mgmt-2013.m3u", 1},
        {"Music/Digitalism", 44},
        {"Music/Justice", 66},
        {"Music/MGMT", 29},
        {"Podcast/Waveform_ The MKBHD Podcast", 3},
        {"Podcasts.m3u", 1},
    }));
    for (const char* path : {"Music/Digitalism/Unknown Album/15-Apollo-Gize.mp3",
                             "Music/Justice/Audio, Video, Disco_/11-Audio, Video, Disco..mp3",
                             "Podcast/Waveform_ The MKBHD Podcast/Can You Start a YouTube Channel in 2023_ With Cleo Abram.mp3",
                             "Podcast/Waveform_ The MKBHD Podcast/OnePlus and Xiaomi\xE2\x80\x99s New Folding Phones.mp3"})
        EXPECT_TRUE(std::find(files.begin(), files.end(), path) != files.end()) << path;

    // Every copy equals its source.
    const auto sources = SourceHashes(device.path());
    for (long i = 0; i < pod->m_Songs.count; i++) {
        auto* song = static_cast<Song*>(pod->m_Songs.Get(i));
        const std::string source = pod->getPcFilename(song->m_pTrack->device_path);
        ASSERT_FALSE(song->m_strCopiedTo.empty()) << source;
        EXPECT_EQ(Sha256File(U8(song->m_strCopiedTo)), sources.at(source)) << source;
    }
    EXPECT_TRUE(TempLeftovers(out.path()).empty());

    const std::string m3u =
        "#EXTM3U\r\n"
        "#EXTINF:309,MGMT - Alien Days\r\nMusic/MGMT/MGMT/01-Alien Days.mp3\r\n"
        "#EXTINF:241,MGMT - Cool Song No. 2\r\nMusic/MGMT/MGMT/02-Cool Song No. 2.mp3\r\n"
        "#EXTINF:248,MGMT - Mystery Disease\r\nMusic/MGMT/MGMT/03-Mystery Disease.mp3\r\n"
        "#EXTINF:262,MGMT - Introspection\r\nMusic/MGMT/MGMT/04-Introspection.mp3\r\n"
        "#EXTINF:126,MGMT - Your Life is a Lie\r\nMusic/MGMT/MGMT/05-Your Life is a Lie.mp3\r\n"
        "#EXTINF:288,MGMT - A Good Sadness\r\nMusic/MGMT/MGMT/06-A Good Sadness.mp3\r\n"
        "#EXTINF:311,MGMT - Astro_Mancy\r\nMusic/MGMT/MGMT/07-Astro-Mancy.mp3\r\n"
        "#EXTINF:350,MGMT - I Love You Too, Death\r\nMusic/MGMT/MGMT/08-I Love You Too, Death.mp3\r\n"
        "#EXTINF:184,MGMT - Plenty of Girls in the Sea\r\nMusic/MGMT/MGMT/09-Plenty of Girls in the Sea.mp3\r\n"
        "#EXTINF:331,MGMT - An Orphan of Fortune\r\nMusic/MGMT/MGMT/10-An Orphan of Fortune.mp3\r\n";
    EXPECT_EQ(ReadFile(out / "00-mgmt-mgmt-2013.m3u"), m3u);
    // Every path line of every playlist file names its file exactly, also
    // where the name holds a character above U+007F (the tag line keeps the
    // ASCII rule): a player finds each one.
    EXPECT_EQ(PathLinesNamingNoFile(out.path()), std::vector<std::string>{});
    const std::string podcasts = ReadFile(out / "Podcasts.m3u");
    EXPECT_NE(podcasts.find("#EXTINF:4257,Vox Media Podcast Network - OnePlus and Xiaomi_s New "
                            "Folding Phones\r\nPodcast/Waveform_ The MKBHD Podcast/OnePlus and "
                            "Xiaomi\xE2\x80\x99s New Folding Phones.mp3\r\n"),
              std::string::npos)
        << podcasts;

    // A second run with Auto for all: nothing changes, everything is skipped.
    std::map<std::string, std::string> before;
    for (const auto& f : files)
        before[f] = Sha256File(out / f);
    ScriptedHost again;
    again.defaultReplace = {wxID_OK, REPLACE_AUTO, true};
    ASSERT_TRUE(RunTransfer(again, settings));
    EXPECT_EQ(again.replacePaths.size(), 1u);  // asked once, then applied to all
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_EQ(again.messages[0], "Finished!\n0 files copied.\n142 duplicate files skipped.");
    EXPECT_EQ(again.done, 1);
    std::map<std::string, std::string> after;
    for (const auto& f : ListFiles(out.path()))
        after[f] = Sha256File(out / f);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(TempLeftovers(out.path()).empty());

    // The same playlist as UTF-8, into one folder with absolute paths.
    TempDir flat;
    TransferSettings utf8 = settings;
    utf8.mediaFolder = flat.path();
    utf8.folderStruct = "Same Folder";
    utf8.m3u8 = true;
    utf8.absolutePath = true;
    ScriptedHost third;
    ASSERT_TRUE(RunTransfer(third, utf8));
    const std::string f = flat.path() + "/";
    const std::string m3u8 =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:309,MGMT - Alien Days\r\n" + f + "Music/01-Alien Days.mp3\r\n"
        "#EXTINF:241,MGMT - Cool Song No. 2\r\n" + f + "Music/02-Cool Song No. 2.mp3\r\n"
        "#EXTINF:248,MGMT - Mystery Disease\r\n" + f + "Music/03-Mystery Disease.mp3\r\n"
        "#EXTINF:262,MGMT - Introspection\r\n" + f + "Music/04-Introspection.mp3\r\n"
        "#EXTINF:126,MGMT - Your Life is a Lie\r\n" + f + "Music/05-Your Life is a Lie.mp3\r\n"
        "#EXTINF:288,MGMT - A Good Sadness\r\n" + f + "Music/06-A Good Sadness.mp3\r\n"
        "#EXTINF:311,MGMT - Astro_Mancy\r\n" + f + "Music/07-Astro-Mancy.mp3\r\n"
        "#EXTINF:350,MGMT - I Love You Too, Death\r\n" + f + "Music/08-I Love You Too, Death.mp3\r\n"
        "#EXTINF:184,MGMT - Plenty of Girls in the Sea\r\n" + f + "Music/09-Plenty of Girls in the Sea.mp3\r\n"
        "#EXTINF:331,MGMT - An Orphan of Fortune\r\n" + f + "Music/10-An Orphan of Fortune.mp3\r\n";
    EXPECT_EQ(ReadFile(flat / "00-mgmt-mgmt-2013.m3u8"), m3u8);
    // Songs whose names meet in one folder get repeat numbers, never a
    // replace question.
    EXPECT_TRUE(third.replacePaths.empty());
    EXPECT_EQ(ListFiles(flat.path()).size(), 145u);
}

// Songs whose names meet the numbered names of others ("Revolution 1"
// beside a second "Revolution"), one device file name in two folders beside
// "AAAA 1.mp3", file names of 255 bytes, songs without a title and two
// playlists of one name: under every structure and naming the first run
// copies every song once without an error, and a second run over the
// unchanged device with Auto copies nothing and changes no file.
TEST(TransferRun, SecondRunCopiesNothingWhateverTheNames) {
    const char* const kGrouped = "Group by Playlist (Ignore songs not in playlist)";
    TempDir device;
    ASSERT_EQ(RunFixtureBuilder("transfer_fixtures.py", {"clashes", device.path()}), 0);
    ASSERT_EQ(RunFixtureBuilder("track_files.py", {device.path()}), 0);
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_TRUE(pod.unexpectedLog.empty());
    ASSERT_EQ(pod->m_Songs.count, 8);
    std::vector<Song*> songs;
    for (long i = 0; i < pod->m_Songs.count; i++)
        songs.push_back(static_cast<Song*>(pod->m_Songs.Get(i)));

    const char* const structures[] = {"Group by Artist and Album", "Group by Artist",
                                      "Group by Album", "Same Folder", kGrouped};
    // Songs 1 and 3 are in both "Mix" playlists: in the grouped run their
    // second copies, under repeat names in the one "Mix" folder, are equal
    // to their first ones and skipped as duplicates, whatever the naming
    // (as a second run over the second playlist alone would skip them).
    const char* const namings[] = {
        "Artist + Album + Title + Track ID", "Track ID + Artist + Title", "Artist + Album + Title",
        "Album + Title + Track ID", "Album + Title", "Artist + Title", "Original Name", "Title",
        "Track ID + Title"};
    for (const char* structure : structures)
        for (const char* naming : namings) {
            SCOPED_TRACE(std::string(structure) + " / " + naming);
            const bool grouped = std::string(structure) == kGrouped;
            TempDir out;
            TransferSettings settings;
            settings.mediaFolder = out.path();
            settings.folderStruct = structure;
            settings.fileNaming = naming;
            settings.m3u = true;

            ScriptedHost first;
            ASSERT_TRUE(RunTransfer(first, settings));
            EXPECT_TRUE(first.errors.empty()) << (first.errors.empty() ? "" : first.errors[0]);
            ASSERT_EQ(first.messages.size(), 1u);
            EXPECT_EQ(first.messages[0],
                      grouped ? "Finished!\n8 files copied.\n2 duplicate files skipped.\n0 files not in "
                                "playlist ignored."
                              : "Finished!\n8 files copied.\n0 duplicate files skipped.");
            std::vector<std::string> copiedTo;
            for (Song* song : songs) {
                const std::string source = pod->getPcFilename(song->m_pTrack->device_path);
                ASSERT_FALSE(song->m_strCopiedTo.empty()) << source;
                EXPECT_EQ(Sha256File(U8(song->m_strCopiedTo)), Sha256File(source)) << source;
                copiedTo.push_back(U8(song->m_strCopiedTo));
            }
            std::map<std::string, std::string> before;
            for (const auto& f : ListFiles(out.path()))
                before[f] = Sha256File(out / f);

            ScriptedHost second;
            ASSERT_TRUE(RunTransfer(second, settings));
            EXPECT_TRUE(second.errors.empty());
            ASSERT_EQ(second.messages.size(), 1u);
            EXPECT_EQ(second.messages[0],
                      grouped ? "Finished!\n0 files copied.\n10 duplicate files skipped.\n0 files "
                                "not in playlist ignored."
                              : "Finished!\n0 files copied.\n8 duplicate files skipped.");
            std::map<std::string, std::string> after;
            for (const auto& f : ListFiles(out.path()))
                after[f] = Sha256File(out / f);
            EXPECT_EQ(after, before);
            for (size_t i = 0; i < songs.size(); i++)
                EXPECT_EQ(U8(songs[i]->m_strCopiedTo), copiedTo[i]);
            EXPECT_TRUE(TempLeftovers(out.path()).empty());
        }
}

TEST(TransferRun, JapaneseNamesInBothPlaylistForms) {
    TempDir device, out;
    CopyTree(SharedFixture("real/itunesdb-v4f"), device.path());
    RunFixtureBuilder("track_files.py", {device.path()});
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_TRUE(pod.unexpectedLog.empty());
    ASSERT_EQ(pod->m_Songs.count, 2);

    // A playlist named after the database's first smart playlist, holding
    // both tracks.
    char name[] = "\xE9\x9F\xB3\xE6\xA8\x82";  // 音樂
    Itdb_Playlist record{};
    record.name = name;
    auto* list = new iPlaylist();
    list->m_pPlaylist = &record;
    list->m_strName = wxString::FromUTF8(name);
    list->m_bPlaylist = true;
    list->m_bChecked = true;
    list->m_pPod = pod.get();
    for (long i = 0; i < pod->m_Songs.count; i++)
        list->Add(static_cast<Song*>(pod->m_Songs.Get(i)));
    pod->m_Playlists.Add(list);

    for (bool utf8 : {false, true}) {
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, REPLACE_SKIP, true};
        TransferSettings settings;
        settings.mediaFolder = out.path();
        settings.m3u = true;
        settings.m3u8 = utf8;
        settings.folderStruct = "Group by Playlist (Ignore songs not in playlist)";
        ASSERT_TRUE(RunTransfer(host, settings));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], utf8 ? "Finished!\n0 files copied.\n2 duplicate files skipped.\n0 files not in playlist ignored."
                                         : "Finished!\n2 files copied.\n0 duplicate files skipped.\n0 files not in playlist ignored.");
    }
    const std::vector<std::string> files = ListFiles(out.path());
    EXPECT_EQ(files, (std::vector<std::string>{
        "音樂.m3u", "音樂.m3u8", "音樂/01-終わりへ向かう始まりの歌.m4a", "音樂/02-君の知らない物語.m4a",
        "音樂/音樂.m3u", "音樂/音樂.m3u8"}));
    // ASCII tag lines: one "_" per character above U+007F; the path lines
    // name the files as they are. UTF-8: the text itself.
    EXPECT_EQ(ReadFile(out / "音樂.m3u"),
              "#EXTM3U\r\n"
              "#EXTINF:129,supercell - ____________\r\n音樂/01-終わりへ向かう始まりの歌.m4a\r\n"
              "#EXTINF:339,supercell - ________\r\n音樂/02-君の知らない物語.m4a\r\n");
    EXPECT_EQ(ReadFile(out / "音樂/音樂.m3u"),
              "#EXTM3U\r\n"
              "#EXTINF:129,supercell - ____________\r\n01-終わりへ向かう始まりの歌.m4a\r\n"
              "#EXTINF:339,supercell - ________\r\n02-君の知らない物語.m4a\r\n");
    EXPECT_EQ(PathLinesNamingNoFile(out.path()), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(out / "音樂.m3u8"),
              "\xEF\xBB\xBF#EXTM3U\r\n"
              "#EXTINF:129,supercell - 終わりへ向かう始まりの歌\r\n音樂/01-終わりへ向かう始まりの歌.m4a\r\n"
              "#EXTINF:339,supercell - 君の知らない物語\r\n音樂/02-君の知らない物語.m4a\r\n");
    EXPECT_EQ(ReadFile(out / "音樂/音樂.m3u8"),
              "\xEF\xBB\xBF#EXTM3U\r\n"
              "#EXTINF:129,supercell - 終わりへ向かう始まりの歌\r\n01-終わりへ向かう始まりの歌.m4a\r\n"
              "#EXTINF:339,supercell - 君の知らない物語\r\n02-君の知らない物語.m4a\r\n");
    EXPECT_EQ(Sha256File(out / "音樂/01-終わりへ向かう始まりの歌.m4a"),
              Sha256File(device / "iPod_Control/Music/F01/IQZL.m4a"));

    for (long i = 0; i < pod->m_Playlists.count; i++)
        if (pod->m_Playlists.Get(i) == list)
            pod->m_Playlists.Del(i);
    delete list;
}

TEST(TransferRun, PhotosIntoAlbumFolders) {
    TempDir device, media, photos;
    CopyTree(SharedFixture("real/device-v73"), device.path());
    CopyTree(SharedFixture("real/photos-2010"), device.path());
    // The music database's artwork formats belong to another model.
    std::filesystem::remove_all(device / "iPod_Control/Artwork");
    WriteFile(device / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_TRUE(pod.unexpectedLog.empty());
    ASSERT_NE(pod->m_pPhotoDb, nullptr);
    for (auto& category : pod->m_Categories)
        category.SetChecked(0);
    ASSERT_EQ(pod->m_Photos.count, 11);

    ScriptedHost host;
    TransferSettings settings;
    settings.mediaFolder = media.path();
    settings.photoFolder = photos.path();
    ASSERT_TRUE(RunTransfer(host, settings));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n11 files copied.\n0 duplicate files skipped.");
    EXPECT_TRUE(host.errors.empty());
    std::vector<std::string> expected;
    for (int n = 101; n <= 111; n++)
        expected.push_back("RaleighAtTexas/" + std::to_string(n) + ".jpg");
    EXPECT_EQ(ListFiles(photos.path()), expected);
    for (const auto& f : expected) {
        const std::string bytes = ReadFile(photos / f);
        EXPECT_GT(bytes.size(), 100000u) << f;
        EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF") << f;  // decoded and saved as JPEG
    }
    EXPECT_EQ(host.lines2.back(), "Completed.");
    EXPECT_TRUE(ListFiles(media.path()).empty());
    EXPECT_TRUE(TempLeftovers(photos.path()).empty());
}

// Camera-roll photos in HEIC and HEIF, in both cases, are listed and copied
// byte for byte, as the device stores them.
TEST(TransferRun, HeicCameraRollCopiedAsStored) {
    TempDir device, photos;
    CopyTree(SharedFixture("real/device-v73"), device.path());
    std::filesystem::remove_all(device / "iPod_Control/Artwork");
    WriteFile(device / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"100APPLE/IMG_2927.HEIC", std::string("\0\0\0\x18" "ftypheic", 12) + std::string(4000, '\x01')},
        {"100APPLE/IMG_1034.heic", std::string("\0\0\0\x18" "ftypheic", 12) + std::string(70, '\xFF')},
        {"101APPLE/IMG_5195.HEIF", std::string("\0\0\0\x18" "ftypmif1", 12) + "\r\n\x1A\n"},
        {"101APPLE/IMG_5196.heif", std::string("\0\0\0\x18" "ftypmif1", 12)},
    };
    for (const auto& [rel, bytes] : files)
        WriteFile(device / ("DCIM/" + rel), bytes);
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    EXPECT_TRUE(pod.unexpectedLog.empty());
    for (auto& category : pod->m_Categories)
        category.SetChecked(0);
    ASSERT_EQ(pod->m_Photos.count, 4);

    ScriptedHost host;
    TransferSettings settings;
    settings.mediaFolder = photos.path();
    settings.photoFolder = photos.path();
    ASSERT_TRUE(RunTransfer(host, settings));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n4 files copied.\n0 duplicate files skipped.");
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(ListFiles(photos.path()),
              (std::vector<std::string>{"Camera Roll/100APPLE_IMG_1034.heic", "Camera Roll/100APPLE_IMG_2927.HEIC",
                                        "Camera Roll/101APPLE_IMG_5195.HEIF", "Camera Roll/101APPLE_IMG_5196.heif"}));
    for (const auto& [rel, bytes] : files) {
        std::string name = rel;
        name[name.find('/')] = '_';
        EXPECT_EQ(ReadFile(photos / ("Camera Roll/" + name)), bytes) << rel;
    }
}

// A device holding only purchased books: a transfer copies the checked ones,
// before and after one is unchecked in its category.
TEST(TransferRun, PurchasedBooksFollowTheirChecks) {
    TempDir device, first, second;
    ASSERT_EQ(RunFixtureBuilder("extras_fixtures.py", {"books", device.path()}), 0);
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    iPlaylist& books = pod->m_Categories[CATEGORY_BOOKS];
    ASSERT_EQ(books.m_Items.count, 3);
    EXPECT_EQ(books.m_nCheckedItems, 3);

    TransferSettings settings;
    settings.folderStruct = "Same Folder";
    settings.fileNaming = "Title";
    struct Run {
        const TempDir& out;
        const char* summary;
        std::vector<std::string> files;
    };
    const Run runs[] = {
        {first, "Finished!\n3 files copied.\n0 duplicate files skipped.",
         {"Books/Guide.pdf", "Books/Novel.epub", "Books/Walden.epub"}},
        {second, "Finished!\n2 files copied.\n0 duplicate files skipped.", {"Books/Guide.pdf", "Books/Novel.epub"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.summary);
        if (&run.out == &second) {
            for (long i = 0; i < books.m_Items.count; i++)
                if (static_cast<Song*>(books.m_Items.Get(i))->m_strTitle == "Walden")
                    books.SetItemChecked(i, 0);
            EXPECT_EQ(books.m_nCheckedItems, 2);
            EXPECT_EQ(g_checkedSongs, 2);
        }
        ScriptedHost host;
        settings.mediaFolder = run.out.path();
        ASSERT_TRUE(RunTransfer(host, settings));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], run.summary);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(ListFiles(run.out.path()), run.files);
        for (const auto& f : run.files)
            EXPECT_EQ(ReadFile(run.out / f), ReadFile(device / ("Books/Purchases/" + f.substr(6)))) << f;
    }
    for (long i = 0; i < books.m_Items.count; i++)
        books.SetItemChecked(i, 1);
}

}  // namespace

namespace {

// Every file below a folder with its SHA-256.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& f : ListFiles(folder))
        out[f] = Sha256File(folder + "/" + f);
    return out;
}

}  // namespace

// Two devices each holding a playlist "Mix", over one transfer or two, under
// the normal and the playlist-grouped structure: within one transfer the
// second "Mix.m3u" gets a repeat name as songs do and no replace question,
// and with Auto an equal second copy, of a song or a playlist file, is the
// first one's duplicate. So one transfer leaves what two leave.
TEST(TransferRun, SameNamedPlaylistsGiveTheSameFilesHoweverSplit) {
    const char* const kGrouped = "Group by Playlist (Ignore songs not in playlist)";
    struct Lists {
        const char* name;
        const char* first;
        const char* second;
        std::vector<std::string> m3u;  // playlist files in the media folder
    };
    const Lists lists[] = {
        {"different lists", "Mix=AB", "Mix=AC", {"Mix 1.m3u", "Mix.m3u"}},
        {"equal lists", "Mix=AB", "Mix=AB", {"Mix.m3u"}},
    };
    for (const char* structure : {"Group by Artist and Album", kGrouped})
        for (const Lists& l : lists) {
            SCOPED_TRACE(std::string(structure) + " / " + l.name);
            TempDir first, second, once, twice;
            ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", first.path(), "--list", l.first}), 0);
            ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", second.path(), "--list", l.second}), 0);
            TransferSettings settings;
            settings.folderStruct = structure;
            settings.m3u = true;
            {
                LoadedDevice a(first.path()), b(second.path());
                ScriptedHost host;
                settings.mediaFolder = once.path();
                ASSERT_TRUE(RunTransfer(host, settings));
                EXPECT_TRUE(host.replacePaths.empty()) << testing::PrintToString(host.replacePaths);
                EXPECT_TRUE(host.errors.empty());
                EXPECT_EQ(host.messages.size(), 1u);
            }
            settings.mediaFolder = twice.path();
            for (const TempDir* device : {&first, &second}) {
                LoadedDevice pod(device->path());
                ScriptedHost host;
                ASSERT_TRUE(RunTransfer(host, settings));
                EXPECT_TRUE(host.errors.empty());
            }
            std::vector<std::string> m3u;
            for (const auto& f : ListFiles(once.path()))
                if (f.find('/') == std::string::npos)
                    m3u.push_back(f);
            EXPECT_EQ(m3u, l.m3u);
            EXPECT_EQ(Contents(once.path()), Contents(twice.path()));
            EXPECT_TRUE(TempLeftovers(once.path()).empty());
        }
}

// A device attached while a transfer runs, its library loading on a thread
// of its own as an attach does, is not part of that transfer: it was not
// there to be chosen from and may still be loading. What the summary counts
// is what was written, and the playlist-grouped run counts only the first
// device's songs as not in a playlist.
TEST(TransferRun, DeviceAttachedDuringARunIsNotPartOfIt) {
    struct Case {
        const char* structure;
        const char* summary;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"Same Folder", "Finished!\n3 files copied.\n0 duplicate files skipped.",
         {"Mix.m3u", "Music/1-01-Song A.mp3", "Music/1-02-Song B.mp3", "Music/1-03-Song C.mp3"}},
        {"Group by Playlist (Ignore songs not in playlist)",
         "Finished!\n2 files copied.\n0 duplicate files skipped.\n1 files not in playlist ignored.",
         {"Mix.m3u", "Mix/1-01-Song A.mp3", "Mix/1-02-Song B.mp3", "Mix/Mix.m3u"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        TempDir first, late, out;
        ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", first.path(), "--list", "Mix=AB", "--loose", "C"}),
                  0);
        ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", late.path(), "--list", "Late=DE"}), 0);
        LoadedDevice pod(first.path());
        std::unique_ptr<LoadedDevice> attached;
        ScriptedHost host;
        // The attach comes while the first song is on its way.
        host.onUpdate1 = [&](int) {
            if (attached)
                return;
            std::thread attach([&] { attached = std::make_unique<LoadedDevice>(late.path(), L"Late iPod"); });
            attach.join();
        };
        TransferSettings settings;
        settings.mediaFolder = out.path();
        settings.folderStruct = c.structure;
        settings.m3u = true;
        ASSERT_TRUE(RunTransfer(host, settings));
        ASSERT_NE(attached, nullptr);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.messages, std::vector<std::string>{c.summary});
        EXPECT_EQ(ListFiles(out.path()), c.files);
        for (long i = 0; i < (*attached)->m_Songs.count; i++)
            EXPECT_TRUE(static_cast<Song*>((*attached)->m_Songs.Get(i))->m_strCopiedTo.empty());
    }
}

// A window that keeps up costs the song loop no wait, however often it
// looks; one that leaves its marks out holds the loop at every look. Either
// way at most one batch of progress waits for the window, besides the one
// a wait itself posts.
TEST(TransferRun, TheSongLoopWaitsOnlyForAWindowBehind) {
    // Marks come back at once, or only when waited for.
    struct MarkedHost : ScriptedHost {
        explicit MarkedHost(bool keepsUp) : keepsUp(keepsUp) {}
        void PostMark() override { most = std::max(most.load(), ++out); }
        bool TakeMark() override {
            if (!keepsUp || out == 0)
                return false;
            out--;
            return true;
        }
        bool WaitMark() override {
            waits++;
            out--;
            return true;
        }
        const bool keepsUp;
        std::atomic<int> out{0}, most{0}, waits{0};
    };
    TempDir device;
    MakeV73(device.path());
    LoadedDevice pod(device.path());
    ASSERT_EQ(pod->m_Songs.count, 142);
    for (const bool keepsUp : {true, false}) {
        SCOPED_TRACE(keepsUp ? "keeps up" : "behind");
        TempDir out;
        MarkedHost host(keepsUp);
        TransferSettings settings;
        settings.mediaFolder = out.path();
        settings.paceMs = 0;        // the loop looks at every song
        settings.progressGapMs = 0;  // and every song posts
        ASSERT_TRUE(RunTransfer(host, settings));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], "Finished!\n142 files copied.\n0 duplicate files skipped.");
        // Each wait: for the marks out, then the host's own round.
        const int waits = host.waits.load() + host.syncs;
        if (keepsUp)
            EXPECT_LE(waits, 4);  // the summary's and the end's
        else
            EXPECT_GE(waits, 141);  // at every song but the first
        EXPECT_LE(host.most.load(), 2);
        EXPECT_EQ(host.out.load(), 0);
    }
}
