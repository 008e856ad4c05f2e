// The column browser and the preview on a 50,000-song library in the real
// window (run under xvfb-run): showing Music with the browser on and its two
// halves, one genre click, one thumbnail preview, and the ordered insert
// against the sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <glib.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/listbox.h>

#include "FilterBar.h"
#include "HarbexApp.h"
#include "HarbexFramePeer.h"
#include "LibraryGlobals.h"
#include "StatTreeCtrl.h"
#include "XiPod.h"

namespace {

HarbexFrame* g_frame = nullptr;
CXiPod* g_big = nullptr;
CXiPod* g_art = nullptr;
// Set in main before RemoveTmp is registered, because the handler reads it at exit.
std::string g_tmp;

// The generated libraries go with the program, whichever way it ends.
void RemoveTmp() {
    // The error_code overload reports failure without throwing, and an exception must not leave an
    // exit handler.
    std::error_code ec;
    std::filesystem::remove_all(g_tmp, ec);
}

// Handles the events that are waiting now; the repeated rounds also catch those that the handlers
// of an earlier round queued, such as repaints. Passing true keeps Yield quiet when a yield is
// already running.
void Pump() {
    for (int i = 0; i < 5; i++)
        wxTheApp->Yield(true);
}

// Looks at the direct children only and compares the whole label. When nothing matches the
// returned id is not IsOk(), which Load uses as its sign to keep waiting.
wxTreeItemId FindChild(const wxTreeItemId& parent, const wxString& text) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = FramePeer(g_frame).m_tree->GetFirstChild(parent, cookie); c.IsOk();
         c = FramePeer(g_frame).m_tree->GetNextChild(parent, cookie))
        if (FramePeer(g_frame).m_tree->GetItemText(c) == text)
            return c;
    return wxTreeItemId();
}

// Needs g_frame with its tree already set up, since the device's node in the tree is the sign that
// loading is done. It gives up after 2,000 rounds with a 5 ms sleep in each, so after at least 10
// seconds, and returns the pod either way. The label must equal the node's text exactly.
CXiPod* Load(const std::string& root, const wxString& device) {
    auto* pod = new CXiPod(root.c_str(), nullptr, L"bench");
    for (int i = 0; i < 2000 && !FindChild(FramePeer(g_frame).m_rootId, device).IsOk(); i++) {
        Pump();
        wxMilliSleep(5);
    }
    return pod;
}

// Goes by way of the root so that Music is newly selected on every call. Without that step a
// second call would find Music already selected and there would be no change to time.
void SelectMusic(const wxString& device) {
    const wxTreeItemId music = FindChild(FindChild(FramePeer(g_frame).m_rootId, device), "Music");
    FramePeer(g_frame).m_tree->SelectItem(FramePeer(g_frame).m_rootId, wxTreeItemId(), true);
    FramePeer(g_frame).m_tree->SelectItem(music, wxTreeItemId(), true);
}

// The first show also measures row texts and fills fresh memory; later
// shows reuse both, so the first is reported by itself, and the slowest of
// the later ones beside it. The box widths show the bar's equal shares.
void BM_ShowMusicWithBrowser(benchmark::State& state) {
    g_frame->RedrawColumnBrowser(true, true, true, true);
    // A negative value means that no show has been timed yet.
    double first = -1, laterMax = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SelectMusic("Generated");
        // Pumping inside the timed span counts the work that the selection only queued, not just
        // the selection call.
        Pump();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        // With five iterations taking 400, 120, 150, 130 and 125 ms, first becomes 400 and
        // laterMax ends at 150.
        if (first < 0)
            first = took.count();
        else
            laterMax = std::max(laterMax, took.count());
    }
    state.counters["first_ms"] = first;
    state.counters["later_max_ms"] = laterMax;
    state.counters["genres_px"] = FramePeer(g_frame).m_listGenres->GetSize().x;
    state.counters["artists_px"] = FramePeer(g_frame).m_listArtists->GetSize().x;
    state.counters["albums_px"] = FramePeer(g_frame).m_listAlbums->GetSize().x;
    state.counters["songs"] = double(g_big->m_Categories[CATEGORY_MUSIC].m_Items.count);
    state.counters["artists"] = double(FramePeer(g_frame).m_listArtists->GetCount());
}

void BM_GenreClick(benchmark::State& state) {
    SelectMusic("Generated");
    // Alternates 1, 2, 1, 2, so that each click picks another row than the click before it.
    int row = 1;
    for (auto _ : state) {
        FramePeer(g_frame).m_listGenres->SetSelection(row);
        // SetSelection moves the highlight without sending an event, so the click's event is built
        // here and handed to the list box, whose handlers run before ProcessWindowEvent returns.
        wxCommandEvent event(wxEVT_LISTBOX, FramePeer(g_frame).m_listGenres->GetId());
        event.SetEventObject(FramePeer(g_frame).m_listGenres);
        event.SetInt(row);
        FramePeer(g_frame).m_listGenres->ProcessWindowEvent(event);
        Pump();
        row = row == 1 ? 2 : 1;
    }
}

