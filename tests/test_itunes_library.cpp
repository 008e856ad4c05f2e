// The iTunes library stand-in behind the bridge's entry points: playlists
// reused and moved, tracks updated by location or added with their tags and
// properties, members never twice, artwork beside the library, and real
// library files that keep every track, playlist and unknown key.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CiTunesXml.h"
#include "TestSupport.h"
#include "iTunes.h"
#include "SafeWriter.h"
#include "iTunesLibrary.h"
#include "iTunesLocation.h"

using harbex::itunes::ITunesLibraryFile;
using harbex::itunes::ITunesMediaProperties;
using harbex::plist::PlistNode;
using namespace harbex::test;

namespace {

// Gives a copy of the key's text, so the result outlives the local property dictionary that node
// points into. "(absent)" stands for a key that is not there, which keeps it apart from a key with
// an empty text; many checks below depend on that difference.
std::string Text(void* track, const char* key) {
    const PlistNode properties = ITunesLibraryFile::TrackProperties(track);
    const PlistNode* node = properties.Find(key);
    return node ? node->text : std::string("(absent)");
}

// The tagged file is built once and copied: the builder is slow to start.
void MakeMp3(const std::string& path, const std::string& title) {
    // One cache folder serves every test in the process, and the title alone names the cached
    // file. Two calls with the same title therefore give files of identical bytes, so the other
    // tags must stay fixed here; a caller that needs different ones builds its own file, as
    // MakeCountedMp3 does.
    static TempDir cache;
    const std::string cached = cache / (title + ".mp3");
    struct stat st;
    if (stat(cached.c_str(), &st) != 0) {
        // An ASSERT in a helper returns from the helper only. When the builder fails the test is
        // marked failed, but the caller goes on to its next line.
        ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py",
                                    {"file", cached, "--title", title, "--artist", "Band", "--album",
                                     "Live", "--genre", "Rock", "--track", "5", "--disc", "2",
                                     "--frames", "7500"}),
                  0);
    }
    WriteFile(path, ReadFile(cached));
}

// Returns the wait status of the command, so 0 means that python started and exited with 0; -1 is
// a pipe that could not be opened. Only standard output is caught in out, while error text goes
// where the test's own goes.
int RunPython(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string command = "python3";
    // Each argument stands in single quotes, so blanks, double quotes, backslashes and newlines
    // reach python as they are, and an empty argument still counts as one. An argument must not
    // hold a single quote itself, which would end the quoting early.
    for (const auto& a : args)
        command += " '" + a + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[512];
    std::string text;
    // The pipe is read to its end before pclose, so a script with much output never waits on a
    // full pipe while the test waits on the script. Lines longer than the buffer arrive in pieces
    // and are joined again.
    while (fgets(buf, sizeof buf, pipe))
        text += buf;
    if (out)
        *out = text;
    return pclose(pipe);
}

