// Time per entry of the three shapes whose cost once grew with the square of
// their size: many playlists, a long on-the-go file, and smart-playlist rules
// that test membership of a large playlist. Each runs at two sizes; a flat
// time per entry shows linear growth.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "itdb_itunesdb.h"
#include "itdb_playlist.h"

namespace {

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Folders the builder filled; removed at exit.
std::vector<std::string>& BuiltFolders() {
    static std::vector<std::string> folders;
    return folders;
}

void RemoveBuiltFolders() {
    for (const auto& folder : BuiltFolders()) {
        std::string cmd = "rm -rf '" + folder + "'";
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
    }
}

// Runs the shape builder once per (shape, size); returns the folder it wrote.
const std::string& Built(const std::string& shape, long n) {
    static std::map<std::string, std::string> done;
    const std::string key = shape + std::to_string(n);
    auto it = done.find(key);
    if (it != done.end())
        return it->second;
    gchar* dir = g_dir_make_tmp("bench-scale-XXXXXX", nullptr);
    std::string folder = dir;
    g_free(dir);
    if (BuiltFolders().empty())
        std::atexit(RemoveBuiltFolders);
    BuiltFolders().push_back(folder);
    const std::string target = shape == "playlists" ? folder + "/iTunesDB" : folder;
    std::string cmd = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_SHAPES + " " + shape + " " +
                      std::to_string(n) + " '" + target + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "shape builder failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return done.emplace(key, folder).first->second;
}

void PerEntry(benchmark::State& state, long n) {
    state.counters["entries"] = static_cast<double>(n);
    // Seconds per entry (printed with an SI prefix: n for nanoseconds).
    state.counters["per_entry"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OpenManyPlaylists(benchmark::State& state) {
    const long n = state.range(0);
    const std::string file = Built("playlists", n) + "/iTunesDB";
    g_log_set_default_handler(Quiet, nullptr);
    for (auto _ : state) {
        Itdb_iTunesDB* db = itdb_parse_file(file.c_str(), nullptr);
        if (!db) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        itdb_free(db);
        state.ResumeTiming();
    }
    PerEntry(state, n);
}

void BM_OpenLongOnTheGoFile(benchmark::State& state) {
    const long n = state.range(0);
    const std::string mount = Built("otg", n);
    g_log_set_default_handler(Quiet, nullptr);
    for (auto _ : state) {
        Itdb_iTunesDB* db = itdb_parse(mount.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!db) {
            state.SkipWithError("parse failed");
            break;
        }
        state.PauseTiming();
        itdb_free(db);
        state.ResumeTiming();
    }
    PerEntry(state, n);
}

// n tracks, a playlist holding all of them, and a smart playlist of the
// tracks not in it (two rules).
void BM_SmartRulesOverLargePlaylist(benchmark::State& state) {
    const long n = state.range(0);
    Itdb_iTunesDB* db = itdb_new();
    Itdb_Playlist* big = itdb_playlist_new("Big", FALSE);
    big->id = 500;
    itdb_playlist_add(db, big, -1);
    GList* members = nullptr;
    for (long i = 0; i < n; ++i) {
        Itdb_Track* t = itdb_track_new();
        t->persistent_id = static_cast<guint64>(i) + 1;
        t->itdb = db;
        db->tracks = g_list_prepend(db->tracks, t);
        members = g_list_prepend(members, t);
    }
    big->members = members;
    Itdb_Playlist* spl = itdb_playlist_new("NotInBig", TRUE);
    itdb_playlist_add(db, spl, -1);
    for (int k = 0; k < 2; ++k) {
        Itdb_SPLRule* r =
            k == 0 ? static_cast<Itdb_SPLRule*>(spl->splrules.rules->data) : itdb_splr_add_new(spl, -1);
        r->field = ITDB_SPLFIELD_PLAYLIST;
        r->action = ITDB_SPLACTION_IS_NOT_INT;
        r->fromvalue = 500;
    }
    spl->splrules.match_operator = ITDB_SPLMATCH_OR;
    for (auto _ : state)
        itdb_spl_update(spl);
    itdb_free(db);
    PerEntry(state, n);
}

BENCHMARK(BM_OpenManyPlaylists)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLongOnTheGoFile)->Arg(24000)->Arg(96000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartRulesOverLargePlaylist)->Arg(15000)->Arg(60000)->Arg(240000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
