// The iTunes library stand-in at scale: 50,000 tagged files added and
// 500,000 playlist entries (100 playlists of 5,000), then the library file
// written. The files are hard links of one tagged MP3 from the fixture
// builder, so TagLib reads every one of them. Then a library file like a
// real one of 50,000 tracks (about 90 MB) read by Connect and written back
// by Disconnect, beside a bare libxml2 SAX walk of the same file, with the
// peak of resident memory of each.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "iTunes.h"
#include "iTunesLibrary.h"

namespace {

// The least disturbed run: the machine is shared, and others only add time.
double Least(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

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
std::unique_ptr<harbex::itunes::ITunesLibraryFile> Fill() {
    const auto& files = Files();
    std::remove((g_dir + "/itunes/iTunes Music Library.xml").c_str());
    auto lib = std::make_unique<harbex::itunes::ITunesLibraryFile>(g_dir + "/itunes",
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

// The large library: built once into its own iTunes folder (or copied from
// HARBEX_BENCH_ITUNES_FOLDER), which the writes below replace in place.
const std::string& LargeFolder() {
    static const std::string folder = [] {
        static std::string made;
        gchar* tmp = g_dir_make_tmp("bench-itunes-large-XXXXXX", nullptr);
        made = tmp;
        g_free(tmp);
        std::atexit([] {
            if (std::system(("rm -rf '" + made + "'").c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", made.c_str());
        });
        const std::string dir = made;
        const std::string target = dir + "/iTunes Music Library.xml";
        std::string cmd = "mkdir -p '" + dir + "' && ";
        if (const char* given = std::getenv("HARBEX_BENCH_ITUNES_FOLDER"))
            cmd += "cp '" + std::string(given) + "/iTunes Music Library.xml' '" + target + "'";
        else
            cmd += std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_XML_BUILDER + " large '" +
                   target + "' --tracks 50000";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", target.c_str());
            std::exit(1);
        }
        return dir;
    }();
    return folder;
}

double LargeMb() {
    struct stat st;
    const std::string path = LargeFolder() + "/iTunes Music Library.xml";
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0;
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return 0;
}

long MinorFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long g_faultsBefore = 0;

// Resets the resident peak and returns the resident size now (KB).
long StartPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    g_faultsBefore = MinorFaults();
    return StatusKb("VmRSS:");
}

// The first touch of a fresh page is much of a load's time on a busy
// machine: the page faults since StartPeak say how many there were.
void Counters(benchmark::State& state, long rssBefore) {
    const long faults = MinorFaults() - g_faultsBefore;
    const double peak = double(StatusKb("VmHWM:") - rssBefore) / 1024.0;
    state.counters["file_MB"] = LargeMb();
    state.counters["peak_MB"] = peak;
    state.counters["peak_per_file"] = peak / LargeMb();
    state.counters["page_faults"] = double(faults);
}

// libxml2's SAX2 parser over the file, every element and every piece of
// text handed to a handler that only counts it.
void CountStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                int, int, const xmlChar**) {
    ++*static_cast<long*>(ctx);
}
void CountEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ++*static_cast<long*>(ctx);
}
void CountText(void* ctx, const xmlChar*, int) {
    ++*static_cast<long*>(ctx);
}

void BM_BareSaxWalk(benchmark::State& state) {
    const std::string path = LargeFolder() + "/iTunes Music Library.xml";
    long before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        before = StartPeak();
        state.ResumeTiming();
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = CountStart;
        sax.endElementNs = CountEnd;
        sax.characters = CountText;
        long events = 0;
        xmlSAXUserParseFile(&sax, &events, path.c_str());
        benchmark::DoNotOptimize(events);
    }
    Counters(state, before);
}

void BM_ConnectLarge(benchmark::State& state) {
    long before = 0;
    size_t tracks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        before = StartPeak();
        state.ResumeTiming();
        auto lib = std::make_unique<harbex::itunes::ITunesLibraryFile>(LargeFolder(), "");
        if (!lib->Connect())
            state.SkipWithError("library not read");
        tracks = lib->TrackCount();
        state.PauseTiming();
        Counters(state, before);
        lib.reset();
        state.ResumeTiming();
    }
    state.counters["tracks"] = double(tracks);
}

// Connect, one change, and the timed write; the peak is that of the whole
// session.
void BM_WriteLarge(benchmark::State& state) {
    long before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        before = StartPeak();
        auto lib = std::make_unique<harbex::itunes::ITunesLibraryFile>(LargeFolder(), "");
        if (!lib->Connect())
            state.SkipWithError("library not read");
        AddPlaylist(lib.get(), "Bench", nullptr);
        state.ResumeTiming();
        if (!lib->Disconnect())
            state.SkipWithError("library not written");
        state.PauseTiming();
        Counters(state, before);
        lib.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_AddTracksAndEntries)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WriteLibrary)->Unit(benchmark::kMillisecond)->Iterations(1);
// Run with --benchmark_enable_random_interleaving=true, so that the three
// see the same machine.
BENCHMARK(BM_BareSaxWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ComputeStatistics("min", Least);
BENCHMARK(BM_ConnectLarge)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ComputeStatistics("min", Least);
BENCHMARK(BM_WriteLarge)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ComputeStatistics("min", Least);
BENCHMARK_MAIN();