// Holds a session object for the bridge calls, which take it as a plain void pointer. It has no
// destructor of its own: a test ends its session with DeinitiTunes, or deletes the file itself
// where nothing has to be written.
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
    // The name holds a blank, a double quote and a backslash, to carry all three through the
    // bridge, the written Location and the reader. The folder's own path is expected unescaped in
    // the Location, so it must consist of characters that need no escape.
    TempDir dir;
    MakeMp3(dir / "a \"quoted\\ name\".mp3", "Intro");
    Library lib(dir.path());
    ASSERT_TRUE(lib.file->Connect());
    // After the app, the path and the location come rating, category, comment, play count, volume
    // adjustment, compilation, episode order, genre and season, as the checks below tell them
    // apart. The calls in the other tests follow the same order, with 0 and "" for what they leave
    // out.
    void* t = AddMediaToiTunes(lib.app(), (dir / "a \"quoted\\ name\".mp3").c_str(), "", 60,
                               "Tech", "Nice", 7, -20, 1, 3, "Jazz", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Text(t, "Name"), "Intro");
    EXPECT_EQ(Text(t, "Artist"), "Band");
    EXPECT_EQ(Text(t, "Album"), "Live");
    EXPECT_EQ(Text(t, "Genre"), "Jazz");  // the property wins over the tag
    // The length comes from the file itself: the 7500 frames asked of the builder at 24 ms each
    // make 180000 ms.
    EXPECT_EQ(Text(t, "Total Time"), "180000");
    EXPECT_EQ(Text(t, "Bit Rate"), "128");
    EXPECT_EQ(Text(t, "Track Number"), "5");
    EXPECT_EQ(Text(t, "Disc Number"), "2");
    EXPECT_EQ(Text(t, "Rating"), "60");
    EXPECT_EQ(Text(t, "Category"), "Tech");
    EXPECT_EQ(Text(t, "Comments"), "Nice");
    EXPECT_EQ(Text(t, "Play Count"), "7");
    EXPECT_EQ(Text(t, "Volume Adjustment"), "-20");
    // The value of this key is the kind of its node and not a text, so Text cannot show it.
    EXPECT_EQ(ITunesLibraryFile::TrackProperties(t).Find("Compilation")->kind, PlistNode::TRUE_);
    EXPECT_EQ(Text(t, "Episode Order"), "3");
    EXPECT_EQ(Text(t, "Season"), "2");
    // The 16 characters also name the artwork file, which is looked up by this id further down.
    EXPECT_EQ(Text(t, "Persistent ID").size(), 16u);
    EXPECT_EQ(Text(t, "Location"),
              "file://localhost" + dir.path() + "/a%20%22quoted%5C%20name%22.mp3");

    // Artwork from a path with a quote and a backslash reaches the library.
    WriteFile(dir / "art \"x\\y\".jpg", "\xFF\xD8\xFF\xE0 jpeg bytes");
    SetTrackArtwork(lib.app(), t, (dir / "art \"x\\y\".jpg").c_str());
    EXPECT_EQ(Text(t, "Artwork Count"), "1");
    EXPECT_EQ(ReadFile(dir / ("Harbex Artwork/" + Text(t, "Persistent ID") + ".jpg")),
              "\xFF\xD8\xFF\xE0 jpeg bytes");
    // The session must end before the reader starts, since the reader loads the library from the
    // folder and the added track has to be written there first.
    DeinitiTunes(lib.app());

    // The reader reads the added track back, location decoded.
    CiTunesXml reader;
    // The reader is given its folder with a closing slash, while ITunesLibraryFile gets the same
    // folder without one.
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
             // The folder is made first so that its persistent id exists to be named as the
             // parent. "Mix" starts at the top level; the second call returns the same pointer and
             // has moved the playlist into the folder.
             void* folder = AddFolderPlaylist(app, "Folder", nullptr);
             void* first = AddPlaylist(app, "Mix", nullptr);
             void* second = AddPlaylist(app, "Mix", folder);
             EXPECT_EQ(first, second);
             EXPECT_EQ(ITunesLibraryFile::PlaylistProperties(second).Find("Parent Persistent ID")->text,
                       ITunesLibraryFile::PlaylistProperties(folder).Find("Playlist Persistent ID")->text);
             EXPECT_NE(AddPlaylist(app, "mix", nullptr), first);  // names compare exactly
             // A folder and a plain playlist may share a name: asking for a playlist called
             // "Folder" must not hand back the folder.
             EXPECT_NE(AddPlaylist(app, "Folder", nullptr), folder);
         }},
        {"moved location: added as a new track with all properties",
         [](void* app, const std::string& dir, void* existing) {
             const std::string moved = "file://localhost" + dir + "/elsewhere.mp3";
             // Neither other.mp3 nor the given location belongs to a track, so this one is new and
             // takes every property. The file has the same bytes and the same title as old.mp3,
             // which shows that tracks are told apart by place and not by content.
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
             // With no location given, the path alone finds the track. Genre "Rock" and category
             // "Cat" are passed on purpose: a track that is already there must ignore them and
             // keep "Pop" and no category.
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
             // Copied before the calls, so that the pointer passed to both of them stays valid
             // while the track's properties change.
             const std::string location = Text(existing, "Location");
             // Every argument differs from what the track holds, so each property that may change
             // is seen to change, and each that may not is seen to stay. The empty comment is no
             // comment given, hence "old" remains.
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
        {"one name from two sources: made once, the second source adds only its extra repeats",
         [](void* app, const std::string&, void* existing) {
             // Asking for the playlist again starts a new count of its members. The first add
             // makes one entry. After the second AddPlaylist, the next add is matched with that
             // entry and returns false; the one after it finds no entry left to match and returns
             // true. That makes two entries. A null track returns false and adds nothing.
             bool made = false;
             void* first = AddPlaylist(app, "Mix", nullptr, &made);
             EXPECT_TRUE(made);
             EXPECT_TRUE(AddTrackToPlaylist(app, existing, first));
             void* second = AddPlaylist(app, "Mix", nullptr, &made);
             EXPECT_EQ(second, first);
             EXPECT_FALSE(made);
             EXPECT_FALSE(AddTrackToPlaylist(app, existing, second));
             EXPECT_TRUE(AddTrackToPlaylist(app, existing, second));
             EXPECT_FALSE(AddTrackToPlaylist(app, nullptr, second));
             EXPECT_EQ(ITunesLibraryFile::PlaylistItems(second).size(), 2u);
         }},
        {"repeated member: a track added three times stands there three times",
         [](void* app, const std::string&, void* existing) {
             // No AddPlaylist stands between these adds, so none is matched with an entry made
             // earlier and all three real ones count. A null track and a null playlist are passed
             // over without ending the run.
             void* list = AddPlaylist(app, "Mix", nullptr);
             AddTrackToPlaylist(app, existing, list);
             AddTrackToPlaylist(app, existing, list);
             AddTrackToPlaylist(app, nullptr, list);
             AddTrackToPlaylist(app, existing, nullptr);
             AddTrackToPlaylist(app, existing, list);
             EXPECT_EQ(ITunesLibraryFile::PlaylistItems(list).size(), 3u);
         }},
        {"empty texts leave their properties alone; zeros are set as no key",
         [](void* app, const std::string& dir, void*) {
             // A null location works like an empty one.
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
             // There is neither a file at this path nor a track that holds it, so there is nothing
             // to add and the result is null.
             EXPECT_EQ(AddMediaToiTunes(app, (dir + "/gone.mp3").c_str(), "", 0, "", "", 0, 0,
                                        0, 0, "", 0),
                       nullptr);
         }},
    };
    // The folders live until the end of the test, because the written libraries are read by one
    // python run after the last case. Each is held by pointer, so the reference taken in the loop
    // does not move when the vector grows.
    std::vector<std::unique_ptr<TempDir>> dirs;
    // The script loads every library named after it. A file that does not parse raises an error,
    // which makes the exit status non-zero.
    std::vector<std::string> check = {"-c",
        "import plistlib,sys\nfor p in sys.argv[1:]: plistlib.load(open(p,\"rb\"))"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dirs.push_back(std::make_unique<TempDir>());
        TempDir& dir = *dirs.back();
        // Both files get the title "Old" and so are equal byte for byte; a case that adds
        // other.mp3 can tell a match by path from a match by tags.
        MakeMp3(dir / "old.mp3", "Old");
        MakeMp3(dir / "other.mp3", "Old");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        // The starting state the cases compare with also has a play count of 1. The genre "Pop"
        // differs from the file's tag "Rock", so a genre read again from the file would show.
        void* existing = AddMediaToiTunes(lib.app(), (dir / "old.mp3").c_str(), "", 20, "",
                                          "old", 1, 0, 0, 0, "Pop", 0);
        ASSERT_NE(existing, nullptr);
        // An ASSERT inside a case leaves only that case's function, so the session below is still
        // closed and its library still joins the final check.
        c.run(lib.app(), dir.path(), existing);
        DeinitiTunes(lib.app());
        check.push_back(dir / "iTunes Music Library.xml");
    }
    EXPECT_EQ(RunPython(check), 0);
}

