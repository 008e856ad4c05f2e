// Destination names and duplicates: the naming schemes, the clean-up and
// trim rules, the folder-name rule, repeat and free numbered names, the
// duplicate test and the path helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

#include "Records.h"
#include "TestSupport.h"
#include "TransferNames.h"
#include "itdb_itunesdb.h"

using namespace harbex::test;

namespace {

// Turns a wxString into UTF-8 bytes, so that the expectations compare and print the exact bytes
// instead of depending on the locale's narrow conversion.
std::string U8(const wxString& s) {
    return std::string(s.utf8_str());
}

// Decodes the text as UTF-8 whatever the locale. wxString::FromUTF8 gives an empty string for
// invalid UTF-8, so a badly typed literal in a table would be tested as an empty name.
wxString W(const char* s) {
    return wxString::FromUTF8(s);
}

// One row of the naming table. The song fields go into a Song and its Itdb_Track, the rest
// straight into MakeFilename; expected is the whole file name including the extension.
struct NameCase {
    const char* label;
    const char* option;
    const char* title;
    const char* artist;
    const char* album;
    int disc;
    int track;
    // Media type bits as stored in the song: 4, 0x200001, 0x20 and 0x40 are the rows whose disc
    // number must not show in the name, while 1 keeps it.
    unsigned type;
    bool toITunes;
    const char* sourceName;
    const char* extension;
    const char* expected;
};

TEST(TransferNames, MakeFilenameSchemes) {
    // The default scheme builds disc, "-", two-digit track, separator, title: disc 2 and track 5
    // give "2-05-Intro", or "2-05 Intro" for iTunes, where a blank replaces the separator. A zero
    // number is left out but the disc keeps its hyphen, hence "1--Intro". In the other schemes an
    // empty field drops out together with its separator, as in "Live-Intro" without an artist.
    const std::vector<NameCase> cases = {
        {"default disc and track", "Track ID + Title", "Intro", "Band", "Live", 2, 5, 1, false, "ABCD.mp3", ".mp3", "2-05-Intro.mp3"},
        {"default for iTunes", "Track ID + Title", "Intro", "Band", "Live", 2, 5, 1, true, "ABCD.mp3", ".mp3", "2-05 Intro.mp3"},
        {"default disc only", "Track ID + Title", "Intro", "", "", 1, 0, 1, false, "ABCD.mp3", ".mp3", "1--Intro.mp3"},
        {"default neither", "Track ID + Title", "Intro", "", "", 0, 0, 1, false, "ABCD.mp3", ".mp3", "Intro.mp3"},
        {"default empty title", "Track ID + Title", "", "", "", 0, 0, 1, false, "ABCD.mp3", ".mp3", "ABCD.mp3"},
        {"podcast has no disc", "Track ID + Title", "Ep", "", "", 3, 4, 4, false, "P.mp3", ".mp3", "04-Ep.mp3"},
        {"iTunes U has no disc", "Track ID + Title", "Ep", "", "", 3, 4, 0x200001, false, "P.mp3", ".mp3", "04-Ep.mp3"},
        {"music video has no disc", "Track ID + Title", "V", "", "", 3, 4, 0x20, false, "P.m4v", ".m4v", "04-V.m4v"},
        {"TV show has no disc", "Track ID + Title", "V", "", "", 3, 4, 0x40, false, "P.m4v", ".m4v", "04-V.m4v"},
        {"unknown option is default", "title", "Intro", "Band", "", 0, 7, 1, false, "A.mp3", ".mp3", "07-Intro.mp3"},
        {"track first keeps blank", "Track ID + Artist + Title", "Intro", "Band", "Live", 0, 7, 1, false, "A.mp3", ".mp3", "07 -Band-Intro.mp3"},
        {"track last", "Artist + Album + Title + Track ID", "Intro", "Band", "Live", 0, 7, 1, false, "A.mp3", ".mp3", "Band-Live-Intro-07.mp3"},
        {"artist album title", "Artist + Album + Title", "Intro", "", "Live", 0, 7, 1, false, "A.mp3", ".mp3", "Live-Intro.mp3"},
        {"album title track", "Album + Title + Track ID", "Intro", "Band", "Live", 0, 0, 1, false, "A.mp3", ".mp3", "Live-Intro.mp3"},
        {"album title", "Album + Title", "Intro", "Band", "Live", 0, 0, 1, false, "A.mp3", ".mp3", "Live-Intro.mp3"},
        {"artist title cleaned", "Artist + Title", "Live?", "AC/DC", "", 0, 0, 1, false, "A.mp3", ".mp3", "AC_DC-Live_.mp3"},
        {"title empty is extension", "Title", "", "", "", 0, 0, 1, false, "A.mp3", ".mp3", ".mp3"},
        {"title empty, extension a dot", "Title", "", "", "", 0, 0, 1, false, "ABCD.", ".", "ABCD."},
        {"title empty, no extension", "Title", "", "", "", 0, 0, 1, false, "EFGH", "", "EFGH"},
        {"artist and title empty, a dot", "Artist + Title", "", "", "", 0, 0, 1, false, "ABCD.", ".", "ABCD."},
        {"default empty, a dot", "Track ID + Title", "", "", "", 0, 0, 1, false, "ABCD.", ".", "ABCD."},
        {"title trimmed", "Title", "  .x  ", "", "", 0, 0, 1, false, "A.mp3", ".mp3", "__.x.mp3"},
        {"title hidden", "Title", ".hidden", "", "", 0, 0, 1, false, "A.mp3", ".mp3", "_hidden.mp3"},
        {"original keeps specials", "Original Name", "T", "", "", 0, 0, 1, false, "a:b?.mp3", ".mp3", "a:b?.mp3"},
        {"original dot-dot", "Original Name", "T", "", "", 0, 0, 1, false, "..", "", "_"},
        {"original dot", "Original Name", "T", "", "", 0, 0, 1, false, ".", "", "_"},
        {"control chars cleaned", "Title", "a\tb\rc\n", "", "", 0, 0, 1, false, "A.mp3", ".mp3", "a_b_c_.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Zeroed so that no stray number reaches a name. It is declared before the song because
        // the song only points to it and must not outlive it.
        Itdb_Track track{};
        track.disc_number = c.disc;
        track.track_number = c.track;
        Song song;
        song.m_strTitle = W(c.title);
        song.m_strArtist = W(c.artist);
        song.m_strAlbum = W(c.album);
        song.m_nMediaType = c.type;
        song.m_pTrack = &track;
        EXPECT_EQ(U8(MakeFilename(W(c.option), W(c.sourceName), &song, "-", W(c.extension), c.toITunes)),
                  c.expected);
    }
}

// The limit counts UTF-8 bytes, not characters, so the test uses both one-byte and three-byte
// text. The expected lengths are exact, which also catches a cut that throws away more than it has
// to.
TEST(TransferNames, LongNamesAreCut) {
    Itdb_Track track{};
    Song song;
    song.m_pTrack = &track;
    song.m_nMediaType = 1;
    song.m_strTitle = wxString('a', 600);
    // 506 characters, then the 255-byte component limit with room for " N".
    EXPECT_EQ(MakeFilename("Title", "A.mp3", &song, "-", ".mp3", false), wxString('a', 243) + ".mp3");
    // With the iTunes flag the whole name is much shorter: 36 characters and the 4 of ".mp3" make
    // 40.
    EXPECT_EQ(MakeFilename("Track ID + Title", "A.mp3", &song, "-", ".mp3", true),
              wxString('a', 36) + ".mp3");

    // 300 CJK characters of 3 bytes each: at most 255 valid UTF-8 bytes.
    wxString cjk;
    // The code points from U+6F22 to U+6F28 take three bytes each in UTF-8, so the text is 900
    // bytes long and a cut at an arbitrary byte could split a character.
    for (int i = 0; i < 300; i++)
        cjk << wxUniChar(0x6F22 + (i % 7));
    song.m_strTitle = cjk;
    const std::string name = U8(MakeFilename("Title", "A.mp3", &song, "-", ".mp3", false));
    EXPECT_LE(name.size(), 255u);
    // A length check alone would pass a name that ends in half a character; the validation fails
    // on it. The -1 tells GLib to read up to the terminating NUL.
    EXPECT_TRUE(g_utf8_validate(name.c_str(), -1, nullptr));
    EXPECT_EQ(name.size(), 81 * 3 + 4u);  // 81 characters and ".mp3"
    const std::string folder = U8(FolderNameRule(cjk, 255));
    EXPECT_LE(folder.size(), 255u);
    EXPECT_TRUE(g_utf8_validate(folder.c_str(), -1, nullptr));
    // A folder name has no extension and nothing is reserved here, so it may fill the component:
    // 85 characters of three bytes are exactly 255.
    EXPECT_EQ(folder.size(), 85 * 3u);
}

// The cuts (characters, then the bytes of one component with room for the
// extension and " N") come first; the clean-up and Trim then work on what
// is left, so no blank stays at the end and a multi-byte control character
// is replaced only where it survived the cut.
TEST(TransferNames, CutsComeBeforeTheCleanUp) {
    // The application's locale (tests pin C.UTF-8): U+0085 is a control
    // character there.
    std::setlocale(LC_ALL, "");
    // 400 bytes before the cut. In the 243 bytes of a title 121 of them fit, with one byte left
    // over, and become 121 underscores. Cleaning first would make 200 one-byte underscores, all of
    // which would fit, so the expected length shows the order of the steps.
    const wxString nel(wxUniChar(0x85), 200);  // two bytes each in UTF-8
    struct Case {
        const char* label;
        const char* option;
        wxString title, album, sourceName, extension, expected;
    };
    // In the first row "Album", 250 blanks, "-" and "Title" are 261 characters. The cut removes
    // the title and leaves the blanks at the end, where Trim drops them. With 10 blanks the title
    // survives, so the same blanks lie inside the name and stay.
    const std::vector<Case> cases = {
        {"blanks at the cut are trimmed", "Album + Title", "Title", "Album" + wxString(' ', 250),
         "A.m4a", ".m4a", "Album.m4a"},
        {"title kept when it fits", "Album + Title", "Title", "Album" + wxString(' ', 10), "A.m4a",
         ".m4a", "Album          -Title.m4a"},
        {"control characters after the cut", "Title", nel, "", "A.mp3", ".mp3",
         wxString('_', 121) + ".mp3"},
        {"original name keeps room for a number", "Original Name", "T", "",
         wxString('a', 251) + ".mp3", ".mp3", wxString('a', 243) + ".mp3"},
        {"original name that fits stays whole", "Original Name", "T", "",
         wxString('a', 243) + ".mp3", ".mp3", wxString('a', 243) + ".mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Itdb_Track track{};
        Song song;
        song.m_strTitle = c.title;
        song.m_strAlbum = c.album;
        song.m_nMediaType = 1;
        song.m_pTrack = &track;
        const wxString name = MakeFilename(c.option, c.sourceName, &song, "-", c.extension, false);
        EXPECT_EQ(U8(name), U8(c.expected));
        // A repeat number still fits in one component.
        EXPECT_LE(std::strlen((name + " 99").utf8_str()), 255u);
    }

    struct FolderCase {
        const char* label;
        wxString text;
        // Bytes to keep free at the end of the component, on top of the normal limit; 0 lets the
        // folder name use all 255.
        size_t reserve;
        wxString expected;
    };
    // In the last row 255 less 8 leaves 247 bytes: 246 letters and the full stop, which only the
    // cut has made the last character. It still has to become "_", so the rule for a final full
    // stop must run after the cut.
    const std::vector<FolderCase> folders = {
        {"control characters after the cut", nel, 0, wxString('_', 127)},
        {"blanks at the cut are trimmed", "Band" + wxString(' ', 300) + "x", 0, "Band"},
        {"a full stop at the cut", wxString('b', 246) + "." + wxString('c', 10), 8,
         wxString('b', 246) + "_"},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(U8(FolderNameRule(c.text, 255, c.reserve)), U8(c.expected));
    }
}

// Trim alone handles the ends of a name; FolderNameRule also replaces special characters and a
// final full stop. Each row gives both results for one input, to keep the two apart.
TEST(TransferNames, CleanupTrimAndFolderRule) {
    struct Case {
        const char* in;
        const char* trim;
        const char* folder;
    };
    // Leading blanks become one "_" each, while trailing ones are removed; a name of blanks only
    // counts as leading, so it never ends up empty. A full stop is replaced only as the very first
    // character: ".hidden" changes, but in " .x" the blank comes first and the stop stays.
    const std::vector<Case> cases = {
        {"AC/DC: Live?", "AC/DC: Live?", "AC_DC_ Live_"},
        {"   ", "___", "___"},
        {".hidden", "_hidden", "_hidden"},
        {" .x", "_.x", "_.x"},
        {"Band  ", "Band", "Band"},
        {"  Band  ", "__Band", "__Band"},
        {"Mix.", "Mix.", "Mix_"},
        {"...", "_..", "_._"},
        {".a.", "_a.", "_a_"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Trim takes a variable here, not a temporary, so every row needs its own copy of the
        // text.
        wxString t = W(c.in);
        EXPECT_EQ(U8(Trim(t)), c.trim);
        EXPECT_EQ(U8(FolderNameRule(W(c.in), 255)), c.folder);
    }
    wxString text = "AC/DC: Live?";
    // The return value is the number of characters replaced: the slash, the colon and the question
    // mark.
    EXPECT_EQ(MyPathCleanupSpec(text), 3u);
    EXPECT_EQ(U8(FolderNameRule(wxString('x', 60) + "  y", 40)), std::string(40, 'x'));
    // SafeComponent accepts a name whole or gives "_" for it; "a/b" does not become "a_b".
    EXPECT_EQ(U8(SafeComponent("")), "_");
    EXPECT_EQ(U8(SafeComponent("a/b")), "_");
    EXPECT_EQ(U8(SafeComponent("ok.jpg")), "ok.jpg");
}

TEST(TransferNames, PathHelpers) {
    struct Case {
        const char* path;
        // Index of the first character of the file name, so 0 when the path has no separator.
        size_t name;
        const char* ext;
    };
    // Only the part after the last separator is searched for an extension, so the dot in "/a.b/c"
    // does not count. A name that starts with its only dot is all extension, and a backslash
    // separates like a slash.
    for (const auto& c : std::vector<Case>{{"/a/b/c.mp3", 5, ".mp3"},
                                           {"/a.b/c", 5, ""},
                                           {"/a/.hidden", 3, ".hidden"},
                                           {"c", 0, ""},
                                           {"x\\y.z", 2, ".z"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathFindFileName(c.path), c.name);
        EXPECT_EQ(U8(PathExtension(c.path)), c.ext);
    }
    wxString p = "/a.b/c";
    PathRemoveExtension(p);
    EXPECT_EQ(p, "/a.b/c");
    p = "/a/c.mp3";
    PathRemoveExtension(p);
    EXPECT_EQ(p, "/a/c");

    wxString folder;
    // Two empty parts give no path and are reported as a failure. An empty folder with a name
    // gives the bare name, without a leading slash that would make it absolute.
    EXPECT_FALSE(PathAppend(folder, ""));
    EXPECT_TRUE(PathAppend(folder, "name"));
    EXPECT_EQ(folder, "name");
    folder = "/m";
    // Appending nothing to a folder ends it with one separator, and a folder that already has one
    // does not get a second.
    EXPECT_TRUE(PathAppend(folder, ""));
    EXPECT_EQ(folder, "/m/");
    folder = "/m/";
    EXPECT_TRUE(PathAppend(folder, "x"));
    EXPECT_EQ(folder, "/m/x");
}

TEST(TransferNames, RepeatRule) {
    // Remembers the requested paths across the calls, so one object has to serve the whole
    // sequence; the files need not exist.
    CCopyed copyed;
    std::vector<std::string> got;
    for (const char* path : {"/m/Intro.mp3", "/m/Intro.mp3", "/m/Intro.mp3", "/m/Intro 1.mp3",
                             "/m.d/noext", "/m.d/noext"}) {
        wxString p = path;
        MakeRepeatName(copyed, p, PathExtension(p.Mid(PathFindFileName(p))));
        got.push_back(U8(p));
    }
    // The number goes before the extension and counts earlier requests for the same path. The
    // fourth path was produced by the second call but never requested, so it comes back unchanged:
    // a result can equal an earlier result.
    EXPECT_EQ(got, (std::vector<std::string>{"/m/Intro.mp3", "/m/Intro 1.mp3", "/m/Intro 2.mp3",
                                             "/m/Intro 1.mp3", "/m.d/noext", "/m.d/noext 1"}));
    // Three different paths were requested; repeats and the numbered results add no entries.
    EXPECT_EQ(copyed.GetCount(), 3u);
}

TEST(TransferNames, NewNameAndCompareAndKeep) {
    TempDir dir;
    WriteFile(dir / "Intro.mp3", "x");
    // Unlike MakeRepeatName, MakeNewName looks at the disk and takes the lowest number whose file
    // does not exist, so writing "Intro 1.mp3" moves the next answer to 2.
    EXPECT_EQ(U8(MakeNewName(W((dir / "Intro.mp3").c_str()))), dir / "Intro 1.mp3");
    WriteFile(dir / "Intro 1.mp3", "x");
    EXPECT_EQ(U8(MakeNewName(W((dir / "Intro.mp3").c_str()))), dir / "Intro 2.mp3");
    MakeDirs(dir / "a.b");
    WriteFile(dir / "a.b/c", "x");
    EXPECT_EQ(U8(MakeNewName(W((dir / "a.b/c").c_str()))), dir / "a.b/c 1");

    struct Case {
        const char* label;
        std::string a, b;
        bool same;
    };
    std::string big(200000, 'q');
    std::string bigTail = big;
    // Same length, with the first difference at byte 150000, beyond 128 KiB (131072 bytes).
    // Neither a size check nor a look at the first block can tell the two apart.
    bigTail[150000] = 'r';
    const std::vector<Case> cases = {
        {"equal", "hello", "hello", true},
        {"empty", "", "", true},
        {"differ after 128 KiB", big, bigTail, false},
        {"equal big", big, big, true},
        {"different lengths", "abc", "abcd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both files are written anew for every row, since an equal pair in the row before has
        // lost its "new".
        WriteFile(dir / "old", c.a);
        WriteFile(dir / "new", c.b);
        // Returns the path that holds the content afterwards: the old file when both are equal,
        // and then the new one is deleted, otherwise the new one.
        const wxString kept = CompareAndKeep(W((dir / "old").c_str()), W((dir / "new").c_str()));
        EXPECT_EQ(U8(kept), c.same ? dir / "old" : dir / "new");
        struct stat st;
        EXPECT_EQ(stat((dir / "new").c_str(), &st) == 0, !c.same);
        EXPECT_EQ(ReadFile(dir / "old"), c.a);
    }
    // The numbered names beside the existing file are compared too, up to the
    // first free one: an earlier run may have put the same file there.
    struct FamilyCase {
        const char* label;
        std::vector<std::pair<const char*, const char*>> files;  // name, content
        const char* copy;  // name of the fresh copy among the files
        const char* kept;
    };
    // The search runs from the existing file through " 1", " 2" and so on, passing over the copy
    // itself. In the third row it goes past the copy at 1 and the different 2 to the equal 3. In
    // the fifth, 2 is free, so the equal 3 is not reached. In the last, "R 1.mp3" leads to "R 1
    // 1.mp3", and "R 2.mp3" is outside the family.
    const std::vector<FamilyCase> families = {
        {"equal to the existing file", {{"R.mp3", "song"}, {"R 1.mp3", "song"}}, "R 1.mp3", "R.mp3"},
        {"equal to a numbered name",
         {{"R.mp3", "other"}, {"R 1.mp3", "song"}, {"R 2.mp3", "song"}}, "R 2.mp3", "R 1.mp3"},
        {"a numbered name after the copy",
         {{"R.mp3", "other"}, {"R 1.mp3", "song"}, {"R 2.mp3", "x"}, {"R 3.mp3", "song"}},
         "R 1.mp3", "R 3.mp3"},
        {"equal to none", {{"R.mp3", "a"}, {"R 1.mp3", "b"}, {"R 2.mp3", "song"}}, "R 2.mp3",
         "R 2.mp3"},
        {"past the first free name", {{"R.mp3", "a"}, {"R 1.mp3", "song"}, {"R 3.mp3", "song"}},
         "R 1.mp3", "R 1.mp3"},
        {"no extension", {{"R", "a"}, {"R 1", "song"}, {"R 2", "song"}}, "R 2", "R 1"},
        {"numbered names of a numbered name",
         {{"R 1.mp3", "a"}, {"R 1 1.mp3", "song"}, {"R 1 2.mp3", "song"}, {"R 2.mp3", "song"}},
         "R 1 2.mp3", "R 1 1.mp3"},
    };
    for (const auto& c : families) {
        SCOPED_TRACE(c.label);
        // A new folder for each row: a numbered file left from another row would fill a gap and
        // lengthen the search.
        TempDir folder;
        for (const auto& [name, content] : c.files)
            WriteFile(folder / name, content);
        // The first file of a row is the existing one, so the order within files matters.
        const std::string existing = folder / c.files.front().first;
        const wxString kept = CompareAndKeep(W(existing.c_str()), W((folder / c.copy).c_str()));
        EXPECT_EQ(U8(kept), folder / c.kept);
        struct stat st;
        // The copy may stay only when it is itself the path returned.
        EXPECT_EQ(stat((folder / c.copy).c_str(), &st) == 0, std::string(c.copy) == c.kept);
        for (const auto& [name, content] : c.files) {
            // Every other file must keep its content, since only the fresh copy may be deleted.
            if (std::string(name) != c.copy) {
                EXPECT_EQ(ReadFile(folder / name), content) << name;
            }
        }
    }

    // Missing files compare as different: nothing is deleted.
    EXPECT_EQ(U8(CompareAndKeep(W((dir / "none").c_str()), W((dir / "old").c_str()))), dir / "old");
}

}  // namespace
