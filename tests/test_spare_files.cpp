// Files made ahead for the folders a run made: a copy into such a folder
// takes one made in the base of the folders' tree, gets what a file made
// in its own folder gets, and nothing of them stays open or named after
// the run; any other folder gets its files made in it, as before.
#include "SpareFiles.h"

#include "DurableBatch.h"
#include "ExactFolder.h"
#include "MadeNames.h"
#include "SafeWriter.h"
#include "TempFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using harbex::test::ReadFile;
using harbex::test::TempDir;
namespace hp = harbex::io;

namespace {

std::string RealPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : path;
}

// Where each open descriptor points, as /proc/self/fd tells it.
std::vector<std::string> OpenFiles() {
    std::vector<std::string> files;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return files;
    while (const dirent* entry = readdir(fds)) {
        char link[PATH_MAX];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0)
            files.emplace_back(link, size_t(n));
    }
    closedir(fds);
    return files;
}

// Unnamed files open in folder: "<folder>/#<inode> (deleted)".
size_t UnnamedIn(const std::string& folder) {
    size_t count = 0;
    for (const std::string& file : OpenFiles())
        if (file.rfind(folder + "/#", 0) == 0)
            count++;
    return count;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Writes target through a writer as the copies do; folder gets the folder
// its file was made in (empty when it was not an unnamed one).
bool Write(const std::string& target, const std::string& data, std::string* folder = nullptr) {
    hp::SafeWriter writer;
    if (!writer.OpenMakingFolders(target, hp::SafeWriter::Make::Unnamed))
        return false;
    if (folder) {
        char link[PATH_MAX];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(writer.fd())).c_str(), link, sizeof link - 1);
        const std::string made = n > 0 ? std::string(link, size_t(n)) : std::string();
        const size_t hash = made.rfind("/#");
        *folder = hash == std::string::npos ? std::string() : made.substr(0, hash);
    }
    return hp::WriteAll(writer.fd(), data.data(), data.size()) && writer.Commit();
}

// A temporary folder with the base of the run's folders in it.
class SpareFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = RealPath(temp.path());
        REQUIRE_EXACT(dir);
        base = dir + "/Media";
        ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    }
    TempDir temp;
    std::string dir;
    std::string base;
};

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace

TEST_F(SpareFiles, AFileInAFolderTheRunMadeComesFromItsTreesBase) {
    ASSERT_EQ(mkdir((base + "/Old").c_str(), 0755), 0);
    {
        hp::DurableBatch batch;
        const hp::DurableBatch::Scope scope(batch);
        hp::MakeNotedFolder(base + "/Music");
        hp::MakeNotedFolder(base + "/Music/Album");

        // The first ask starts the making; that file is made in its folder.
        std::string folder;
        ASSERT_TRUE(Write(base + "/Music/Album/0.mp3", "song 0", &folder));
        EXPECT_EQ(folder, base + "/Music/Album");
        ASSERT_TRUE(WaitFor([&] { return UnnamedIn(base) >= 1; })) << "no file was made ahead";
        size_t fromBase = 0;
        for (int i = 1; i <= 40; i++) {
            const std::string song = base + "/Music/Album/" + std::to_string(i) + ".mp3";
            ASSERT_TRUE(Write(song, "song " + std::to_string(i), &folder));
            EXPECT_TRUE(folder == base || folder == base + "/Music/Album") << folder;
            fromBase += folder == base;
        }
        EXPECT_GE(fromBase, 1u);

        // Folders the run did not make get their files made in them.
        struct Case {
            const char* what;
            std::string target;
        };
        const Case others[] = {
            {"a folder that was there", base + "/Old/song.mp3"},
            {"a folder the writer made", base + "/New/song.mp3"},
            {"the base itself", base + "/song.mp3"},
        };
        for (const Case& c : others) {
            ASSERT_TRUE(Write(c.target, c.what, &folder)) << c.what;
            EXPECT_EQ(folder, c.target.substr(0, c.target.rfind('/'))) << c.what;
        }
        EXPECT_TRUE(batch.Settle().empty());
    }
    for (int i = 0; i <= 40; i++)
        EXPECT_EQ(ReadFile(base + "/Music/Album/" + std::to_string(i) + ".mp3"), "song " + std::to_string(i));
    EXPECT_EQ(ReadFile(base + "/Old/song.mp3"), "a folder that was there");
    // No spare kept a name, nor stays open once the run is over.
    EXPECT_EQ(Entries(base), (std::set<std::string>{"Music", "Old", "New", "song.mp3"}));
    EXPECT_EQ(Entries(base + "/Music"), (std::set<std::string>{"Album"}));
    EXPECT_TRUE(WaitFor([&] { return UnnamedIn(base) == 0; })) << "spares left open";
}

