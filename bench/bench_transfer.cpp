// Throughput and per-file overhead of the transfer against `cp -r` followed
// by `sync -f` of the destination (both put every byte and name on the disk)
// and against the bare copy loop with the same grouped flushes, measured side
// by side in one run, in turn, with a headless host that answers at once;
// large files also with 64 MiB copy steps beside the default ones; and the
// cost of the progress dialog: the same 5,000 small files through the real
// main window and its "Transfer to Folder" command, beside the same run
// through the window without a dialog and the headless one, each side
// started from a quiet window. Run under
// xvfb-run (the device library needs the toolkit):
// xvfb-run -a build/release/bench/bench_transfer
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "CopyLoop.h"
#include "DlgFolder.h"
#include "DurableBatch.h"
#include "FrameTransferHost.h"
#include "HarbexApp.h"
#include "HarbexFramePeer.h"
#include "LibraryGlobals.h"
#include "TransferHost.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "itdb_itunesdb.h"

namespace {

class HeadlessHost : public TransferHost {
public:
    void Sync() override {}
    void PostUpdate1(int, const wxString&) override {}
    void PostUpdate(int, const wxString&) override {}
    void AskReplace(const wxString&, int& result, bool& applyAll, int& type) override {
        result = wxID_OK;
        applyAll = true;
        type = REPLACE_OVERWRITE;
    }
    int AskError(const wxString&) override { return wxID_NO; }
    int Message(const wxString&, const wxString&, long) override { return wxOK; }
    bool IsCancelled() override { return false; }
    void SetCancel() override {}
    void TransferEnded() override { ended.Post(); }
    wxSemaphore ended{0, 0};
};

long PeakRssKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double Seconds(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A device library (device-v73's database) whose song list is replaced by
// count synthetic songs of size bytes each, stored under root.
struct SyntheticDevice {
    SyntheticDevice(const std::string& root, int count, size_t size) {
        pod = new CXiPod(root.c_str(), nullptr, L"Bench iPod");
        for (auto& category : pod->m_Categories)
            category.SetChecked(0);
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++)
            data[i] = char(i * 131 + (i >> 11));
        tracks.resize(size_t(count));
        for (int i = 0; i < count; i++) {
            const std::string folder = "F" + std::to_string(i % 50);
            const std::string name = "file" + std::to_string(i) + ".mp3";
            mkdir((root + "/iPod_Control/Music").c_str(), 0777);
            mkdir((root + "/iPod_Control/Music/" + folder).c_str(), 0777);
            {
                std::ofstream f(root + "/iPod_Control/Music/" + folder + "/" + name, std::ios::binary);
                data[0] = char(i);
                f.write(data.data(), std::streamsize(data.size()));
            }
            paths.push_back(":iPod_Control:Music:" + folder + ":" + name);
            Itdb_Track& track = tracks[size_t(i)];
            track.device_path = paths.back().data();
            track.track_number = i % 99 + 1;
            auto* song = new Song();
            song->m_pTrack = &track;
            song->m_nMediaType = 1;
            song->m_strTitle = wxString::Format("Title %d", i);
            song->m_strArtist = wxString::Format("Artist %d", i % 100);
            song->m_strAlbum = wxString::Format("Album %d", i % 500);
            song->m_bChecked = true;
            song->m_bCounts = false;
            pod->m_Songs.Add(song);
        }
        for (auto& p : paths)
            (void)p;
    }
    ~SyntheticDevice() {
        wxCriticalSectionLocker lock(g_cs);
        for (long i = 0; i < iPods->count; i++)
            if (iPods->Get(i) == pod)
                iPods->Del(i);
        delete pod;
    }
    CXiPod* pod;
    std::vector<Itdb_Track> tracks;
    std::vector<std::string> paths;
};

void RunTransferOnce(const std::string& out, size_t step = 0) {
    HeadlessHost host;
    TransferOptions options;
    if (step)
        options.copyStep = step;
    auto* thread = new TransferThread(&host, false, options);
    thread->m_strMediaFolder = wxString::FromUTF8(out.c_str());
    thread->m_strPhotoFolder = thread->m_strMediaFolder;
    thread->m_strFolderStruct = "Group by Artist and Album";
    thread->m_strFileNaming = "Track ID + Title";
    thread->m_strSeparator = "-";
    thread->Create();
    thread->Run();
    host.ended.Wait();
}

std::string g_base;

// The bare loop: every file copied with the transfer's own copy and its
// grouped flushes (each batch settling aside), without the transfer's
// names, prompts and progress.
void RunBareLoop(const std::string& music, const std::vector<std::string>& files, const std::string& out,
                 size_t step) {
    harbex::io::DurableBatch::Limits limits;
    limits.descriptors = harbex::io::DurableBatch::DescriptorBudget() / 2;
    harbex::io::DurableBatch batch(limits);
    const harbex::io::DurableBatch::Scope scope(batch);
    for (const std::string& file : files) {
        harbex::io::CopyLocalFile("", music + "/" + file, out + "/" + file,
                                        step ? step : harbex::io::kLocalCopyStep);
        if (batch.Due())
            batch.SettleAside();
    }
    batch.Settle();
}

void Compare(benchmark::State& state, int count, size_t size, size_t step = 0) {
    const std::string root = g_base + "/dev-" + std::to_string(count);
    std::system(("rm -rf '" + root + "' && cp -r '" HARBEX_BENCH_V73 "' '" + root + "'").c_str());
    SyntheticDevice device(root, count, size);
    const std::string music = root + "/iPod_Control/Music";
    // Warm the page cache so both sides read from it.
    std::system(("find '" + music + "' -type f -print0 | xargs -0 cat > /dev/null").c_str());
    std::vector<std::string> files;
    for (int i = 0; i < count; i++)
        files.push_back("F" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".mp3");
    const long rssBefore = PeakRssKB();
    double ours = 0, cp = 0, loop = 0;
    int runs = 0;
    const std::string a = g_base + "/cp-out", b = g_base + "/hbx-out", c = g_base + "/loop-out";
    const std::string clean = "rm -rf '" + a + "' '" + b + "' '" + c + "' && sync -f '" + g_base + "'";
    for (auto _ : state) {
        // In turn, each side first once, and the disk quiet before each, so
        // no side pays for another's dirty pages.
        const std::vector<std::pair<double*, std::function<void()>>> sides = {
            {&cp, [&] { std::system(("cp -r '" + music + "' '" + a + "' && sync -f '" + a + "'").c_str()); }},
            {&ours, [&] { RunTransferOnce(b, step); }},
            {&loop, [&] { RunBareLoop(music, files, c, step); }},
        };
        for (size_t k = 0; k < sides.size(); k++) {
            const auto& side = sides[(k + size_t(runs)) % sides.size()];
            std::system(clean.c_str());
            *side.first += Seconds(side.second);
        }
        runs++;
    }
    const long rssAfter = PeakRssKB();
    const double bytes = double(count) * double(size) * runs;
    state.counters["files"] = count;
    state.counters["cp_sync_MBps"] = bytes / cp / 1e6;
    state.counters["hbx_MBps"] = bytes / ours / 1e6;
    state.counters["loop_MBps"] = bytes / loop / 1e6;
    state.counters["hbx_over_cp_sync"] = ours / cp;
    state.counters["hbx_over_loop"] = ours / loop;
    state.counters["cp_sync_us_per_file"] = cp / runs / count * 1e6;
    state.counters["hbx_us_per_file"] = ours / runs / count * 1e6;
    state.counters["rss_growth_MB"] = double(rssAfter - rssBefore) / 1024.0;
    std::system(clean.c_str());
    std::system(("rm -rf '" + root + "'").c_str());
}

void BM_LargeFiles(benchmark::State& state) {
    Compare(state, 32, 32u << 20);
}
// The same with the old 64 MiB copy steps, for the step size's cost.
void BM_LargeFiles64MiBSteps(benchmark::State& state) {
    Compare(state, 32, 32u << 20, size_t(64) << 20);
}
void BM_SmallFiles(benchmark::State& state) {
    Compare(state, 5000, 16u << 10);
}

// The target dialog and the summary are answered at once; the progress
// dialog runs for real.
class AnswerDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<CDlgFolder*>(dialog) || dynamic_cast<wxMessageDialog*>(dialog))
            return wxID_OK;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// Runs the event loop, starts within it (as a click would), and runs it
// until done() holds.
void RunLoopUntil(const std::function<bool()>& done, const std::function<void()>& start = {}) {
    wxGUIEventLoop loop;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done())
            loop.Exit();
    });
    if (start)
        wxTheApp->CallAfter(start);
    timer.Start(2);
    loop.Run();
}

