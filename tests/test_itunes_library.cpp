// The iTunes library stand-in behind the bridge's entry points: playlists
// reused and moved, tracks updated by location or added with their tags and
// properties, members never twice, artwork beside the library, and real
// library files that keep every track, playlist and unknown key.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CiTunesXml.h"
#include "TestSupport.h"
#include "iTunes.h"
#include "iTunesLibrary.h"

using harbex::platform::ITunesLibraryFile;
using harbex::platform::PlistNode;
using namespace harbex::test;

namespace {

std::string Text(void* track, const char* key) {
    const PlistNode properties = ITunesLibraryFile::TrackProperties(track);
    const PlistNode* node = properties.Find(key);
    return node ? node->text : std::string("(absent)");
}

// The tagged file is built once and copied: the builder is slow to start.
void MakeMp3(const std::string& path, const std::string& title) {
    static TempDir cache;
    const std::string cached = cache / (title + ".mp3");
    struct stat st;
    if (stat(cached.c_str(), &st) != 0) {
        ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py",
                                    {"file", cached, "--title", title, "--artist", "Band", "--album",
                                     "Live", "--genre", "Rock", "--track", "5", "--disc", "2",
                                     "--frames", "7500"}),
                  0);
    }
    WriteFile(path, ReadFile(cached));
}

int RunPython(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string command = "python3";
    for (const auto& a : args)
        command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[512];
    std::string text;
    while (fgets(buf, sizeof buf, pipe))
        text += buf;
    if (out)
        *out = text;
    return pclose(pipe);
}

class Library {
public:
    explicit Library(const std::string& folder)
        : file(new ITunesLibraryFile(folder, folder + "/iTunes Media")) {}
    ITunesLibraryFile* file;
    void* app() { return file; }
};

}  // namespace

// Everything a track gets when it is added: its tags, size, persistent id,
// location and every property in the order set.
TEST(ITunesLibrary, AddedTrackCarriesTagsAndProperties) {
    TempDir dir;
    MakeMp3(dir / "a \"quoted\\ name\".mp3", "Intro");
    Library lib(dir.path());
    ASSERT_TRUE(lib.file->Connect());
    void* t = AddMediaToiTunes(lib.app(), (dir / "a \"quoted\\ name\".mp3").c_str(), "", 60,
                               "Tech", "Nice", 7, -20, 1, 3, "Jazz", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Text(t, "Name"), "Intro");
    EXPECT_EQ(Text(t, "Artist"), "Band");
    EXPECT_EQ(Text(t, "Album"), "Live");
    EXPECT_EQ(Text(t, "Genre"), "Jazz");  // the property wins over the tag
    EXPECT_EQ(Text(t, "Total Time"), "180000");
    EXPECT_EQ(Text(t, "Bit Rate"), "128");
    EXPECT_EQ(Text(t, "Track Number"), "5");
    EXPECT_EQ(Text(t, "Disc Number"), "2");
    EXPECT_EQ(Text(t, "Rating"), "60");
    EXPECT_EQ(Text(t, "Category"), "Tech");
    EXPECT_EQ(Text(t, "Comments"), "Nice");
    EXPECT_EQ(Text(t, "Play Count"), "7");
    EXPECT_EQ(Text(t, "Volume Adjustment"), "-20");
    EXPECT_EQ(ITunesLibraryFile::TrackProperties(t).Find("Compilation")->kind, PlistNode::TRUE_);
    EXPECT_EQ(Text(t, "Episode Order"), "3");
    EXPECT_EQ(Text(t, "Season"), "2");
    EXPECT_EQ(Text(t, "Persistent ID").size(), 16u);
    EXPECT_EQ(Text(t, "Location"),
              "file://localhost" + dir.path() + "/a%20%22quoted%5C%20name%22.mp3");

    // Artwork from a path with a quote and a backslash reaches the library.
    WriteFile(dir / "art \"x\\y\".jpg", "\xFF\xD8\xFF\xE0 jpeg bytes");
    SetTrackArtwork(lib.app(), t, (dir / "art \"x\\y\".jpg").c_str());
    EXPECT_EQ(Text(t, "Artwork Count"), "1");
    EXPECT_EQ(ReadFile(dir / ("Harbex Artwork/" + Text(t, "Persistent ID") + ".jpg")),
              "\xFF\xD8\xFF\xE0 jpeg bytes");
    DeinitiTunes(lib.app());

    // The reader reads the added track back, location decoded.
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8((dir.path() + "/").c_str());
    ASSERT_TRUE(reader.LoadLibrary());
    ASSERT_EQ(reader.m_lib.GetCount(), 1u);
    EXPECT_EQ(std::string(reader.m_lib[0].m_strLocalPath.utf8_str()),
              dir / "a \"quoted\\ name\".mp3");
    EXPECT_EQ(reader.m_lib[0].m_nTotalTime, 180000);
}

