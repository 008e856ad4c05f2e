// Writers on a disk whose flushes fail (a FUSE file system over a backing
// folder that answers EIO to every file flush): the database library's
// writer, the C++ writer alone and inside a run's batch, the local copy, and
// a whole transfer. Each write fails with the system's error text, the old
// file stays as it was, and no temporary is left.
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include "CopyLoop.h"
#include "DurableBatch.h"
#include "FuseDisk.h"
#include "SafeWriter.h"
#include "SettingsFile.h"
#include "itdb_safe_write.h"
#include "transfer_test_util.h"

using namespace harbex::test;
using harbex::io::DurableBatch;
using harbex::io::SafeWriter;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The disk whose flushes fail, mounted for the test's life.
class FailingDisk : public FuseDisk {
public:
    // failBelow ("/Music"): only the flushes of files below it fail.
    explicit FailingDisk(const std::string& failBelow = "") : FuseDisk(HARBEX_FAILING_DISK, 0, -1, failBelow) {}
};

// A fresh copy of the device set v73, loaded, no category checked.
std::string MadeV73(const TempDir& dir) {
    MakeV73(dir.path());
    return dir.path();
}
struct UncheckedV73 {
    UncheckedV73() {
        for (auto& category : pod->m_Categories)
            category.SetChecked(0);
    }
    TempDir dir;
    LoadedDevice pod{MadeV73(dir)};
};

// A run onto the disk, each song in its kind's folder under its title.
TransferSettings SongsByTitle(const FailingDisk& disk, int batchAgeMs) {
    TransferSettings settings;
    settings.mediaFolder = disk.path();
    settings.folderStruct = "Same Folder";
    settings.fileNaming = "Title";
    settings.batchAgeMs = batchAgeMs;
    return settings;
}

#define REQUIRE_MOUNT(disk)                                                \
    if (!(disk).mounted())                                                 \
    GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)"

// Names in folder other than "." and "..", the probe of temporaries of
// both writers included.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every writer has let go of the disk: nothing of this process is open on
// it, and the disk has had every release (only then does a listing of its
// backing folder show what stays).
#define EXPECT_LET_GO(disk)                                              \
    do {                                                                 \
        EXPECT_EQ((disk).HeldHere(), std::vector<std::string>{});        \
        EXPECT_TRUE((disk).AllReleased()) << "a file stays open on the disk"; \
    } while (0)

const char kOld[] = "the old file, whole\n";
const std::string kEio = std::strerror(EIO);

TEST(FailingDisk, DatabaseLibraryWriterFailsAndKeepsTheOldFile) {
    FailingDisk disk;
    REQUIRE_MOUNT(disk);
    WriteFile(disk / "iTunesDB", kOld);
    GError* error = nullptr;
    EXPECT_FALSE(itdb_safe_write_file((disk / "iTunesDB").c_str(), "new bytes", 9, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error->message), "Failed to write file '" + (disk / "iTunesDB") + "': " + kEio);
    g_clear_error(&error);
    EXPECT_LET_GO(disk);
    EXPECT_EQ(ReadFile(disk.backing() / "iTunesDB"), kOld);
    EXPECT_EQ(Entries(disk.backing().path()), std::vector<std::string>{"iTunesDB"});
}