// A device playlist holding one track three times becomes an iTunes
// playlist of the same entries in the same order; the next session over
// the same playlist finds them and adds none.
TEST(ITunesLibrary, RepeatedEntriesStayOnceEach) {
    TempDir dir;
    MakeMp3(dir / "a.mp3", "A");
    MakeMp3(dir / "b.mp3", "B");
    // The first session writes the playlist A, B, A, A; the second loads it from the file and
    // repeats the same calls. Each of its four adds is matched with an entry already there, so the
    // list checked below is the same both times and does not grow to eight.
    for (int session = 0; session < 2; session++) {
        SCOPED_TRACE(session);
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        void* a = AddMediaToiTunes(lib.app(), (dir / "a.mp3").c_str(), "", 0, "", "", 0, 0, 0, 0, "", 0);
        void* b = AddMediaToiTunes(lib.app(), (dir / "b.mp3").c_str(), "", 0, "", "", 0, 0, 0, 0, "", 0);
        ASSERT_TRUE(a && b);
        void* list = AddPlaylist(lib.app(), "On-The-Go 1", nullptr);
        for (void* track : {a, b, a, a})
            AddTrackToPlaylist(lib.app(), track, list);
        // The ids are read anew in each session, as the entries of a playlist are track ids and
        // have to be compared with those of this session's tracks.
        const long long ia = std::stoll(Text(a, "Track ID")), ib = std::stoll(Text(b, "Track ID"));
        EXPECT_EQ(ITunesLibraryFile::PlaylistItems(list), (std::vector<long long>{ia, ib, ia, ia}));
        // The second session depends on what the first one wrote, so a failed close ends the test
        // here.
        ASSERT_TRUE(DeinitiTunes(lib.app()));
    }
    std::string out;
    // Prints how many playlists carry the name, then the titles of the first one's items run
    // together. Going from id to title checks that the items lead to the right tracks in the
    // written file, and not only that the ids agree.
    ASSERT_EQ(RunPython({"-c",
                         "import plistlib,sys\n"
                         "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
                         "names={t[\"Track ID\"]:t[\"Name\"] for t in d[\"Tracks\"].values()}\n"
                         "p=[p for p in d[\"Playlists\"] if p[\"Name\"]==\"On-The-Go 1\"]\n"
                         "print(len(p), \"\".join(names[i[\"Track ID\"]] for i in p[0][\"Playlist Items\"]))",
                         dir / "iTunes Music Library.xml"},
                        &out),
              0);
    EXPECT_EQ(out, "1 ABAA\n");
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
        // The original bytes are kept in memory, so the backup can be compared exactly and the old
        // library read again after the file has been replaced.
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
        // The script gets the backup as the old library and the rewritten file as the new one, in
        // that order. What it prints is shown when it fails.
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
        // This must stop the test on a mismatch: the loop and the last check index the reader's
        // tracks up to c.tracks, where the new track is expected behind all the old ones.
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
    // The text breaks off inside an open dictionary. Afterwards the file must hold the same bytes,
    // since a session begun on half a library would write that half back over it.
    TempDir dir;
    WriteFile(dir / "iTunes Music Library.xml", "<plist><dict><key>Tracks</key>");
    ITunesLibraryFile lib(dir.path(), "");
    EXPECT_FALSE(lib.Connect());
    EXPECT_EQ(ReadFile(dir / "iTunes Music Library.xml"), "<plist><dict><key>Tracks</key>");
    // A folder that does not exist is refused too. That differs from a folder without a library
    // file, where Connect succeeds and a new library begins, as in the tests above.
    ITunesLibraryFile missing(dir / "no such folder", "");
    EXPECT_FALSE(missing.Connect());
}

namespace {

// The tagged file at path with the given track and disc texts ("n/count").
void MakeCountedMp3(const std::string& path, const std::string& track, const std::string& disc) {
    // Written straight to path and not cached, because the counts change the content while the
    // title stays the same.
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"file", path, "--title", "Counted", "--artist",
                                                  "Band", "--album", "Live", "--genre", "Rock",
                                                  "--track", track, "--disc", disc}),
              0);
}

long long Id(void* track) {
    // A track without an id gives "(absent)", which is no number, so the conversion throws and the
    // test fails there.
    return std::stoll(Text(track, "Track ID"));
}

long long PlaylistId(void* list) {
    return std::stoll(ITunesLibraryFile::PlaylistProperties(list).Find("Playlist ID")->text);
}

// Lists the temporary files of the safe writer that lie directly in folder; folders inside it are
// not searched. A write that succeeded or was given up should leave this empty.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match at the very start only, so this asks
        // whether the name begins with the prefix.
        if (name.rfind(harbex::io::kSafeTempPrefix, 0) == 0)
            out.push_back(name);
    }
    return out;
}

// The mask removes the file type and keeps the permission, set-id and sticky bits. A path that
// cannot be examined gives 0, so callers compare with modes other than 0.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs body in a child process that file permissions bind as they bind any
// user: root's overriding capabilities are dropped there. Its exit status.
int AsPlainUser(const std::function<int()>& body) {
    // The child has its own copy of memory but shares the file system. Nothing it records in the
    // test framework reaches the parent, so body reports by its return value, while changes it
    // makes to files and modes remain.
    const pid_t pid = fork();
    if (pid == 0) {
        // A user other than root is bound by the permissions already, and nothing has to be
        // dropped.
        if (geteuid() == 0) {
            // Version 3 of the interface splits each capability set into two 32-bit words, hence
            // the array of two. Process id 0 means the caller.
            __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            // The present sets are read first because capset replaces them whole; only the three
            // capabilities below are cleared and the others are handed back as they were.
            if (syscall(SYS_capget, &header, data) != 0)
                _exit(90);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                // The word is the number divided by 32 and the bit is the remainder. CAP_FOWNER is
                // 3, so it is bit 3 (value 8) of word 0; the other two, 1 and 2, lie in the same
                // word. Clearing the permitted set as well keeps them from being raised again.
                const unsigned bit = 1u << (cap % 32);
                data[cap / 32].effective &= ~bit;
                data[cap / 32].permitted &= ~bit;
                data[cap / 32].inheritable &= ~bit;
            }
            if (syscall(SYS_capset, &header, data) != 0)
                _exit(91);
        }
        // _exit leaves without running static destructors or flushing copied output buffers. With
        // a plain exit the child would also destroy its copy of MakeMp3's static cache folder,
        // which the parent still uses. The setup codes 90 and 91 stay apart from the small numbers
        // that body returns.
        _exit(body());
    }
    int status = 0;
    // A failed fork is tested first, so waitpid is never asked to wait for -1, which would mean
    // any child. A child ended by a signal has no exit status and gives -1 as well. Only the low
    // eight bits of body's result come through.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Track and playlist ids are one number space, above every id the file
