// The simulated device checked against unmodified clients: Debian's
// idevice_id and ideviceinfo, libimobiledevice's device events, and its AFC
// client reading through a slowed or stalled device.
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using harbex::test::RunCommand;
using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using harbex::test::Watchdog;

namespace {

// Drives a simulated device through stock command-line clients and libimobiledevice calls, and
// compares what they report with what was attached. A test attaches a UDID with a folder and the
// values below, runs a client against it, then changes the device with requests whose JSON fields
// are put together as text. The fixture detaches both UDIDs after each test, because the simulator
// is held by reference and does not go away with the fixture. Where timing matters, a library
// callback or a reader thread fills a small record (EventLog, AfcRead) that the test thread waits
// on or polls before its next step.
const char kFirst[] = "1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d";
const char kSecond[] = "00008030-001A2B3C4D5E6F70";

// A bare JSON member without enclosing braces, since Attach takes it as a piece of a larger
// request. IdeviceinfoReadsTheValues expects these values back in alphabetical order of their
// keys, so a change here must be repeated there.
const std::string kValues = R"("values": {"ProductType": "iPod5,1", "ProductVersion": "9.3.5",
    "DeviceName": "Sim Touch", "SerialNumber": "CCQK1XYZF4JW", "DeviceClass": "iPod",
    "ModelNumber": "MD717", "BuildVersion": "13G36"})";

class SimulatorToolsTest : public ::testing::Test {
protected:
    // Uses Request and drops the reply, so a UDID that the test never attached, or has already
    // detached, does not fail it. This also runs after a fatal assertion, and before root_ is
    // destroyed, so the devices are told to go while their folder still exists.
    void TearDown() override {
        for (const char* udid : {kFirst, kSecond})
            sim_.Request(R"({"op": "detach", "udid": ")" + std::string(udid) + "\"}");
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    Watchdog watchdog_{20};
    SimulatedDevice& sim_ = harbex::test::SharedSimulatedDevice();
    TempDir root_;
};

// The first listing must be empty, which holds only if earlier tests left no device attached.
// After that the expected text follows the order of attachment.
TEST_F(SimulatorToolsTest, IdeviceIdListsTheAttachedDevices) {
    ASSERT_TRUE(sim_.ok());
    std::string out;
    EXPECT_EQ(RunCommand({"idevice_id", "-l"}, &out), 0);
    EXPECT_EQ(out, "");

    ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
    ASSERT_TRUE(sim_.Attach(kSecond, root_.path(), kValues));
    EXPECT_EQ(RunCommand({"idevice_id", "-l"}, &out), 0);
    EXPECT_EQ(out, std::string(kFirst) + "\n" + kSecond + "\n");

    ASSERT_TRUE(sim_.Detach(kFirst));
    EXPECT_EQ(RunCommand({"idevice_id", "-l"}, &out), 0);
    EXPECT_EQ(out, std::string(kSecond) + "\n");
}

TEST_F(SimulatorToolsTest, IdeviceinfoReadsTheValues) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
    struct {
        std::vector<std::string> args;
        int status;
        std::string output;
    } const cases[] = {
        {{"ideviceinfo", "-u", kFirst, "-k", "ProductType"}, 0, "iPod5,1\n"},
        {{"ideviceinfo", "-u", kFirst, "-k", "DeviceName"}, 0, "Sim Touch\n"},
        {{"ideviceinfo", "-u", kFirst},
         0,
         "BuildVersion: 13G36\n"
         "DeviceClass: iPod\n"
         "DeviceName: Sim Touch\n"
         "ModelNumber: MD717\n"
         "ProductType: iPod5,1\n"
         "ProductVersion: 9.3.5\n"
         "SerialNumber: CCQK1XYZF4JW\n"},
        {{"ideviceinfo", "-u", "ffffffffffffffffffffffffffffffffffffffff"},
         255,
         "ERROR: Device ffffffffffffffffffffffffffffffffffffffff not found!\n"},
    };
    // The last argument labels a failure. The final case names a UDID that is never attached, so
    // it checks the exit status and message of the error path.
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunCommand(c.args, &out), c.status) << c.args.back();
        EXPECT_EQ(out, c.output) << c.args.back();
    }
    // The tool must end its session itself. One matching entry from any of the runs above is
    // enough, and the match depends on the exact spacing and field order of the log reply.
    std::string log = sim_.Request(R"({"op": "log", "udid": ")" + std::string(kFirst) + "\"}");
    EXPECT_NE(log.find(R"("Request": "StopSession", "Label": "ideviceinfo")"), std::string::npos) << log;
}