// Each C++ way: a named and an unnamed file committed alone, a copy of a
// local file, and files held by a run's batch and settled together.
TEST(FailingDisk, CxxWritersFailAndKeepTheOldFile) {
    FailingDisk disk;
    REQUIRE_MOUNT(disk);
    TempDir source;
    WriteFile(source / "song.mp3", std::string(300000, 's'));
    struct Case {
        const char* name;
        std::function<bool(const std::string& target, int& error)> write;
    } cases[] = {
        {"named", [](const std::string& target, int& error) {
             SafeWriter w;
             const bool ok = w.Open(target) && w.Write("new", 3) && w.Commit();
             error = errno;
             return ok;
         }},
        {"unnamed", [](const std::string& target, int& error) {
             SafeWriter w;
             const bool ok = w.Open(target, SafeWriter::Make::Unnamed) && w.Write("new", 3) && w.Commit();
             error = errno;
             return ok;
         }},
        {"whole buffer", [](const std::string& target, int& error) {
             const bool ok = harbex::io::SafeWriteFile(target, "new", 3);
             error = errno;
             return ok;
         }},
        {"local copy", [&](const std::string& target, int& error) {
             const auto end = harbex::io::CopyLocalFile("", source / "song.mp3", target, 65536);
             error = EIO;  // the copy says only where it failed
             return end == harbex::io::LocalCopyEnd::Done ||
                    end != harbex::io::LocalCopyEnd::WriteFailed;
         }},
        {"settings", [](const std::string& target, int& error) {
             wxStringInputStream in("[Options]\nSort Column=3\n");
             wxFileConfig config(in);
             const bool ok = harbex::ui::SaveSettingsFile(config, wxString::FromUTF8(target.c_str()));
             error = errno;
             return ok;
         }},
        {"batch", [](const std::string& target, int& error) {
             DurableBatch batch;
             std::vector<DurableBatch::Failure> failures;
             {
                 const DurableBatch::Scope scope(batch);
                 SafeWriter a, b;
                 // Commit hands the files over: nothing fails yet.
                 if (!a.Open(target) || !a.Write("new", 3) || !a.Commit())
                     return true;
                 if (!b.Open(target + ".second", SafeWriter::Make::Unnamed) || !b.Write("new", 3) || !b.Commit())
                     return true;
                 failures = batch.Settle();
             }
             if (failures.size() != 2 || failures[0].target != target || failures[1].target != target + ".second")
                 return true;
             error = failures[0].error;
             return false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = disk / c.name;
        WriteFile(target, kOld);
        int error = 0;
        EXPECT_FALSE(c.write(target, error));
        EXPECT_EQ(std::strerror(error), kEio);
        EXPECT_LET_GO(disk);
        EXPECT_EQ(ReadFile(disk.backing() / c.name), kOld);
        EXPECT_TRUE(TempLeftovers(disk.backing().path()).empty());
        std::filesystem::remove(disk.backing() / c.name);
        EXPECT_TRUE(Entries(disk.backing().path()).empty()) << testing::PrintToString(Entries(disk.backing().path()));
    }
}

// A whole run whose answer overwrites: every song fails as a copy error
// with the system's text, the old files stay, none is counted, nothing is
// left beside them.
// Each song fails when its batch settles, whether the batch settles at the
// run's end or as soon as a song is held (due between songs): a song whose
// file was lost lists no copy (a playlist would name a missing file).
TEST(FailingDisk, TransferFailsEachSongAsACopyError) {
    for (const int batchAgeMs : {-1, 0}) {
        SCOPED_TRACE(batchAgeMs < 0 ? "settled at the end" : "due after every song");
        FailingDisk disk;
        REQUIRE_MOUNT(disk);
        UncheckedV73 device;
        LoadedDevice& pod = device.pod;
        ASSERT_NE(pod->m_pItdb, nullptr);
        std::vector<std::string> dests;
        for (long i : {0L, 1L, 2L}) {
            Song* song = static_cast<Song*>(pod->m_Songs.Get(i));
            song->m_bChecked = true;
            g_checkedSongs += 1;
            dests.push_back("Music/" + U8(song->m_strTitle) + ".mp3");
        }
        MakeDirs(disk / "Music");
        WriteFile(disk / dests[0], kOld);

        ScriptedHost host;
        host.defaultReplace = {wxID_OK, REPLACE_OVERWRITE, true};
        host.defaultError = wxID_NO;
        const TransferSettings settings = SongsByTitle(disk, batchAgeMs);
        const bool ended = RunTransfer(host, settings);
        for (long i : {0L, 1L, 2L}) {
            static_cast<Song*>(pod->m_Songs.Get(i))->m_bChecked = false;
            g_checkedSongs -= 1;
        }
        ASSERT_TRUE(ended);
        EXPECT_LET_GO(disk);
        ASSERT_EQ(host.errors.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            const std::string dest = disk / dests[i];
            EXPECT_EQ(host.errors[i], "Error occurred when copy to:\n" + dest + "\nCould not write to file:\n" +
                                          dest + "\n" + kEio);
            EXPECT_TRUE(static_cast<Song*>(pod->m_Songs.Get(long(i)))->m_strCopiedTo.empty()) << i;
        }
        EXPECT_EQ(host.messages, std::vector<std::string>{"Finished!\n0 files copied.\n0 duplicate files skipped."});
        EXPECT_EQ(ReadFile(disk.backing() / dests[0]), kOld);
        EXPECT_EQ(ListFiles(disk.backing().path()), std::vector<std::string>{dests[0]});
        EXPECT_TRUE(TempLeftovers(disk.backing().path()).empty());
    }
}

// A playlist written after songs whose files were lost lists none of them,
// whether their batch was due between songs (and settling aside) or would
// have settled only at the run's end; the playlist's own file is whole.
TEST(FailingDisk, PlaylistListsNoSongWhoseFileWasLost) {
    for (const int batchAgeMs : {-1, 0}) {
        SCOPED_TRACE(batchAgeMs < 0 ? "settled at the end" : "due after every song");
        FailingDisk disk("/Music");
        REQUIRE_MOUNT(disk);
        UncheckedV73 device;
        LoadedDevice& pod = device.pod;
        ASSERT_NE(pod->m_pItdb, nullptr);
        iPlaylist* list = PlaylistNamed(pod->m_Playlists, "00-mgmt-mgmt-2013");
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->m_Items.count, 3);
        list->m_bChecked = true;
        for (long i = 0; i < 3; i++) {
            Song* song = static_cast<Song*>(list->m_Items.Get(i));
            ASSERT_FALSE(song->m_bChecked);
            song->m_bChecked = true;
            g_checkedSongs += 1;
        }

        ScriptedHost host;
        host.defaultError = wxID_NO;
        TransferSettings settings = SongsByTitle(disk, batchAgeMs);
        settings.m3u = true;
        const bool ended = RunTransfer(host, settings);
        for (long i = 0; i < 3; i++) {
            static_cast<Song*>(list->m_Items.Get(i))->m_bChecked = false;
            g_checkedSongs -= 1;
        }
        list->m_bChecked = false;
        ASSERT_TRUE(ended);
        EXPECT_LET_GO(disk);
        EXPECT_EQ(host.errors.size(), 3u);
        EXPECT_EQ(host.messages, std::vector<std::string>{"Finished!\n0 files copied.\n0 duplicate files skipped."});
        // Only playlists are on the disk (the device's others are checked
        // too), and none lists a song.
        const std::vector<std::string> files = ListFiles(disk.backing().path());
        EXPECT_NE(std::find(files.begin(), files.end(), "00-mgmt-mgmt-2013.m3u"), files.end());
        for (const std::string& file : files) {
            ASSERT_EQ(file.substr(file.size() - 4), ".m3u") << file;
            EXPECT_EQ(ReadFile(disk.backing() / file), "#EXTM3U\r\n") << file;
        }
        EXPECT_TRUE(TempLeftovers(disk.backing().path()).empty());
    }
}

}  // namespace
