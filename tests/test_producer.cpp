// Read-ahead threads: chunk sizes, the semaphore hand-over over a local file
// and over a device file on the simulated device, end of data, failed reads
// and a prompt stop.
#include "CiDevice.h"
#include "CiFuse.h"
#include "ProducerThread.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using harbex::test::Watchdog;
using harbex::test::WriteFile;

namespace {

const char kUdid[] = "77aa66bb55cc44dd33ee22ff1100ffee00ddccbb";
// An int, so that expected counts compare with GetCount without a cast.
constexpr int kMiB = 1 << 20;

// Bytes that differ from chunk to chunk, so a repeated or skipped chunk shows.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    // A linear congruential generator; the unsigned arithmetic wraps at 32 bits by definition, so
    // the data is the same on each run.
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits repeat quickly. The lowest byte has a period
        // of 256, which divides 1 MiB, so all chunks would be equal; these bits repeat only after
        // 16 MiB, more than any file here.
        data[i] = static_cast<char>(x >> 16);
    }
    return data;
}

// All four start at zero. The consumer posts request and stop, the thread posts ready after each
// chunk and finished when it ends. Cases that run several threads in turn share one set, so each
// run must leave the counts at zero.
struct Semaphores {
    wxSemaphore request, ready, finished, stop;
};

// The counts include the last one, zero or negative, which has no bytes of its own.
struct Consumed {
    std::string bytes;
    std::vector<int> counts;
};

// The consumer side: asks for chunks until the count is 0 or below, then
// asks once more so that the thread ends, and joins it.
Consumed Consume(CProducerThread* thread, Semaphores& s) {
    Consumed run;
    EXPECT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    for (;;) {
        s.request.Post();
        // A bounded wait turns a thread that never delivers into a failed test. The break still
        // goes through the shutdown below, so the thread is joined in that case too.
        if (s.ready.WaitTimeout(harbex::test::Scaled(5000)) != wxSEMA_NO_ERROR) {
            ADD_FAILURE() << "no chunk came";
            break;
        }
        // Between ready and the next request the buffer belongs to the consumer. Count and bytes
        // must both be taken before the loop posts request again, as the thread may then overwrite
        // them.
        const int count = thread->GetCount();
        run.counts.push_back(count);
        if (count <= 0)
            break;
        run.bytes.append(thread->GetBuffer(), static_cast<size_t>(count));
    }
    // After the final count the thread is waiting for a request once more; without this post it
    // would not finish.
    s.request.Post();
    EXPECT_EQ(s.finished.WaitTimeout(harbex::test::Scaled(5000)), wxSEMA_NO_ERROR);
    // The thread object stays the caller's; this joins it, so it can be destroyed when Consume
    // returns.
    thread->Wait();
    return run;
}

TEST(ProducerChunks, ChunkSizeTable) {
    struct Case {
        long size;
        size_t file, fuse;
    };
    // Sizes and results are in MiB. The chunk is half the size rounded up, at least 1, and at most
    // 25 for a local file or 20 for a device file: 7 gives 4 for both, 41 gives 21 and 20, and 51
    // would give 26 but stops at 25 and 20.
    const std::vector<Case> cases = {
        {0, 1, 1},   {-3, 1, 1},  {1, 1, 1},   {2, 1, 1},   {3, 2, 2},   {7, 4, 4},
        {39, 20, 20}, {40, 20, 20}, {41, 21, 20}, {50, 25, 20}, {51, 25, 20}, {60, 25, 20},
        {5000, 25, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFileProducerThread::ChunkSize(c.size), c.file * kMiB) << c.size;
        EXPECT_EQ(CFuseProducerThread::ChunkSize(c.size), c.fuse * kMiB) << c.size;
    }
}

class FileProducerTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, which keeps the watchdog running while the other
    // members are cleaned up.
    Watchdog watchdog_{30};
    TempDir dir_;
    Semaphores s_;
};

