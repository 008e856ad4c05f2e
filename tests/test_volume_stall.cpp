// Copies from a device volume that stops answering in the middle of a file
// (a FUSE file system of the tests, under the real kernel): the copy fails
// as unanswered at the device deadline, ends soon after a stop, waits out a
// volume that is slow but answers, and never leaves a partial file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "CopyLoop.h"
#include "StalledVolume.h"
#include "TestSupport.h"

namespace hp = harbex::io;
using namespace harbex::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr long long kSize = 3 * 1024 * 1024 + 77;

std::string Bytes() {
    std::string data(kSize, '\0');
    for (long long i = 0; i < kSize; i++)
        data[size_t(i)] = char(i * 7 + (i >> 11));
    return data;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct StallCase {
    const char* name;
    long long after;  // offset from which reads are held (past the size: never)
    int stop_ms;      // the stop comes this long after the start (-1: never)
    int release_ms;   // the volume answers again this long after the start (-1: never)
    hp::LocalCopyEnd end;
    long long min_ms, max_ms;  // how long the copy may take (max stretched by the time scale)
};

TEST(VolumeStall, EveryEndOfACopyFromAVolumeThatStopsAnswering) {
    const std::vector<StallCase> cases = {
        {"never held", kSize + 1, -1, -1, hp::LocalCopyEnd::Done, 0, 3000},
        {"held in the middle, never answers", 1500000, -1, -1, hp::LocalCopyEnd::NoAnswer, 10000, 13000},
        {"held at the first byte", 0, -1, -1, hp::LocalCopyEnd::NoAnswer, 10000, 13000},
        {"held, then stopped", 1500000, 500, -1, hp::LocalCopyEnd::Stopped, 1000, 3000},
        {"held, answers again within the deadline", 1500000, -1, 3000, hp::LocalCopyEnd::Done, 3000, 6000},
    };
    const std::string data = Bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir backing, out;
        WriteFile(backing / "Music/a.bin", data);
        WriteFile(out / "a.bin", "old contents");
        StalledVolume volume(backing.path(), "/Music/a.bin", c.after);
        if (!volume.ok() && !harbex::test::StalledVolume::Possible())
            GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
        ASSERT_TRUE(volume.ok());
        const auto start = Clock::now();
        const auto since = [&] {
            return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
        };
        std::thread releaser;
        if (c.release_ms >= 0)
            releaser = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(c.release_ms));
                volume.Release();
            });
        const std::function<bool()> stop = [&] { return c.stop_ms >= 0 && since() >= c.stop_ms; };
        struct stat written;
        const hp::LocalCopyEnd end = hp::CopyLocalFile(volume.root(), volume.root() + "/Music/a.bin",
                                                       out / "a.bin", 1 << 20, {}, &written, stop);
        const long long took = since();
        if (releaser.joinable())
            releaser.join();
        EXPECT_EQ(int(end), int(c.end));
        EXPECT_GE(took, c.min_ms);
        EXPECT_LT(took, c.min_ms + Scaled(int(c.max_ms - c.min_ms)));
        // The file is whole under its name, or the old one stays; no
        // temporary is left either way.
        EXPECT_EQ(ReadFile(out / "a.bin") == data, c.end == hp::LocalCopyEnd::Done);
        if (c.end != hp::LocalCopyEnd::Done) {
            EXPECT_EQ(ReadFile(out / "a.bin"), "old contents");
        }
        EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"a.bin"});
    }
}

// A volume's copy steps grow from 1 MiB while each comes back at once, up to
// 8 MiB; a step that waited on the volume brings the next back to 1 MiB.
TEST(VolumeStall, CopyStepsFollowTheVolumesPace) {
    constexpr long long kMiB = 1 << 20;
    struct PaceCase {
        const char* name;
        long long after;  // reads are held from here for a while (past the size: never)
    };
    const PaceCase cases[] = {{"answers at once", -1}, {"held for a while at 3.5 MiB", 3 * kMiB + kMiB / 2}};
    std::string data(size_t(24 * kMiB + 77), '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 13 + (i >> 12));
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir backing, out;
        WriteFile(backing / "Music/a.bin", data);
        const long long after = c.after < 0 ? (long long)data.size() + 1 : c.after;
        StalledVolume volume(backing.path(), "/Music/a.bin", after);
        if (!volume.ok() && !harbex::test::StalledVolume::Possible())
            GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
        ASSERT_TRUE(volume.ok());
        std::thread releaser([&] {
            std::this_thread::sleep_for(milliseconds(700));
            volume.Release();
        });
        std::vector<std::uint64_t> done;
        const hp::LocalCopyEnd end =
            hp::CopyLocalFile(volume.root(), volume.root() + "/Music/a.bin", out / "a.bin", 8 * kMiB,
                              [&](std::uint64_t now, std::uint64_t) { done.push_back(now); });
        releaser.join();
        ASSERT_EQ(int(end), int(hp::LocalCopyEnd::Done));
        EXPECT_TRUE(ReadFile(out / "a.bin") == data);
        ASSERT_FALSE(done.empty());
        std::vector<long long> steps;
        for (size_t i = 0; i < done.size(); i++)
            steps.push_back((long long)done[i] - (i ? (long long)done[i - 1] : 0));
        EXPECT_EQ(steps[0], kMiB);
        long long most = 0;
        for (size_t i = 0; i < steps.size(); i++) {
            most = std::max(most, steps[i]);
            EXPECT_LE(steps[i], 8 * kMiB) << i;
            if (i > 0) {
                EXPECT_LE(steps[i], 2 * steps[i - 1]) << i;
            }
            // The step after the held one is small again.
            if (c.after >= 0 && i > 0 && (long long)done[i - 1] > c.after &&
                (i < 2 || (long long)done[i - 2] <= c.after)) {
                EXPECT_EQ(steps[i], kMiB) << i;
            }
        }
        EXPECT_GT(most, kMiB);
    }
}

}  // namespace