// As lockdownd does, the peer starts a service only inside a session.
TEST_F(SimulatorToolsTest, StartServiceNeedsASession) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
    idevice_t device = nullptr;
    ASSERT_EQ(idevice_new(&device, kFirst), IDEVICE_E_SUCCESS);
    struct {
        bool session;
        lockdownd_error_t expected;
    } const cases[] = {
        {false, LOCKDOWN_E_SESSION_INACTIVE},
        {true, LOCKDOWN_E_SUCCESS},
    };
    // Both rounds share the device handle but open their own lockdown client. The plain
    // constructor only connects, while the handshake variant also starts a session, so the session
    // is the one difference between the rounds.
    for (const auto& c : cases) {
        lockdownd_client_t client = nullptr;
        if (c.session)
            ASSERT_EQ(lockdownd_client_new_with_handshake(device, &client, "harbex-test"), LOCKDOWN_E_SUCCESS);
        else
            ASSERT_EQ(lockdownd_client_new(device, &client, "harbex-test"), LOCKDOWN_E_SUCCESS);
        lockdownd_service_descriptor_t service = nullptr;
        EXPECT_EQ(lockdownd_start_service(client, "com.apple.afc", &service), c.expected) << c.session;
        EXPECT_EQ(service != nullptr, c.session);
        lockdownd_service_descriptor_free(service);
        lockdownd_client_free(client);
    }
    idevice_free(device);
}

// Holds its own copy of the UDID, so the log does not depend on memory the library passes to the
// callback.
struct Event {
    int type;
    std::string udid;
};

// Filled by OnEvent on the library's thread and read by the test thread; the mutex guards events.
struct EventLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> events;

    // True once at least count events have come in, false when the scaled three seconds run out.
    // The predicate is tested before sleeping, so events that arrived before the call count too.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, harbex::test::Scaled(std::chrono::seconds(3)), [&] { return events.size() >= count; });
    }
};

// A null UDID is stored as an empty string, because constructing a std::string from a null pointer
// is undefined.
void OnEvent(const idevice_event_t* event, void* data) {
    auto* log = static_cast<EventLog*>(data);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->events.push_back({static_cast<int>(event->event), event->udid ? event->udid : ""});
    log->cv.notify_all();
}