TEST_F(SpareFiles, ASpareGetsWhatAFileMadeInItsFolderGets) {
    // A group folder: its new folders and files take its group.
    const bool group = geteuid() == 0 && chown(base.c_str(), 0, 4242) == 0 && chmod(base.c_str(), 02775) == 0;
    hp::DurableBatch batch;
    const hp::DurableBatch::Scope scope(batch);
    hp::MakeNotedFolder(base + "/Album");
    ASSERT_TRUE(Write(base + "/Album/first.mp3", "first"));
    ASSERT_TRUE(WaitFor([&] { return UnnamedIn(base) >= 1; }));
    std::string folder;
    ASSERT_TRUE(Write(base + "/Album/spare.mp3", "spare", &folder));
    ASSERT_EQ(folder, base);
    EXPECT_TRUE(batch.Settle().empty());

    struct stat inPlace {}, spare {};
    ASSERT_EQ(stat((base + "/Album/first.mp3").c_str(), &inPlace), 0);
    ASSERT_EQ(stat((base + "/Album/spare.mp3").c_str(), &spare), 0);
    EXPECT_EQ(spare.st_mode, inPlace.st_mode);
    EXPECT_EQ(spare.st_mode & 07777, hp::NewFileMode());
    EXPECT_EQ(spare.st_uid, inPlace.st_uid);
    EXPECT_EQ(spare.st_gid, inPlace.st_gid);
    EXPECT_EQ(spare.st_nlink, 1u);
    EXPECT_EQ(ReadFile(base + "/Album/spare.mp3"), "spare");
    if (group) {
        EXPECT_EQ(spare.st_gid, 4242u);
    }
}

TEST_F(SpareFiles, ABaseThatIsNoLongerTheTreesGivesNone) {
    hp::DurableBatch batch;
    const hp::DurableBatch::Scope scope(batch);
    hp::MakeNotedFolder(base + "/Album");
    // The tree moves away, and another folder takes the base's name.
    ASSERT_EQ(rename(base.c_str(), (dir + "/Moved").c_str()), 0);
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/Album").c_str(), 0755), 0);
    for (int i = 0; i < 20; i++) {
        std::string folder;
        ASSERT_TRUE(Write(base + "/Album/" + std::to_string(i) + ".mp3", "song", &folder));
        EXPECT_EQ(folder, base + "/Album");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(batch.Settle().empty());
    EXPECT_EQ(UnnamedIn(base), 0u);
    EXPECT_EQ(Entries(base + "/Album").size(), 20u);
}

TEST_F(SpareFiles, TheSparesCountInTheDescriptorBudget) {
    struct stat st;
    ASSERT_EQ(stat(base.c_str(), &st), 0);
    const hp::TreeBase tree{base, st.st_dev, st.st_ino};
    struct Case {
        size_t budget;
        size_t heldBefore;
        size_t most;  // spares made at most
    };
    const Case cases[] = {{0, 0, 0}, {100, 95, 5}, {100, 0, 16}};
    for (const Case& c : cases) {
        std::atomic<size_t> held{c.heldBefore};
        {
            hp::SpareFiles spares(held, c.budget);
            EXPECT_EQ(spares.Take(tree, 0644), -1);
            // They fill up to the budget or their own most, and no further.
            ASSERT_TRUE(WaitFor([&] { return held.load() == c.heldBefore + c.most; })) << c.budget;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(held.load(), c.heldBefore + c.most) << c.budget;
            EXPECT_EQ(UnnamedIn(base), c.most) << c.budget;
            // A taken spare is the taker's: it no longer counts.
            const int fd = spares.Take(tree, 0644);
            if (c.most > 0) {
                ASSERT_GE(fd, 0);
                struct stat taken;
                ASSERT_EQ(fstat(fd, &taken), 0);
                EXPECT_EQ(taken.st_nlink, 0u);
                EXPECT_EQ(taken.st_dev, st.st_dev);
                close(fd);
            } else {
                EXPECT_EQ(fd, -1);
            }
        }
        EXPECT_TRUE(WaitFor([&] { return held.load() == c.heldBefore && UnnamedIn(base) == 0; })) << c.budget;
    }
}