TEST_F(FileProducerTest, ReadsTheWholeFileInChunks) {
    struct Case {
        size_t bytes;
        long sizeMiB;
        std::vector<int> counts;
    };
    // sizeMiB only sets the chunk size and need not match the real length: 7 gives 4 MiB chunks,
    // so 5 MiB + 3 bytes arrive as 4 MiB, then 1 MiB + 3, then 0. A length that is an exact
    // multiple of the chunk ends with 0 straight after a full chunk, and an empty file gives 0 at
    // once.
    const std::vector<Case> cases = {
        {(5u << 20) + 3, 7, {4 * kMiB, kMiB + 3, 0}},
        {(2u << 20) + 7, 2, {kMiB, kMiB, 7, 0}},
        {2 * kMiB, 2, {kMiB, kMiB, 0}},
        {0, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = dir_ / "file.bin";
        const std::string data = Pattern(c.bytes);
        WriteFile(path, data);
        auto thread = std::make_unique<CFileProducerThread>(wxString::FromUTF8(path.c_str()), c.sizeMiB, &s_.request,
                                                            &s_.ready, &s_.finished, &s_.stop);
        ASSERT_TRUE(thread->IsOK());
        // Before the first chunk the count is 1, which reads neither as the end nor as a failure.
        EXPECT_EQ(thread->GetCount(), 1);
        const Consumed run = Consume(thread.get(), s_);
        EXPECT_EQ(run.counts, c.counts);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(run.bytes == data);
    }
}

// A thread whose file could not be opened still takes part in the hand-over: the first request is
// answered with -1 and the thread ends normally, so a consumer that skipped IsOK does not hang.
TEST_F(FileProducerTest, MissingFileIsNotOkAndEndsWithAFailedRead) {
    CFileProducerThread thread(wxT("/no/such/file"), 1, &s_.request, &s_.ready, &s_.finished, &s_.stop);
    EXPECT_FALSE(thread.IsOK());
    const Consumed run = Consume(&thread, s_);
    EXPECT_EQ(run.counts, std::vector<int>{-1});
}

TEST_F(FileProducerTest, ReadFaultIsNotTheEndOfTheFile) {
    // Reading a folder's stream fails (EISDIR) rather than ending.
    CFileProducerThread thread(wxString::FromUTF8(dir_.path().c_str()), 1, &s_.request, &s_.ready, &s_.finished,
                               &s_.stop);
    // Opening a folder for reading succeeds, so the fault appears only at the first read. It must
    // give -1, since 0 would pass for a complete, empty file.
    ASSERT_TRUE(thread.IsOK());
    const Consumed run = Consume(&thread, s_);
    EXPECT_EQ(run.counts, std::vector<int>{-1});
}

TEST_F(FileProducerTest, StopIsHonouredPromptly) {
    // With 1 MiB chunks, 3 MiB leaves data unread after one chunk, so the thread is stopped while
    // waiting for a request and not at the end of the file.
    WriteFile(dir_ / "file.bin", Pattern(3 * kMiB));
    struct Case {
        int chunksFirst;
    };
    // The stop is tried both before any request and after one chunk has been handed over.
    for (const Case c : {Case{0}, Case{1}}) {
        SCOPED_TRACE(c.chunksFirst);
        CFileProducerThread thread(wxString::FromUTF8((dir_ / "file.bin").c_str()), 2, &s_.request, &s_.ready,
                                   &s_.finished, &s_.stop);
        ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
        for (int i = 0; i < c.chunksFirst; ++i) {
            s_.request.Post();
            ASSERT_EQ(s_.ready.WaitTimeout(harbex::test::Scaled(5000)), wxSEMA_NO_ERROR);
            EXPECT_EQ(thread.GetCount(), kMiB);
        }
        // Let it wait for a request for a while, then stop it.
        wxMilliSleep(120);
        const auto start = std::chrono::steady_clock::now();
        s_.stop.Post();
        ASSERT_EQ(s_.finished.WaitTimeout(harbex::test::Scaled(2000)), wxSEMA_NO_ERROR);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The thread looks at the stop semaphore every 50 ms; the margin is for a
        // loaded machine.
        EXPECT_LT(ms, harbex::test::Scaled(400));
        thread.Wait();
        // Stopping must not announce a chunk. Checked after the join, when the thread can no
        // longer post; it also shows that the next pass starts with ready at zero.
        EXPECT_EQ(s_.ready.TryWait(), wxSEMA_BUSY);
    }
}

// Runs the device reader against the simulated device, whose storage is the folder root_: a file
// written there is read by the thread as "/song.m4a". The simulator is shared between tests, so
// each test attaches its device in SetUp and detaches it afterwards.
class FuseProducerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok());
        ASSERT_TRUE(sim_.Attach(kUdid, root_.path(), R"("values": {"ProductType": "iPad4,1", "ProductVersion": "10.3"})"));
        device_ = std::make_unique<CiDevice>();
        ASSERT_TRUE(device_->InitByID(kUdid)) << device_->m_szError;
        fuse_ = std::make_unique<CiFuse>();
        // A plain pointer, so device_ has to outlive fuse_.
        fuse_->m_pDevice = device_.get();
        ASSERT_EQ(fuse_->BindApp(nullptr, false), 0) << fuse_->m_szError;
    }
    void TearDown() override {
        // The file connection goes before the device it points to, and both go before the device
        // is detached. TearDown also runs when SetUp failed part way, and resetting an empty
        // pointer is harmless.
        fuse_.reset();
        device_.reset();
        sim_.Request(R"({"op": "detach", "udid": ")" + std::string(kUdid) + "\"}");
    }
    bool Do(const std::string& op, const std::string& fields) { return sim_.Do(op, kUdid, fields); }

    Watchdog watchdog_{30};
    SimulatedDevice& sim_ = harbex::test::SharedSimulatedDevice();
    TempDir root_;
    std::unique_ptr<CiDevice> device_;
    std::unique_ptr<CiFuse> fuse_;
    Semaphores s_;
};

