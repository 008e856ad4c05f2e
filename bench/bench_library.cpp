// Load time and memory of a device library: 50,000 tracks, 2,000 playlists
// of 500 entries and 50,000 "Dynamic.itdb" rows, matched against a
// 50,000-record iTunes library. Built once by the fixture builder into a
// temporary folder; run under a display (xvfb-run) for the toolkit.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "CiTunesXml.h"
#include "HarbexApp.h"
#include "Library.h"
#include "itdb_itunesdb.h"

namespace {

// Installed as GLib's default log handler by both benchmarks, so that printing messages adds
// nothing to the measured time.
void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Holds the folder with "root" (the device) and "itunes" (the library). Built() sets it; the other
// functions get it through Built(), except RemoveBuilt, which reads it directly at exit.
std::string g_dir;

// Registered only for a folder made by this process, so one named through the environment is left
// in place.
void RemoveBuilt() {
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

const std::string& Built() {
    // The flag's value means nothing: a static initializer runs once, which is what keeps later
    // calls from building again. The result travels through g_dir.
    static const bool built = [] {
        if (const char* given = std::getenv("HARBEX_BENCH_LIBRARY_DIR")) {
            g_dir = given;
            return true;
        }
        gchar* dir = g_dir_make_tmp("bench-library-XXXXXX", nullptr);
        g_dir = dir;
        g_free(dir);
        // Registered before the builder runs, because exit(1) below still calls the handler and so
        // removes a half-filled folder.
        std::atexit(RemoveBuilt);
        const std::string cmd = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER +
                                " generated '" + g_dir + "/root' '" + g_dir +
                                "/itunes' --tracks 50000 --playlists 2000 --entries 500"
                                " --dynamic 50000";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "fixture builder failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        return true;
    }();
    (void)built;
    return g_dir;
}

// A file that cannot be examined counts as 0 bytes, so a device without one of the two databases
// still gives a sum.
long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// Resident peak since the last reset, in KB.
long PeakKb() {
    // The kernel writes a line such as "VmHWM:   123456 kB". Skipping the 6 characters of the
    // label leaves atol the blanks, which it passes over, and the number, giving 123456.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Resident size at this moment, read like the peak; it is the base the peak is measured from.
long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

void ResetPeak() {
    // Writing 5 here makes Linux lower VmHWM to the current resident size. The temporary stream is
    // closed at the end of the statement, so the reset is done before the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Loads the iTunes library on the first call and hands out the same object afterwards. Its reading
// time goes to stderr, not into a counter.
CiTunesXml* Reader() {
    static CiTunesXml* reader = [] {
        auto* r = new CiTunesXml();
        r->m_strITunesFolder = wxString::FromUTF8((Built() + "/itunes/").c_str());
        const auto start = std::chrono::steady_clock::now();
        r->LoadLibrary();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "iTunes library: %zu records read in %.3f s\n", r->m_lib.GetCount(), s);
        return r;
    }();
    return reader;
}

void BM_LoadDeviceLibrary(benchmark::State& state) {
    const std::string root = Built() + "/root";
    const long dbBytes = FileSize(root + "/iTunes_Control/iTunes/iTunesDB") +
                         FileSize(root + "/iTunes_Control/iTunes/iTunes Library.itlp/Dynamic.itdb");
    // The first call to Reader() loads the library here, ahead of the loop, so that time stays out
    // of the measured load.
    wxGetApp().m_pITunesXml = Reader();
    g_log_set_default_handler(Quiet, nullptr);
    long songs = 0, playlists = 0, matched = 0;
    double extraMb = 0, peakMb = 0, firstMb = -1;
    for (auto _ : state) {
        state.PauseTiming();
        // Hands the pages freed by the previous pass back to the system. Left resident, they would
        // raise rssBefore and make the next load's growth look smaller. The baselines and the peak
        // reset must therefore follow it.
        malloc_trim(0);
        const size_t heapBefore = mallinfo2().uordblks;
        const long rssBefore = RssKb();
        ResetPeak();
        state.ResumeTiming();
        auto* pod = new CXiPod(root.c_str(), nullptr, L"bench");
        state.PauseTiming();
        extraMb = double(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        // GLib keeps freed list nodes for the next load: only the first
        // load's count holds them (the later ones reuse what it left).
        if (firstMb < 0)
            firstMb = extraMb;
        peakMb = double(PeakKb() - rssBefore) / 1024.0;
        songs = pod->m_Songs.count;
        playlists = pod->m_Playlists.count - 1;
        matched = 0;
        // Each comparison adds 0 or 1: a song counts as matched when its library index is not
        // negative.
        for (long i = 0; i < pod->m_Songs.count; i++)
            matched += static_cast<Song*>(pod->m_Songs.Get(i))->m_nLibIndex >= 0;
        // Takes the last entry off the global list before the pod is deleted, so the list must
        // already exist when the benchmark runs.
        iPods->Del(iPods->count - 1);
        delete pod;
        state.ResumeTiming();
    }
    const double dbMb = double(dbBytes) / (1024.0 * 1024.0);
    state.counters["songs"] = double(songs);
    state.counters["playlists"] = double(playlists);
    state.counters["matched"] = double(matched);
    state.counters["db_MB"] = dbMb;
    // These figures come from the last pass and are not averages; only held_first_MB keeps the
    // first. With three passes, held_MB is the third load's.
    state.counters["held_MB"] = extraMb;
    state.counters["held_first_MB"] = firstMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["held_per_db"] = extraMb / dbMb;
    state.counters["peak_per_db"] = peakMb / dbMb;
}
BENCHMARK(BM_LoadDeviceLibrary)->Unit(benchmark::kMillisecond)->Iterations(3);

// The database library's own share of the load: the parse alone.
void BM_ParseOnly(benchmark::State& state) {
    const std::string root = Built() + "/root";
    g_log_set_default_handler(Quiet, nullptr);
    for (auto _ : state) {
        GError* error = nullptr;
        Itdb_iTunesDB* db = itdb_parse(root.c_str(), &error, nullptr, nullptr, nullptr, "", nullptr);
        g_clear_error(&error);
        // Only the parse is timed; freeing the database happens while the clock is stopped.
        state.PauseTiming();
        if (db)
            itdb_free(db);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The toolkit is shown the program name alone, so the benchmark flags in argv are left for
    // benchmark::Initialize.
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit needs a display: run under xvfb-run\n");
        return 1;
    }
    // Must exist before the benchmarks run, since the device load removes entries from it, and
    // goes only after they have finished.
    iPods = new C_ItemList();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete iPods;
    wxEntryCleanup();
    return 0;
}
