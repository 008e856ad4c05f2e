// The program's one copy loop: how each end of a copy is told apart (the
// source short of its size at open, or past it, a failed read or write, a
// cancel), the progress it reports, and the step of a local source.
#include "CopyLoop.h"

#include "SafePath.h"
#include "SafeWriter.h"
#include "ScopedFd.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using harbex::test::ReadFile;
using harbex::test::TempDir;
using harbex::test::WriteFile;
namespace hp = harbex::io;

namespace {

// A scripted source: each step gives the next answer (a count is written
// as that many 'x' bytes, capped at what was asked).
struct Script {
    std::vector<long long> answers;
    size_t next = 0;
    std::vector<size_t> asked;
    long long operator()(int out, size_t max) {
        asked.push_back(max);
        const long long a = next < answers.size() ? answers[next++] : 0;
        if (a > 0) {
            const std::string bytes(size_t(a), 'x');
            if (write(out, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                return hp::kStepWriteFailed;
        }
        return a;
    }
};

}  // namespace

TEST(CopyLoop, EveryEndOfACopy) {
    struct Case {
        const char* what;
        std::uint64_t size;
        size_t step;
        bool confirmEnd;
        std::vector<long long> answers;
        int cancelAfter;  // steps before the cancel is seen; -1 never
        hp::CopyEnd end;
        std::uint64_t done;
        std::vector<size_t> asked;
        std::vector<std::uint64_t> progress;  // after each step that moved bytes
    };
    const Case cases[] = {
        {"whole file in steps", 10, 4, false, {4, 4, 2}, -1, hp::CopyEnd::Done, 10, {4, 4, 2}, {4, 8, 10}},
        {"a step that gives less is asked again", 10, 8, false, {3, 7}, -1, hp::CopyEnd::Done, 10, {8, 7}, {3, 10}},
        {"empty file asks nothing", 0, 4, false, {}, -1, hp::CopyEnd::Done, 0, {}, {}},
        {"source ends before its size", 10, 4, false, {4, 0}, -1, hp::CopyEnd::Short, 4, {4, 4}, {4}},
        {"source ends at once", 10, 4, false, {0}, -1, hp::CopyEnd::Short, 0, {4}, {}},
        {"confirmed end gives 0", 6, 4, true, {4, 2, 0}, -1, hp::CopyEnd::Done, 6, {4, 2, 1}, {4, 6}},
        {"more than the size", 6, 4, true, {4, 2, 1}, -1, hp::CopyEnd::Long, 6, {4, 2, 1}, {4, 6}},
        {"empty file, confirmed", 0, 4, true, {0}, -1, hp::CopyEnd::Done, 0, {1}, {}},
        {"a step that gives more than asked", 6, 4, false, {hp::kStepTooMuch}, -1, hp::CopyEnd::Long, 0, {4}, {}},
        {"read error", 10, 4, false, {4, hp::kStepReadFailed}, -1, hp::CopyEnd::ReadFailed, 4, {4, 4}, {4}},
        {"write error", 10, 4, false, {hp::kStepWriteFailed}, -1, hp::CopyEnd::WriteFailed, 0, {4}, {}},
        {"source gives no answer in time", 10, 4, false, {4, hp::kStepNoAnswer}, -1, hp::CopyEnd::NoAnswer, 4, {4, 4},
         {4}},
        {"stop while the source is asked", 10, 4, false, {4, hp::kStepStopped}, -1, hp::CopyEnd::Cancelled, 4, {4, 4},
         {4}},
        {"cancel before a step", 10, 4, false, {4, 4, 2}, 2, hp::CopyEnd::Cancelled, 8, {4, 4}, {4, 8}},
        {"cancel before the end is confirmed", 4, 4, true, {4, 0}, 1, hp::CopyEnd::Cancelled, 4, {4}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const hp::ScopedFd out(open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        Script script;
        script.answers = c.answers;
        std::vector<std::uint64_t> progress;
        int tests = 0;
        hp::CopyPlan plan;
        plan.size = c.size;
        plan.step = c.step;
        plan.confirmEnd = c.confirmEnd;
        plan.progress = [&](std::uint64_t done) { progress.push_back(done); };
        if (c.cancelAfter >= 0)
            plan.cancelled = [&] { return tests++ >= c.cancelAfter; };
        const hp::CopyResult result = hp::RunCopy(std::ref(script), out.get(), plan);
        EXPECT_EQ(int(result.end), int(c.end));
        EXPECT_EQ(result.done, c.done);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(progress, c.progress);
    }
}

// A file of /sys reports 4096 bytes and holds fewer: a source that ends
// before its size at open, as one that shrank while it was copied.
static std::string ShortSystemFile() {
    for (const char* path : {"/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum",
                             "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            ReadFile(path).size() < size_t(st.st_size))
            return path;
    }
    return std::string();
}

TEST(CopyLoop, LocalStepCopiesWholeFilesAndTellsAShortSource) {
    TempDir dir;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 7 + (i >> 13));
    WriteFile(dir / "big", big);
    const std::string shortFile = ShortSystemFile();
    if (shortFile.empty())
        GTEST_SKIP() << "no file of /sys that reports more than it holds";

    struct Case {
        std::string source;
        hp::CopyEnd end;
    };
    const Case cases[] = {{dir / "big", hp::CopyEnd::Done}, {shortFile, hp::CopyEnd::Short}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        struct stat st;
        const hp::ScopedFd in(hp::OpenRegularFile(c.source, false, &st));
        ASSERT_GE(in.get(), 0);
        const hp::ScopedFd out(open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        hp::CopyPlan plan;
        plan.size = std::uint64_t(st.st_size);
        plan.step = 1 << 20;
        int steps = 0;
        plan.progress = [&](std::uint64_t) { steps++; };
        hp::LocalCopyStep step(in.get());
        const hp::CopyResult result = hp::RunCopy(step, out.get(), plan);
        EXPECT_EQ(int(result.end), int(c.end));
        if (c.end == hp::CopyEnd::Done) {
            EXPECT_EQ(ReadFile(dir / "out"), big);
            EXPECT_GE(steps, 4);  // steps of at most a MiB: the progress moves
        }
    }
}

// A local copy puts nothing under any name in the target's folder until
// every byte is there; then the target alone appears, with the status the
// copy reports. Where the folder takes no unnamed file, the copy runs
// through a private temporary name instead.
TEST(CopyLoop, LocalCopyShowsNoNameUntilComplete) {
    struct Case {
        const char* what;
        bool unnamed;
        bool existing;
    };
    const Case cases[] = {
        {"new target", true, false},
        {"older target", true, true},
        {"new target, named", false, false},
        {"older target, named", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string data(3 * 1024 * 1024 + 5, '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = char(i * 13 + (i >> 12));
        WriteFile(dir / "src/song.mp3", data);
        if (c.existing)
            WriteFile(dir / "out/song.mp3", "older");
        hp::UseUnnamedFiles(c.unnamed);
        std::vector<std::vector<std::string>> seen;  // the folder at each step
        const auto progress = [&](std::uint64_t, std::uint64_t) {
            std::vector<std::string> names;
            if (DIR* folder = opendir((dir / "out").c_str())) {
                while (const dirent* e = readdir(folder))
                    if (e->d_name[0] != '.' || std::string(e->d_name).rfind(hp::kSafeTempPrefix, 0) == 0)
                        names.push_back(std::string(e->d_name) + (std::string(e->d_name) == "song.mp3"
                                                                      ? "=" + ReadFile(dir / "out/song.mp3").substr(0, 5)
                                                                      : ""));
                closedir(folder);
            }
            std::sort(names.begin(), names.end());
            seen.push_back(names);
        };
        struct stat written;
        const hp::LocalCopyEnd end =
            hp::CopyLocalFile(dir.path(), dir / "src/song.mp3", dir / "out/song.mp3", 1 << 20, progress, &written);
        hp::UseUnnamedFiles(true);
        ASSERT_EQ(int(end), int(hp::LocalCopyEnd::Done));
        ASSERT_EQ(seen.size(), 4u);
        for (const auto& names : seen) {
            std::vector<std::string> want;
            if (c.existing)
                want.push_back("song.mp3=older");
            if (c.unnamed) {
                EXPECT_EQ(names, want);
            } else {
                ASSERT_EQ(names.size(), want.size() + 1);
                EXPECT_EQ(names[0].rfind(hp::kSafeTempPrefix, 0), 0u) << names[0];
            }
        }
        EXPECT_TRUE(ReadFile(dir / "out/song.mp3") == data);
        std::vector<std::string> left;
        if (DIR* folder = opendir((dir / "out").c_str())) {
            while (const dirent* e = readdir(folder))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    left.push_back(e->d_name);
            closedir(folder);
        }
        EXPECT_EQ(left, std::vector<std::string>{"song.mp3"});
        struct stat now;
        ASSERT_EQ(stat((dir / "out/song.mp3").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, written.st_ino);
        EXPECT_EQ(now.st_dev, written.st_dev);
    }
}

namespace {

// Every name in folder but "." and "..", sorted; empty when it is missing.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A source on a device's volume is opened after its target is made: a
// source that cannot be opened is still what the copy says, and it leaves
// no file under any name (nor an older target changed), made either way.
TEST(CopyLoop, SourceBelowRootThatFailsLeavesNoTrace) {
    struct Case {
        const char* what;
        const char* source;    // below the volume
        bool targetBlocked;    // a file stands where the target's folder must go
        hp::LocalCopyEnd end;
    };
    const Case cases[] = {
        {"missing source", "Music/gone.mp3", false, hp::LocalCopyEnd::SourceFailed},
        {"source through a link", "Linked/a.mp3", false, hp::LocalCopyEnd::SourceFailed},
        {"a folder as source", "Music", false, hp::LocalCopyEnd::SourceFailed},
        {"target folder cannot be made", "Music/a.mp3", true, hp::LocalCopyEnd::TargetFailed},
        {"both fail: the source is said", "Music/gone.mp3", true, hp::LocalCopyEnd::SourceFailed},
    };
    for (const bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", named"));
            TempDir dir;
            WriteFile(dir / "volume/Music/a.mp3", "song bytes");
            ASSERT_EQ(symlink("Music", (dir / "volume/Linked").c_str()), 0);
            WriteFile(dir / "out/old.mp3", "older");
            if (c.targetBlocked)
                WriteFile(dir / "out/Album", "a file, not a folder");
            const std::string target = dir / (c.targetBlocked ? "out/Album/old.mp3" : "out/old.mp3");
            const std::vector<std::string> before = Names(dir / "out");
            hp::UseUnnamedFiles(unnamed);
            const hp::LocalCopyEnd end =
                hp::CopyLocalFile(dir / "volume", dir / ("volume/" + std::string(c.source)), target, 1 << 20);
            hp::UseUnnamedFiles(true);
            EXPECT_EQ(int(end), int(c.end));
            EXPECT_EQ(Names(dir / "out"), before);
            EXPECT_EQ(ReadFile(dir / "out/old.mp3"), "older");
        }
    }
}

// While the caller keeps its roots, every file of a run opens below the
// volume root it opened first, on whichever thread reads the volume: a
// folder put in the root's place meanwhile is not the one read.
TEST(CopyLoop, KeptRootServesEveryLaterFile) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "roots kept" : "roots not kept");
        TempDir dir;
        WriteFile(dir / "volume/Music/a.mp3", "first");
        WriteFile(dir / "volume/Music/b.mp3", "from the volume");
        std::optional<hp::KeptRoots> roots;
        if (kept)
            roots.emplace();
        ASSERT_EQ(int(hp::CopyLocalFile(dir / "volume", dir / "volume/Music/a.mp3", dir / "out/a.mp3", 1 << 20)),
                  int(hp::LocalCopyEnd::Done));
        ASSERT_EQ(rename((dir / "volume").c_str(), (dir / "moved").c_str()), 0);
        WriteFile(dir / "volume/Music/b.mp3", "from the stand-in");
        ASSERT_EQ(int(hp::CopyLocalFile(dir / "volume", dir / "volume/Music/b.mp3", dir / "out/b.mp3", 1 << 20)),
                  int(hp::LocalCopyEnd::Done));
        EXPECT_EQ(ReadFile(dir / "out/a.mp3"), "first");
        EXPECT_EQ(ReadFile(dir / "out/b.mp3"), kept ? "from the volume" : "from the stand-in");
    }
}
