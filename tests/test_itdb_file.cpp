// Reading files from a device: only regular files are read, and nothing on
// the device (a FIFO, a folder, a link) can block an open or a parse.
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "DatabaseCallbacks.h"
#include "TestSupport.h"
#include "itdb_device.h"
#include "itdb_file.h"
#include "itdb_itunesdb.h"
#include "itdb_plist.h"
#include "itdb_sysinfo_extended.h"

using harbex::test::MakeDirs;
using harbex::test::ReadFile;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// A blocking open of a FIFO would hang the test: the alarm ends it instead.
class Watchdog {
public:
    // alarm() keeps one timer for the whole process, so two of these must not overlap: a second
    // one replaces the first, and whichever ends first cancels the timer for both. When the time
    // runs out, SIGALRM ends the test program by its default action.
    explicit Watchdog(int seconds) { alarm(static_cast<unsigned>(harbex::test::Scaled(seconds))); }
    // Cancels the pending alarm, so that a test that finished in time does not have a later one
    // killed.
    ~Watchdog() { alarm(0); }
};

enum class Kind { Regular, Empty, Folder, Fifo, Missing, LinkToRegular, LinkToFifo };

// Creates the parent folders first, so path must contain a slash: without one, the substr would
// yield the whole path and a folder would take its place. A failed ASSERT in here returns from
// Make only; the calling test is marked failed but carries on.
void Make(const std::string& path, Kind kind) {
    MakeDirs(path.substr(0, path.rfind('/')));
    switch (kind) {
    case Kind::Regular:
        // The explicit length keeps the zero byte and what follows it: 4 + 1 + 4 = 9 bytes. Built
        // from the literal alone, the string would stop after "mhbd".
        WriteFile(path, std::string("mhbd\0tail", 9));
        break;
    case Kind::Empty:
        WriteFile(path, "");
        break;
    case Kind::Folder:
        MakeDirs(path);
        break;
    case Kind::Fifo:
        // Nothing ever opens the other end, so a plain blocking open for reading would wait here
        // forever.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Kind::Missing:
        break;
    case Kind::LinkToRegular:
        // The target sits beside the link and is itself readable, so a refusal can only come from
        // the link.
        WriteFile(path + ".target", "linked");
        ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        break;
    case Kind::LinkToFifo:
        ASSERT_EQ(mkfifo((path + ".target").c_str(), 0600), 0);
        ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        break;
    }
}

struct ReadCase {
    const char* name;
    Kind kind;
    // 0 means no limit: the 9-byte file is read in full with it.
    gsize max_size;
    bool ok;
    // A std::string rather than a char pointer, so that the zero byte inside the regular file
    // takes part in the comparison.
    std::string contents;  // when ok
    int code;              // G_FILE_ERROR code when not ok
};

// The plain readers, and the program's readers on aside threads in their
// place: both give the same answers.
class ItdbFileReaders : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The callbacks outlive a single test, so TearDown removes them under the same condition;
        // otherwise a plain run could go through the program's readers.
        if (GetParam())
            InstallDatabaseCallbacks();
    }
    void TearDown() override {
        if (GetParam())
            RemoveDatabaseCallbacks();
    }
};

INSTANTIATE_TEST_SUITE_P(Readers, ItdbFileReaders, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The suffix makes test names such as
                             // Readers/ItdbFileReaders.ReadHead/Plain; GoogleTest allows only
                             // letters, digits and underscores in it.
                             return std::string(info.param ? "Program" : "Plain");
                         });