TEST_F(FuseProducerTest, ReadsTheWholeDeviceFile) {
    const std::string data = Pattern((2u << 20) + 11);
    WriteFile(root_ / "song.m4a", data);
    CFuseProducerThread thread(fuse_.get(), wxT("/song.m4a"), 2, &s_.request, &s_.ready, &s_.finished, &s_.stop);
    ASSERT_TRUE(thread.IsOK());
    EXPECT_EQ(thread.GetChunkSize(), size_t(kMiB));
    const Consumed run = Consume(&thread, s_);
    EXPECT_EQ(run.counts, (std::vector<int>{kMiB, kMiB, 11, 0}));
    EXPECT_TRUE(run.bytes == data);
}

TEST_F(FuseProducerTest, ReadFaultGivesANegativeCount) {
    const std::string data = Pattern(3 * kMiB);
    WriteFile(root_ / "song.m4a", data);
    // AFC status 4: read error, once 1.5 MiB went out.
    ASSERT_TRUE(Do("read_fault", R"("path": "/song.m4a", "after": 1572864, "status": 4)"));
    CFuseProducerThread thread(fuse_.get(), wxT("/song.m4a"), 2, &s_.request, &s_.ready, &s_.finished, &s_.stop);
    ASSERT_TRUE(thread.IsOK());
    const Consumed run = Consume(&thread, s_);
    // The bytes read before the fault are still delivered, as a short chunk of half a MiB. The
    // next request then gets the AFC status negated, -4, so a short chunk alone does not mean the
    // end of the data.
    EXPECT_EQ(run.counts, (std::vector<int>{kMiB, kMiB / 2, -4}));
    EXPECT_TRUE(run.bytes == data.substr(0, 1572864));
}

TEST_F(FuseProducerTest, MissingDeviceFileIsNotOk) {
    CFuseProducerThread thread(fuse_.get(), wxT("/absent.m4a"), 1, &s_.request, &s_.ready, &s_.finished, &s_.stop);
    EXPECT_FALSE(thread.IsOK());
    const Consumed run = Consume(&thread, s_);
    ASSERT_EQ(run.counts.size(), 1u);
    // Only the sign is required here, not a particular error code.
    EXPECT_LT(run.counts[0], 0);
}

TEST_F(FuseProducerTest, StopWhileWaiting) {
    WriteFile(root_ / "song.m4a", Pattern(kMiB));
    CFuseProducerThread thread(fuse_.get(), wxT("/song.m4a"), 1, &s_.request, &s_.ready, &s_.finished, &s_.stop);
    // No request is ever posted, so no chunk comes and Consume, which waits for one, cannot be
    // used; the test runs and joins the thread itself.
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    wxMilliSleep(120);
    const auto start = std::chrono::steady_clock::now();
    s_.stop.Post();
    ASSERT_EQ(s_.finished.WaitTimeout(harbex::test::Scaled(2000)), wxSEMA_NO_ERROR);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              harbex::test::Scaled(400));
    thread.Wait();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Starts wxWidgets without an application object, as its threads and semaphores need. It lives
    // until main returns, so the library is shut down only after the last test.
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