// Each change waits for its event before the next is made, which fixes the order compared at the
// end.
TEST_F(SimulatorToolsTest, AttachAndDetachArriveAsDeviceEvents) {
    ASSERT_TRUE(sim_.ok());
    ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
    EventLog log;
    ASSERT_EQ(idevice_event_subscribe(OnEvent, &log), IDEVICE_E_SUCCESS);
    // A failed assertion below must not leave events arriving for a log
    // that has gone.
    struct Subscription {
        // Declared after log and therefore destroyed before it, so an early return unsubscribes
        // while the log still exists.
        bool active = true;
        ~Subscription() {
            if (active)
                idevice_event_unsubscribe();
        }
    } subscription;
    ASSERT_TRUE(sim_.WaitForListeners(1));
    // A device already present is announced first.
    EXPECT_TRUE(log.WaitFor(1));
    ASSERT_TRUE(sim_.Attach(kSecond, root_.path(), kValues));
    EXPECT_TRUE(log.WaitFor(2));
    ASSERT_TRUE(sim_.Detach(kFirst));
    EXPECT_TRUE(log.WaitFor(3));
    ASSERT_TRUE(sim_.Detach(kSecond));
    EXPECT_TRUE(log.WaitFor(4));
    // Cleared first so that the destructor does not unsubscribe a second time after the checked
    // call.
    subscription.active = false;
    EXPECT_EQ(idevice_event_unsubscribe(), IDEVICE_E_SUCCESS);

    std::lock_guard<std::mutex> lock(log.mutex);
    // WaitFor accepts more events than asked for, so the exact count here is what catches a
    // duplicate.
    ASSERT_EQ(log.events.size(), 4u);
    const Event expected[] = {
        {IDEVICE_DEVICE_ADD, kFirst},
        {IDEVICE_DEVICE_ADD, kSecond},
        {IDEVICE_DEVICE_REMOVE, kFirst},
        {IDEVICE_DEVICE_REMOVE, kSecond},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.events[i].type, expected[i].type) << i;
        EXPECT_EQ(log.events[i].udid, expected[i].udid) << i;
    }
}

// A file read through libimobiledevice's AFC client, whole or up to its
// first failure, with how far it has come visible to another thread.
struct AfcRead {
    std::string data;
    // Updated after each append, so another thread can follow the progress without touching data,
    // which is not synchronised and may be read only once Run has returned or its thread is
    // joined.
    std::atomic<size_t> received{0};
    std::atomic<bool> done{false};
    bool failed = false;

    // Reports trouble through failed instead of assertions, as it may run on a second thread.
    // Bytes received before a failure stay in data.
    void Run(const char* udid, const std::string& path) {
        idevice_t device = nullptr;
        afc_client_t afc = nullptr;
        uint64_t handle = 0;
        // Stops at the first step that fails. Handles not yet made stay null, and the cleanup
        // below frees just those that are set.
        if (idevice_new(&device, udid) != IDEVICE_E_SUCCESS ||
            afc_client_start_service(device, &afc, "harbex-test") != AFC_E_SUCCESS ||
            afc_file_open(afc, path.c_str(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS) {
            failed = true;
        } else {
            char buffer[16384];
            for (;;) {
                uint32_t got = 0;
                if (afc_file_read(afc, handle, buffer, sizeof buffer, &got) != AFC_E_SUCCESS) {
                    failed = true;
                    break;
                }
                // Success with zero bytes marks the end of the file, so a complete read always
                // costs one extra request.
                if (got == 0)
                    break;
                data.append(buffer, got);
                received = data.size();
            }
            afc_file_close(afc, handle);
        }
        if (afc)
            afc_client_free(afc);
        if (device)
            idevice_free(device);
        // Set last, on success and failure alike, so a true value means that the other fields are
        // final.
        done = true;
    }
};

// Number of reads the simulator reports as held for the device, or -1 when the reply has no such
// field, as expected after a detach. The key with its colon and space is 8 characters long, so for
// "held": 1 the parse starts at the 1.
int Held(SimulatedDevice& sim, const char* udid) {
    const std::string reply = sim.Request(R"({"op": "stalled", "udid": ")" + std::string(udid) + "\"}");
    const size_t at = reply.find("\"held\": ");
    return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 8);
}

// Each file read waits the throttle's delay before its answer; a throttle
// of 0 ends it.
TEST_F(SimulatorToolsTest, ThrottleDelaysEveryFileRead) {
    ASSERT_TRUE(sim_.ok());
    harbex::test::WriteFile(root_ / "small.bin", "ten bytes!");
    ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
    struct {
        int delayMs;
        bool slowed;
    } const cases[] = {{400, true}, {0, false}};
    // The device stays attached between rounds, so the 0 of the second round has to undo the 400
    // of the first. The slowed read must take at least 2 x 400 = 800 ms.
    for (const auto& c : cases) {
        ASSERT_TRUE(sim_.Do("throttle", kFirst, "\"delay_ms\": " + std::to_string(c.delayMs)));
        AfcRead read;
        const auto start = std::chrono::steady_clock::now();
        read.Run(kFirst, "/small.bin");
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(read.failed) << c.delayMs;
        EXPECT_EQ(read.data, "ten bytes!") << c.delayMs;
        // Two reads: the data and the empty one at the end of the file.
        if (c.slowed)
            EXPECT_GE(took, std::chrono::milliseconds(800)) << c.delayMs;
        else
            EXPECT_LT(took, std::chrono::milliseconds(400)) << c.delayMs;
    }
}

