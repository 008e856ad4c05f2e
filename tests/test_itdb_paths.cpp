// Paths under a mount point, found without regard to case on a
// case-sensitive file system.
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_paths.h"
#include "itdb_photodb.h"

using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Checks how paths under a mount point are resolved when the names on disk differ in case from the
// names asked for. BuildTree lays out files and folders in a temporary folder, a library call
// looks something up there, and Relative takes over the returned string, strips the root and gives
// a value that does not depend on where the temporary folder lies. Two tables drive the
// parameterised tests, while entries with undecodable names and symbolic links have tests of their
// own. The tests near the end need no files: they fill plain structures and check the handle
// accessors and the messages logged for bad arguments.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GStr = std::unique_ptr<gchar, GFreeDeleter>;

// Entries ending in "/" are folders, the rest files.
void BuildTree(const std::string& root, const std::vector<std::string>& entries) {
    // Many trees list a file without its folders, as in "iPod_Control/iTunes/iTunesDB", so they
    // rely on WriteFile making the parent folders. The content "x" is arbitrary, since the lookups
    // are judged by name.
    for (const auto& e : entries) {
        // The empty test must come first, because back() on an empty string is undefined.
        if (!e.empty() && e.back() == '/')
            MakeDirs(root + "/" + e);
        else
            WriteFile(root + "/" + e, "x");
    }
}

// The result relative to root ("" for root itself), or "<null>".
std::string Relative(const std::string& root, gchar* result) {
    // Takes ownership at once, so the string is released on each return below and callers can pass
    // a library result straight in.
    GStr owned(result);
    // Null must be caught before the copy, as a std::string cannot be built from a null pointer.
    // The marker also keeps "nothing found" apart from "", which means the root itself.
    if (!owned)
        return "<null>";
    std::string path = owned.get();
    if (path == root)
        return "";
    // The slash is part of the comparison, so with root "/t/a" the path "/t/ab/x" does not count
    // as lying under it. A fatal ASSERT cannot be used here because the function returns a value.
    EXPECT_EQ(path.compare(0, root.size() + 1, root + "/"), 0) << path;
    // Skips the root and its slash: for root "/t/a" and path "/t/a/abc" it cuts 5 characters and
    // leaves "abc".
    return path.substr(root.size() + 1);
}

// Guards the premise of the other tests. On a file system that ignores case, the wrong spelling
// would open the entry by itself and a lookup that compares nothing could seem to work.
TEST(ItdbPaths, TheFileSystemUnderTestIsCaseSensitive) {
    TempDir dir;
    BuildTree(dir.path(), {"abc/"});
    EXPECT_FALSE(g_file_test((dir / "ABC").c_str(), G_FILE_TEST_EXISTS));
}

// Both expected values are relative to the mount point in the form Relative returns, with "<null>"
// for not found. The name becomes part of the test's name.
struct LayoutCase {
    const char* name;
    std::vector<std::string> tree;
    std::string control;   // itdb_get_control_dir
    std::string itunesdb;  // itdb_get_itunesdb_path
};

class ControlFolderLayout : public ::testing::TestWithParam<LayoutCase> {};

// Results are compared with the spelling on disk, not the one the library asks for, so a path made
// by joining the wanted names would fail in the capitals and lower case rows.
TEST_P(ControlFolderLayout, ResolvesControlFolderAndDatabase) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    BuildTree(dir.path(), c.tree);
    EXPECT_EQ(Relative(dir.path(), itdb_get_control_dir(dir.path().c_str())), c.control);
    EXPECT_EQ(Relative(dir.path(), itdb_get_itunesdb_path(dir.path().c_str())), c.itunesdb);
}