TEST_P(ItdbFileReaders, ReadHead) {
    const struct {
        const char* name;
        Kind kind;
        // A short file is not an error: the 9-byte file fills the 4-byte buffer and gives 4, while
        // the empty one gives 0.
        gssize result;  // the count, or -1
        int err;        // errno when -1
    } cases[] = {
        {"regular", Kind::Regular, 4, 0},
        {"empty", Kind::Empty, 0, 0},
        {"folder", Kind::Folder, -1, EISDIR},
        {"fifo", Kind::Fifo, -1, EINVAL},
        {"linkNotFollowed", Kind::LinkToRegular, -1, ELOOP},
        {"missing", Kind::Missing, -1, ENOENT},
    };
    // One alarm covers the whole table, not each case.
    Watchdog watchdog(20);
    for (const auto& c : cases) {
        // A fresh folder for each case, since mkfifo and symlink fail when the name already
        // exists.
        TempDir dir;
        std::string path = dir / "f";
        Make(path, c.kind);
        char head[4] = {};
        // Cleared so that a value left by Make cannot pass for the reader's own error.
        errno = 0;
        const gssize got = itdb_file_read_head(path.c_str(), head, sizeof head);
        EXPECT_EQ(got, c.result) << c.name;
        if (c.result < 0)
            EXPECT_EQ(errno, c.err) << c.name;
        else
            EXPECT_EQ(std::string(head, size_t(got)), std::string("mhbd").substr(0, size_t(got))) << c.name;
    }
}

TEST_P(ItdbFileReaders, ReadRegular) {
    // The limit is inclusive: 9 bytes pass with a limit of 9 and fail with 8, as an error and not
    // as a shortened result. Both links fail with the same code, whatever they point to.
    const std::vector<ReadCase> cases = {
        {"regular", Kind::Regular, 0, true, std::string("mhbd\0tail", 9), 0},
        {"regularAtItsLimit", Kind::Regular, 9, true, std::string("mhbd\0tail", 9), 0},
        {"empty", Kind::Empty, 0, true, "", 0},
        {"linkNotFollowed", Kind::LinkToRegular, 0, false, "", G_FILE_ERROR_LOOP},
        {"overTheLimit", Kind::Regular, 8, false, "", G_FILE_ERROR_FAILED},
        {"folder", Kind::Folder, 0, false, "", G_FILE_ERROR_ISDIR},
        {"fifo", Kind::Fifo, 0, false, "", G_FILE_ERROR_INVAL},
        {"linkToFifo", Kind::LinkToFifo, 0, false, "", G_FILE_ERROR_LOOP},
        {"missing", Kind::Missing, 0, false, "", G_FILE_ERROR_NOENT},
    };
    Watchdog watchdog(20);
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = dir / "f";
        Make(path, c.kind);
        gchar* data = nullptr;
        // Starts at a wrong value, so the empty case passes only if the reader sets the length to
        // 0.
        gsize length = 99;
        GError* error = nullptr;
        gboolean ok = itdb_file_read_regular(path.c_str(), c.max_size, &data, &length, &error);
        EXPECT_EQ(ok != FALSE, c.ok) << c.name;
        if (c.ok) {
            // Holds for the empty file too: success with no bytes still hands back a buffer.
            ASSERT_NE(data, nullptr) << c.name;
            EXPECT_EQ(std::string(data, length), c.contents) << c.name;
            // The terminator lies beyond the reported length: for the 9-byte file it is data[9].
            EXPECT_EQ(data[length], '\0') << c.name;
            EXPECT_EQ(error, nullptr) << c.name;
        } else {
            EXPECT_EQ(data, nullptr) << c.name;
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->domain, G_FILE_ERROR) << c.name;
            EXPECT_EQ(error->code, c.code) << c.name << ": " << error->message;
        }
        // Both calls accept null, so success and failure share this cleanup.
        g_free(data);
        g_clear_error(&error);
    }
}

TEST(ItdbFile, OpenRegularFollowsLinksOnlyWhenAsked) {
    TempDir dir;
    std::string path = dir / "f";
    Make(path, Kind::LinkToRegular);
    struct stat st;
    int fd = itdb_file_open_regular(path.c_str(), TRUE, &st);
    ASSERT_GE(fd, 0);
    // The size is that of the target, "linked" with 6 bytes, which shows that st describes the
    // opened file and not the link.
    EXPECT_EQ(st.st_size, 6);
    close(fd);
    errno = 0;
    EXPECT_EQ(itdb_file_open_regular(path.c_str(), FALSE, &st), -1);
    EXPECT_EQ(errno, ELOOP);
}