// The two halves of a show: the value lists and filtered list, then the
// three boxes' rows.
void BM_FillListDataOnly(benchmark::State& state) {
    iPlaylist& music = g_big->m_Categories[CATEGORY_MUSIC];
    // The browser and the Music view are brought up and settled before the loop, so that only the
    // refill is timed.
    g_frame->RedrawColumnBrowser(true, true, true, true);
    SelectMusic("Generated");
    Pump();
    for (auto _ : state)
        FramePeer(g_frame).m_filterBar.FillListData(&music, nullptr, nullptr, nullptr);
}
// Selects nothing itself and works on the data the filter bar already holds. In registration order
// that is what BM_FillListDataOnly left behind.
void BM_FillListsOnly(benchmark::State& state) {
    for (auto _ : state)
        FramePeer(g_frame).m_filterBar.FillLists(true, true, true);
}

void BM_ThumbnailPreview(benchmark::State& state) {
    SelectMusic("this is the name of the ipod");
    for (auto _ : state)
        FramePeer(g_frame).ShowPreviewOf(0);
    // Tells a run that really drew a picture (1) from one that left the preview without a valid
    // bitmap (0), which could look fast for the wrong reason.
    state.counters["shown"] = FramePeer(g_frame).m_bmpPreview->GetBitmap().IsOk() ? 1 : 0;
}

// Both ways read the same artists in the same order and start each iteration with an empty
// container. With literal set, every name goes through AddNSort as it arrives; otherwise all names
// are gathered first and handed to SortedUniqueNoCase once.
void Artists(benchmark::State& state, bool literal) {
    const iPlaylist& music = g_big->m_Categories[CATEGORY_MUSIC];
    for (auto _ : state) {
        if (literal) {
            wxStringList list;
            for (long i = 0; i < music.m_Items.count; i++)
                AddNSort(&list, static_cast<Song*>(music.m_Items.Get(i))->m_strArtist);
            benchmark::DoNotOptimize(list.GetCount());
        } else {
            wxArrayString texts;
            for (long i = 0; i < music.m_Items.count; i++)
                texts.Add(static_cast<Song*>(music.m_Items.Get(i))->m_strArtist);
            benchmark::DoNotOptimize(SortedUniqueNoCase(texts).size());
        }
    }
}
void BM_ArtistsOrderedInsert(benchmark::State& state) { Artists(state, true); }
void BM_ArtistsSortUnique(benchmark::State& state) { Artists(state, false); }

}  // namespace

// The iteration count is fixed, so that one first show is always set against four later ones. Real
// time is used because the wait for the window system belongs to the result.
BENCHMARK(BM_ShowMusicWithBrowser)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GenreClick)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillListDataOnly)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FillListsOnly)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailPreview)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// The two artist runs touch no window, so they are reported in CPU time.
BENCHMARK(BM_ArtistsOrderedInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArtistsSortUnique)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The app object must be in place before wxEntryStart, which would otherwise look for another
    // way to create one. wxEntryStart does not call OnInit, so main builds the frame itself.
    wxApp::SetInstance(new HarbexApp());
    if (!wxEntryStart(argc, argv))
        return 1;
    // Without this wxImage can read only BMP.
    wxInitAllImageHandlers();
    iPods = new C_ItemList();
    gchar* made = g_dir_make_tmp("harbex-bench-browser-XXXXXX", nullptr);
    if (!made)
        return 1;
    g_tmp = made;
    g_free(made);
    std::atexit(RemoveTmp);
    const std::string big = g_tmp + "/big", art = g_tmp + "/art";
    const std::string make = std::string(HARBEX_BENCH_PYTHON) + " " + HARBEX_BENCH_BUILDER +
                             " generated " + big + " --tracks 50000 --artists 5000";
    // The trailing "/." copies what is in each folder and not the folder itself, so the photos are
    // merged over the device tree. SysInfo is written last, to replace any copy that came with the
    // tree. The && chain makes any failed step fail the whole command.
    const std::string copy = "cp -r " HARBEX_BENCH_REAL "/device-v73/. " + art + "/ && cp -r " +
                             HARBEX_BENCH_REAL "/photos-2010/. " + art +
                             "/ && printf 'ModelNumStr: MA446\\n' > " + art +
                             "/iPod_Control/Device/SysInfo";
    // The art folder has to exist before the copy into it. Returning from main still runs
    // RemoveTmp, so a half-built library is removed as well.
    if (std::system(make.c_str()) != 0 || std::system(("mkdir -p " + art + " && " + copy).c_str()) != 0)
        return 1;
    g_frame = new HarbexFrame();
    g_frame->SetSize(1000, 700);
    g_frame->Init();
    g_frame->Show();
    g_startOptions.shutdownSleepMs = 0;
    wxGetApp().SetFrame(g_frame);
    g_big = Load(big, "Generated");
    g_art = Load(art, "this is the name of the ipod");
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    // exit runs the RemoveTmp handler but does not destroy main's locals.
    std::exit(0);  // the window and libraries go with the process
}
