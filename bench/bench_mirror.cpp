// Copy throughput of the device link's copy engine from the simulated device
// against a plain libimobiledevice afc_file_read loop with the same chunk
// size on the same 64 MB file. Both write what they read to a local file.
#include <benchmark/benchmark.h>

#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"

#include <libimobiledevice/afc.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// 64 shifted left by 20 is 67,108,864 bytes. The file's length, the short-copy check and the
// throughput all use it.
constexpr size_t kFileSize = 64u << 20;
const char kUdid[] = "be4c4be4c4be4c4be4c4be4c4be4c4be4c4be4c4";

// The simulated device and the objects linked to it, shared by both benchmarks. The raw pointers
// run from link to fuse to device, and members are destroyed in reverse order of declaration, so
// each goes before the one it points to, and the simulator outlives all three.
struct Rig {
    harbex::test::SimulatedDevice sim;
    harbex::test::TempDir root;
    harbex::test::TempDir local;
    CiDevice device;
    CiFuse fuse;
    CAmdConnection link;
    // Set only at the end of the constructor; every early return leaves it false, and the
    // benchmarks then skip.
    bool ok = false;

    Rig() {
        if (!sim.ok()) {
            fprintf(stderr, "the simulated device did not start\n");
            return;
        }
        std::string bytes(kFileSize, '\0');
        // A xorshift generator with a fixed seed, so each run copies the same bytes. The seed must
        // not be 0, a state the shifts and XORs could never leave. The low byte of each state is
        // kept.
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < bytes.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = static_cast<char>(x);
        }
        harbex::test::WriteFile(root / "big.bin", bytes);
        if (!sim.Attach(kUdid, root.path(), R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5", "DeviceClass": "iPhone"})")) {
            fprintf(stderr, "the simulated device refused the attach\n");
            return;
        }
        // The device can be opened only under the identifier attached just above, so the attach
        // comes first.
        if (!device.InitByID(kUdid)) {
            fprintf(stderr, "%s\n", device.m_szError);
            return;
        }
        fuse.m_pDevice = &device;
        if (fuse.BindApp(nullptr, false) != 0) {
            fprintf(stderr, "%s\n", fuse.m_szError);
            return;
        }
        link.m_pFuse = &fuse;
        // The flag is set by hand because no connect call is made here.
        link.m_sh.connected = true;
        ok = true;
    }
};

// Built on the first call, ahead of the timed loop, so filling and attaching the file is not
// measured.
Rig& TheRig() {
    static Rig rig;
    return rig;
}

// The peak covers the whole process and never falls, so the engine's figure also reflects the 64
// MB string made in Rig and the plain loop, which is registered first.
long MaxRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_CopyEngine(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("simulated device not available");
        return;
    }
    const wxString target = wxString::FromUTF8(rig.local / "engine.bin");
    for (auto _ : state) {
        if (!rig.link.GetFileEx("/big.bin", target, false, nullptr, nullptr)) {
            state.SkipWithError("copy failed");
            return;
        }
    }
    // Bytes over all passes, from which the library derives the rate: 10 passes give 671,088,640.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
    state.counters["peak_rss_kb"] = static_cast<double>(MaxRssKb());
}

void BM_PlainAfcReadLoop(benchmark::State& state) {
    Rig& rig = TheRig();
    if (!rig.ok) {
        state.SkipWithError("simulated device not available");
        return;
    }
    const std::string target = rig.local / "plain.bin";
    std::vector<char> buffer(CAmdConnection::kChunk);
    for (auto _ : state) {
        uint64_t handle = 0;
        if (afc_file_open(rig.fuse.m_pAfc, "/big.bin", AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        size_t total = 0;
        for (;;) {
            // A read may return less than the buffer holds, so the loop goes on until an error or
            // a read of 0 bytes, which marks the end of the file.
            uint32_t got = 0;
            if (afc_file_read(rig.fuse.m_pAfc, handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &got) !=
                    AFC_E_SUCCESS ||
                got == 0)
                break;
            if (write(fd, buffer.data(), got) != static_cast<ssize_t>(got))
                break;
            total += got;
        }
        close(fd);
        afc_file_close(rig.fuse.m_pAfc, handle);
        // One check covers every way the loop can end early. If the local file did not open, for
        // example, the first write fails and total stays 0.
        if (total != kFileSize) {
            state.SkipWithError("short read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

}  // namespace

// Measured by wall clock, since CPU time would leave out the waiting for the device.
BENCHMARK(BM_PlainAfcReadLoop)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_CopyEngine)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK_MAIN();
