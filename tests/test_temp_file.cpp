// The temporary-file pieces every writer of the program is built on: the
// private folder's checks, exclusive creation, complete writes and the
// rename that finishes a file.
#include "TempFile.h"

#include "PrivateTemp.h"
#include "DurableBatch.h"
#include "SafeWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using harbex::test::ReadFile;
using harbex::test::TempDir;
using harbex::test::WriteFile;
namespace hp = harbex::io;

namespace {

std::string OwnFolderName() {
    return "harbex-" + std::to_string(getuid());
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool WriteUnnamed(const std::string& target, const std::string& data) {
    hp::SafeWriter writer;
    return writer.Open(target, hp::SafeWriter::Make::Unnamed) && hp::WriteAll(writer.fd(), data.data(), data.size()) && writer.Commit();
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(TempFile, PrivateFolderIsMadeOrTightenedAndNeverALink) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> prepare;
        bool usable;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, true},
        {"open to others", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0777), 0); chmod(f.c_str(), 0777); },
         true},
        {"not writable by the user", [](const std::string& f) { ASSERT_EQ(mkdir(f.c_str(), 0500), 0); }, true},
        {"a link to a folder",
         [](const std::string& f) {
             ASSERT_EQ(mkdir((f + ".real").c_str(), 0700), 0);
             chmod((f + ".real").c_str(), 0755);
             ASSERT_EQ(symlink((f + ".real").c_str(), f.c_str()), 0);
         },
         false},
        {"a regular file", [](const std::string& f) { WriteFile(f, "x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        const std::string folder = base.path() + "/" + OwnFolderName();
        c.prepare(folder);
        const std::string got = hp::PrivateFolderIn(base.path());
        if (c.usable) {
            EXPECT_EQ(got, folder);
            EXPECT_TRUE(S_ISDIR(ModeOf(folder)));
            EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
        } else {
            EXPECT_EQ(got, "");
            if (S_ISLNK(ModeOf(folder))) {
                EXPECT_EQ(ModeOf(folder + ".real") & 0777, 0755u) << "the link's target was changed";
            }
        }
    }
}

// The private temporary folder follows TMPDIR as it is at each call (the
// device link's mirrors and the photo previews share it), and its files
// are made exclusively under names nobody can guess.
TEST(TempFile, PrivateTempFolderFollowsTmpdirAtEachCall) {
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    TempDir first, second;
    ASSERT_EQ(setenv("TMPDIR", first.path().c_str(), 1), 0);
    EXPECT_EQ(hp::PrivateTempFolder(), first.path() + "/" + OwnFolderName());
    ASSERT_EQ(setenv("TMPDIR", second.path().c_str(), 1), 0);
    const std::string folder = second.path() + "/" + OwnFolderName();
    EXPECT_EQ(hp::PrivateTempFolder(), folder);

    const std::string made = hp::CreatePrivateTempFile("hbx");
    const std::string lead = folder + "/hbx" + std::to_string(getpid()) + "-";
    ASSERT_EQ(made.rfind(lead, 0), 0u) << made;
    EXPECT_EQ(made.size(), lead.size() + 16);
    EXPECT_TRUE(S_ISREG(ModeOf(made)));
    EXPECT_EQ(ModeOf(made) & 0777, 0600u);
    EXPECT_NE(hp::CreatePrivateTempFile("hbx"), made);

    // A link in the folder's place: no folder, no file.
    TempDir third;
    ASSERT_EQ(symlink(folder.c_str(), (third / OwnFolderName()).c_str()), 0);
    ASSERT_EQ(setenv("TMPDIR", third.path().c_str(), 1), 0);
    EXPECT_EQ(hp::PrivateTempFolder(), "");
    EXPECT_EQ(hp::CreatePrivateTempFile("hbx"), "");

    if (saved)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(TempFile, ExclusiveCreationNeverReusesANameOrFollowsALink) {
    TempDir dir;
    const std::string taken = dir / "taken";
    WriteFile(taken, "old");
    EXPECT_LT(hp::CreateExclusive(taken), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(taken), "old");

    // A dangling link: creating through it would make a file elsewhere.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    EXPECT_LT(hp::CreateExclusive(dir / "link", O_NOFOLLOW), 0);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    std::set<std::string> names;
    for (int i = 0; i < 3; i++) {
        std::string path;
        const int fd = hp::CreateUniqueTemp(hp::FolderOf(dir / "target.mp3"), ".pre-", ".suf", 0, &path);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(path.rfind(dir.path() + "/.pre-" + std::to_string(getpid()) + "-", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".suf");
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 3u);

    std::string path;
    EXPECT_LT(hp::CreateUniqueTemp(dir / "no-such-folder/", ".pre-", "", 0, &path), 0);
    EXPECT_EQ(errno, ENOENT);
}

// Temporary files are made private, through no link, under names nobody
// can guess, and get a new file's usual mode only when finished.
TEST(TempFile, TemporaryFilesArePrivateUntilFinished) {
    TempDir dir;
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_LT(hp::CreateExclusive(dir / "dangling"), 0);  // no flag needed
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    const mode_t mask = [] { mode_t m = umask(0); umask(m); return m; }();
    hp::SafeWriter writer;
    ASSERT_TRUE(writer.Open(dir / "done.bin"));
    struct stat st;
    ASSERT_EQ(fstat(writer.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // "<prefix><pid>-<16 hex digits>": nothing to predict but the pid.
    const std::string name = fs::path(writer.TempPath()).filename().string();
    const std::string lead = std::string(hp::kSafeTempPrefix) + std::to_string(getpid()) + "-";
    ASSERT_EQ(name.rfind(lead, 0), 0u) << name;
    EXPECT_EQ(name.size(), lead.size() + 16);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", lead.size()), std::string::npos) << name;
    ASSERT_TRUE(writer.Write("x", 1));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ModeOf(dir / "done.bin") & 0777, 0666u & ~mask);

    hp::SafeWriter other;
    ASSERT_TRUE(other.Open(dir / "done.bin"));
    EXPECT_NE(fs::path(other.TempPath()).filename().string(), name);
}

TEST(TempFile, FailedWritesAndRenamesLeaveNoTemporaryAndSayWhy) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_FALSE(hp::WriteAll(full, "abc", 3));
        EXPECT_EQ(errno, ENOSPC);
        close(full);
    }

    TempDir dir;
    const std::string temp = dir / ".temp";
    WriteFile(temp, "new");
    ASSERT_EQ(mkdir((dir / "busy").c_str(), 0700), 0);
    WriteFile(dir / "busy/inside", "kept");
    // A folder in the target's place that is not empty refuses the rename.
    EXPECT_FALSE(hp::RenameIntoPlace(temp, dir / "busy"));
    EXPECT_TRUE(errno == ENOTEMPTY || errno == EISDIR || errno == EEXIST) << errno;
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(ReadFile(dir / "busy/inside"), "kept");

    WriteFile(temp, "new");
    WriteFile(dir / "done", "old");
    EXPECT_TRUE(hp::RenameIntoPlace(temp, dir / "done"));
    EXPECT_EQ(ReadFile(dir / "done"), "new");
}

// The writer built on the pieces replaces whole files under its own names.
TEST(TempFile, WritersReplaceWholeFilesUnderTheirOwnNames) {
    TempDir dir;
    struct Case {
        const char* what;
        std::function<bool(const std::string& target)> write;
    };
    const Case cases[] = {
        {"safe writer", [](const std::string& t) { return hp::SafeWriteFile(t, "contents", 8); }},
        {"unnamed writer", [](const std::string& t) { return WriteUnnamed(t, "contents"); }},
        {"unnamed writer where no unnamed file can be made",
         [](const std::string& t) {
             hp::UseUnnamedFiles(false);
             const bool ok = WriteUnnamed(t, "contents");
             hp::UseUnnamedFiles(true);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / "file.bin";
        WriteFile(target, "older");
        EXPECT_TRUE(c.write(target));
        EXPECT_EQ(ReadFile(target), "contents");
        // A folder in the target's place: the write fails, nothing is left.
        ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
        WriteFile(dir / "folder/inside", "kept");
        EXPECT_FALSE(c.write(dir / "folder"));
        fs::remove_all(dir / "folder");
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path()))
            left.insert(e.path().filename().string());
        EXPECT_EQ(left, std::set<std::string>{"file.bin"});
    }

    hp::SafeWriter writer;
    ASSERT_TRUE(writer.Open(dir / "named.bin"));
    EXPECT_EQ(fs::path(writer.TempPath()).filename().string().rfind(hp::kSafeTempPrefix, 0), 0u);
    EXPECT_EQ(std::string(hp::kSafeTempPrefix), ".hbx-part-");
    writer.Abandon();
    EXPECT_FALSE(fs::exists(dir / "named.bin"));
}

// The unnamed writer's file has no name at all until it is complete, and
// then only the target's; where the file system makes no unnamed files it
// writes as the safe writer does (a private temporary name, then a rename).
// Whatever stood at the target, a link too, is replaced, never written
// through.
TEST(TempFile, UnnamedWriterShowsOnlyACompleteFile) {
    const mode_t mask = [] { mode_t m = umask(0); umask(m); return m; }();
    struct Case {
        const char* what;
        bool unnamed;
        std::function<void(const std::string& target, const std::string& outside)> prepare;
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    const auto oldFile = [](const std::string& t, const std::string&) { WriteFile(t, "older"); };
    const auto linkOut = [](const std::string& t, const std::string& o) {
        WriteFile(o, "outside");
        ASSERT_EQ(symlink(o.c_str(), t.c_str()), 0);
    };
    const auto danglingLink = [](const std::string& t, const std::string& o) {
        ASSERT_EQ(symlink(o.c_str(), t.c_str()), 0);
    };
    const Case cases[] = {
        {"new file", true, nothing},
        {"over an older file", true, oldFile},
        {"over a link to a file elsewhere", true, linkOut},
        {"over a dangling link", true, danglingLink},
        {"new file, named", false, nothing},
        {"over an older file, named", false, oldFile},
        {"over a link to a file elsewhere, named", false, linkOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir, away;
        const std::string target = dir / "song.mp3";
        const std::string outside = away / "victim";
        c.prepare(target, outside);
        const std::string before = fs::exists(target) ? ReadFile(target) : "";
        const std::set<std::string> entries = Entries(dir.path());
        hp::UseUnnamedFiles(c.unnamed);
        {
            hp::SafeWriter writer;
            ASSERT_TRUE(writer.Open(target, hp::SafeWriter::Make::Unnamed));
            ASSERT_TRUE(hp::WriteAll(writer.fd(), "new ", 4));
            // Half written: no new name but a private temporary one.
            std::set<std::string> added;
            for (const std::string& name : Entries(dir.path()))
                if (!entries.count(name))
                    added.insert(name);
            if (c.unnamed) {
                EXPECT_TRUE(added.empty()) << *added.begin();
            } else {
                ASSERT_EQ(added.size(), 1u);
                EXPECT_EQ(added.begin()->rfind(hp::kSafeTempPrefix, 0), 0u) << *added.begin();
                EXPECT_EQ(ModeOf(dir / *added.begin()) & 0777, 0600u);
            }
            if (fs::exists(target)) {
                EXPECT_EQ(ReadFile(target), before);
            }
            ASSERT_TRUE(hp::WriteAll(writer.fd(), "bytes", 5));
            struct stat written;
            ASSERT_TRUE(writer.Commit(&written));
            struct stat now;
            ASSERT_EQ(lstat(target.c_str(), &now), 0);
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_mode & 0777, 0666u & ~mask);
            EXPECT_EQ(now.st_dev, written.st_dev);
            EXPECT_EQ(now.st_ino, written.st_ino);
        }
        hp::UseUnnamedFiles(true);
        EXPECT_EQ(ReadFile(target), "new bytes");
        std::set<std::string> want = entries;
        want.insert("song.mp3");
        EXPECT_EQ(Entries(dir.path()), want);
        if (fs::exists(outside)) {
            EXPECT_EQ(ReadFile(outside), "outside");
        } else {
            EXPECT_TRUE(fs::is_empty(away.path()));
        }
    }

    // An abandoned write leaves nothing, and a missing folder is made only
    // where asked.
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        hp::UseUnnamedFiles(unnamed);
        TempDir dir;
        {
            hp::SafeWriter writer;
            ASSERT_TRUE(writer.Open(dir / "gone.mp3", hp::SafeWriter::Make::Unnamed));
            ASSERT_TRUE(hp::WriteAll(writer.fd(), "part", 4));
        }
        EXPECT_TRUE(fs::is_empty(dir.path()));
        hp::SafeWriter writer;
        EXPECT_FALSE(writer.Open(dir / "a/b/song.mp3", hp::SafeWriter::Make::Unnamed));
        EXPECT_EQ(errno, ENOENT);
        ASSERT_TRUE(writer.OpenMakingFolders(dir / "a/b/song.mp3", hp::SafeWriter::Make::Unnamed));
        ASSERT_TRUE(hp::WriteAll(writer.fd(), "made", 4));
        ASSERT_TRUE(writer.Commit());
        EXPECT_EQ(ReadFile(dir / "a/b/song.mp3"), "made");
        EXPECT_EQ(Entries(dir / "a/b"), std::set<std::string>{"song.mp3"});
        hp::UseUnnamedFiles(true);
    }
}

// Both ways of making the file finish it with the mode asked for (a
// rewritten file keeping the old one's), else with a new file's.
TEST(TempFile, BothWaysOfMakingTheFileGiveItTheModeAskedFor) {
    const mode_t mask = [] { mode_t m = umask(0); umask(m); return m; }();
    struct Case {
        const char* what;
        hp::SafeWriter::Make make;
        bool unnamedFiles;
        bool keep;
        mode_t want;
    };
    const Case cases[] = {
        {"named", hp::SafeWriter::Make::Named, true, false, 0666u & ~mask},
        {"named, mode kept", hp::SafeWriter::Make::Named, true, true, 0640u},
        {"unnamed", hp::SafeWriter::Make::Unnamed, true, false, 0666u & ~mask},
        {"unnamed, mode kept", hp::SafeWriter::Make::Unnamed, true, true, 0640u},
        {"unnamed made named, mode kept", hp::SafeWriter::Make::Unnamed, false, true, 0640u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool over : {false, true}) {
            SCOPED_TRACE(over ? "over an older file" : "new file");
            TempDir dir;
            const std::string target = dir / "kept.bin";
            if (over) {
                WriteFile(target, "older");
            }
            hp::UseUnnamedFiles(c.unnamedFiles);
            hp::SafeWriter writer;
            ASSERT_TRUE(writer.Open(target, c.make));
            if (c.keep)
                writer.SetFinalMode(0640);
            ASSERT_TRUE(writer.Write("new", 3));
            EXPECT_TRUE(writer.Commit());
            hp::UseUnnamedFiles(true);
            EXPECT_EQ(ReadFile(target), "new");
            EXPECT_EQ(ModeOf(target) & 07777, c.want);
            EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"kept.bin"});
        }
    }
}

