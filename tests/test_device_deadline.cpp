// The device deadline: the watchdog on its own, and a copy from the
// simulated iOS device whose reads stall (the real libimobiledevice blocked
// in its receive): the copy fails as unanswered at 10 s and leaves nothing,
// and cutting every device socket, as the close does, ends it at once.
#include "amd_test_util.h"

#include "DeviceDeadline.h"
#include "FuseDisk.h"
#include "MuxSockets.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace harbex::test;
using harbex::io::DeviceDeadline;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Checks the watchdog in two ways: alone, by counting how often its cut runs, and inside real
// copies from a simulated device that stops answering partway. The copy tests share a fixture with
// one source file of 200000 bytes and an older file at the destination, which a failed copy must
// leave as it was. Elapsed time and the error code together tell whether a copy ended by the
// deadline or by cut sockets.
const char kUdid[] = "00008030-00DEAD11NE000001";

// Uses the steady clock, so a change of the system time cannot disturb the limits.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Sorted, because a directory is iterated in no fixed order.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// One run of the watchdog. With run_ms 0 it is renewed six times, 50 ms apart, and then left until
// it expires, instead of being held for a set time.
struct WatchCase {
    const char* name;
    int limit_ms;
    int renew_every_ms;  // 0: never renewed
    int run_ms;          // how long the scope stays armed
    bool cut;
};

TEST(DeviceDeadline, CutsOnlyWhatStaysUnanswered) {
    const std::vector<WatchCase> cases = {
        {"answered in time, again and again", 300, 50, 900, false},
        {"never answered", 200, 0, 700, true},
        {"answers stop", 200, 0, 0, true},
        {"disarmed before the deadline", 500, 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> cuts{0};
        // Not atomic: it is written inside the cut and read only after the scope below has closed,
        // when no cut can still be running.
        Clock::time_point cutAt{};
        const auto start = Clock::now();
        {
            DeviceDeadline deadline([&] { cutAt = Clock::now(); cuts++; }, milliseconds(c.limit_ms));
            if (c.run_ms == 0) {
                // Answers for a while, then none until the cut.
                for (int i = 0; i < 6; i++) {
                    std::this_thread::sleep_for(milliseconds(50));
                    deadline.Renew();
                }
                // Bounded, so a watchdog that never fires fails the check below instead of hanging
                // the test.
                while (!deadline.Expired() && MsSince(start) < Scaled(5000))
                    std::this_thread::sleep_for(milliseconds(10));
            } else {
                while (MsSince(start) < c.run_ms) {
                    std::this_thread::sleep_for(milliseconds(c.renew_every_ms ? c.renew_every_ms : 10));
                    if (c.renew_every_ms)
                        deadline.Renew();
                }
            }
            EXPECT_EQ(deadline.Expired(), c.cut);
            if (c.cut) {
                // Renewing after the cut does not arm it again.
                deadline.Renew();
                // Waits longer than one more limit, 300 ms for a limit of 200, so that a second
                // cut would show in the count.
                std::this_thread::sleep_for(milliseconds(c.limit_ms + 100));
            }
        }
        EXPECT_EQ(cuts.load(), c.cut ? 1 : 0);
        if (c.cut) {
            const long long after = std::chrono::duration_cast<milliseconds>(cutAt - start).count();
            // Only a lower bound: where the answers stop, the renewals push the cut to 500 ms or
            // later with a limit of 200.
            EXPECT_GE(after, c.limit_ms);
        }
    }
}

TEST(DeviceDeadline, DisarmWaitsForARunningCut) {
    std::atomic<bool> inCut{false}, cutEnded{false};
    auto deadline = std::make_unique<DeviceDeadline>(
        [&] {
            inCut = true;
            std::this_thread::sleep_for(milliseconds(300));
            cutEnded = true;
        },
        milliseconds(50));
    const auto start = Clock::now();
    while (!inCut && MsSince(start) < Scaled(5000))
        std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(inCut.load());
    // Called while the cut is in its 300 ms sleep. Destruction must wait for it to end, because
    // the cut uses objects of its owner that may vanish right afterwards.
    deadline.reset();
    EXPECT_TRUE(cutEnded.load());
}

class StalledDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestTempFolder();
        InstallTestHooks();
        // The flag is shared between tests, so one set earlier would cancel these copies.
        TestCancelFlag() = false;
        ASSERT_TRUE(sim_.ok());
        MakeDirs(root_ / "Music");
        WriteFile(root_ / "Music/a.bin", Pattern(200000));
        WriteFile(local_ / "out.bin", "old contents");
    }

    Watchdog watchdog_{90};
    SimulatedDevice& sim_ = SharedSimulatedDevice();
    TempDir root_;
    TempDir local_;
};

struct StallCase {
    const char* name;
    int after;  // bytes the device sends before it stops answering
};

