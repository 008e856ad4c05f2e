// The iTunes library reader on a 50,000-track library file (about 90 MB, the
// keys iTunes 10 writes for every track), beside a bare libxml2 SAX walk of
// the same file that gathers the same fields into plain records, and the
// same walk turning them into the reader's records afterwards. Reports
// time, the peak of resident memory during the load, and what stays after
// it. The file is built once by the fixture builder (or taken from the
// folder HARBEX_BENCH_ITUNES_FOLDER).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CiTunesXml.h"

namespace {

// The least disturbed run: the machine is shared, and others only add time.
double Least(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Stays empty when the folder comes from the environment.
std::string g_dir;

// Registered only after a temporary folder was made, so a folder given by the user is never
// deleted.
void RemoveBuilt() {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// The folder that holds "iTunes Music Library.xml".
const std::string& Folder() {
    // Runs once, on the first call. Both branches return the path with a slash at its end, which
    // LibraryFile relies on.
    static const std::string folder = [] {
        if (const char* given = std::getenv("HARBEX_BENCH_ITUNES_FOLDER"))
            return std::string(given) + "/";
        gchar* dir = g_dir_make_tmp("bench-itunes-xml-XXXXXX", nullptr);
        g_dir = dir;
        g_free(dir);
        std::atexit(RemoveBuilt);
        // The file name contains spaces, hence the single quotes for the shell.
        const std::string cmd = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER +
                                " large '" + g_dir + "/iTunes Music Library.xml' --tracks 50000";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "fixture builder failed: %s\n", cmd.c_str());
            std::exit(1);
        }
        return g_dir + "/";
    }();
    return folder;
}

std::string LibraryFile() {
    return Folder() + "iTunes Music Library.xml";
}

double FileMb() {
    struct stat st;
    return stat(LibraryFile().c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0;
}

// Finds a line such as "VmRSS:    20480 kB" and returns 20480: atol skips the blanks and stops at
// the unit. The field must be given with its colon. Returns 0 when no line starts with it.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::atol(line.c_str() + n);
    return 0;
}

// A running total for the process, so callers take the difference of two readings.
long MinorFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// On Linux, writing 5 here sets VmHWM back to the present resident size. The temporary stream is
// closed at the end of the statement, so the reset has happened on return.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The comparison: libxml2's SAX2 parser over the file, the children of the
// track dictionaries paired key and value, the reader's fields kept as
// plain strings and numbers.
struct PlainRecord {
    // -1 marks a number that the file did not give, apart from a real 0.
    long long id = -1, size = -1, time = -1, disc = -1, track = -1, year = -1, bitRate = -1;
    std::string name, artist, album, genre, kind, persistentId, location;
};

// Handler state for one parse. A track's fields are the elements at depth 5, inside plist, dict,
// dict, dict. WalkStart and WalkEnd keep the depth, WalkText gathers the text of one field, and a
// finished key waits in pending until its value ends and Pair stores the two.
struct Walk {
    int depth = 0;
    // open[i] tells whether the element now at depth i + 1 and all those above it are on the
    // wanted path. An array at depth 3 clears open[2], so nothing beneath it is taken for a track.
    bool open[4] = {false, false, false, false};
    bool inNode = false, isKey = false, havePending = false;
    std::string text, pending;
    std::vector<PlainRecord> records;

