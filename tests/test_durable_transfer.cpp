// The durable order of a whole transfer on a real file system: the flush,
// name and folder-flush calls the run makes, recorded as it makes them. No
// file below the destination gets its name before its bytes are flushed,
// every name and new folder has its folder's entries flushed before the
// summary, and nothing is named after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "FlushProbe.h"
#include "ListBase.h"
#include "transfer_test_util.h"

using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The scripted host, with the summary (and any other box) marked in the
// recorded order.
class ProbedHost : public ScriptedHost {
public:
    int Message(const wxString& text, const wxString& caption, long style) override {
        RecordSummary();
        return ScriptedHost::Message(text, caption, style);
    }
};

struct RunCase {
    const char* name;
    const char* folderStruct;
    bool m3u, m3u8;
    const char* summary;
    int batchAgeMs = -1;  // 0: due after every file, each batch settling aside beside the next
};

class DurableRun : public ::testing::TestWithParam<RunCase> {};

// Songs, podcasts (a video among them), both playlist forms and photos,
// full size and decoded thumbnails, of the real device sets; settled at the
// end, or batch by batch, each beside the copies that follow.
TEST_P(DurableRun, EveryNameFollowsTheFlushOfItsBytes) {
    const RunCase& c = GetParam();
    TempDir device, media, photos;
    MakeV73(device.path());
    CopyTree(SharedFixture("real/photos-2010"), device.path());
    std::filesystem::remove_all(device / "iPod_Control/Artwork");
    WriteFile(device / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    ASSERT_NE(pod->m_pPhotoDb, nullptr);
    ASSERT_EQ(pod->m_Photos.count, 11);
    for (const char* name : {"00-mgmt-mgmt-2013", "Podcasts"}) {
        iPlaylist* list = PlaylistNamed(pod->m_Playlists, name);
        ASSERT_NE(list, nullptr) << name;
        list->SetChecked(1);
    }

    ProbedHost host;
    TransferSettings settings;
    settings.mediaFolder = media.path();
    settings.photoFolder = photos.path();
    settings.folderStruct = c.folderStruct;
    settings.m3u = c.m3u;
    settings.m3u8 = c.m3u8;
    settings.batchAgeMs = c.batchAgeMs;
    TakeFlushEvents();
    ArmFlushProbe(true);
    const bool ended = RunTransfer(host, settings);
    ArmFlushProbe(false);
    ASSERT_TRUE(ended);
    const std::vector<FlushEvent> events = TakeFlushEvents();
    ASSERT_EQ(host.messages, std::vector<std::string>{c.summary});
    EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);

    for (const std::string& root : {media.path(), photos.path()}) {
        const std::vector<std::string> faults = FlushOrderFaults(events, root);
        EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
        EXPECT_TRUE(TempLeftovers(root).empty());
    }
    // The probe saw the names it judged: one per file written.
    size_t names = 0;
    for (const FlushEvent& e : events)
        names += e.kind == FlushEvent::Name && e.path.rfind(media.path() + "/", 0) == 0;
    EXPECT_EQ(names, ListFiles(media.path()).size());
    EXPECT_EQ(ListFiles(photos.path()).size(), 11u);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DurableRun,
    ::testing::Values(
        RunCase{"ByArtistAndAlbum", "Group by Artist and Album", true, false,
                "Finished!\n153 files copied.\n0 duplicate files skipped."},
        RunCase{"ByArtistAndAlbumDueAfterEveryFile", "Group by Artist and Album", true, false,
                "Finished!\n153 files copied.\n0 duplicate files skipped.", 0},
        RunCase{"ByPlaylist", "Group by Playlist (Ignore songs not in playlist)", false, true,
                "Finished!\n33 files copied.\n0 duplicate files skipped.\n120 files not in playlist ignored."}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The probe itself: a rename before the flush of the bytes, a folder entry
// never flushed and a name after the summary are each found.
TEST(FlushProbe, FindsEachBrokenRule) {
    const dev_t d = 7;
    const auto write = [&](ino_t ino) { return FlushEvent(FlushEvent::Write, d, ino); };
    const auto flush = [&](ino_t ino) { return FlushEvent(FlushEvent::FlushFile, d, ino); };
    const auto name = [&](ino_t ino, const char* path) {
        return FlushEvent(FlushEvent::Name, d, ino, d, 1, path);
    };
    const FlushEvent all(FlushEvent::FlushAll, d);
    const FlushEvent summary(FlushEvent::Summary);
    struct Case {
        const char* name;
        std::vector<FlushEvent> events;
        std::vector<std::string> faults;
    } cases[] = {
        {"sound", {write(5), all, name(5, "/r/a"), flush(1), summary}, {}},
        {"per-file flush", {write(5), flush(5), name(5, "/r/a"), all, summary}, {}},
        {"named first",
         {write(5), name(5, "/r/a"), all, summary},
         {"named before its bytes were flushed: /r/a"}},
        {"written after the flush",
         {write(5), all, write(5), name(5, "/r/a"), flush(1), summary},
         {"named before its bytes were flushed: /r/a"}},
        {"folder not flushed",
         {write(5), flush(5), name(5, "/r/a"), summary},
         {"entry not flushed before the summary: /r/a"}},
        {"after the summary",
         {write(5), all, summary, name(5, "/r/a")},
         {"named after the summary: /r/a"}},
        {"no summary", {write(5), all, name(5, "/r/a"), all}, {"no summary"}},
        {"elsewhere", {write(5), name(5, "/s/a"), summary}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlushOrderFaults(c.events, "/r"), c.faults) << c.name;
}

}  // namespace