// holds: a playlist made between two added tracks takes none of theirs.
TEST(ITunesLibrary, TracksAndPlaylistsShareOneIdSpace) {
    const struct {
        const char* file;  // empty: a new library
        long long first;   // the first new id
    } cases[] = {
        {"", 101},  // the new library's own playlist is 100
        {"mac-10.1.1.xml", 435},
        {"windows-10.1.1.xml", 177},
        {"windows-12.10.xml", 11344},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // With an empty name no file is written, and Connect begins a new library.
        if (*c.file)
            WriteFile(dir / "iTunes Music Library.xml",
                      ReadFile(SharedFixture(std::string("real/itunes-xml/") + c.file)));
        MakeMp3(dir / "a.mp3", "A");
        MakeMp3(dir / "b.mp3", "B");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        // The order of these four calls is the test: track, playlist, track, folder must take
        // consecutive numbers from the one counter. In the new library they get 101, 102, 103 and
        // 104.
        void* a = AddMediaToiTunes(lib.app(), (dir / "a.mp3").c_str(), "", 0, "", "", 0, 0, 0, 0, "", 0);
        void* list = AddPlaylist(lib.app(), "Between", nullptr);
        void* b = AddMediaToiTunes(lib.app(), (dir / "b.mp3").c_str(), "", 0, "", "", 0, 0, 0, 0, "", 0);
        void* folder = AddFolderPlaylist(lib.app(), "Folder", nullptr);
        ASSERT_TRUE(a && b && list && folder);
        EXPECT_EQ(Id(a), c.first);
        EXPECT_EQ(PlaylistId(list), c.first + 1);
        EXPECT_EQ(Id(b), c.first + 2);
        EXPECT_EQ(PlaylistId(folder), c.first + 3);
        DeinitiTunes(lib.app());
        std::string out;
        // Prints the number of ids used by both a track and a playlist, then the number of
        // playlist ids that occur more than once; both must be 0 in the file as written.
        ASSERT_EQ(RunPython({"-c",
                             "import plistlib,sys\n"
                             "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
                             "t={v[\"Track ID\"] for v in d[\"Tracks\"].values()}\n"
                             "p=[x[\"Playlist ID\"] for x in d[\"Playlists\"]]\n"
                             "print(len(t & set(p)), len(p) - len(set(p)))",
                             dir / "iTunes Music Library.xml"},
                            &out),
                  0);
        EXPECT_EQ(out, "0 0\n");
    }
}

// A file the library already holds is that track, in the same session and
// in a later one: by its path, and by its location as the library reader
// gives it (blanks removed).
TEST(ITunesLibrary, HeldFileIsTheSameTrackAcrossSessions) {
    TempDir dir;
    const std::string song = dir / "with space.mp3";
    MakeMp3(song, "Held");
    // Kept outside the block, since the track pointer belongs to a session that is over by the
    // time the later ones compare ids.
    long long id = 0;
    {
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        void* t = AddMediaToiTunes(lib.app(), song.c_str(), "", 20, "", "", 1, 0, 0, 0, "", 0);
        ASSERT_NE(t, nullptr);
        id = Id(t);
        EXPECT_EQ(AddMediaToiTunes(lib.app(), song.c_str(), "", 40, "", "", 2, 0, 0, 0, "", 0), t);
        EXPECT_EQ(lib.file->TrackCount(), 1u);
        DeinitiTunes(lib.app());
    }
    // The library as iTunes may have it: the location with a literal blank.
    std::string text = ReadFile(dir / "iTunes Music Library.xml");
    const std::string encoded = "with%20space.mp3";
    // The change needs the encoded name to be there: replace throws when find gives no position,
    // so a library written with another encoding fails the test at this line.
    text.replace(text.find(encoded), encoded.size(), "with space.mp3");
    WriteFile(dir / "iTunes Music Library.xml", text);
    // The file on disk is still called "with space.mp3". The second location has lost its blank
    // and so must be matched with blanks left out on both sides; the third names no track, which
    // leaves the path to decide.
    const struct {
        const char* name;
        std::string location;
    } cases[] = {
        {"by path", ""},
        {"by the reader's location", "file://localhost" + dir.path() + "/withspace.mp3"},
        {"by a location of no track", "file://localhost/nowhere.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        void* t = AddMediaToiTunes(lib.app(), song.c_str(), c.location.c_str(), 60, "", "", 3, 0,
                                   0, 0, "", 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Id(t), id);
        EXPECT_EQ(Text(t, "Rating"), "60");
        EXPECT_EQ(lib.file->TrackCount(), 1u);
        DeinitiTunes(lib.app());
    }
}

