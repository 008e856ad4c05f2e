// Time and peak memory of the CgBI converter on a 2048 by 1536 image (as
// large as device screenshots get), built by the fixture builder, and the
// throughput of the local read-ahead thread over a 64 MiB file.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "PngConv.h"
#include "ProducerThread.h"

namespace {

// The peak covers the whole process since its start, in kilobytes on Linux, and never falls. A
// benchmark that runs later therefore reports at least the peak of those before it.
long MaxRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// A copy of the path for the exit handler, which is a plain function and cannot capture it.
std::string g_dir;

const std::string& Folder() {
    static const std::string dir = [] {
        gchar* made = g_dir_make_tmp("bench-devimage-XXXXXX", nullptr);
        std::string path = made ? made : "/tmp";
        g_free(made);
        g_dir = path;
        // g_rmdir removes only an empty folder, so each file is unlinked by name first; a new file
        // in this folder needs its own line here. Files that a filtered run never made simply fail
        // to unlink.
        atexit([] {
            g_unlink((g_dir + "/large.png").c_str());
            g_unlink((g_dir + "/out.png").c_str());
            g_unlink((g_dir + "/data.bin").c_str());
            g_rmdir(g_dir.c_str());
        });
        return path;
    }();
    return dir;
}

const std::string& LargeCgbi() {
    static const std::string path = [] {
        std::string file = Folder() + "/large.png";
        std::string command = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER + " --large 2048 1536 " + file;
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "cannot build %s\n", file.c_str());
            exit(1);
        }
        return file;
    }();
    return path;
}

void BM_ConvertCgbi(benchmark::State& state) {
    // Fetched before the loop, so that building the image on first use is not timed.
    const std::string source = LargeCgbi();
    const std::string dest = Folder() + "/out.png";
    for (auto _ : state) {
        CPngConv conv;
        if (conv.Convert(source.c_str(), dest.c_str()) != 0)
            state.SkipWithError("conversion failed");
    }
    // Counts decoded pixels at four bytes each, 12,582,912 bytes per image, and not the size of
    // the PNG file.
    state.SetBytesProcessed(state.iterations() * 2048LL * 1536 * 4);
    state.counters["peak_rss_kb"] = static_cast<double>(MaxRssKb());
}
BENCHMARK(BM_ConvertCgbi)->Unit(benchmark::kMillisecond);

void BM_FileProducer(benchmark::State& state) {
    const long mib = 64;
    const std::string file = Folder() + "/data.bin";
    {
        // The inner block frees this 67,108,864-byte string before the timed loop starts.
        std::string data(size_t(mib) << 20, 'x');
        g_file_set_contents(file.c_str(), data.data(), static_cast<gssize>(data.size()), nullptr);
    }
    for (auto _ : state) {
        // Declared before the thread so that they are destroyed after it, as it holds pointers to
        // them.
        wxSemaphore request, ready, finished, stop;
        CFileProducerThread thread(wxString::FromUTF8(file.c_str()), state.range(0), &request, &ready, &finished,
                                   &stop);
        thread.Run();
        long long total = 0;
        for (;;) {
            // One round of the handshake: post a request, wait until the chunk is ready, then read
            // its size. A count of zero or less ends the loop.
            request.Post();
            ready.Wait();
            if (thread.GetCount() <= 0)
                break;
            total += thread.GetCount();
        }
        request.Post();
        finished.Wait();
        // Joins the thread before its object goes out of scope at the end of the iteration.
        thread.Wait();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * (mib << 20));
    state.counters["peak_rss_kb"] = static_cast<double>(MaxRssKb());
}
// Size arguments in MiB: 1 MiB, 4 MiB and 25 MiB chunks.
BENCHMARK(BM_FileProducer)->Arg(2)->Arg(7)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Keeps wxWidgets initialised until main returns, as the thread and semaphores need it.
    wxInitializer toolkit;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