// The bridge's edge cases, each on a fresh library holding one track at
// file://localhost<dir>/old.mp3 (rating 20, comment "old", genre "Pop").
TEST(ITunesLibrary, BridgeEdgeCases) {
    struct Case {
        const char* name;
        std::function<void(void* app, const std::string& dir, void* existing)> run;
    };
    const std::vector<Case> cases = {
        {"same playlist twice: one playlist, moved into the parent each time",
         [](void* app, const std::string&, void*) {
             void* folder = AddFolderPlaylist(app, "Folder", nullptr);
             void* first = AddPlaylist(app, "Mix", nullptr);
             void* second = AddPlaylist(app, "Mix", folder);
             EXPECT_EQ(first, second);
             EXPECT_EQ(ITunesLibraryFile::PlaylistProperties(second).Find("Parent Persistent ID")->text,
                       ITunesLibraryFile::PlaylistProperties(folder).Find("Playlist Persistent ID")->text);
             EXPECT_NE(AddPlaylist(app, "mix", nullptr), first);  // names compare exactly
             EXPECT_NE(AddPlaylist(app, "Folder", nullptr), folder);
         }},
        {"moved location: added as a new track with all properties",
         [](void* app, const std::string& dir, void* existing) {
             const std::string moved = "file://localhost" + dir + "/elsewhere.mp3";
             void* t = AddMediaToiTunes(app, (dir + "/other.mp3").c_str(), moved.c_str(), 80,
                                        "Cat", "new", 3, 5, 0, 1, "Rock", 1);
             ASSERT_NE(t, nullptr);
             EXPECT_NE(t, existing);
             EXPECT_EQ(Text(t, "Rating"), "80");
             EXPECT_EQ(Text(t, "Category"), "Cat");
             EXPECT_EQ(Text(t, "Genre"), "Rock");
             EXPECT_EQ(Text(t, "Season"), "1");
         }},
        {"empty location, a file the library holds: that track, updated, never a second",
         [](void* app, const std::string& dir, void* existing) {
             void* t = AddMediaToiTunes(app, (dir + "/old.mp3").c_str(), "", 40, "Cat", "again",
                                        2, 0, 0, 0, "Rock", 0);
             EXPECT_EQ(t, existing);
             EXPECT_EQ(Text(t, "Rating"), "40");
             EXPECT_EQ(Text(t, "Comments"), "again");
             EXPECT_EQ(Text(t, "Play Count"), "2");
             EXPECT_EQ(Text(t, "Genre"), "Pop");
             EXPECT_EQ(Text(t, "Category"), "(absent)");
             // A location that names no track does not make the file a second one.
             const std::string moved = "file://localhost" + dir + "/elsewhere.mp3";
             EXPECT_EQ(AddMediaToiTunes(app, (dir + "/old.mp3").c_str(), moved.c_str(), 0, "",
                                        "", 0, 0, 0, 0, "", 0),
                       existing);
         }},
        {"existing track: only rating, played count, volume and a given comment",
         [](void* app, const std::string& dir, void* existing) {
             const std::string location = Text(existing, "Location");
             void* t = AddMediaToiTunes(app, (dir + "/old.mp3").c_str(), location.c_str(), 100,
                                        "Cat", "", 9, -7, 1, 4, "Rock", 3);
             EXPECT_EQ(t, existing);
             EXPECT_EQ(Text(t, "Rating"), "100");
             EXPECT_EQ(Text(t, "Play Count"), "9");
             EXPECT_EQ(Text(t, "Volume Adjustment"), "-7");
             EXPECT_EQ(Text(t, "Comments"), "old");
             EXPECT_EQ(Text(t, "Genre"), "Pop");
             EXPECT_EQ(Text(t, "Category"), "(absent)");
             EXPECT_EQ(Text(t, "Compilation"), "(absent)");
             EXPECT_EQ(Text(t, "Episode Order"), "(absent)");
             EXPECT_EQ(Text(t, "Season"), "(absent)");
             AddMediaToiTunes(app, (dir + "/old.mp3").c_str(), location.c_str(), 0, "", "fresh",
                              0, 0, 0, 0, "", 0);
             EXPECT_EQ(Text(t, "Comments"), "fresh");
             // Zero is set as iTunes keeps it: no key.
             EXPECT_EQ(Text(t, "Rating"), "(absent)");
             EXPECT_EQ(Text(t, "Play Count"), "(absent)");
             EXPECT_EQ(Text(t, "Volume Adjustment"), "(absent)");
         }},
        {"duplicate member: a track is never in a playlist twice",
         [](void* app, const std::string&, void* existing) {
             void* list = AddPlaylist(app, "Mix", nullptr);
             AddTrackToPlaylist(app, existing, list);
             AddTrackToPlaylist(app, existing, list);
             AddTrackToPlaylist(app, nullptr, list);
             AddTrackToPlaylist(app, existing, nullptr);
             EXPECT_EQ(ITunesLibraryFile::PlaylistItems(list).size(), 1u);
         }},
        {"empty texts leave their properties alone; zeros are set as no key",
         [](void* app, const std::string& dir, void*) {
             void* t = AddMediaToiTunes(app, (dir + "/other.mp3").c_str(), nullptr, 0, "", "", 0,
                                        0, 0, 0, "", 0);
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(Text(t, "Category"), "(absent)");
             EXPECT_EQ(Text(t, "Comments"), "(absent)");
             EXPECT_EQ(Text(t, "Genre"), "Rock");  // from the file's tag
             for (const char* zero : {"Rating", "Play Count", "Volume Adjustment", "Episode Order",
                                      "Season", "Compilation"})
                 EXPECT_EQ(Text(t, zero), "(absent)") << zero;
         }},
        {"a missing file is not added",
         [](void* app, const std::string& dir, void*) {
             EXPECT_EQ(AddMediaToiTunes(app, (dir + "/gone.mp3").c_str(), "", 0, "", "", 0, 0,
                                        0, 0, "", 0),
                       nullptr);
         }},
    };
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::string> check = {"-c",
        "import plistlib,sys\nfor p in sys.argv[1:]: plistlib.load(open(p,\"rb\"))"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dirs.push_back(std::make_unique<TempDir>());
        TempDir& dir = *dirs.back();
        MakeMp3(dir / "old.mp3", "Old");
        MakeMp3(dir / "other.mp3", "Old");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        void* existing = AddMediaToiTunes(lib.app(), (dir / "old.mp3").c_str(), "", 20, "",
                                          "old", 1, 0, 0, 0, "Pop", 0);
        ASSERT_NE(existing, nullptr);
        c.run(lib.app(), dir.path(), existing);
        DeinitiTunes(lib.app());
        check.push_back(dir / "iTunes Music Library.xml");
    }
    EXPECT_EQ(RunPython(check), 0);
}