// The readers that are handed a device file's path open it without following
// a link: each reads the real file, and refuses a link to that same file.
TEST(ItdbFile, ReadersGivenAPathDoNotFollowALink) {
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>SerialNumber</key><string>8K1234567Y5N</string></dict></plist>\n";
    struct Case {
        const char* name;
        std::string contents;
        // Returns whether the parser gave a result, and frees that result itself.
        std::function<bool(const std::string&)> reads;
    };
    const std::vector<Case> cases = {
        {"database",
         ReadFile(SharedFixture("real/itunesdb-v4f/iPod_Control/iTunes/iTunesDB")),
         [](const std::string& path) {
             GError* error = nullptr;
             Itdb_iTunesDB* itdb = itdb_parse_file(path.c_str(), &error);
             g_clear_error(&error);
             if (itdb)
                 itdb_free(itdb);
             return itdb != nullptr;
         }},
        {"propertyList", plist,
         [](const std::string& path) {
             GValue* value = itdb_plist_parse_from_file(path.c_str(), nullptr);
             if (value) {
                 // Unsetting releases what the value holds; the GValue itself is a separate
                 // allocation.
                 g_value_unset(value);
                 g_free(value);
             }
             return value != nullptr;
         }},
        {"deviceDescription", plist,
         [](const std::string& path) {
             SysInfoIpodProperties* props = itdb_sysinfo_extended_parse(path.c_str(), nullptr);
             if (props)
                 itdb_sysinfo_properties_free(props);
             return props != nullptr;
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "real", c.contents);
        ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
        // Reading the real file first proves that the contents parse, so the failure below is due
        // to the link alone.
        EXPECT_TRUE(c.reads(dir / "real")) << c.name;
        EXPECT_FALSE(c.reads(dir / "link")) << c.name;
    }
}

// Every device file that a database open reads, put there as a FIFO: the open
// ends (with an error where the database itself is the FIFO) instead of
// waiting for a writer that never comes.
TEST(ItdbFile, DeviceFilesThatAreFifosDoNotBlockTheOpen) {
    const std::vector<std::string> names = {
        "iPod_Control/Device/SysInfo",          "iPod_Control/Device/SysInfoExtended",
        "iPod_Control/Device/Preferences",      "iPod_Control/Device/HashInfo",
        "iPod_Control/iTunes/Play Counts",      "iPod_Control/iTunes/OTGPlaylistInfo",
        "iPod_Control/Artwork/ArtworkDB",       "iPod_Control/iTunes/iTunesDB",
    };
    Watchdog watchdog(30);
    for (const auto& name : names) {
        TempDir dir;
        MakeDirs(dir / "iPod_Control/iTunes");
        MakeDirs(dir / "iPod_Control/Device");
        MakeDirs(dir / "iPod_Control/Artwork");
        // One FIFO at a time, with the other files absent, so a hang points to a single name.
        Make(dir / name, Kind::Fifo);

        // Runs the device calls by themselves before the parse; returning at all is what is tested
        // here.
        Itdb_Device* device = itdb_device_new();
        itdb_device_set_mountpoint(device, dir.path().c_str());
        itdb_device_free(device);

        GError* error = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse(dir.path().c_str(), &error, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
        // Only the database itself is missing here or not a regular file.
        EXPECT_EQ(itdb, nullptr) << name;
        // For the other seven names the database is simply absent, and the kind of error is left
        // open. Here the FIFO must be reported as EINVAL, as in the reader tables above.
        if (name == "iPod_Control/iTunes/iTunesDB") {
            ASSERT_NE(error, nullptr) << name;
            EXPECT_EQ(error->domain, G_FILE_ERROR) << name;
            EXPECT_EQ(error->code, G_FILE_ERROR_INVAL) << name;
        }
        // EXPECT_EQ does not stop the test, so an unexpected result still has to be freed.
        if (itdb)
            itdb_free(itdb);
        g_clear_error(&error);
    }
}

}  // namespace
