// Parse time and peak memory of the music-database reader on a large
// library: 50,000 tracks with typical text fields and 200 playlists of 500
// entries, built by the fixture builder into a temporary folder.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "itdb_itunesdb.h"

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

void BM_ParseLargeLibrary(benchmark::State& state) {
    const std::string& file = LibraryFile();
    g_log_set_default_handler(Quiet, nullptr);
    GStatBuf st;
    g_stat(file.c_str(), &st);
    const double file_mb = st.st_size / (1024.0 * 1024.0);
    const long rss_before = MaxRssKb();
    guint tracks = 0, playlists = 0;
    for (auto _ : state) {
        GError* error = nullptr;
        Itdb_iTunesDB* db = itdb_parse_file(file.c_str(), &error);
        if (!db) {
            state.SkipWithError(error ? error->message : "parse failed");
            g_clear_error(&error);
            break;
        }
        tracks = itdb_tracks_number(db);
        playlists = itdb_playlists_number(db);
        state.PauseTiming();
        itdb_free(db);
        state.ResumeTiming();
    }
    const long rss_after = MaxRssKb();
    state.counters["file_MB"] = file_mb;
    state.counters["peak_rss_MB"] = rss_after / 1024.0;
    state.counters["rss_growth_MB"] = (rss_after - rss_before) / 1024.0;
    state.counters["growth_per_file"] = (rss_after - rss_before) / 1024.0 / file_mb;
    state.counters["tracks"] = tracks;
    state.counters["playlists"] = playlists;
}

BENCHMARK(BM_ParseLargeLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