// One decoding of a Location into a local path, as both readers of the
// library file see it: the reader's record, and the stand-in finding the
// track that holds a file. An unsafe result names no path, not even the
// one a plain percent-decoding would give.
TEST(ITunesLibrary, LocationsDecodeAlikeForBothReaders) {
    // A percent code that gives no valid UTF-8 (%FF) and one that is no code at all (%zz) both
    // become the replacement character, the bytes EF BF BD. A "." or ".." part, a control
    // character, a relative path, another scheme or a host with nothing behind it gives no path. A
    // bare absolute path is decoded too: "plain%41.mp3" becomes "plainA.mp3".
    const struct {
        const char* location;
        const char* path;     // the local path; empty for none
        const char* unsafe;   // the plain decoding of an unsafe one
    } cases[] = {
        {"file://localhost/Users/me/A%20B/Caf%C3%A9.mp3", "/Users/me/A B/Caf\xC3\xA9.mp3", nullptr},
        {"file:///Users/me/no%20host.mp3", "/Users/me/no host.mp3", nullptr},
        {"/Users/me/plain%41.mp3", "/Users/me/plainA.mp3", nullptr},
        {"file://localhost/Users/%41%4a.mp3", "/Users/AJ.mp3", nullptr},
        {"file://localhost/Users/me/%FF.mp3", "/Users/me/\xEF\xBF\xBD.mp3", nullptr},
        {"file://localhost/Users/me/../etc/passwd", "", "/Users/me/../etc/passwd"},
        {"file://localhost/Users/me/./x.mp3", "", "/Users/me/./x.mp3"},
        {"file://localhost/Users/me/%0Aline.mp3", "", "/Users/me/\nline.mp3"},
        {"file://localhost/Users/me/%zz.mp3", "/Users/me/\xEF\xBF\xBD.mp3", nullptr},
        {"file://localhost/Users/me/%7F.mp3", "", "/Users/me/\x7F.mp3"},
        {"relative/path.mp3", "", nullptr},
        {"http://example.com/a.mp3", "", nullptr},
        {"file://localhost", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // The smallest library that serves here, with one track of id 7. The location goes into
        // the XML unescaped, so the ones in the table must not contain "&" or "<".
        const std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>Major Version</key><integer>1</integer><key>Tracks</key><dict>"
            "<key>7</key><dict><key>Track ID</key><integer>7</integer>"
            "<key>Location</key><string>" + std::string(c.location) + "</string></dict></dict>"
            "<key>Playlists</key><array/></dict></plist>\n";
        EXPECT_EQ(harbex::itunes::LocalPathFromFileUrl(c.location), c.path);

        CiTunesXml reader;
        ASSERT_TRUE(reader.LoadLibraryFromMemory(text.data(), text.size()));
        ASSERT_EQ(reader.m_lib.GetCount(), 1u);
        EXPECT_EQ(std::string(reader.m_lib[0].m_strLocalPath.utf8_str()), c.path);

        TempDir dir;
        WriteFile(dir / "iTunes Music Library.xml", text);
        ITunesLibraryFile lib(dir.path(), dir / "iTunes Media");
        ASSERT_TRUE(lib.Connect());
        ASSERT_EQ(lib.TrackCount(), 1u);
        const ITunesMediaProperties props;
        // The test makes no file at these paths, so track 7 can only come back because its decoded
        // location equals the path. The count of one shows that nothing was added.
        if (*c.path) {
            void* t = lib.AddMedia(c.path, props);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(ITunesLibraryFile::TrackProperties(t).Find("Track ID")->text, "7");
            EXPECT_EQ(lib.TrackCount(), 1u);
        }
        if (c.unsafe) {
            // A null result is fine, and so is some other track in case a file really lies at that
            // path. Only track 7 is ruled out, as its location must not count as naming this path.
            // The null test comes first to protect the lookup after it.
            void* t = lib.AddMedia(c.unsafe, props);
            EXPECT_TRUE(!t || ITunesLibraryFile::TrackProperties(t).Find("Track ID")->text != "7");
        }
    }
}

// New tracks and playlists carry the keys iTunes writes, in its order (each
// library's own layout), and no zero counts, no empty item list.
TEST(ITunesLibrary, NewEntriesLookLikeITunesOwn) {
    const std::string mac = SharedFixture("real/itunes-xml/mac-10.1.1.xml");
    const std::string win10 = SharedFixture("real/itunes-xml/windows-10.1.1.xml");
    const std::string win12 = SharedFixture("real/itunes-xml/windows-12.10.xml");
    // The expected lines are what the checking script prints, one for each new entry with its keys
    // in file order. Properties passed as zero, such as compilation and season, must not appear
    // among them.
    const std::string layout10 =
        "track: Track ID,Name,Artist,Album,Genre,Kind,Size,Total Time,Disc Number,Disc Count,"
        "Track Number,Track Count,Date Modified,Date Added,Bit Rate,Sample Rate,Comments,"
        "Play Count,Rating,Artwork Count,Persistent ID,Track Type,Location,File Folder Count,"
        "Library Folder Count\n";
    // The newest user playlist comes first.
    const std::string lists10 =
        "playlist: Name,Playlist ID,Playlist Persistent ID,All Items\n"
        "playlist: Name,Playlist ID,Playlist Persistent ID,All Items,Playlist Items\n";
    // In this layout Name, Artist, Album, Genre, Kind, Comments and Location come behind the other
    // keys, and a playlist's Name follows its ids. The same new track thus has the same keys as
    // above in another order.
    const std::string layout12 =
        "track: Track ID,Size,Total Time,Disc Number,Disc Count,Track Number,Track Count,"
        "Date Modified,Date Added,Bit Rate,Sample Rate,Play Count,Rating,Artwork Count,"
        "Persistent ID,Track Type,File Folder Count,Library Folder Count,Name,Artist,Album,"
        "Genre,Kind,Comments,Location\n"
        "playlist: Playlist ID,Playlist Persistent ID,All Items,Name\n"
        "playlist: Playlist ID,Playlist Persistent ID,All Items,Name,Playlist Items\n";
    // references are the real libraries handed to the script along with the result. The new
    // library expects one more playlist line, the one with Master and Visible, for the playlist a
    // new library starts with.
    const struct {
        const char* name;
        std::string original;  // empty: a new library
        std::vector<std::string> references;
        std::string expected;
    } cases[] = {
        {"new library", "", {mac, win10},
         layout10 +
             "playlist: Name,Master,Playlist ID,Playlist Persistent ID,Visible,All Items,"
             "Playlist Items\n" +
             lists10},
        {"iTunes 10 library", mac, {mac, win10}, layout10 + lists10},
        {"iTunes 12 library", win12, {win12}, layout12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string library = dir / "iTunes Music Library.xml";
        if (!c.original.empty())
            WriteFile(library, ReadFile(c.original));
        const std::string song = dir / "counted.mp3";
        // "5/12" has to be split into Track Number 5 and Track Count 12, and "2/3" into Disc
        // Number 2 and Disc Count 3.
        MakeCountedMp3(song, "5/12", "2/3");
        // 1300000000 seconds after 1970 is 2011-03-13T07:06:40Z, the "modified" date expected at
        // the end. It is set before the track is added, so that the entry carries this time and
        // not that of the build.
        const struct timespec times[2] = {{1300000000, 0}, {1300000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
        WriteFile(dir / "art.jpg", "\xFF\xD8\xFF\xE0 jpeg");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        void* t = AddMediaToiTunes(lib.app(), song.c_str(), "", 60, "", "nice", 3, 0, 0, 0, "", 0);
        ASSERT_NE(t, nullptr);
        SetTrackArtwork(lib.app(), t, (dir / "art.jpg").c_str());
        // "Filled" is made before "Empty" and the newest comes first, so the playlist line without
        // Playlist Items precedes the one with it in the expected text.
        void* filled = AddPlaylist(lib.app(), "Filled", nullptr);
        AddTrackToPlaylist(lib.app(), t, filled);
        AddPlaylist(lib.app(), "Empty", nullptr);
        EXPECT_EQ(Text(t, "Track Count"), "12");
        EXPECT_EQ(Text(t, "Disc Count"), "3");
        DeinitiTunes(lib.app());
        // The first path is empty for a new library. It still reaches the script as an argument of
        // its own because RunPython quotes each one, so the places of the others do not shift.
        std::vector<std::string> args = {SourcePath("tests/fixtures/itunes_entry_check.py"),
                                         c.original, library};
        args.insert(args.end(), c.references.begin(), c.references.end());
        std::string out;
        ASSERT_EQ(RunPython(args, &out), 0) << out;
        EXPECT_EQ(out, c.expected + "modified: 2011-03-13T07:06:40Z\norder ok\n");
    }
}

// A library that cannot be written is said so, naming the file and the
// reason, and the old one stays as it was: a folder that takes no file, a
// full disk, a library the user may not change (refused at once). The
// checks run in a child process bound by file permissions.
TEST(ITunesLibrary, WriteFailuresAreReportedAndLeaveTheOldLibrary) {
    const std::string original = ReadFile(SharedFixture("real/itunes-xml/windows-10.1.1.xml"));
    // Tells at which call the failure must show: when the session starts, or only when it writes
    // at its end.
    enum Step { CONNECT, DISCONNECT };
    const struct {
        const char* name;
        std::function<void(const std::string& dir)> before;  // in the child
        Step fails;
        const char* reason;
    } cases[] = {
        {"read-only folder", [](const std::string& dir) { chmod(dir.c_str(), 0555); },
         DISCONNECT, "Permission denied"},
        {"full disk",
         [](const std::string&) {
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = {4096, 4096};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         DISCONNECT, "File too large"},
        {"library the user may not change",
         [](const std::string& dir) { chmod((dir + "/iTunes Music Library.xml").c_str(), 0444); },
         CONNECT, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string library = dir / "iTunes Music Library.xml";
        WriteFile(library, original);
        // A mode of its own, so the check at the end can see that the old library was left in
        // place and not made anew with a default mode.
        chmod(library.c_str(), 0640);
        // Made before the child starts, as the read-only folder and the size limit would keep the
        // child from writing it.
        MakeMp3(dir / "new.mp3", "New");
        const std::string expected = "The iTunes library could not be written:\n" + library +
                                     "\n" + c.reason + "\nThe library was left as it was.";
        // Each way to go wrong has its own exit code, since that number is all the parent learns:
        // 1 connected although it should not, 2 a wrong message at connect, 3 not connected, 4
        // track not added, 5 the write claimed to work, 6 a wrong message at the end.
        const int status = AsPlainUser([&] {
            c.before(dir.path());
            ITunesLibraryFile lib(dir.path(), "");
            const bool connected = lib.Connect();
            if (c.fails == CONNECT)
                return connected ? 1 : lib.Error() == expected ? 0 : 2;
            if (!connected)
                return 3;
            ITunesMediaProperties props;
            if (!lib.AddMedia((dir / "new.mp3").c_str(), props))
                return 4;
            // Both must be false: the return value tells of the failure, and Written must not
            // claim a library that was never put in place.
            if (lib.Disconnect() || lib.Written())
                return 5;
            if (lib.Error() != expected) {
                std::fprintf(stderr, "error: %s\n", lib.Error().c_str());
                return 6;
            }
            return 0;
        });
        // The child's chmod changed the real folder and not a copy. Write permission is given back
        // here so that files in it can be removed again.
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(library), original);
        // In the case that fails at connect the test itself set 0444 in the child; the others must
        // still have 0640.
        EXPECT_EQ(ModeOf(library), c.fails == CONNECT ? 0444u : 0640u);
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
    }
}

// The rewritten library keeps the mode of the old one, and so does its
// backup.
TEST(ITunesLibrary, RewrittenLibraryKeepsItsMode) {
    // 0664 and 0604 show modes that a file's creation alone would not give: under the usual umask
    // of 022 a new file asked for with 0664 ends as 0644. The trace prints the mode in decimal, so
    // 0640 appears as 416.
    for (mode_t mode : {0600u, 0640u, 0604u, 0664u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string library = dir / "iTunes Music Library.xml";
        WriteFile(library, ReadFile(SharedFixture("real/itunes-xml/windows-10.1.1.xml")));
        ASSERT_EQ(chmod(library.c_str(), mode), 0);
        MakeMp3(dir / "new.mp3", "New");
        Library lib(dir.path());
        ASSERT_TRUE(lib.file->Connect());
        ASSERT_NE(AddMediaToiTunes(lib.app(), (dir / "new.mp3").c_str(), "", 0, "", "", 0, 0, 0,
                                   0, "", 0),
                  nullptr);
        EXPECT_TRUE(DeinitiTunes(lib.app()));
        EXPECT_EQ(ModeOf(library), mode);
        EXPECT_EQ(ModeOf(library + ".bak"), mode);
        // Proves that the library was really rewritten; the mode checks alone would also pass on a
        // file nobody had touched.
        EXPECT_NE(ReadFile(library).find("<string>New</string>"), std::string::npos);
    }
}

// A FIFO where the stand-in reads a file holds nothing up: the library (the
// session does not start, and nothing is replaced), the podcast list (read
// as empty), an artwork image (not set).
TEST(ITunesLibrary, FifoInPlaceOfAFile) {
    // Opening a FIFO for reading normally waits until some process opens it for writing, and here
    // none does. Each step must therefore come back on its own, with the outcome its case expects.
    const struct {
        const char* name;
        const char* fifo;
        std::function<void(const std::string& dir, ITunesLibraryFile& lib)> run;
    } cases[] = {
        {"library", "iTunes Music Library.xml",
         [](const std::string&, ITunesLibraryFile& lib) { EXPECT_FALSE(lib.Connect()); }},
        {"podcast list", "iTunes Podcast Subscriptions.xml",
         [](const std::string&, ITunesLibraryFile& lib) { EXPECT_TRUE(lib.Connect()); }},
        {"artwork image", "art.jpg",
         [](const std::string& dir, ITunesLibraryFile& lib) {
             ASSERT_TRUE(lib.Connect());
             ITunesMediaProperties props;
             void* t = lib.AddMedia((dir + "/new.mp3").c_str(), props);
             ASSERT_NE(t, nullptr);
             lib.SetTrackArtwork(t, (dir + "/art.jpg").c_str());
             // The track itself stays in the library; only its artwork is left out.
             EXPECT_EQ(Text(t, "Artwork Count"), "(absent)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeMp3(dir / "new.mp3", "New");
        const std::string fifo = dir / c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ITunesLibraryFile lib(dir.path(), "");
        EXPECT_TRUE(ReturnsDespiteFifo(fifo, [&] { c.run(dir.path(), lib); }));
        lib.Disconnect();
        struct stat st;
        // lstat looks at the entry itself. It must still be the FIFO after the session has ended,
        // and not a regular file written in its place.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// The indexes of locations and paths keep what a walk over the tracks in
// file order finds: the first track that holds a location or a file, also
// when a later track holds the same one. A generated library of 3,000
// tracks, every tenth sharing its location with one before it.
TEST(ITunesLibrary, FirstTrackOfALocationWins) {
    TempDir dir;
    std::string tracks;
    // An index ending in 9 takes the location of the one five before it. Index 9 gets "song 4",
    // which index 4 has already, and since ids are the index plus one, tracks 5 and 10 share it.
    auto location = [&](int i) {
        return "file://localhost" + dir.path() + "/song%20" + std::to_string(i % 10 == 9 ? i - 5 : i) +
               ".mp3";
    };
    std::vector<std::string> locations;
    for (int i = 0; i < 3000; i++) {
        locations.push_back(location(i));
        tracks += "<key>" + std::to_string(i + 1) + "</key><dict><key>Track ID</key><integer>" +
                  std::to_string(i + 1) + "</integer><key>Location</key><string>" +
                  locations.back() + "</string></dict>\n";
    }
    WriteFile(dir / "iTunes Music Library.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>Tracks</key><dict>\n" + tracks + "</dict></dict></plist>\n");
    MakeMp3(dir / "song 4.mp3", "Four");
    Library lib(dir.path());
    ASSERT_TRUE(lib.file->Connect());
    // Steps of 7 also reach shared locations: index 49 has the location of index 44, so the walk
    // stops at 44 and track 45 must come back, not track 50.
    for (int i = 0; i < 3000; i += 7) {
        SCOPED_TRACE(i);
        // The literal walk: the first track in file order with the location.
        int first = 0;
        while (locations[size_t(first)] != locations[size_t(i)])
            first++;
        // No file is made at nowhere.mp3, so the location alone has to find the track.
        void* t = AddMediaToiTunes(lib.app(), (dir / "nowhere.mp3").c_str(), locations[size_t(i)].c_str(),
                                   0, "", "", 0, 0, 0, 0, "", 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Id(t), first + 1);
    }
    // By path: "song 4.mp3" is the location of tracks 5 and 10.
    void* t = AddMediaToiTunes(lib.app(), (dir / "song 4.mp3").c_str(), "", 0, "", "", 0, 0, 0, 0,
                               "", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Id(t), 5);
    EXPECT_EQ(lib.file->TrackCount(), 3000u);
    DeinitiTunes(lib.app());
}

// A track's keys are packed by number when they are among the keys iTunes
// writes, by text otherwise: every key comes back under its own name, in
// its place, the near misses of the common ones included.
TEST(ITunesLibrary, EveryKeyOfATrackKeepsItsName) {
    // Each key's value is its place in this list, so a key that came back under another's name
    // would stand before the wrong number. The last letter of "Artisт" is a Cyrillic one of two
    // bytes, which makes that key one byte longer than "Artist" although it looks the same.
    const std::vector<std::string> keys = {
        "Track ID", "Name", "Artist", "Album Artist", "Composer", "Album", "Grouping", "Genre",
        "Kind", "Size", "Total Time", "Disc Number", "Disc Count", "Track Number", "Track Count",
        "Year", "BPM", "Date Modified", "Date Added", "Bit Rate", "Sample Rate",
        "Volume Adjustment", "Part Of Gapless Album", "Comments", "Play Count", "Play Date",
        "Play Date UTC", "Skip Count", "Skip Date", "Release Date", "Rating", "Rating Computed",
        "Album Rating", "Album Rating Computed", "Compilation", "Artwork Count", "Sort Album",
        "Sort Album Artist", "Sort Artist", "Sort Composer", "Sort Name", "Persistent ID",
        "Disabled", "Explicit", "Track Type", "Purchased", "Podcast", "Unplayed", "Has Video", "HD",
        "Video Width", "Video Height", "Movie", "TV Show", "Music Video", "File Type", "Location",
        "File Folder Count", "Library Folder Count", "Series", "Season", "Episode",
        "Episode Order", "Category", "Work", "Normalization", "Loved", "Disliked",
        "Playlist Only", "Apple Music", "Protected",
        // Near misses: one byte more, less or changed, and keys of other shapes.
        "Track IDs", "Nam", "name", "Artisт", "Genre ", " Kind", "HDR", "H", "Yeas", "Bit rate",
        "Locatioo", "x", "A Key Longer Than Every Common Key Of A Track"};
    std::string track = "<key>7</key><dict>";
    for (size_t i = 0; i < keys.size(); i++)
        track += "<key>" + keys[i] + "</key><integer>" + std::to_string(i) + "</integer>";
    // The nested dictionary holds one common key and one near miss, to check that names inside it
    // are kept as well as those of the track itself.
    track += "<key>Nested</key><dict><key>Name</key><string>in</string><key>Nam</key><true/>"
             "</dict></dict>";
    // Loading from text and serializing need no folder, so both are empty and nothing is read from
    // or written to disk.
    ITunesLibraryFile file("", "");
    ASSERT_TRUE(file.LoadText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                              "<dict><key>Tracks</key><dict>" + track + "</dict></dict></plist>\n"));
    ASSERT_EQ(file.TrackCount(), 1u);
    const std::string out = file.Serialize();
    size_t at = 0;
    for (size_t i = 0; i < keys.size(); i++) {
        const std::string entry = "<key>" + keys[i] + "</key><integer>" + std::to_string(i) +
                                  "</integer>";
        // Each search begins where the last match ended, so the test fails both when a key is lost
        // and when it has changed its place. The closing tag is part of the text, which keeps
        // "Nam" from matching "Name".
        const size_t found = out.find(entry, at);
        ASSERT_NE(found, std::string::npos) << keys[i];
        at = found + entry.size();
    }
    EXPECT_NE(out.find("<key>Name</key><string>in</string>", at), std::string::npos);
    EXPECT_NE(out.find("<key>Nam</key><true/>", at), std::string::npos);
}

// Integers and dates are kept as numbers where their text is the one their
// value gives, as text otherwise: each comes back exactly as it was written,
// in a track, in a nested dictionary and in an array, also once the track
// has been changed and packed again.
TEST(ITunesLibrary, NumbersAndDatesComeBackAsWritten) {
    // The place in this table makes the key, K0 for the first. K3, K10 and K18 are named in the
    // checks below, so new rows belong at the end. "007" shows the rule for text: its value 7
    // would be written as "7", which is not what stood in the file.
    const struct {
        const char* kind;
        const char* text;
    } cases[] = {
        {"integer", "0"},
        {"integer", "7"},
        {"integer", "-1"},
        {"integer", "3376000000"},
        {"integer", "123456789012345678"},     // the longest kept as a number
        {"integer", "-123456789012345678"},
        {"integer", "1234567890123456789"},    // one digit more: as text
        {"integer", "9223372036854775807"},
        {"integer", "-9223372036854775808"},
        {"integer", "99999999999999999999"},   // beyond 64 bits
        {"integer", "007"},
        {"integer", "-0"},
        {"integer", "+5"},
        {"integer", " 5"},
        {"integer", "5 "},
        {"integer", "12a"},
        {"integer", "-"},
        {"integer", ""},
        {"date", "2011-01-03T12:00:09Z"},
        {"date", "0000-00-00T00:00:00Z"},
        {"date", "9999-99-99T99:99:99Z"},
        {"date", "2011-01-03T12:00:09"},
        {"date", "2011-1-03T12:00:09Z"},
        {"date", "2011-01-03 12:00:09Z"},
        {"date", "2011-01-03T12:00:09Z "},
        {"date", "20110103T120009Z"},
        {"date", "2011-01-0xT12:00:09Z"},
        {"date", "2011-01-03T12:00:0 Z"},
        {"date", ""},
    };
    auto value = [](const char* kind, const char* text) {
        return std::string("<") + kind + ">" + text + "</" + kind + ">";
    };
    // entries has a key before each value and serves both the track and the nested dictionary;
    // items is the bare values for the array. Every case is thus packed in three surroundings.
    std::string entries, items;
    for (size_t i = 0; i < std::size(cases); i++) {
        entries += "<key>K" + std::to_string(i) + "</key>" + value(cases[i].kind, cases[i].text);
        items += value(cases[i].kind, cases[i].text);
    }
    // The path passed to AddMediaToiTunes below is this location decoded. No such file is made, so
    // the track has to be found and not added.
    const std::string location = "file://localhost/nowhere/a.mp3";
    const std::string track = "<key>7</key><dict><key>Track ID</key><integer>7</integer>" + entries +
                              "<key>Nested</key><dict>" + entries + "</dict><key>List</key><array>" +
                              items + "</array><key>Location</key><string>" + location +
                              "</string></dict>";
    TempDir dir;
    WriteFile(dir / "iTunes Music Library.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
              "<dict><key>Tracks</key><dict>" + track + "</dict></dict></plist>\n");
    Library lib(dir.path());
    ASSERT_TRUE(lib.file->Connect());
    auto check = [&](const std::string& out) {
        // The track's own entries, those of the nested dictionary, then the
        // array's values, each run in order.
        size_t at = 0;
        for (const char* part : {"", "Nested", "List"}) {
            // The empty part is the track's own entries and starts at the beginning. For the other
            // two the search first moves to the key that opens them, as the same entries occur
            // earlier and would match there.
            if (*part)
                at = out.find(std::string("<key>") + part + "</key>", at);
            ASSERT_NE(at, std::string::npos) << part;
            for (size_t i = 0; i < std::size(cases); i++) {
                const std::string v = value(cases[i].kind, cases[i].text);
                const std::string entry =
                    std::string(part) == "List" ? v : "<key>K" + std::to_string(i) + "</key>" + v;
                const size_t found = out.find(entry, at);
                ASSERT_NE(found, std::string::npos) << part << " " << cases[i].text;
                at = found + entry.size();
            }
        }
    };
    check(lib.file->Serialize());
    // Found by its location, the track is changed and packed again.
    void* t = AddMediaToiTunes(lib.app(), "/nowhere/a.mp3", location.c_str(), 0, "", "changed", 0,
                               0, 0, 0, "", 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Text(t, "Comments"), "changed");
    EXPECT_EQ(Text(t, "K3"), "3376000000");
    EXPECT_EQ(Text(t, "K18"), "2011-01-03T12:00:09Z");
    EXPECT_EQ(Text(t, "K10"), "007");
    check(lib.file->Serialize());
    // Everything was checked on serialized text, so the object is deleted directly and the session
    // is not ended through DeinitiTunes.
    delete lib.file;
}

// Tracks are kept in pieces of memory that a track larger than a piece, or
// one that does not fit in what is left of one, must not overrun: every
// track comes back whole, in its place.
TEST(ITunesLibrary, TracksOfEverySizeComeBackWhole) {
    // Small and large comments alternate, so a short track follows a very large one and a large
    // one comes when a piece is partly used. Together they make 10,300,168 bytes of comment text.
    const size_t sizes[] = {10, 200000, 100, 3000000, 1, 2100000, 50, 5000000, 7};
    std::string tracks;
    for (size_t i = 0; i < std::size(sizes); i++) {
        const std::string id = std::to_string(i + 1);
        tracks += "<key>" + id + "</key><dict><key>Track ID</key><integer>" + id +
                  "</integer><key>Comments</key><string>" +
                  std::string(sizes[i], char('a' + i)) + "</string></dict>";
    }
    ITunesLibraryFile file("", "");
    ASSERT_TRUE(file.LoadText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                              "<dict><key>Tracks</key><dict>" + tracks + "</dict></dict></plist>\n"));
    ASSERT_EQ(file.TrackCount(), std::size(sizes));
    const std::string out = file.Serialize();
    size_t at = 0;
    for (size_t i = 0; i < std::size(sizes); i++) {
        // The tags on both sides fix the length as well as the content: a comment cut short or run
        // on by one byte is not found.
        const std::string entry = "<key>Comments</key><string>" +
                                  std::string(sizes[i], char('a' + i)) + "</string>";
        const size_t found = out.find(entry, at);
        ASSERT_NE(found, std::string::npos) << i;
        at = found + entry.size();
    }
}
