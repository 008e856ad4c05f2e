// Parse time and peak memory of the music-database reader on a large
// library: 50,000 tracks with typical text fields and 200 playlists of 500
// entries, built by the fixture builder into a temporary folder. Beside it, in
// the same run, a bare walk of the same file's records (read the same way),
// against which the parse is reported as a ratio.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "itdb_file.h"
#include "itdb_itunesdb.h"
#include "itunesdb_walk.h"

namespace {

long MaxRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// The built library; removed at exit.
gchar* g_built_file = nullptr;

void RemoveBuiltFile() {
    g_unlink(g_built_file);
    gchar* dir = g_path_get_dirname(g_built_file);
    g_rmdir(dir);
    g_free(dir);
}

// Builds the library once per process; returns its path.
const std::string& LibraryFile() {
    static const std::string path = [] {
        // A library built beforehand may be named instead.
        if (const char* given = std::getenv("HARBEX_BENCH_ITUNESDB"))
            return std::string(given);
        gchar* dir = g_dir_make_tmp("bench-itdb-XXXXXX", nullptr);
        std::string file = std::string(dir) + "/iTunesDB";
        g_free(dir);
        std::string cmd = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER +
                          " bench '" + file + "' --tracks 50000 --playlists 200 --entries 500";
        g_built_file = g_strdup(file.c_str());
        std::atexit(RemoveBuiltFile);
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "fixture builder failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        return file;
    }();
    return path;
}

// The counters are the thread's CPU time, kernel time (the file's read, page
// faults) included: on a shared machine the time spent waiting for a CPU
// would say nothing about either side.
double CpuMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double MsSince(double start) { return CpuMs() - start; }

// Means of the walk's run, for the parse's ratios.
struct WalkTimes {
    double read_ms = 0;   // reading the file whole
    double walk_ms = 0;   // walking it in memory
    WalkCounts counts;
} g_walk;

// The comparison run: the file read as the reader reads it, then walked.
void BM_BareRecordWalk(benchmark::State& state) {
    const std::string& file = LibraryFile();
    double read_ms = 0, walk_ms = 0;
    int runs = 0;
    for (auto _ : state) {
        gchar* data = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        double start = CpuMs();
        if (!itdb_file_read_regular(file.c_str(), 0, &data, &length, &error)) {
            state.SkipWithError(error ? error->message : "read failed");
            g_clear_error(&error);
            break;
        }
        read_ms += MsSince(start);
        start = CpuMs();
        g_walk.counts = WalkItunesDb(reinterpret_cast<const unsigned char*>(data), length);
        walk_ms += MsSince(start);
        benchmark::DoNotOptimize(g_walk.counts.sum);
        ++runs;
        state.PauseTiming();
        g_free(data);
        state.ResumeTiming();
        if (!g_walk.counts.ok) {
            state.SkipWithError("the walk did not reach the end of the file");
            break;
        }
    }
    if (runs == 0)
        return;
    g_walk.read_ms = read_ms / runs;
    g_walk.walk_ms = walk_ms / runs;
    state.counters["read_ms"] = g_walk.read_ms;
    state.counters["walk_ms"] = g_walk.walk_ms;
    state.counters["peak_rss_MB"] = MaxRssKb() / 1024.0;
    state.counters["tracks"] = g_walk.counts.tracks;
    state.counters["playlists"] = g_walk.counts.playlists;
    state.counters["entries"] = g_walk.counts.entries;
}

BENCHMARK(BM_BareRecordWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseLargeLibrary(benchmark::State& state) {
    const std::string& file = LibraryFile();
    g_log_set_default_handler(Quiet, nullptr);
    GStatBuf st;
    g_stat(file.c_str(), &st);
    const double file_mb = st.st_size / (1024.0 * 1024.0);
    const long rss_before = MaxRssKb();
    guint tracks = 0, playlists = 0;
    guint64 members = 0;
    double parse_ms = 0, free_ms = 0, first_ms = 0, held_mb = 0;
    int runs = 0;
    for (auto _ : state) {
        GError* error = nullptr;
        // Bytes in use, not pages: no trim, so a later parse stays warm.
        const size_t heap_before = mallinfo2().uordblks;
        double start = CpuMs();
        Itdb_iTunesDB* db = itdb_parse_file(file.c_str(), &error);
        const double ms = MsSince(start);
        held_mb = double(mallinfo2().uordblks - heap_before) / (1024.0 * 1024.0);
        parse_ms += ms;
        if (runs == 0)
            first_ms = ms;
        if (!db) {
            state.SkipWithError(error ? error->message : "parse failed");
            g_clear_error(&error);
            break;
        }
        ++runs;
        state.PauseTiming();
        tracks = itdb_tracks_number(db);
        playlists = itdb_playlists_number(db);
        members = 0;
        for (GList* gl = db->playlists; gl; gl = gl->next)
            members += g_list_length(static_cast<Itdb_Playlist*>(gl->data)->members);
        start = CpuMs();
        itdb_free(db);
        free_ms += MsSince(start);
        state.ResumeTiming();
    }
    if (runs == 0)
        return;
    // The walk must have seen what the parse built, or the ratio means nothing.
    if (g_walk.counts.ok && (g_walk.counts.tracks != tracks ||
                             g_walk.counts.playlists != playlists ||
                             g_walk.counts.entries != members)) {
        state.SkipWithError("the walk and the parse disagree on the records");
        return;
    }
    const double warm_ms = runs > 1 ? (parse_ms - first_ms) / (runs - 1) : parse_ms;
    parse_ms /= runs;
    free_ms /= runs;
    // The first parse takes its memory fresh from the system, the later ones
    // reuse what the last free gave back.
    state.counters["first_ms"] = first_ms;
    state.counters["warm_ms"] = warm_ms;
    state.counters["free_ms"] = free_ms;
    if (g_walk.walk_ms > 0) {
        // Against the walk with the file's read, and (the read taken out of
        // both) against the walk in memory alone.
        state.counters["x_walk"] = parse_ms / (g_walk.read_ms + g_walk.walk_ms);
        // The warm parse: the first one's fresh pages are the system's cost.
        state.counters["x_walk_in_memory"] = (warm_ms - g_walk.read_ms) / g_walk.walk_ms;
    }
    const long rss_after = MaxRssKb();
    state.counters["file_MB"] = file_mb;
    state.counters["peak_rss_MB"] = rss_after / 1024.0;
    // What the database holds once parsed (the file's contents freed).
    state.counters["held_MB"] = held_mb;
    state.counters["rss_growth_MB"] = (rss_after - rss_before) / 1024.0;
    state.counters["growth_per_file"] = (rss_after - rss_before) / 1024.0 / file_mb;
    state.counters["tracks"] = tracks;
    state.counters["playlists"] = playlists;
    state.counters["members"] = members;
}

BENCHMARK(BM_ParseLargeLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