// A stalled file read gets no answer, with exactly the bytes before the
// stall delivered, until the stall is lifted (the rest then arrives whole)
// or the device goes (the read fails). A stall of one path leaves other
// files alone.
TEST_F(SimulatorToolsTest, StallHoldsFileReadsUntilLifted) {
    ASSERT_TRUE(sim_.ok());
    // Bytes that show a lost or repeated chunk: 251 is prime to every read size.
    std::string content(100000, '\0');
    // Losing 16384 bytes, for example, would shift the pattern by 16384 % 251 = 69, so the
    // comparison fails.
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i % 251);
    harbex::test::WriteFile(root_ / "a.bin", content);
    harbex::test::WriteFile(root_ / "b.bin", content);
    struct {
        const char* name;
        const char* stall;  // fields of the stall request
        const char* read;   // the file read
        const char* lift;   // op that lifts it
        const char* liftFields;
        // holds tells whether the reader must get stuck, whole whether the complete file must
        // arrive in the end. A detach is the one case that holds and never completes.
        bool holds, whole;
    } const cases[] = {
        {"any file, lifted", R"("after": 40000)", "/a.bin", "stall", R"("on": false)", true, true},
        {"its path, lifted", R"("after": 40000, "path": "/a.bin")", "/a.bin", "stall",
         R"("path": "/a.bin", "on": false)", true, true},
        {"faults cleared", R"("after": 40000)", "/a.bin", "clear_faults", "", true, true},
        {"device detached", R"("after": 40000)", "/a.bin", "detach", "", true, false},
        {"other path", R"("after": 40000, "path": "/b.bin")", "/a.bin", "clear_faults", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Attach(kFirst, root_.path(), kValues));
        // Set before the reader starts, so the read cannot pass the 40000 byte mark first.
        ASSERT_TRUE(sim_.Do("stall", kFirst, c.stall));
        AfcRead read;
        std::thread reader([&read, &c] { read.Run(kFirst, c.read); });
        if (c.holds) {
            // Polls until the simulator reports the read as held, since the reader needs time to
            // connect and get that far.
            const auto until = std::chrono::steady_clock::now() + harbex::test::Scaled(std::chrono::seconds(5));
            while (Held(sim_, kFirst) != 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(Held(sim_, kFirst), 1);
            // Gives bytes wrongly sent past the stall time to show up. 40000 is not a multiple of
            // the 16384 byte buffer (two full reads make 32768), so the exact count also needs a
            // shorter read just before the stall.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(read.done);
            EXPECT_EQ(read.received.load(), 40000u);
        }
        ASSERT_TRUE(sim_.Do(c.lift, kFirst, c.liftFields));
        // After the join, the plain fields of read can be examined without a lock.
        reader.join();
        EXPECT_EQ(read.failed, !c.whole);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 100000 bytes.
        if (c.whole)
            EXPECT_TRUE(read.data == content) << read.data.size();
        else
            EXPECT_EQ(read.data.size(), 40000u);
        EXPECT_EQ(Held(sim_, kFirst), c.whole ? 0 : -1);
        // The detach case has already removed the device; the others do it here so that the next
        // round attaches afresh.
        if (c.whole) {
            ASSERT_TRUE(sim_.Detach(kFirst));
        }
    }
}

}  // namespace
