// The iTunes library stand-in at scale: 50,000 tagged files added and
// 500,000 playlist entries (100 playlists of 5,000), then the library file
// written. The files are hard links of one tagged MP3 from the fixture
// builder, so TagLib reads every one of them.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "iTunes.h"
#include "iTunesLibrary.h"

namespace {

constexpr int kTracks = 50000;
constexpr int kPlaylists = 100;
constexpr int kEntries = 5000;

std::string g_dir;

void RemoveBuilt() {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// The folder of 50,000 tagged files, made once.
const std::vector<std::string>& Files() {
    static std::vector<std::string> files;
    if (!files.empty())
        return files;
    gchar* dir = g_dir_make_tmp("bench-itunes-XXXXXX", nullptr);
    g_dir = dir;
    g_free(dir);
    std::atexit(RemoveBuilt);
    const std::string first = g_dir + "/media/0.mp3";
    const std::string cmd = "mkdir -p '" + g_dir + "/media' '" + g_dir + "/itunes' && " +
                            HARBEX_BENCH_PYTHON + " " + HARBEX_BENCH_BUILDER + " file '" + first +
                            "' --title 'Bench Song' --artist Band --album Live --genre Rock"
                            " --track 3 --disc 1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "fixture builder failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    files.push_back(first);
    for (int i = 1; i < kTracks; i++) {
        std::string path = g_dir + "/media/" + std::to_string(i) + ".mp3";
        if (link(first.c_str(), path.c_str()) != 0 && access(path.c_str(), F_OK) != 0) {
            std::fprintf(stderr, "could not link %s\n", path.c_str());
            std::exit(1);
        }
        files.push_back(std::move(path));
    }
    return files;
}

long PeakKB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Adds every file and fills the playlists; returns the session.
std::unique_ptr<harbex::platform::ITunesLibraryFile> Fill() {
    const auto& files = Files();
    std::remove((g_dir + "/itunes/iTunes Music Library.xml").c_str());
    auto lib = std::make_unique<harbex::platform::ITunesLibraryFile>(g_dir + "/itunes",
                                                                      g_dir + "/media");
    if (!lib->Connect())
        std::exit(1);
    std::vector<void*> tracks;
    tracks.reserve(files.size());
    for (const std::string& file : files)
        tracks.push_back(AddMediaToiTunes(lib.get(), file.c_str(), "", 60, "", "comment", 3, 0,
                                          0, 0, "Rock", 0));
    for (int p = 0; p < kPlaylists; p++) {
        void* list = AddPlaylist(lib.get(), ("Playlist " + std::to_string(p)).c_str(), nullptr);
        for (int e = 0; e < kEntries; e++)
            AddTrackToPlaylist(lib.get(), tracks[size_t((p * 7919 + e * 13) % kTracks)], list);
    }
    return lib;
}

void BM_AddTracksAndEntries(benchmark::State& state) {
    Files();
    for (auto _ : state) {
        auto lib = Fill();
        benchmark::DoNotOptimize(lib->TrackCount());
        state.PauseTiming();
        lib.reset();
        state.ResumeTiming();
    }
    state.counters["tracks"] = kTracks;
    state.counters["entries"] = kPlaylists * kEntries;
    state.counters["peak_MB"] = double(PeakKB()) / 1024.0;
}

void BM_WriteLibrary(benchmark::State& state) {
    Files();
    for (auto _ : state) {
        state.PauseTiming();
        auto lib = Fill();
        state.ResumeTiming();
        lib->Disconnect();
        if (!lib->Written())
            state.SkipWithError("library not written");
        state.PauseTiming();
        lib.reset();
        state.ResumeTiming();
    }
    FILE* f = std::fopen((g_dir + "/itunes/iTunes Music Library.xml").c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        state.counters["file_MB"] = double(std::ftell(f)) / (1024.0 * 1024.0);
        std::fclose(f);
    }
    state.counters["peak_MB"] = double(PeakKB()) / 1024.0;
}

}  // namespace

BENCHMARK(BM_AddTracksAndEntries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteLibrary)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