TEST_F(StalledDeviceTest, ASilentDeviceFailsTheCopyAtTheDeadline) {
    // With 200000 the whole file has arrived and the stall hits the following read, the one that
    // would report the end; the copy must not count as complete without that answer.
    const std::vector<StallCase> cases = {
        {"silent in the middle of the file", 100000},
        {"silent at the read that confirms the end", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedDevice dev(sim_, kUdid, root_.path());
        ASSERT_TRUE(dev.ok());
        ASSERT_TRUE(dev.Do("read_stall", "\"path\": \"/Music/a.bin\", \"after\": " + std::to_string(c.after)));
        const std::string local = local_ / "out.bin";
        const auto start = Clock::now();
        const bool ok =
            dev.link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr);
        const long long took = MsSince(start);
        EXPECT_FALSE(ok);
        EXPECT_GE(took, 10000);
        // The upper bound shows that the copy gives up after one deadline and does not wait
        // through a second.
        EXPECT_LT(took, 10000 + Scaled(3000));
        EXPECT_EQ(dev.link().GetErrorCode(), CAmdConnection::kErrorNoAnswer);
        EXPECT_EQ(Utf8(dev.link().GetLastErrorText()),
                  "The device did not answer within 10 seconds.\n/Music/a.bin");
        // Nothing partial under the final name, and no temporary left.
        EXPECT_EQ(ReadFile(local), "old contents");
        EXPECT_EQ(Entries(local_.path()), std::vector<std::string>{"out.bin"});
        ASSERT_TRUE(dev.Do("clear_faults", ""));
    }
}

// The deadline covers the device's requests, not the local disk's flush of
// the finished copy: a disk slower than the deadline leaves a device that
// answered every request answering, and the copy whole.
TEST_F(StalledDeviceTest, ASlowLocalFlushIsNotTheDevicesSilence) {
    // The local disk takes 11.5 s, that is 1.5 s more than the device's deadline, so a watchdog
    // still armed during the flush would fire.
    harbex::test::FuseDisk disk(HARBEX_FAILING_DISK, 0, 10000 + 1500);
    if (!disk.mounted())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    LinkedDevice dev(sim_, kUdid, root_.path());
    ASSERT_TRUE(dev.ok());
    const std::string local = disk / "out.bin";
    const auto start = Clock::now();
    EXPECT_TRUE(dev.link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr))
        << Utf8(dev.link().GetLastErrorText());
    // Proves that the delay really took place; without it the success above would say nothing.
    EXPECT_GE(MsSince(start), 10000 + 1500);
    EXPECT_FALSE(dev.link().Silent());
    EXPECT_TRUE(ReadFile(local) == Pattern(200000));
}

TEST_F(StalledDeviceTest, CuttingEveryDeviceSocketEndsAStalledCopyAtOnce) {
    LinkedDevice dev(sim_, kUdid, root_.path());
    ASSERT_TRUE(dev.ok());
    uint32_t handle = 0;
    {
        // A connection of its own just to learn the device's handle, freed before the sockets are
        // counted; the number stays valid for the lookup.
        idevice_t probe = nullptr;
        ASSERT_EQ(idevice_new_with_options(&probe, kUdid, IDEVICE_LOOKUP_USBMUX), IDEVICE_E_SUCCESS);
        ASSERT_EQ(idevice_get_handle(probe, &handle), IDEVICE_E_SUCCESS);
        idevice_free(probe);
    }
    // The open lockdown and AFC connections are known by their device.
    EXPECT_GE(OpenMuxSockets(handle), 1);
    ASSERT_TRUE(dev.Do("read_stall", "\"path\": \"/Music/a.bin\", \"after\": 65536"));
    const std::string local = local_ / "out.bin";
    std::atomic<bool> done{false};
    // Starts as true so that false can come only from the copy. It is not atomic, so it may be
    // read only after the join; done is the flag to poll meanwhile.
    bool ok = true;
    std::thread copier([&] {
        ok = dev.link().GetFileEx("/Music/a.bin", wxString::FromUTF8(local), false, nullptr, nullptr);
        done = true;
    });
    // Gives the copy time to reach the stall at 65536 bytes; that it is not done shows it is
    // waiting there.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(done.load());
    const auto start = Clock::now();
    CutAllMuxSockets();
    while (!done && MsSince(start) < Scaled(8000))
        std::this_thread::sleep_for(milliseconds(10));
    const long long took = MsSince(start);
    copier.join();
    // Far below the 10 s deadline, so the cut ended the copy. The error code confirms it: a copy
    // error, not the one for a missing answer.
    EXPECT_LT(took, Scaled(2000));
    EXPECT_FALSE(ok);
    EXPECT_EQ(dev.link().GetErrorCode(), CAmdConnection::kErrorCopy);
    EXPECT_EQ(ReadFile(local), "old contents");
    EXPECT_EQ(Entries(local_.path()), std::vector<std::string>{"out.bin"});
    ASSERT_TRUE(dev.Do("clear_faults", ""));
}

}  // namespace
