// Write time and peak memory of the database writer: libraries of 50,000
// and 100,000 tracks with typical text fields and 2,000 playlists of 250
// entries, assembled in memory and written as one "iTunesDB".
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "itdb_itunesdb.h"
#include "itdb_playlist.h"

namespace {

// The peak covers the whole process and never falls, so it includes building the library, and the
// 100,000-track run can't report less than the 50,000-track run before it.
long MaxRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The caller owns the result and frees it with itdb_free. ntracks must be above zero when
// playlists are asked for, since entries are drawn from the tracks.
Itdb_iTunesDB* BuildLibrary(int ntracks, int nplaylists, int entries) {
    Itdb_iTunesDB* db = itdb_new();
    // A fixed seed gives the same playlist entries on every run, so timings can be compared.
    GRand* rand = g_rand_new_with_seed(1);
    GList* tracks = nullptr;
    // Gives the random picks below direct access by index; a GList would be walked from its head
    // each time.
    std::vector<Itdb_Track*> all;
    for (int i = 0; i < ntracks; ++i) {
        Itdb_Track* t = itdb_track_new();
        t->itdb = db;
        t->title = g_strdup_printf("Title of track %d", i);
        // The remainders make values repeat as in a real library: with 50,000 tracks each artist
        // has 12 or 13 tracks and each album 10.
        t->artist = g_strdup_printf("Artist %d", i % 4000);
        t->album = g_strdup_printf("Album %d", i % 5000);
        t->genre = g_strdup_printf("Genre %d", i % 40);
        t->composer = g_strdup_printf("Composer %d", i % 3000);
        t->filetype = g_strdup("MPEG audio file");
        // Track 123 becomes ":iPod_Control:Music:F23:T000123.mp3".
        t->device_path = g_strdup_printf(":iPod_Control:Music:F%02d:T%06d.mp3", i % 50, i);
        t->persistent_id = 0x1000000000ull + (guint64) i;
        t->track_number = i % 15;
        t->size = 4000000;
        t->length_ms = 200000;
        t->media_type = 1;
        // Prepending and reversing once keeps the build linear, as g_list_append walks to the end
        // on every call.
        tracks = g_list_prepend(tracks, t);
        all.push_back(t);
    }
    db->tracks = g_list_reverse(tracks);
    Itdb_Playlist* mpl = itdb_playlist_new("iPod", FALSE);
    itdb_playlist_set_mpl(mpl);
    mpl->itdb = db;
    mpl->id = 1;
    // Copies the list cells but not the tracks, so both lists point to the same track objects.
    mpl->members = g_list_copy(db->tracks);
    GList* playlists = g_list_prepend(nullptr, mpl);
    for (int p = 0; p < nplaylists; ++p) {
        gchar* name = g_strdup_printf("Playlist %d", p);
        Itdb_Playlist* pl = itdb_playlist_new(name, FALSE);
        g_free(name);
        pl->itdb = db;
        // The master playlist has id 1, so these run from 2 to 2001 for 2,000 playlists.
        pl->id = 2 + (guint64) p;
        GList* members = nullptr;
        for (int e = 0; e < entries; ++e)
            members = g_list_prepend(members, all[g_rand_int_range(rand, 0, ntracks)]);
        pl->members = g_list_reverse(members);
        playlists = g_list_prepend(playlists, pl);
    }
    db->playlists = g_list_reverse(playlists);
    g_rand_free(rand);
    return db;
}

void BM_WriteLibrary(benchmark::State& state) {
    const int ntracks = static_cast<int>(state.range(0));
    Itdb_iTunesDB* db = BuildLibrary(ntracks, 2000, 250);
    gchar* dir = g_dir_make_tmp("bench-write-XXXXXX", nullptr);
    std::string file = std::string(dir) + "/iTunesDB";
    for (auto _ : state) {
        GError* error = nullptr;
        if (!itdb_write_file(db, file.c_str(), &error)) {
            // The message is used before g_clear_error frees it.
            state.SkipWithError(error ? error->message : "write failed");
            g_clear_error(&error);
            break;
        }
    }
    GStatBuf st;
    // Read before the file is unlinked below. This figure is in units of 1,000,000 bytes, while
    // the peak is in units of 1,048,576.
    if (g_stat(file.c_str(), &st) == 0)
        state.counters["file_MB"] = static_cast<double>(st.st_size) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(MaxRssKb()) / 1024.0;
    g_unlink(file.c_str());
    g_rmdir(dir);
    g_free(dir);
    itdb_free(db);
}

BENCHMARK(BM_WriteLibrary)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
