// Store downloads at scale: 5,000 download lists turned into tracks in one
// database open, once from lists already in the mirror and once through the
// simulated device (listing, copying every list into the mirror, one size
// query per track).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Purchased.h"
#include "itdb_itunesdb.h"

#ifdef HARBEX_BENCH_DEVICE
#include "AmdConnection.h"
#include "CiDevice.h"
#include "CiFuse.h"
#include "SimulatedDevice.h"
#endif

namespace {

// Passed to the builder and used as the expected track count, so both follow when it changes.
constexpr int kLists = 5000;

// In KB on Linux, and a maximum since the process began: a later benchmark's figure can be no
// lower than an earlier one's.
long MaxRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The device folder with the lists, built once.
const std::string& DeviceFolder() {
    // The static initializer runs the builder once, so both benchmarks work on the same folder,
    // whichever asks first.
    static const std::string path = [] {
        gchar* dir = g_dir_make_tmp("bench-purchased-XXXXXX", nullptr);
        std::string folder(dir);
        g_free(dir);
        const std::string cmd = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER + " many '" +
                                folder + "' " + std::to_string(kLists);
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "fixture builder failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        return folder;
    }();
    return path;
}

void BM_ListsInTheMirror(benchmark::State& state) {
    const std::string& root = DeviceFolder();
    wxArrayString lists;
    for (int i = 0; i < kLists; i++)
        lists.Add(wxString::Format("/Purchases/%06d.plist", 100000 + i));
    // Answers the size query from the local folder, where the other benchmark goes through the
    // device. A file that cannot be examined has size 0.
    auto size = [&root](const wxString& path) {
        struct stat st;
        return stat((root + std::string(path.utf8_str())).c_str(), &st) == 0 ? long(st.st_size) : 0L;
    };
    for (auto _ : state) {
        // A fresh database in each pass, so the track count starts at 0 and can be compared with
        // kLists.
        Itdb_iTunesDB* itdb = itdb_new();
        // The call below is given no folder for the lists, so the mountpoint has to be set before
        // it.
        itdb_set_mountpoint(itdb, root.c_str());
        ParsePurchasedLists(itdb, lists, size, nullptr);
        // There is no break after the error, so the database is still freed in this pass.
        if (itdb_tracks_number(itdb) != guint32(kLists))
            state.SkipWithError("not every list became a track");
        itdb_free(itdb);
    }
    state.counters["lists"] = kLists;
    state.counters["peak_rss_kb"] = double(MaxRssKb());
}
BENCHMARK(BM_ListsInTheMirror)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef HARBEX_BENCH_DEVICE
void BM_ListsThroughTheDevice(benchmark::State& state) {
    static harbex::test::SimulatedDevice sim;
    const char* udid = "00008030-00BE0C4000000001";
    // The checks stop at the first failure: when the simulator did not start, neither the folder
    // is built nor the attach tried.
    if (!sim.ok() || !sim.Attach(udid, DeviceFolder(), R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5",)"
                                                  R"( "SerialNumber": "C39BENCH001", "DeviceClass": "iPhone",)"
                                                  R"( "ModelNumber": "MD297"})")) {
        state.SkipWithError("simulated device did not start");
        return;
    }
    auto device = std::make_unique<CiDevice>();
    auto fuse = std::make_unique<CiFuse>();
    auto link = std::make_unique<CAmdConnection>();
    if (!device->InitByID(udid)) {
        state.SkipWithError(device->m_szError);
        return;
    }
    // The fuse needs its device before BindApp, and the link gets the fuse once it is bound.
    fuse->m_pDevice = device.get();
    fuse->BindApp(nullptr, false);
    link->m_pFuse = fuse.get();
    link->m_sh.connected = true;
    for (auto _ : state) {
        // Part of the measured time. It runs before the link's mirror folder is read for the
        // mountpoint, and that order should stay.
        link->init();
        Itdb_iTunesDB* itdb = itdb_new();
        itdb_set_mountpoint(itdb, link->m_strMirror.utf8_str());
        // Takes the link instead of a list of names and a size function, so finding and copying
        // the lists is timed as well.
        ParsePurchased(itdb, link.get(), nullptr);
        if (itdb_tracks_number(itdb) != guint32(kLists))
            state.SkipWithError("not every list became a track");
        itdb_free(itdb);
    }
    // Torn down from the user to the used: the link points to the fuse and the fuse to the device.
    // The simulator detaches the device only when none of them is left.
    link.reset();
    fuse.reset();
    device.reset();
    sim.Detach(udid);
    state.counters["lists"] = kLists;
    state.counters["peak_rss_kb"] = double(MaxRssKb());
}
BENCHMARK(BM_ListsThroughTheDevice)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