// Rows that hold two candidates fix the order of preference, for instance iTunesCDB before
// iTunesDB in the same folder. The row with a bare "iTunes/" shows that this folder alone is no
// control folder. The lambda at the end turns each name into the test's suffix, so names must be
// unique and hold just letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ControlFolderLayout,
    ::testing::Values(
        LayoutCase{"BothControlFoldersPreferITunesControl",
                   {"iPod_Control/iTunes/iTunesDB", "iTunes_Control/iTunes/iTunesDB"},
                   "iTunes_Control",
                   "iTunes_Control/iTunes/iTunesDB"},
        LayoutCase{"OnlyIPodControl", {"iPod_Control/iTunes/iTunesDB"}, "iPod_Control",
                   "iPod_Control/iTunes/iTunesDB"},
        LayoutCase{"OnlyNestedControlFolderInCapitals",
                   {"ITUNES/ITUNES_CONTROL/ITUNES/ITUNESDB"},
                   "ITUNES/ITUNES_CONTROL",
                   "ITUNES/ITUNES_CONTROL/ITUNES/ITUNESDB"},
        LayoutCase{"ControlFolderInCapitalsKeepsItsSpelling",
                   {"ITUNES_CONTROL/iTunes/iTunesCDB"},
                   "ITUNES_CONTROL",
                   "ITUNES_CONTROL/iTunes/iTunesCDB"},
        LayoutCase{"LowerCaseDatabaseName", {"ipod_control/itunes/itunesdb"}, "ipod_control",
                   "ipod_control/itunes/itunesdb"},
        LayoutCase{"CompressedDatabaseWinsOverPlain",
                   {"iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/iTunesCDB"},
                   "iPod_Control",
                   "iPod_Control/iTunes/iTunesCDB"},
        LayoutCase{"ControlFolderWithoutDatabase", {"iPod_Control/iTunes/"}, "iPod_Control",
                   "<null>"},
        LayoutCase{"NoControlFolder", {"Music/", "iTunes/"}, "<null>", "<null>"},
        LayoutCase{"ControlFolderNameIsAFileNestedCandidateWins",
                   {"iTunes/iTunes_Control/iTunes/iTunesDB", "iPod_Control.txt"},
                   "iTunes/iTunes_Control",
                   "iTunes/iTunes_Control/iTunes/iTunesDB"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The components are listed without the closing null, which the test adds before the call.
struct FindCase {
    const char* name;
    std::vector<std::string> tree;
    std::vector<const char*> components;
    std::string expected;
};

class FindPathNocase : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindPathNocase, Resolves) {
    const FindCase& c = GetParam();
    TempDir dir;
    BuildTree(dir.path(), c.tree);
    // The parameter is const, so the pointers are copied to make room for the terminator. They
    // still point at the literals of the table.
    std::vector<const gchar*> components(c.components.begin(), c.components.end());
    // The null ends the array. For the row with no components it is the sole element, and the
    // expected result is the root itself.
    components.push_back(nullptr);
    EXPECT_EQ(Relative(dir.path(), itdb_find_path_nocase(dir.path().c_str(), components.data())),
              c.expected);
}

// A found path keeps the spelling on disk, and one missing component makes the whole result null.
// An empty component is skipped, but ".", ".." and a name with a slash are refused, so a component
// can only name an entry of the folder reached so far. The row with umlauts needs Unicode case
// folding: a comparison that folds ASCII letters alone would keep "Ü" and "ü" apart.
INSTANTIATE_TEST_SUITE_P(
    Components, FindPathNocase,
    ::testing::Values(
        FindCase{"ExactSpelling", {"iPod_Control/Device/SysInfo"},
                 {"iPod_Control", "Device", "SysInfo"}, "iPod_Control/Device/SysInfo"},
        FindCase{"EveryComponentInAnotherCase", {"IPOD_CONTROL/device/SYSINFO"},
                 {"iPod_Control", "Device", "SysInfo"}, "IPOD_CONTROL/device/SYSINFO"},
        FindCase{"MissingLastComponent", {"iPod_Control/Device/"},
                 {"iPod_Control", "Device", "SysInfo"}, "<null>"},
        FindCase{"MissingMiddleComponent", {"iPod_Control/SysInfo"},
                 {"iPod_Control", "Device", "SysInfo"}, "<null>"},
        FindCase{"EmptyComponentIsPassedOver", {"iPod_Control/Device/"},
                 {"iPod_Control", "", "Device"}, "iPod_Control/Device"},
        FindCase{"NoComponentsGivesTheRoot", {}, {}, ""},
        FindCase{"NonAsciiNameFoldsCase", {"Müsic/ÄRGER"}, {"MÜSIC", "ärger"}, "Müsic/ÄRGER"},
        FindCase{"ParentFolderComponentIsRefused", {"iPod_Control/"}, {"iPod_Control", ".."},
                 "<null>"},
        FindCase{"CurrentFolderComponentIsRefused", {"iPod_Control/"}, {"iPod_Control", "."},
                 "<null>"},
        FindCase{"ComponentWithSlashIsRefused", {"iPod_Control/Device/"}, {"iPod_Control/Device"},
                 "<null>"}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(ItdbPaths, NonUtf8EntryIsSkippedNotFatal) {
    TempDir dir;
    // Entries whose names are not UTF-8 sit beside the control folder, made
    // before and after it so that the folder's order puts some ahead of it.
    for (int i = 0; i < 4; ++i)
        MakeDirs(dir / ("\xff\xfe_" + std::to_string(i)));
    // In lower case, so that the wanted "iPod_Control" does not exist as spelled and the match has
    // to come from comparing the entries, undecodable ones included.
    MakeDirs(dir / "ipod_control/device");
    // A second kind of bad name: 0xC3 opens a two-byte sequence, but 0x28 cannot continue it. The
    // files inside the control folder put the same obstacle before the search for "Device".
    for (int i = 0; i < 4; ++i) {
        MakeDirs(dir / ("\xc3\x28_" + std::to_string(i)));
        WriteFile(dir / ("ipod_control/\xc3\x28_" + std::to_string(i)), "x");
    }
    EXPECT_EQ(Relative(dir.path(), itdb_get_control_dir(dir.path().c_str())), "ipod_control");
    EXPECT_EQ(Relative(dir.path(), itdb_get_device_dir(dir.path().c_str())), "ipod_control/device");
    // The device folder is empty, so the last component fails and the result is null, not the part
    // of the path that was found.
    const gchar* components[] = {"iPod_Control", "Device", "SysInfo", nullptr};
    EXPECT_EQ(Relative(dir.path(), itdb_find_path_nocase(dir.path().c_str(), components)), "<null>");
}

// A link on the device never leads a lookup out of the mount point: a linked
// control folder, database or device folder is not found, whatever it names.
TEST(ItdbPaths, SymbolicLinksAreNotFollowed) {
    // Holds complete, valid targets. Had a link been followed, the lookup would have succeeded, so
    // "<null>" shows that the link itself was passed over.
    TempDir outside;
    BuildTree(outside.path(), {"iPod_Control/iTunes/iTunesDB", "Device/", "db"});
    struct Case {
        const char* name;
        std::vector<std::string> tree;
        std::string link;    // made under the mount point
        std::string target;  // under outside
        std::string control, itunesdb, device;
    };
    // The row with ITUNESDB can match only without regard to case, so both the exact and the
    // folded match are tried on a link. In the last row just the device folder is linked, and the
    // control folder and database must still be found.
    const std::vector<Case> cases = {
        {"linkedControlFolder", {}, "iPod_Control", "iPod_Control", "<null>", "<null>", "<null>"},
        {"linkedDatabase", {"iPod_Control/iTunes/"}, "iPod_Control/iTunes/iTunesDB", "db",
         "iPod_Control", "<null>", "<null>"},
        {"linkedDatabaseOtherCase", {"iPod_Control/iTunes/"}, "iPod_Control/iTunes/ITUNESDB", "db",
         "iPod_Control", "<null>", "<null>"},
        {"linkedDeviceFolder", {"iPod_Control/iTunes/iTunesDB"}, "iPod_Control/Device", "Device",
         "iPod_Control", "iPod_Control/iTunes/iTunesDB", "<null>"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        BuildTree(dir.path(), c.tree);
        // Fatal on failure, since without the link the "<null>" results would come about merely
        // because nothing is there. The link's parent folder has to be in the tree already.
        ASSERT_EQ(symlink((outside / c.target).c_str(), (dir / c.link).c_str()), 0) << c.name;
        const char* root = dir.path().c_str();
        EXPECT_EQ(Relative(dir.path(), itdb_get_control_dir(root)), c.control) << c.name;
        EXPECT_EQ(Relative(dir.path(), itdb_get_itunesdb_path(root)), c.itunesdb) << c.name;
        EXPECT_EQ(Relative(dir.path(), itdb_get_device_dir(root)), c.device) << c.name;
    }
}

TEST(ItdbPaths, WellKnownFoldersAndFiles) {
    TempDir dir;
    BuildTree(dir.path(), {"iPod_Control/DEVICE/", "iPod_Control/artwork/ARTWORKDB",
                           "iPod_Control/iTunes/iTunesSD", "iPod_Control/Music/F00/"});
    const char* mp = dir.path().c_str();
    EXPECT_EQ(Relative(dir.path(), itdb_get_itunes_dir(mp)), "iPod_Control/iTunes");
    EXPECT_EQ(Relative(dir.path(), itdb_get_device_dir(mp)), "iPod_Control/DEVICE");
    EXPECT_EQ(Relative(dir.path(), itdb_get_artwork_dir(mp)), "iPod_Control/artwork");
    EXPECT_EQ(Relative(dir.path(), itdb_get_artworkdb_path(mp)), "iPod_Control/artwork/ARTWORKDB");
    EXPECT_EQ(Relative(dir.path(), itdb_get_itunessd_path(mp)), "iPod_Control/iTunes/iTunesSD");
    EXPECT_EQ(Relative(dir.path(), itdb_get_itunescdb_path(mp)), "<null>");
    // The name is looked up inside the control folder, not directly under the mount point, and
    // again without regard to case.
    EXPECT_EQ(Relative(dir.path(), itdb_get_dir(mp, "music")), "iPod_Control/Music");
    EXPECT_EQ(Relative(dir.path(), itdb_get_dir(mp, "Photos")), "<null>");
    // Kept in an owner because the path serves as the start folder of the next lookup and must
    // live until that call returns.
    GStr music(itdb_get_dir(mp, "Music"));
    ASSERT_TRUE(music);
    EXPECT_EQ(Relative(dir.path(), itdb_get_path(music.get(), "f00")), "iPod_Control/Music/F00");
}

TEST(ItdbPaths, NullRootGivesNull) {
    const gchar* components[] = {"iPod_Control", nullptr};
    EXPECT_EQ(itdb_find_path_nocase(nullptr, components), nullptr);
}

TEST(ItdbPaths, DatabaseHandles) {
    // The structures and the mount point string live on the stack and are linked by hand, so none
    // of them may be passed to the library's free functions.
    Itdb_Device device{};
    char mountpoint[] = "/media/ipod";
    device.mountpoint = mountpoint;
    Itdb_iTunesDB itdb{};
    itdb.device = &device;
    Itdb_PhotoDB photodb{};
    photodb.device = &device;

    // The type tag and the union member set below it must agree, as the accessors check the tag
    // before they hand out the pointer.
    Itdb_DB music{};
    music.db_type = DB_TYPE_ITUNES;
    music.db.itdb = &itdb;
    Itdb_DB photos{};
    photos.db_type = DB_TYPE_PHOTO;
    photos.db.photodb = &photodb;

    EXPECT_EQ(db_get_itunesdb(&music), &itdb);
    EXPECT_EQ(db_get_photodb(&photos), &photodb);
    EXPECT_EQ(db_get_device(&music), &device);
    EXPECT_EQ(db_get_device(&photos), &device);
    EXPECT_STREQ(db_get_mountpoint(&photos), "/media/ipod");
    EXPECT_STREQ(itdb_get_mountpoint(&itdb), "/media/ipod");
    EXPECT_STREQ(itdb_photodb_get_mountpoint(&photodb), "/media/ipod");
}

// Each failed precondition logs a critical message naming the function and
// the expression, and returns null.
TEST(ItdbPaths, PreconditionsNameFunctionAndExpression) {
    Itdb_iTunesDB no_device{};
    Itdb_PhotoDB photo_no_device{};
    Itdb_DB music_without_db{};
    music_without_db.db_type = DB_TYPE_ITUNES;
    Itdb_DB photo_handle{};
    photo_handle.db_type = DB_TYPE_PHOTO;
    Itdb_DB bad_kind{};
    // A value that is neither of the two kinds used here, to reach the branch for unknown kinds.
    bad_kind.db_type = static_cast<DbType>(7);

    // Returning const void* lets functions with different result types share one table.
    struct Case {
        std::function<const void*()> call;
        std::vector<std::string> fragments;
    };
    // GLib's precondition macros print the checked expression as it is written in the source. The
    // quoted fragments therefore depend on parameter names and even on spacing, as in
    // 'db_get_itunesdb (db)'.
    const std::vector<Case> cases = {
        {[] { return static_cast<const void*>(itdb_get_control_dir(nullptr)); },
         {"itdb_get_control_dir", "'mountpoint'"}},
        {[] { return static_cast<const void*>(itdb_get_path(nullptr, "x")); },
         {"itdb_get_path", "'dir'"}},
        {[] { return static_cast<const void*>(itdb_get_itunesdb_path(nullptr)); },
         {"itdb_get_itunesdb_path", "'mountpoint'"}},
        {[] { return static_cast<const void*>(itdb_get_mountpoint(nullptr)); },
         {"itdb_get_mountpoint", "'itdb'"}},
        {[&] { return static_cast<const void*>(itdb_get_mountpoint(&no_device)); },
         {"itdb_get_mountpoint", "'itdb->device'"}},
        {[&] { return static_cast<const void*>(itdb_photodb_get_mountpoint(&photo_no_device)); },
         {"itdb_photodb_get_mountpoint", "'photodb->device'"}},
        {[&] { return static_cast<const void*>(db_get_itunesdb(&photo_handle)); },
         {"db_get_itunesdb", "'db->db_type == DB_TYPE_ITUNES'"}},
        {[&] { return static_cast<const void*>(db_get_device(&music_without_db)); },
         {"db_get_device", "'db_get_itunesdb (db)'"}},
        {[&] { return static_cast<const void*>(db_get_device(&bad_kind)); },
         {"db_get_device", "should not be reached"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new capture for each case, so that the count below covers one call.
        GLogCapture log;
        EXPECT_EQ(cases[i].call(), nullptr) << "case " << i;
        // Exactly one message: a failure found by an inner accessor must not be reported a second
        // time by its caller. It also makes the index 0 below valid.
        ASSERT_EQ(log.messages().size(), 1u) << "case " << i;
        // Masks the level, because GLib may set further flag bits beside the critical one.
        EXPECT_EQ(log.messages()[0].level & G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_CRITICAL);
        EXPECT_TRUE(log.Contains(cases[i].fragments)) << "case " << i << ": "
                                                      << log.messages()[0].text;
    }
}

}  // namespace
