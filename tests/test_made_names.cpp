// The run's own names in the folders it made: every spelling of a name it
// made counts, a name it never made there is nobody's, and a name it cannot
// key, a folder on a file system that may fold names, or a name made and
// gone again sends the question to the disk.
#include "MadeNames.h"

#include "DurableBatch.h"
#include "ExactFolder.h"
#include "SafeWriter.h"
#include "TempFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using harbex::test::TempDir;
using harbex::test::WriteFile;
namespace hp = harbex::io;

namespace {

bool WriteHeld(const std::string& target, const std::string& data, bool alone = false) {
    hp::SafeWriter writer;
    if (alone)
        writer.CommitAlone();
    return writer.OpenMakingFolders(target, hp::SafeWriter::Make::Unnamed) &&
           hp::WriteAll(writer.fd(), data.data(), data.size()) && writer.Commit();
}

}  // namespace

TEST(MadeNames, EverySpellingOfANameMadeCounts) {
    TempDir dir;
    REQUIRE_EXACT(dir.path());
    const std::string made = dir / "made";
    struct Case {
        const char* what;
        // After the folder is known; "before:" ones before it, "folder:"
        // ones a folder made in it.
        std::vector<std::string> notes;
        std::string asked;
        bool unmade;
    };
    const Case cases[] = {
        {"never made", {}, made + "/song.mp3", true},
        {"made", {made + "/song.mp3"}, made + "/song.mp3", false},
        {"made through a doubled slash", {made + "//song.mp3"}, made + "/song.mp3", false},
        {"made through a dot", {made + "/./song.mp3"}, made + "/song.mp3", false},
        {"asked through a doubled slash", {made + "/song.mp3"}, dir.path() + "//made/song.mp3", false},
        {"another name made", {made + "/other.mp3"}, made + "/song.mp3", true},
        {"made before the folder was known", {"before:" + made + "/song.mp3"}, made + "/song.mp3", false},
        {"a folder made in it", {"folder:" + made + "/Album"}, made + "/Album", false},
        {"in a folder made in it", {"folder:" + made + "/Album"}, made + "/Album/song.mp3", true},
        {"beside the folder", {}, dir / "song.mp3", false},
        {"below a folder not made", {}, made + "/Album/song.mp3", false},
        {"the folder itself", {}, made, false},
        {"a relative name", {}, "made/song.mp3", false},
        {"asked through ..", {}, made + "/x/../song.mp3", false},
        {"a name made through .. ends the shortcut", {made + "/x/../other.mp3"}, made + "/song.mp3", false},
        {"a relative name made ends the shortcut", {"made/other.mp3"}, made + "/song.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rmdir((made + "/Album").c_str());
        rmdir(made.c_str());
        ASSERT_EQ(mkdir(made.c_str(), 0777), 0);
        hp::MadeNames names;
        for (const std::string& note : c.notes)
            if (note.rfind("before:", 0) == 0)
                names.Note(note.substr(7));
        names.NoteFolder(made + "/");
        for (const std::string& note : c.notes) {
            if (note.rfind("before:", 0) == 0)
                continue;
            if (note.rfind("folder:", 0) == 0) {
                const std::string folder = note.substr(7);
                ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
                names.NoteFolder(folder);
            } else {
                names.Note(note);
            }
        }
        EXPECT_EQ(names.Unmade(c.asked), c.unmade);
    }
}

TEST(MadeNames, OnlyFileSystemsThatCompareNamesByteForByte) {
    struct Case {
        std::string folder;
        bool exact;
    };
    std::vector<Case> cases = {{"/proc", false}, {"/sys", false}};
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        cases.push_back({"/dev/shm", true});  // tmpfs
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(harbex::test::ExactFolder(c.folder), c.exact);
    }
    // A folder made where names may fold is never known: the disk is asked.
    hp::MadeNames names;
    names.NoteFolder("/proc/self");
    EXPECT_FALSE(names.Unmade("/proc/self/no-such-name"));
}

// Through the run's batch: what any writer of the run made in a folder the
// run made is taken, held or named, whatever made it; what is gone again
// is asked of the disk.
TEST(MadeNames, TheRunsWritesInItsFoldersAreTaken) {
    TempDir dir;
    REQUIRE_EXACT(dir.path());
    hp::DurableBatch batch;
    const hp::DurableBatch::Scope scope(batch);
    const std::string made = dir / "Music";
    hp::MakeNotedFolder(made);
    EXPECT_FALSE(hp::NameTaken(made + "/never.mp3"));

    ASSERT_TRUE(WriteHeld(made + "/held.mp3", "held"));
    EXPECT_TRUE(hp::NameTaken(made + "/held.mp3"));
    ASSERT_TRUE(WriteHeld(made + "/alone.plist", "named at once", true));
    EXPECT_TRUE(hp::NameTaken(made + "/alone.plist"));
    // The writer makes the missing folder above its file itself.
    ASSERT_TRUE(WriteHeld(made + "/Album/deep.mp3", "deep"));
    EXPECT_TRUE(hp::NameTaken(made + "/Album"));
    ASSERT_TRUE(WriteHeld(made + "/dropped.mp3", "dropped"));
    ASSERT_TRUE(batch.Drop(made + "/dropped.mp3"));

    EXPECT_TRUE(batch.Settle().empty());
    EXPECT_TRUE(hp::NameTaken(made + "/held.mp3"));
    EXPECT_TRUE(hp::NameTaken(made + "//held.mp3"));
    EXPECT_TRUE(hp::NameTaken(made + "/Album/deep.mp3"));
    EXPECT_FALSE(hp::NameTaken(made + "/dropped.mp3"));
    EXPECT_FALSE(hp::NameTaken(made + "/never.mp3"));
    // A name the run made and removed again is asked of the disk.
    ASSERT_EQ(unlink((made + "/held.mp3").c_str()), 0);
    EXPECT_FALSE(hp::NameTaken(made + "/held.mp3"));

    // A folder that was there already is not the run's: the disk is asked.
    WriteFile(dir / "Old/there.mp3", "there");
    hp::MakeNotedFolder(dir / "Old");
    EXPECT_TRUE(hp::NameTaken(dir / "Old/there.mp3"));
}