namespace {

// A pid that ran and ended (its child is reaped), and a child that runs
// until killed.
pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

struct LiveChild {
    LiveChild() : pid(fork()) {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~LiveChild() {
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
    }
    pid_t pid;
};

}  // namespace

// Temporaries of killed writers go at the next write into their folder;
// those of a live writer (this process, another running copy), names of
// another form and anything but a regular file stay.
TEST(TempFile, WriterRemovesOnlyDeadTemporaries) {
    TempDir dir;
    const LiveChild other;
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(other.pid);
    const std::string own = std::to_string(getpid());
    const std::string hex = "0123456789abcdef";
    struct Entry {
        std::string name;
        bool folder;
        bool stays;
    } entries[] = {
        {".hbx-part-" + dead + "-" + hex, false, false},
        {".itdb-part-" + dead + "-" + hex, false, false},
        {".hbx-part-" + live + "-" + hex, false, true},
        {".hbx-part-" + own + "-" + hex, false, true},
        {".hbx-part-" + dead + "-0123", false, true},          // not sixteen digits
        {".hbx-part-" + dead + "-" + hex + ".mp3", false, true},
        {".hbx-part-" + dead + "-" + hex + "0", false, true},
        {"hbx-part-" + dead + "-" + hex, false, true},
        {".hbx-part-" + dead + "x-" + hex, false, true},
        {".itdb-part-" + dead + "-fedcba9876543210", true, true},  // a folder
    };
    for (const Entry& e : entries) {
        if (e.folder)
            fs::create_directory(dir / e.name);
        else
            WriteFile(dir / e.name, "left");
    }
    ASSERT_TRUE(hp::SafeWriteFile(dir / "new.m3u", "#EXTM3U\r\n", 9));
    std::set<std::string> want{"new.m3u"};
    for (const Entry& e : entries)
        if (e.stays)
            want.insert(e.name);
    EXPECT_EQ(Entries(dir.path()), want);
}

// A backslash is part of a name, not a separator: the folder made for
// "Music\Backup" is that one folder, with no "Music" beside it.
TEST(TempFile, BackslashIsAnOrdinaryCharacterOfAFolderName) {
    struct Case {
        const char* target;
        std::set<std::string> top;
    } cases[] = {
        {"Music\\Backup/Artist/song.mp3", {"Music\\Backup"}},
        {"a\\b\\c.mp3", {"a\\b\\c.mp3"}},
        {"x/y\\z/w.mp3", {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const TempDir out;
        hp::SafeWriter writer;
        ASSERT_TRUE(writer.OpenMakingFolders(out / c.target));
        ASSERT_TRUE(writer.Write("bytes", 5));
        ASSERT_TRUE(writer.Commit());
        EXPECT_EQ(Entries(out.path()), c.top);
        EXPECT_EQ(ReadFile(out / c.target), "bytes");
    }
}

namespace {

size_t OpenDescriptors() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

}  // namespace

// A run's batch keeps its finished files unnamed, by their descriptors, up
// to its budget of descriptors, and is due once that is used up; files
// past it wait under temporary names. Nothing shows under a final name
// until the batch settles; then every file is whole and no descriptor and
// no temporary is left.
TEST(TempFile, BatchHoldsUnnamedFilesWithinItsDescriptorBudget) {
    const size_t budget = hp::DurableBatch::DescriptorBudget();
    if (budget == 0)
        GTEST_SKIP() << "the limit on open files leaves no descriptors to hold";
    TempDir dir;
    fs::create_directory(dir / "out");
    hp::DurableBatch::Limits limits;
    limits.files = 1 << 20;
    limits.bytes = std::uint64_t(1) << 40;
    limits.age = std::chrono::hours(1);
    hp::DurableBatch batch(limits);
    const size_t before = OpenDescriptors();
    const size_t count = budget + 40;
    size_t firstDue = 0;
    size_t most = before;
    {
        const hp::DurableBatch::Scope scope(batch);
        for (size_t i = 0; i < count; i++) {
            hp::SafeWriter writer;
            ASSERT_TRUE(writer.Open(dir / ("out/" + std::to_string(i) + ".mp3"), hp::SafeWriter::Make::Unnamed));
            EXPECT_EQ(writer.TempPath().empty(), i < budget) << i;
            const std::string data = "song " + std::to_string(i);
            ASSERT_TRUE(writer.Write(data.data(), data.size()));
            ASSERT_TRUE(writer.Commit());
            most = std::max(most, OpenDescriptors());
            if (!firstDue && batch.Due())
                firstDue = i + 1;
        }
        for (const std::string& name : Entries(dir / "out"))
            EXPECT_EQ(name.rfind(hp::kSafeTempPrefix, 0), 0u) << name;
        EXPECT_TRUE(batch.Settle().empty());
    }
    EXPECT_EQ(firstDue, budget);
    EXPECT_LE(most, before + budget + 1);
    EXPECT_EQ(OpenDescriptors(), before);
    std::set<std::string> want;
    for (size_t i = 0; i < count; i++) {
        want.insert(std::to_string(i) + ".mp3");
        EXPECT_EQ(ReadFile(dir / ("out/" + std::to_string(i) + ".mp3")), "song " + std::to_string(i));
    }
    EXPECT_EQ(Entries(dir / "out"), want);
}

// A batch that settles aside takes new files while the settle runs: the
// files settling and the next ones stay within the budget together, each
// unnamed. A held target read back waits for the settle and is then its
// own file; what the settle could not name comes with the next settle.
TEST(TempFile, BatchSettlesAsideBesideTheNext) {
    const size_t budget = hp::DurableBatch::DescriptorBudget();
    if (budget < 4)
        GTEST_SKIP() << "the limit on open files leaves no descriptors to hold";
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "gone");
    hp::DurableBatch::Limits limits;
    limits.files = 1 << 20;
    limits.bytes = std::uint64_t(1) << 40;
    limits.age = std::chrono::hours(1);
    limits.descriptors = budget / 2;
    const size_t share = budget / 2;
    hp::DurableBatch batch(limits);
    const size_t before = OpenDescriptors();
    size_t most = before;
    const auto write = [&](const std::string& name) {
        hp::SafeWriter writer;
        ASSERT_TRUE(writer.Open(dir / name, hp::SafeWriter::Make::Unnamed));
        EXPECT_TRUE(writer.TempPath().empty()) << name;
        ASSERT_TRUE(writer.Write(name.data(), name.size()));
        ASSERT_TRUE(writer.Commit());
        most = std::max(most, OpenDescriptors());
    };
    std::vector<hp::DurableBatch::Failure> failures;
    {
        const hp::DurableBatch::Scope scope(batch);
        write("gone/lost.mp3");
        for (size_t i = 1; i < share; i++)
            write("out/a" + std::to_string(i));
        EXPECT_TRUE(batch.Due());
        // An unnamed file is no entry: its folder goes, and its name fails.
        fs::remove(dir / "gone");
        batch.SettleAside();
        EXPECT_FALSE(batch.Due());
        EXPECT_TRUE(batch.Holds(dir / "out/a1"));
        for (size_t i = 0; i < share; i++)
            write("out/b" + std::to_string(i));
        EXPECT_TRUE(batch.Due());
        EXPECT_EQ(batch.OpenHeld(dir / "out/a1"), -1);
        EXPECT_FALSE(batch.Holds(dir / "out/a1"));
        EXPECT_EQ(ReadFile(dir / "out/a1"), "out/a1");
        EXPECT_TRUE(batch.Holds(dir / "out/b0"));
        failures = batch.Settle();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].target, dir / "gone/lost.mp3");
        EXPECT_EQ(failures[0].error, ENOENT);

        // A failure found while a read waited is still the batch's to give.
        fs::create_directory(dir / "gone");
        write("gone/lost.mp3");
        fs::remove(dir / "gone");
        batch.SettleAside();
        EXPECT_EQ(batch.OpenHeld(dir / "gone/lost.mp3"), -1);
        EXPECT_FALSE(batch.Empty());
        failures = batch.Settle();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].target, dir / "gone/lost.mp3");
        EXPECT_TRUE(batch.Empty());
    }
    // Both halves held, a writer's file and the settle's folder open.
    EXPECT_LE(most, before + budget + 2);
    EXPECT_EQ(OpenDescriptors(), before);
    std::set<std::string> want;
    for (size_t i = 0; i < share; i++) {
        for (const std::string& name : {"a" + std::to_string(i), "b" + std::to_string(i)}) {
            if (name == "a0")
                continue;
            want.insert(name);
            EXPECT_EQ(ReadFile(dir / ("out/" + name)), "out/" + name);
        }
    }
    EXPECT_EQ(Entries(dir / "out"), want);
}
