// Handling times of the main window on a large device: 50,000 songs and
// 2,000 playlists (nested ten deep) built by the fixture builder. Each
// figure is the time of the window's handler; painting is left to the
// event loop and not counted. Run under an X server (xvfb-run).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "HarbexApp.h"
#include "HarbexFramePeer.h"
#include "LibraryGlobals.h"
#include "SItemData.h"
#include "StatTreeCtrl.h"
#include "XiPod.h"

namespace {

// Set once in main and shared by all the benchmarks, so each one starts from whatever state the
// previous one left in the window.
HarbexFrame* g_frame = nullptr;
CXiPod* g_pod = nullptr;

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Calls the handler directly instead of queueing the event, so the handler has finished when Post
// returns and its whole cost falls inside the timed span. The device travels as the event's client
// data.
void Post(int code, CXiPod* pod) {
    wxCommandEvent event(wxEVT_IPC);
    event.SetInt(code);
    event.SetClientData(pod);
    FramePeer(g_frame).OnML(event);
}

// Searches the direct children alone, in tree order, and returns the first whose text matches
// exactly, or an invalid id when none does.
wxTreeItemId Child(const wxTreeItemId& parent, const wxString& text) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = FramePeer(g_frame).m_tree->GetFirstChild(parent, cookie); item.IsOk();
         item = FramePeer(g_frame).m_tree->GetNextChild(parent, cookie))
        if (FramePeer(g_frame).m_tree->GetItemText(item) == text)
            return item;
    return wxTreeItemId();
}

// Looked up afresh on each call: BM_DeviceAppears removes and adds the device, so an id kept from
// before may no longer be valid.
wxTreeItemId Device() {
    return Child(FramePeer(g_frame).m_rootId, g_pod->m_strMasterName);
}

// The image is switched before the handler is called, so the handler meets the node already in its
// new state.
void Toggle(const wxTreeItemId& node) {
    CStatTreeCtrl* tree = FramePeer(g_frame).m_tree;
    tree->SetItemImage(node, 1, ToggledCheckImage(tree->GetItemImage(node, 1)));
    wxTreeItemId item = node;
    g_frame->OnTreeViewCheckStateChange(item);
}

// main has already added the device, so the first removal has something to remove. Each round ends
// with the device added again, which the later benchmarks need when they look up its node.
void BM_DeviceAppears(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Post(IPC_DEVICE_REMOVED, g_pod);
        state.ResumeTiming();
        Post(IPC_DEVICE_ADDED, g_pod);
    }
}

// Each pass starts from the check state the last one left, so the figure is a mean over successive
// toggles and not the cost of one direction.
void BM_ToggleMusic(benchmark::State& state) {
    const wxTreeItemId music = Child(Device(), "Music");
    for (auto _ : state)
        Toggle(music);
}

void BM_ToggleDevice(benchmark::State& state) {
    const wxTreeItemId device = Device();
    for (auto _ : state)
        Toggle(device);
}

void BM_ShowMusic(benchmark::State& state) {
    const wxTreeItemId device = Device();
    const wxTreeItemId music = Child(device, "Music");
    for (auto _ : state) {
        state.PauseTiming();
        // Selecting the item that is already selected would be no change, so the selection is
        // first moved away, untimed, to make the timed call a real switch.
        FramePeer(g_frame).m_tree->SelectItem(device);
        state.ResumeTiming();
        FramePeer(g_frame).m_tree->SelectItem(music);
    }
}

// One more letter typed into the filter (the rows narrow), and a letter
// that starts a new text (a pass over the whole list).
void BM_FilterKeystroke(benchmark::State& state) {
    FramePeer(g_frame).m_tree->SelectItem(Child(Device(), "Music"));
    // Argument 1 times the step from "r" to "ri", argument 0 the step from an empty filter to "r".
    // The starting text is restored untimed in each pass.
    const bool extends = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        FramePeer(g_frame).m_list->SetFilter(extends ? "r" : "");
        state.ResumeTiming();
        FramePeer(g_frame).m_list->SetFilter(extends ? "ri" : "r");
    }
    state.counters["rows"] = double(FramePeer(g_frame).m_list->GetItemCount());
}

void BM_Sort(benchmark::State& state) {
    FramePeer(g_frame).m_tree->SelectItem(Child(Device(), "Music"));
    bool ascending = true;
    for (auto _ : state) {
        // The direction flips on each pass, so six iterations give three ascending and three
        // descending sorts instead of repeating one on rows already in that order.
        FramePeer(g_frame).SortColumn(int(state.range(0)), ascending);
        ascending = !ascending;
    }
}

void BM_SpaceOnAllRows(benchmark::State& state) {
    FramePeer(g_frame).m_tree->SelectItem(Child(Device(), "Music"));
    // BM_FilterKeystroke ends with a filter set; clearing it lets the selection below cover the
    // whole list.
    FramePeer(g_frame).m_list->SetFilter("");
    CLumoListCtrl* list = FramePeer(g_frame).m_list;
    for (long row = 0; row < list->GetItemCount(); row++)
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    state.counters["rows"] = double(list->GetSelectedItemCount());
    for (auto _ : state)
        list->ToggleEachSelected();
}

}  // namespace

// Fixed iteration counts keep the library from repeating the untimed setup while it searches for a
// count of its own.
BENCHMARK(BM_DeviceAppears)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ToggleMusic)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ToggleDevice)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ShowMusic)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FilterKeystroke)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Sort)->Arg(1)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_SpaceOnAllRows)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
    // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char folder[] = "/tmp/harbex-bench-window-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string root = std::string(folder) + "/root";
    const std::string itunes = std::string(folder) + "/itunes";
    const std::string command = std::string(HARBEX_BENCH_PYTHON) + " '" + HARBEX_BENCH_BUILDER +
                                "' generated '" + root + "' '" + itunes +
                                "' --tracks 50000 --playlists 2000 --entries 50 --dynamic 0";
    std::system(("mkdir -p '" + itunes + "'").c_str());
    if (std::system(command.c_str()) != 0)
        return 1;
    if (!wxEntryStart(argc, argv))
        return 2;
    wxLog::EnableLogging(false);
    g_log_set_default_handler(Quiet, nullptr);
    wxInitAllImageHandlers();
    iPods = new C_ItemList();
    g_frame = new HarbexFrame();
    g_frame->SetSize(1000, 700);
    g_frame->Init();
    g_frame->Show();
    g_pod = new CXiPod(root.c_str(), nullptr, L"bench");
    wxGetApp().SetFrame(g_frame);
    // Puts the device into the tree before any benchmark asks for its node.
    Post(IPC_DEVICE_ADDED, g_pod);
    std::fprintf(stderr, "songs %ld, playlists %ld, tree nodes %zu\n", long(g_pod->m_Songs.count),
                 long(g_pod->m_Playlists.count), FramePeer(g_frame).m_tree->GetCount());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // On Linux ru_maxrss is in KB. The fixture builder ran as a child process, so its memory is
    // not part of this figure.
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr, "peak memory %ld KB\n", ru.ru_maxrss);
    // Has to come before _Exit, which runs no destructors or exit handlers that could still remove
    // the folder.
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    std::_Exit(0);  // the toolkit and the library are left to the exit
}
