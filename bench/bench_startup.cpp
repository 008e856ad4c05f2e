// Start-up of the real program: from exec to its main window mapped on the X
// server, with a 50,000-track iTunes library in the user's iTunes folder and,
// beside it, with none. The library file is built once by the fixture
// builder (or taken from the folder HARBEX_BENCH_ITUNES_FOLDER). Run under
// an X server (xvfb-run); each run is a fresh process, killed once its
// window shows.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_dir;

void RemoveBuilt() {
    const std::string cmd = "rm -rf '" + g_dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// Two home folders: "empty" with an empty iTunes folder, "large" with the
// library.
const std::string& Homes() {
    static const std::string homes = [] {
        gchar* dir = g_dir_make_tmp("bench-startup-XXXXXX", nullptr);
        g_dir = dir;
        g_free(dir);
        std::atexit(RemoveBuilt);
        const std::string library = g_dir + "/large/Music/iTunes/iTunes Music Library.xml";
        std::string cmd = "mkdir -p '" + g_dir + "/empty/Music/iTunes' '" + g_dir +
                          "/large/Music/iTunes' && ";
        if (const char* given = std::getenv("HARBEX_BENCH_ITUNES_FOLDER"))
            cmd += "cp '" + std::string(given) + "/iTunes Music Library.xml' '" + library + "'";
        else
            cmd += std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER + " large '" +
                   library + "' --tracks 50000";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s\n", library.c_str());
            std::exit(1);
        }
        return g_dir;
    }();
    return homes;
}

// A top-level window of the display that is viewable and of some size.
bool WindowMapped(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return false;
    bool mapped = false;
    for (unsigned i = 0; i < count && !mapped; i++) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes))
            mapped = attributes.map_state == IsViewable && attributes.width >= 100 &&
                     attributes.height >= 100;
    }
    if (children)
        XFree(children);
    return mapped;
}

// Seconds from exec to the window of one run with the given home, or a
// negative value when no window showed.
double StartOnce(Display* display, const std::string& home) {
    if (WindowMapped(display))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        execl(HARBEX_BENCH_PROGRAM, HARBEX_BENCH_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        shown = WindowMapped(display);
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The server forgets the window once the client is gone.
    for (int i = 0; i < 500 && WindowMapped(display); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return shown ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration starts the program twice, without a library and with the
// large one, one right after the other; the time is the second's.
void BM_StartUp(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    std::vector<double> without, with;
    for (auto _ : state) {
        const double a = StartOnce(display, Homes() + "/empty");
        const double b = StartOnce(display, Homes() + "/large");
        if (a < 0 || b < 0) {
            state.SkipWithError("no window within 120 s");
            break;
        }
        without.push_back(a);
        with.push_back(b);
        std::fprintf(stderr, "without library %.0f ms, with 50,000 tracks %.0f ms\n", a * 1000,
                     b * 1000);
        state.SetIterationTime(b);
    }
    XCloseDisplay(display);
    if (with.empty())
        return;
    state.counters["without_median_ms"] = Median(without) * 1000;
    state.counters["without_min_ms"] = *std::min_element(without.begin(), without.end()) * 1000;
    state.counters["with_median_ms"] = Median(with) * 1000;
    state.counters["with_min_ms"] = *std::min_element(with.begin(), with.end()) * 1000;
}

}  // namespace

BENCHMARK(BM_StartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

int main(int argc, char** argv) {
    Homes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