// Runs the event loop until it has nothing left to do: what the last side
// left behind (its dialogs' teardown, the window's repaints) is not the
// next side's.
void QuietWindow() {
    wxGUIEventLoop loop;
    const wxEventLoopActivator active(&loop);
    for (int round = 0; round < 50; round++) {
        while (loop.Pending())
            loop.Dispatch();
        if (!wxTheApp->ProcessIdle())
            break;
    }
}

void BM_SmallFilesThroughWindow(benchmark::State& state) {
    const int count = 5000;
    const std::string root = g_base + "/dev-window";
    std::system(("rm -rf '" + root + "' && cp -r '" HARBEX_BENCH_V73 "' '" + root + "'").c_str());
    auto* frame = new HarbexFrame();
    frame->SetSize(1000, 700);
    frame->Init();
    frame->Show();
    g_startOptions.shutdownSleepMs = 0;
    wxGetApp().SetFrame(frame);
    auto* config = new wxFileConfig("harbex-bench", "", wxString::FromUTF8((g_base + "/settings").c_str()),
                                    "", wxCONFIG_USE_LOCAL_FILE);
    wxGetApp().m_pConfig = config;
    const std::string out = g_base + "/window-out";
    config->Write("Options/Media Folder", wxString::FromUTF8(out.c_str()));
    config->Write("Options/Photo Folder", wxString::FromUTF8(out.c_str()));
    config->Write("Options/Folder Struct", "Group by Artist and Album");
    config->Write("Options/File Naming", "Track ID + Title");
    config->Write("Options/Separator", "-");
    AnswerDialogs answers;
    answers.Register();
    {
        auto device = std::make_unique<SyntheticDevice>(root, count, 16u << 10);
        // The songs count as checked, as the window's check boxes leave them.
        g_checkedSongs += count;
        const std::string music = root + "/iPod_Control/Music";
        std::system(("find '" + music + "' -type f -print0 | xargs -0 cat > /dev/null").c_str());
        RunLoopUntil([frame] {
            return FramePeer(frame).m_tree->GetChildrenCount(FramePeer(frame).m_rootId, false) > 0;
        });

        auto clean = [&out] { std::system(("rm -rf '" + out + "' && sync").c_str()); };
        auto over = [frame] {
            return !wxGetApp().Session().m_bTransferring && !FramePeer(frame).m_pProgressDlg &&
                   !wxTheApp->IsScheduledForDestruction(frame);
        };
        auto withDialog = [&] {
            RunLoopUntil(over, [frame] {
                wxCommandEvent click(wxEVT_BUTTON, FramePeer(frame).m_btnToFolder->GetId());
                frame->OnTransfer(click);
            });
        };
        auto withoutDialog = [&] {
            RunLoopUntil(over, [frame, &out] {
                {
                    wxMutexLocker lock(wxGetApp().Session().m_mutex);
                    wxGetApp().Session().m_bCancel = false;
                }
                auto* thread = new TransferThread(
                    std::make_unique<FrameTransferHost>(wxGetApp().Session()), false);
                thread->Create();
                thread->m_strMediaFolder = wxString::FromUTF8(out.c_str());
                thread->m_strPhotoFolder = thread->m_strMediaFolder;
                thread->m_strFolderStruct = "Group by Artist and Album";
                thread->m_strFileNaming = "Track ID + Title";
                thread->m_strSeparator = "-";
                wxGetApp().Session().m_bTransferring = true;
                thread->Run();
            });
        };
        double dialog = 0, bare = 0, headless = 0;
        // Each round's own ratio too: the machine's pace drifts between
        // rounds more than within one.
        std::vector<double> rounds;
        int runs = 0;
        for (auto _ : state) {
            // Alternate the order, so neither side gets the warmer caches.
            const std::vector<std::pair<double*, std::function<void()>>> sides = {
                {&dialog, withDialog},
                {&bare, withoutDialog},
                {&headless, [&out] { RunTransferOnce(out); }}};
            double took[3] = {0, 0, 0};
            for (size_t k = 0; k < sides.size(); k++) {
                const size_t at = (k + size_t(runs)) % sides.size();
                clean();
                QuietWindow();
                took[at] = Seconds(sides[at].second);
                *sides[at].first += took[at];
            }
            rounds.push_back(took[0] / took[2]);
            runs++;
        }
        clean();
        g_checkedSongs -= count;
        state.counters["files"] = count;
        state.counters["dialog_ms_per_file"] = dialog / runs / count * 1000.0;
        state.counters["window_ms_per_file"] = bare / runs / count * 1000.0;
        state.counters["headless_ms_per_file"] = headless / runs / count * 1000.0;
        state.counters["dialog_cost_ms_per_file"] = (dialog - bare) / runs / count * 1000.0;
        state.counters["dialog_over_headless"] = dialog / headless;
        std::sort(rounds.begin(), rounds.end());
        state.counters["dialog_over_headless_median"] = rounds[rounds.size() / 2];
    }
    answers.Unregister();
    wxGetApp().m_pConfig = nullptr;
    delete config;
    wxGetApp().SetFrame(nullptr);
    frame->Destroy();
    RunLoopUntil([frame] { return !wxTheApp->IsScheduledForDestruction(frame); });
    // The window takes the device list and the detection's exit flag with it.
    iPods = new C_ItemList();
    g_bExit = false;
    std::system(("rm -rf '" + root + "' '" + g_base + "/settings'").c_str());
}

BENCHMARK(BM_LargeFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFiles64MiBSteps)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallFiles)->Iterations(std::getenv("HARBEX_BENCH_ONCE") ? 1 : 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallFilesThroughWindow)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new HarbexApp());
    if (!wxEntryStart(argc, argv))
        return 1;
    wxLog::EnableLogging(false);
    wxInitAllImageHandlers();
    iPods = new C_ItemList();
    const char* base = std::getenv("HARBEX_BENCH_DIR");
    g_base = base ? base : "/tmp/harbex-bench-transfer";
    mkdir(g_base.c_str(), 0700);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete iPods;
    iPods = nullptr;
    wxEntryCleanup();
    return 0;
}