    // type is the element name of the value. Only integer and string values are stored; others,
    // such as true or date, are dropped.
    void Pair(const char* type) {
        const bool integer = std::strcmp(type, "integer") == 0;
        const bool string = std::strcmp(type, "string") == 0;
        // Track ID begins a new record and every later field goes to the last one, so it has to
        // come before the track's other keys.
        if (pending == "Track ID" && integer) {
            records.emplace_back();
            records.back().id = std::strtoll(text.c_str(), nullptr, 10);
            return;
        }
        if (records.empty() || (!integer && !string))
            return;
        PlainRecord& r = records.back();
        if (string) {
            if (pending == "Name") r.name = text;
            else if (pending == "Artist") r.artist = text;
            else if (pending == "Album") r.album = text;
            else if (pending == "Genre") r.genre = text;
            else if (pending == "Kind") r.kind = text;
            else if (pending == "Persistent ID") r.persistentId = text;
            else if (pending == "Location") r.location = text;
        } else {
            const long long v = std::strtoll(text.c_str(), nullptr, 10);
            if (pending == "Size") r.size = v;
            else if (pending == "Total Time") r.time = v;
            else if (pending == "Disc Number") r.disc = v;
            else if (pending == "Track Number") r.track = v;
            else if (pending == "Year") r.year = v;
            else if (pending == "Bit Rate") r.bitRate = v;
        }
    }
};

void WalkStart(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**,
               int, int, const xmlChar**) {
    auto* w = static_cast<Walk*>(ctx);
    const char* n = reinterpret_cast<const char*>(name);
    w->depth++;
    // Each level depends on the one above, so a dict counts only when its parent was on the path.
    if (w->depth == 1)
        w->open[0] = std::strcmp(n, "plist") == 0;
    else if (w->depth <= 4)
        w->open[w->depth - 1] = w->open[w->depth - 2] && std::strcmp(n, "dict") == 0;
    else if (w->depth == 5 && w->open[3]) {
        w->inNode = true;
        w->isKey = std::strcmp(n, "key") == 0;
        // The buffer is reused and may still hold the last value, or an old key left by the swap
        // in WalkEnd.
        w->text.clear();
    }
}

// For a Size key followed by the integer 100, the end of the key moves "Size" into pending and
// sets havePending. The end of the integer then calls Pair("integer"), which stores 100, and
// clears havePending again.
void WalkEnd(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*) {
    auto* w = static_cast<Walk*>(ctx);
    if (w->depth == 5 && w->inNode) {
        w->inNode = false;
        if (w->havePending)
            w->Pair(reinterpret_cast<const char*>(name));
        // Must follow Pair, which still needs the previous key.
        w->havePending = w->isKey;
        if (w->isKey)
            w->pending.swap(w->text);
    }
    // Lowered last, so that the test above sees the depth of the element that is ending.
    w->depth--;
}

// The parser may deliver one text in several pieces, for instance around an entity, so pieces are
// appended. They are not zero-terminated, hence the length. The depth test keeps out text of
// elements nested inside a value.
void WalkText(void* ctx, const xmlChar* text, int length) {
    auto* w = static_cast<Walk*>(ctx);
    if (w->inNode && w->depth == 5)
        w->text.append(reinterpret_cast<const char*>(text), size_t(length));
}

size_t SaxWalk(const std::string& path) {
    xmlSAXHandler sax;
    // Callbacks left null are skipped by the parser. The magic number below is what makes libxml2
    // use the namespace-aware start and end handlers.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = WalkStart;
    sax.endElementNs = WalkEnd;
    sax.characters = WalkText;
    sax.cdataBlock = WalkText;
    Walk walk;
    xmlSAXUserParseFile(&sax, &walk, path.c_str());
    return walk.records.size();
}

// load does the timed work, stores its record count through the reference and returns a smart
// pointer. Whatever that pointer owns stays alive until the memory has been read, so it decides
// what counts as held.
template <typename Load>
void Measure(benchmark::State& state, Load load) {
    // Also makes sure that the library file exists before the timer matters.
    const double fileMb = FileMb();
    double peakMb = 0, heldMb = 0, heapMb = 0;
    long faults = 0;
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Hands free heap pages back to the system, so that memory left by an earlier benchmark
        // neither raises the starting size nor spares this one its page faults.
        malloc_trim(0);
        const long rssBefore = StatusKb("VmRSS:");
        const size_t heapBefore = mallinfo2().uordblks;
        ResetPeak();
        // Taken last, to leave out the faults of the readings above.
        const long faultsBefore = MinorFaults();
        state.ResumeTiming();
        auto kept = load(records);
        state.PauseTiming();
        faults = MinorFaults() - faultsBefore;
        // With 20,480 KB before and a high-water mark of 122,880 KB, the peak is 100 MB.
        peakMb = double(StatusKb("VmHWM:") - rssBefore) / 1024.0;
        heldMb = double(StatusKb("VmRSS:") - rssBefore) / 1024.0;
        // Bytes in live allocations, where held_MB counts resident pages, including freed space
        // that the allocator keeps.
        heapMb = double(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        // Freed while the timer is paused, so destroying the result is not part of the load time.
        kept.reset();
        state.ResumeTiming();
    }
    state.counters["records"] = double(records);
    state.counters["file_MB"] = fileMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["peak_per_file"] = peakMb / fileMb;
    state.counters["held_MB"] = heldMb;
    state.counters["heap_MB"] = heapMb;
    state.counters["page_faults"] = double(faults);
    // The two flags turn the count into seconds per record: 50,000 records in 0.5 s give 10
    // microseconds.
    state.counters["per_track"] = benchmark::Counter(
        double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SaxWalkCollecting(benchmark::State& state) {
    Measure(state, [](size_t& records) {
        records = SaxWalk(LibraryFile());
        // Nothing is kept. The walk's records were already freed inside SaxWalk, so that time is
        // part of the measurement.
        return std::unique_ptr<int>();
    });
}

// The same walk filling the reader's own records the plain way: every text
// through the toolkit's conversion, the location through CalcHex.
struct RecordWalk : Walk {
    std::vector<std::unique_ptr<CLibSongInfo>> kept;
};

size_t SaxWalkIntoRecords(const std::string& path) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = WalkStart;
    sax.endElementNs = WalkEnd;
    sax.characters = WalkText;
    sax.cdataBlock = WalkText;
    Walk walk;
    xmlSAXUserParseFile(&sax, &walk, path.c_str());
    std::vector<std::unique_ptr<CLibSongInfo>> kept;
    kept.reserve(walk.records.size());
    for (PlainRecord& p : walk.records) {
        auto r = std::make_unique<CLibSongInfo>();
        r->m_nTrackID = p.id;
        r->m_strName = wxString::FromUTF8(p.name.c_str());
        r->m_strArtist = wxString::FromUTF8(p.artist.c_str());
        r->m_strAlbum = wxString::FromUTF8(p.album.c_str());
        r->m_strGenre = wxString::FromUTF8(p.genre.c_str());
        r->m_strKind = wxString::FromUTF8(p.kind.c_str());
        r->m_strPersistentID = wxString::FromUTF8(p.persistentId.c_str());
        r->m_strLocation = wxString::FromUTF8(p.location.c_str());
        // Derived from m_strLocation, so that has to be set first. The first 16 characters are cut
        // off before CalcHex.
        r->m_strLocalPath = CalcHex(r->m_strLocation.Get().Mid(16));
        // The plain numbers are 64 bits wide and are narrowed here; a missing value stays -1.
        r->m_nSize = std::int32_t(p.size);
        r->m_nTotalTime = p.time;
        r->m_nDiscNumber = std::int32_t(p.disc);
        r->m_nTrackNumber = std::int32_t(p.track);
        r->m_nYear = std::int32_t(p.year);
        r->m_nBitRate = std::int32_t(p.bitRate);
        kept.push_back(std::move(r));
        p = PlainRecord();
    }
    return kept.size();
}

void BM_SaxWalkIntoRecords(benchmark::State& state) {
    Measure(state, [](size_t& records) {
        records = SaxWalkIntoRecords(LibraryFile());
        return std::unique_ptr<int>();
    });
}

void BM_Reader(benchmark::State& state) {
    Measure(state, [](size_t& records) {
        auto reader = std::make_unique<CiTunesXml>();
        // The folder must be set before LoadLibrary.
        reader->m_strITunesFolder = wxString::FromUTF8(Folder().c_str());
        reader->LoadLibrary();
        records = reader->m_lib.GetCount();
        // Returning the reader keeps its library in memory for the held and heap readings.
        return reader;
    });
}

}  // namespace

// Run with --benchmark_enable_random_interleaving=true, so that all three
// see the same machine.
BENCHMARK(BM_SaxWalkCollecting)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", Least);
// Each repetition is a single load, and the seven repetitions are reduced to the smallest by
// Least, next to the usual statistics.
BENCHMARK(BM_SaxWalkIntoRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", Least);
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ComputeStatistics("min", Least);

int main(int argc, char** argv) {
    // Checks that the libxml2 in use fits the headers and initialises the parser.
    LIBXML_TEST_VERSION
    Folder();
    // The call to Folder just before has built the file, so no benchmark pays for it.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