// Real library files keep every track, playlist and unknown key when tracks
// are added, an existing playlist is reused and a new one made; the old file
// stays as the one backup.
TEST(ITunesLibrary, RealLibrariesKeepEverything) {
    struct Case {
        const char* file;
        size_t tracks;
    };
    const std::vector<Case> cases = {
        {"mac-10.1.1.xml", 55},
        {"windows-10.1.1.xml", 6},
        {"windows-12.10.xml", 1169},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const std::string original = ReadFile(SharedFixture(std::string("real/itunes-xml/") + c.file));
        WriteFile(dir / "iTunes Music Library.xml", original);
        MakeMp3(dir / "new.mp3", "New Song");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        const size_t before = lib.file->TrackCount();
        const size_t listsBefore = lib.file->PlaylistCount();
        void* t = AddMediaToiTunes(lib.app(), (dir / "new.mp3").c_str(), "", 40, "", "", 0, 0, 0,
                                   0, "", 0);
        ASSERT_NE(t, nullptr);
        void* list = AddPlaylist(lib.app(), "Harbex Import", nullptr);
        AddTrackToPlaylist(lib.app(), t, list);
        EXPECT_EQ(lib.file->TrackCount(), before + 1);
        EXPECT_EQ(lib.file->PlaylistCount(), listsBefore + 1);
        DeinitiTunes(lib.app());

        EXPECT_EQ(ReadFile(dir / "iTunes Music Library.xml.bak"), original);
        std::string out;
        ASSERT_EQ(RunPython({SourcePath("tests/fixtures/itunes_library_check.py"),
                             dir / "iTunes Music Library.xml.bak",
                             dir / "iTunes Music Library.xml"},
                            &out),
                  0)
            << out;
        EXPECT_EQ(system(("xmllint --noout '" + (dir / "iTunes Music Library.xml") + "'").c_str()),
                  0);

        CiTunesXml before_reader, after_reader;
        before_reader.LoadLibraryFromMemory(original.data(), original.size());
        const std::string rewritten = ReadFile(dir / "iTunes Music Library.xml");
        ASSERT_TRUE(after_reader.LoadLibraryFromMemory(rewritten.data(), rewritten.size()));
        EXPECT_EQ(before_reader.m_lib.GetCount(), c.tracks);
        ASSERT_EQ(after_reader.m_lib.GetCount(), c.tracks + 1);
        for (size_t i = 0; i < c.tracks; i++) {
            EXPECT_EQ(after_reader.m_lib[i].m_strLocation, before_reader.m_lib[i].m_strLocation);
            EXPECT_EQ(after_reader.m_lib[i].m_strName, before_reader.m_lib[i].m_strName);
        }
        EXPECT_EQ(std::string(after_reader.m_lib[c.tracks].m_strName.utf8_str()), "New Song");
    }
}

// An unreadable library is never replaced: the session does not start.
TEST(ITunesLibrary, BrokenLibraryRefusesToConnect) {
    TempDir dir;
    WriteFile(dir / "iTunes Music Library.xml", "<plist><dict><key>Tracks</key>");
    ITunesLibraryFile lib(dir.path(), "");
    EXPECT_FALSE(lib.Connect());
    EXPECT_EQ(ReadFile(dir / "iTunes Music Library.xml"), "<plist><dict><key>Tracks</key>");
    ITunesLibraryFile missing(dir / "no such folder", "");
    EXPECT_FALSE(missing.Connect());
}
