// Whole transfers to iTunes: the request sequence of the import phase over
// the recording stand-in, the connection failure, and the library stand-in
// round trip (the reader loads what it wrote, a second load matches every
// song, a second transfer updates instead of adding).
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CiTunesXml.h"
#include "FlushProbe.h"
#include "ListBase.h"
#include "iTunes.h"
#include "iTunesLibrary.h"
#include "iTunesRecorder.h"
#include "transfer_test_util.h"

using harbex::itunes::ITunesJournal;
using harbex::itunes::ITunesRecorder;
using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

bool RunITunesTransfer(ScriptedHost& host, const std::string& media, unsigned summaryPauseMs = 0) {
    TransferOptions options;
    options.summaryPauseMs = summaryPauseMs;
    // Every progress line posted, however fast the run: the journals below
    // list each one (the gap between posts has its own test).
    options.progressGapMs = 0;
    auto* thread = new TransferThread(&host, true, options);
    TransferSettings settings;
    settings.mediaFolder = media;
    Configure(thread, settings);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    thread->Run();
    return host.ended.WaitTimeout(harbex::test::Scaled(300000)) == wxSEMA_NO_ERROR;
}

// Journal lines with the media folder shown as "<media>".
std::vector<std::string> Relative(std::vector<std::string> lines, const std::string& media) {
    for (auto& line : lines)
        for (size_t at; (at = line.find(media)) != std::string::npos;)
            line.replace(at, media.size(), "<media>");
    return lines;
}

class RecorderFactory {
public:
    RecorderFactory() : journal(std::make_shared<ITunesJournal>()) {
        auto j = journal;
        SetITunesScriptingFactory([j] { return std::make_unique<ITunesRecorder>(j); });
    }
    ~RecorderFactory() { SetITunesScriptingFactory(nullptr); }
    std::shared_ptr<ITunesJournal> journal;
};

}  // namespace

TEST(ITunesTransfer, JournalOfDeviceV73) {
    TempDir device, media;
    MakeV73(device.path());
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    for (auto& category : pod->m_Categories)
        category.SetChecked(0);
    iPlaylist* mgmt = PlaylistNamed(pod->m_Playlists, "00-mgmt-mgmt-2013");
    iPlaylist* podcasts = PlaylistNamed(pod->m_Playlists, "Podcasts");
    ASSERT_NE(mgmt, nullptr);
    ASSERT_NE(podcasts, nullptr);
    mgmt->SetChecked(1);
    podcasts->SetChecked(1);
    mgmt->SetItemChecked(0, 1);
    mgmt->SetItemChecked(1, 1);
    for (long i = 0; i < podcasts->m_Items.count; i++)
        podcasts->SetItemChecked(i, 1);

    RecorderFactory recorder;
    ScriptedHost host;
    ASSERT_TRUE(RunITunesTransfer(host, media.path()));
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.badValues, 0);
    // Songs in device order, each added and paused for; podcasts subscribed
    // after their file; then every checked playlist below the root (the
    // empty "congratulations" one too), members in the order added.
    EXPECT_EQ(Relative(recorder.journal->Entries(), media.path()), (std::vector<std::string>{
        "Connect",
        "AddMedia <media>/Music/MGMT/MGMT/01 Alien Days.mp3 location=(absent) rating=0 category=(absent) comment=(absent) played=0 volume=0 compilation=0 episode=0 genre=Alt. Rock season=0 -> #1",
        "Pause 300",
        "AddMedia <media>/Music/MGMT/MGMT/02 Cool Song No. 2.mp3 location=(absent) rating=0 category=(absent) comment=(absent) played=0 volume=0 compilation=0 episode=0 genre=Alt. Rock season=0 -> #2",
        "Pause 300",
        "AddMedia <media>/Podcast/Waveform_ The MKBHD Podcast/Can You Start a YouTube Channel in 2.mp3 location=(absent) rating=0 category=(absent) comment=Marques sits down with Cleo Abram to discuss how she started her very popular YouTube Channel. played=0 volume=0 compilation=0 episode=0 genre=Technology season=0 -> #3",
        "Pause 300",
        "Subscribe https://feeds.megaphone.fm/STU4418364045",
        "Pause 300",
        "AddMedia <media>/Podcast/Waveform_ The MKBHD Podcast/LG Didn't Have to Go THIS Hard!.mp3 location=(absent) rating=0 category=(absent) comment=Marques, Andrew, and David pull headlines out of. a hat and discuss the news as they go.  played=0 volume=0 compilation=0 episode=0 genre=Podcast season=0 -> #4",
        "Pause 300",
        "Subscribe https://feeds.megaphone.fm/STU4418364045",
        "Pause 300",
        "AddMedia <media>/Podcast/Waveform_ The MKBHD Podcast/OnePlus and Xiaomi’s New Folding Pho.mp3 location=(absent) rating=0 category=(absent) comment=Marques, Andrew, And David discuss new foldables and a bunch of news! played=0 volume=0 compilation=0 episode=0 genre=Podcast season=0 -> #5",
        "Pause 300",
        "Subscribe https://feeds.megaphone.fm/STU4418364045",
        "Pause 300",
        "AddPlaylist 00-mgmt-congratulations-2010-ftd parent=null -> #6",
        "Pause 200",
        "AddPlaylist 00-mgmt-mgmt-2013 parent=null -> #7",
        "Pause 200",
        "AddTrackToPlaylist #1 #7",
        "Pause 100",
        "AddTrackToPlaylist #2 #7",
        "Pause 100",
        "AddPlaylist Podcasts parent=null -> #8",
        "Pause 200",
        "AddTrackToPlaylist #5 #8",
        "Pause 100",
        "AddTrackToPlaylist #4 #8",
        "Pause 100",
        "AddTrackToPlaylist #3 #8",
        "Pause 100",
        "Disconnect",
    }));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0],
              "5 files copied to computer, 0 duplicate files skipped.\n"
              "5 files and 3 playlists imported to iTunes.");
    EXPECT_EQ(host.lines2, (std::vector<std::string>{
        "Transferring media files to computer: 1 / 5",
        "Transferring media files to computer: 2 / 5",
        "Transferring media files to computer: 3 / 5",
        "Transferring media files to computer: 4 / 5",
        "Transferring media files to computer: 5 / 5",
        "Importing files to iTunes: 1 / 5",
        "Importing files to iTunes: 2 / 5",
        "Importing files to iTunes: 3 / 5",
        "Importing files to iTunes: 4 / 5",
        "Importing files to iTunes: 5 / 5",
        "Transferring playlists: 1 / 3",
        "Transferring playlists: 2 / 3",
        "Transferring playlists: 3 / 3",
        "Completed.",
    }));
    EXPECT_EQ(host.lastOverall, 100);
}

// A device unplugged in the pause before the summary aborts the run: its
// notice is the only box, no summary beside it; the library is complete.
TEST(ITunesTransfer, RunStoppedBeforeItsSummarySaysNothingMore) {
    TempDir device, media;
    MakeV73(device.path());
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    for (auto& category : pod->m_Categories)
        category.SetChecked(0);
    iPlaylist* mgmt = PlaylistNamed(pod->m_Playlists, "00-mgmt-mgmt-2013");
    ASSERT_NE(mgmt, nullptr);
    mgmt->SetChecked(1);
    mgmt->SetItemChecked(0, 1);

    RecorderFactory recorder;
    ScriptedHost host;
    // The detach's stop, as the device library's removal sets it, right
    // after the end's "Completed." has been shown.
    host.onSync = [&host] {
        std::lock_guard<std::mutex> lock(host.m_lock);
        if (!host.lines1.empty() && host.lines1.back() == "Completed.")
            host.cancel = true;
    };
    ASSERT_TRUE(RunITunesTransfer(host, media.path(), 200));
    EXPECT_TRUE(host.cancel);
    EXPECT_EQ(host.messages, std::vector<std::string>{});
    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(recorder.journal->Entries().back(), "Disconnect");
}

// Failures of the bridge: no connection copies nothing; null tracks still
// count as imported but join no playlist; a null playlist is not one made.
TEST(ITunesTransfer, BridgeFailures) {
    TempDir device, media;
    MakeV73(device.path());
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    for (auto& category : pod->m_Categories)
        category.SetChecked(0);
    iPlaylist* mgmt = PlaylistNamed(pod->m_Playlists, "00-mgmt-mgmt-2013");
    ASSERT_NE(mgmt, nullptr);
    for (long i = 1; i < pod->m_Playlists.count; i++)
        static_cast<iPlaylist*>(pod->m_Playlists.Get(i))->SetChecked(0);
    mgmt->SetChecked(1);
    mgmt->SetItemChecked(0, 1);

    {
        RecorderFactory recorder;
        recorder.journal->failConnect = true;
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media.path()));
        EXPECT_EQ(recorder.journal->Entries(), (std::vector<std::string>{"Connect"}));
        EXPECT_EQ(host.messages, (std::vector<std::string>{"Can't connect to iTunes."}));
        EXPECT_EQ(host.done, 1);
        EXPECT_TRUE(ListFiles(media.path()).empty());
    }
    {
        // A library that may not be changed says why, instead of the
        // connection failure.
        RecorderFactory recorder;
        recorder.journal->connectError = "The library may not be changed.";
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media.path()));
        EXPECT_EQ(recorder.journal->Entries(), (std::vector<std::string>{"Connect"}));
        EXPECT_EQ(host.messages, (std::vector<std::string>{"The library may not be changed."}));
        EXPECT_TRUE(ListFiles(media.path()).empty());
    }
    {
        // A session whose end fails says so in place of the summary; the
        // copies stay.
        RecorderFactory recorder;
        recorder.journal->failDisconnect = "The library could not be written.";
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media.path()));
        EXPECT_EQ(recorder.journal->Entries().back(), "Disconnect");
        EXPECT_EQ(host.messages, (std::vector<std::string>{"The library could not be written."}));
        EXPECT_EQ(std::count(host.lines2.begin(), host.lines2.end(), "Completed."), 0);
        EXPECT_EQ(ListFiles(media.path()).size(), 1u);
        EXPECT_EQ(host.done, 1);
        for (const std::string& file : ListFiles(media.path()))
            remove((media / file).c_str());
    }
    {
        RecorderFactory recorder;
        recorder.journal->failAddMedia = true;
        recorder.journal->failAddPlaylist = true;
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media.path()));
        const auto journal = Relative(recorder.journal->Entries(), media.path());
        ASSERT_EQ(journal.size(), 6u);
        EXPECT_EQ(journal[1].substr(0, 43), "AddMedia <media>/Music/MGMT/MGMT/01 Alien D");
        EXPECT_EQ(journal[1].substr(journal[1].size() - 8), " -> null");
        EXPECT_EQ(journal[3], "AddPlaylist 00-mgmt-mgmt-2013 parent=null -> null");
        EXPECT_EQ(journal[5], "Disconnect");
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0],
                  "1 files copied to computer, 0 duplicate files skipped.\n"
                  "1 files and 0 playlists imported to iTunes.");
    }
}

namespace {

// HOME and the application's library reader for one test.
class ITunesHome {
public:
    ITunesHome() {
        const char* old = getenv("HOME");
        m_oldHome = old ? old : "";
        setenv("HOME", m_home.path().c_str(), 1);
        MakeDirs(m_home / "Music/iTunes");
    }
    ~ITunesHome() {
        wxGetApp().m_pITunesXml = nullptr;
        setenv("HOME", m_oldHome.c_str(), 1);
    }
    // A fresh reader over the iTunes folder, made the application's.
    CiTunesXml* Reload() {
        m_reader = std::make_unique<CiTunesXml>();
        m_reader->m_strDefaultsFolder = wxString::FromUTF8(m_defaults.path().c_str());
        m_reader->Init();
        wxGetApp().m_pITunesXml = m_reader.get();
        return m_reader.get();
    }
    std::string Folder() const { return m_home / "Music/iTunes"; }

private:
    TempDir m_home, m_defaults;
    std::string m_oldHome;
    std::unique_ptr<CiTunesXml> m_reader;
};

int Shell(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[512];
    std::string text;
    while (fgets(buf, sizeof buf, pipe))
        text += buf;
    if (out)
        *out = text;
    return pclose(pipe);
}

// Track and playlist figures of a library file, read by plistlib.
std::string LibraryFigures(const std::string& file) {
    std::string out;
    Shell("python3 -c 'import plistlib,sys\n"
          "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
          "t=d[\"Tracks\"].values()\n"
          "ids={x[\"Track ID\"] for x in t}&{p[\"Playlist ID\"] for p in d[\"Playlists\"]}\n"
          "print(len(t), len({x[\"Location\"] for x in t}), len(ids), "
          "[(p[\"Name\"], len(p.get(\"Playlist Items\", []))) "
          "for p in d[\"Playlists\"]])' '" + file + "'",
          &out);
    return out;
}

}  // namespace

// Three transfers of one device into the library stand-in: two in one run
// of the program, the third after a restart (the reader loads the library
// again). The device holds tagged, variable-rate and untagged files; each
// song the import added matches its track on the next load, and the
// library holds every song once, however often it is transferred.
TEST(ITunesTransfer, LibraryStandInRoundTrip) {
    ITunesHome home;
    CiTunesXml* reader = home.Reload();
    EXPECT_EQ(reader->m_lib.GetCount(), 0u);
    const std::string media = U8(reader->m_strMediaFolder);
    EXPECT_EQ(media, home.Folder() + "/iTunes Media");
    TempDir device;
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py",
                                {"device", device.path(), "--tracks", "6", "--variety"}),
              0);
    const std::string library = home.Folder() + "/iTunes Music Library.xml";
    // Tracks, distinct locations, ids both a track's and a playlist's, and
    // each playlist with its item count. "Mix" holds one track twice on the
    // device, and so in iTunes; later transfers add no entry again, and so
    // change no playlist.
    const std::string figures = "6 6 0 [('Library', 6), ('Second', 2), ('Mix', 4)]\n";
    const std::string copied =
        "6 files copied to computer, 0 duplicate files skipped.\n"
        "6 files and 2 playlists imported to iTunes.";
    const std::string kept =
        "0 files copied to computer, 6 duplicate files skipped.\n"
        "0 files and 0 playlists imported to iTunes.";

    {
        LoadedDevice pod(device.path());
        ASSERT_NE(pod->m_pItdb, nullptr);
        ASSERT_EQ(pod->m_Songs.count, 6);
        for (const std::string& expected : {copied, kept}) {
            ScriptedHost host;
            ASSERT_TRUE(RunITunesTransfer(host, media));
            EXPECT_EQ(host.messages, std::vector<std::string>{expected});
            EXPECT_EQ(LibraryFigures(library), figures);
        }
    }
    EXPECT_EQ(Shell("xmllint --noout '" + library + "'"), 0);
    EXPECT_EQ(ReadFile(home.Folder() + "/iTunes Podcast Subscriptions.xml").find(
                  "<string>http://feeds.example.com/show.xml</string>") != std::string::npos,
              true);

    // After a restart the reader loads what the stand-in wrote, and every
    // song of the device matches its track.
    reader = home.Reload();
    ASSERT_EQ(reader->m_lib.GetCount(), 6u);
    EXPECT_EQ(U8(reader->m_lib[1].m_strAlbum), "Ünter <Tage>");
    EXPECT_EQ(U8(reader->m_lib[1].m_strArtist), "Größe & Co");
    EXPECT_EQ(U8(reader->m_lib[2].m_strName), "Song 3");        // untagged
    EXPECT_EQ(reader->m_lib[1].m_nTotalTime, 1001 * 24);         // variable rate
    EXPECT_EQ(reader->m_lib[1].m_nBitRate, 160);
    EXPECT_EQ(reader->m_lib[5].m_nTotalTime, 7005 * 24);
    {
        LoadedDevice pod(device.path());
        ASSERT_NE(pod->m_pItdb, nullptr);
        for (long i = 0; i < pod->m_Songs.count; i++) {
            auto* song = static_cast<Song*>(pod->m_Songs.Get(i));
            EXPECT_EQ(song->m_nLibIndex, i) << U8(song->m_strTitle);
        }
        // The third transfer goes over iTunes' own files and updates its tracks.
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media));
        EXPECT_EQ(host.messages, std::vector<std::string>{kept});
        // Each existing file is asked about; the automatic answer keeps it.
        ASSERT_EQ(host.replacePaths.size(), 6u);
        EXPECT_EQ(host.replacePaths[0], media + "/Music/Band/Live/1-01 Song 1.mp3");
    }
    EXPECT_EQ(LibraryFigures(library), figures);
    EXPECT_EQ(ListFiles(media).size(), 6u);
    struct stat st;
    EXPECT_EQ(stat((library + ".bak").c_str(), &st), 0);
}

// The copies, iTunes' library file, its backup and the podcast list: each
// named only after the flush of its bytes, every folder entry flushed
// before the summary.
TEST(ITunesTransfer, EveryNameFollowsTheFlushOfItsBytes) {
    ITunesHome home;
    const std::string media = U8(home.Reload()->m_strMediaFolder);
    TempDir device;
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"device", device.path(), "--tracks", "6", "--variety"}), 0);
    LoadedDevice pod(device.path());
    ASSERT_NE(pod->m_pItdb, nullptr);
    struct Summary : ScriptedHost {
        int Message(const wxString& text, const wxString& caption, long style) override {
            RecordSummary();
            return ScriptedHost::Message(text, caption, style);
        }
    };
    // The second run rewrites the library over a backup of the first.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        Summary host;
        TakeFlushEvents();
        ArmFlushProbe(true);
        const bool ended = RunITunesTransfer(host, media);
        ArmFlushProbe(false);
        ASSERT_TRUE(ended);
        ASSERT_EQ(host.messages.size(), 1u);
        // The second run changes neither list.
        const std::string imported =
            run == 0 ? "6 files and 2 playlists imported to iTunes." : "0 files and 0 playlists imported to iTunes.";
        EXPECT_NE(host.messages[0].find(imported), std::string::npos) << host.messages[0];
        const std::vector<FlushEvent> events = TakeFlushEvents();
        const std::vector<std::string> faults = FlushOrderFaults(events, home.Folder());
        EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
        bool library = false;
        for (const FlushEvent& e : events)
            library = library || (e.kind == FlushEvent::Name && e.path == home.Folder() + "/iTunes Music Library.xml");
        EXPECT_TRUE(library);
        EXPECT_TRUE(TempLeftovers(home.Folder()).empty());
    }
}

namespace {

// The real stand-in whose folder is taken away (a file put in its place)
// just before the session ends, so that its write fails for real.
class FolderGoneLibrary : public harbex::itunes::ITunesLibraryFile {
public:
    FolderGoneLibrary(const std::string& folder, const std::string& media)
        : ITunesLibraryFile(folder, media), m_folder(folder) {}
    bool Disconnect() override {
        rename(m_folder.c_str(), (m_folder + ".kept").c_str());
        WriteFile(m_folder, "not a folder");
        return ITunesLibraryFile::Disconnect();
    }

private:
    std::string m_folder;
};

}  // namespace

// The library file cannot be written at the end of the import: the user is
// told which file and why instead of the summary; the copied files stay and
// the old library is left as it was.
TEST(ITunesTransfer, LibraryThatCannotBeWrittenIsReported) {
    TempDir root, media, device;
    const std::string folder = root / "iTunes";
    MakeDirs(folder);
    const std::string original = ReadFile(SharedFixture("real/itunes-xml/windows-10.1.1.xml"));
    WriteFile(folder + "/iTunes Music Library.xml", original);
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"device", device.path(), "--tracks", "3"}), 0);
    SetITunesScriptingFactory(
        [folder, media = media.path()] { return std::make_unique<FolderGoneLibrary>(folder, media); });
    {
        LoadedDevice pod(device.path());
        ASSERT_NE(pod->m_pItdb, nullptr);
        ScriptedHost host;
        ASSERT_TRUE(RunITunesTransfer(host, media.path()));
        EXPECT_EQ(host.messages,
                  std::vector<std::string>{"The iTunes library could not be written:\n" + folder +
                                           "/iTunes Music Library.xml\nNot a directory\n"
                                           "The library was left as it was."});
        EXPECT_EQ(host.done, 1);
    }
    SetITunesScriptingFactory(nullptr);
    EXPECT_EQ(ListFiles(media.path()).size(), 3u);
    EXPECT_EQ(ReadFile(folder + ".kept/iTunes Music Library.xml"), original);
    EXPECT_EQ(ListFiles(folder + ".kept"), std::vector<std::string>{"iTunes Music Library.xml"});
}

namespace {

// The tracks of the iTunes playlist name, by the letter that ends their
// titles ("Song A"), and the number of tracks the library holds.
std::string PlaylistLetters(const std::string& file, const std::string& name) {
    std::string out;
    Shell("python3 -c 'import plistlib,sys\n"
          "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
          "names={t[\"Track ID\"]:t[\"Name\"][-1] for t in d[\"Tracks\"].values()}\n"
          "p=[p for p in d[\"Playlists\"] if p[\"Name\"]==sys.argv[2]]\n"
          "print(len(names), len(p), \"\".join(names[i[\"Track ID\"]] for q in p "
          "for i in q.get(\"Playlist Items\", [])))' '" + file + "' '" + name + "'",
          &out);
    return out;
}

}  // namespace

// Playlists of one name, on two devices or twice on one, become one iTunes
// playlist holding each track as often as the one device list that holds
// it most, in the order the tracks first came: the same playlist whether
// the devices went over in one transfer or in two. A device's second copy
// of a song that another device brought in the same transfer is that song's
// duplicate, as it is in a later transfer. The summary counts the iTunes
// playlists a transfer made or changed, each once.
TEST(ITunesTransfer, SameNamedPlaylistsMergeAlikeHoweverSplit) {
    using Device = std::vector<std::string>;  // its playlists, "Name=LETTERS"
    struct Case {
        const char* name;
        std::vector<std::vector<Device>> runs;  // the devices of each transfer
        // Of each transfer, its first two lines: a file counts as imported
        // only where the library gained it or a changed value of it.
        std::vector<std::string> summaries;
        std::string figures;  // tracks, playlists named "Mix", Mix's letters
    };
    const std::vector<Case> cases = {
        {"two devices in one transfer",
         {{{"Mix=AB"}, {"Mix=AC"}}},
         {"3 files copied to computer, 1 duplicate files skipped.\n3 files and 1 playlists"},
         "3 1 ABC\n"},
        {"the same two devices in two transfers",
         {{{"Mix=AB"}}, {{"Mix=AC"}}},
         {"2 files copied to computer, 0 duplicate files skipped.\n2 files and 1 playlists",
          "1 files copied to computer, 1 duplicate files skipped.\n1 files and 1 playlists"},
         "3 1 ABC\n"},
        {"the other order, in two transfers",
         {{{"Mix=AC"}}, {{"Mix=AB"}}},
         {"2 files copied to computer, 0 duplicate files skipped.\n2 files and 1 playlists",
          "1 files copied to computer, 1 duplicate files skipped.\n1 files and 1 playlists"},
         "3 1 ACB\n"},
        {"two lists of one name on one device",
         {{{"Mix=AB", "Mix=AC"}}},
         {"3 files copied to computer, 0 duplicate files skipped.\n3 files and 1 playlists"},
         "3 1 ABC\n"},
        {"repeats of one list stay, in one transfer",
         {{{"Mix=ABAA"}, {"Mix=AB"}}},
         {"2 files copied to computer, 2 duplicate files skipped.\n2 files and 1 playlists"},
         "2 1 ABAA\n"},
        {"repeats of one list stay, in two transfers; the second changes nothing",
         {{{"Mix=AB"}}, {{"Mix=ABAA"}}},
         {"2 files copied to computer, 0 duplicate files skipped.\n2 files and 1 playlists",
          "0 files copied to computer, 2 duplicate files skipped.\n0 files and 1 playlists"},
         "2 1 ABAA\n"},
        {"an unchanged playlist is not counted",
         {{{"Mix=AB"}}, {{"Mix=BA"}}},
         {"2 files copied to computer, 0 duplicate files skipped.\n2 files and 1 playlists",
          "0 files copied to computer, 2 duplicate files skipped.\n0 files and 0 playlists"},
         "2 1 AB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ITunesHome home;
        const std::string library = home.Folder() + "/iTunes Music Library.xml";
        ASSERT_EQ(c.runs.size(), c.summaries.size());
        for (size_t run = 0; run < c.runs.size(); run++) {
            SCOPED_TRACE(run);
            // Each transfer as after a start of the program.
            CiTunesXml* reader = home.Reload();
            const std::string media = U8(reader->m_strMediaFolder);
            std::vector<std::unique_ptr<TempDir>> roots;
            std::vector<std::unique_ptr<LoadedDevice>> pods;
            for (const Device& device : c.runs[run]) {
                roots.push_back(std::make_unique<TempDir>());
                std::vector<std::string> args = {"lists", roots.back()->path()};
                for (const std::string& list : device) {
                    args.push_back("--list");
                    args.push_back(list);
                }
                ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", args), 0);
                pods.push_back(std::make_unique<LoadedDevice>(roots.back()->path()));
                ASSERT_NE((*pods.back())->m_pItdb, nullptr);
            }
            ScriptedHost host;
            ASSERT_TRUE(RunITunesTransfer(host, media));
            EXPECT_TRUE(host.errors.empty());
            EXPECT_EQ(host.messages,
                      std::vector<std::string>{c.summaries[run] + " imported to iTunes."});
            pods.clear();
        }
        EXPECT_EQ(PlaylistLetters(library, "Mix"), c.figures);
    }
}

// A device attached after the copies, while the import begins, is not part
// of the transfer: nothing of it was copied, so none of its playlists is
// made in iTunes or counted.
TEST(ITunesTransfer, DeviceAttachedBeforeTheImportIsNotPartOfIt) {
    ITunesHome home;
    const std::string media = U8(home.Reload()->m_strMediaFolder);
    TempDir first, late;
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", first.path(), "--list", "Mix=AB"}), 0);
    ASSERT_EQ(RunFixtureBuilder("tagged_mp3.py", {"lists", late.path(), "--list", "Late=DE"}), 0);
    LoadedDevice pod(first.path());
    std::unique_ptr<LoadedDevice> attached;
    ScriptedHost host;
    host.onSync = [&] {
        {
            std::lock_guard<std::mutex> lock(host.m_lock);
            if (attached || std::find(host.lines2.begin(), host.lines2.end(),
                                      "Transferring media files to computer: 2 / 2") == host.lines2.end())
                return;
        }
        std::thread attach([&] { attached = std::make_unique<LoadedDevice>(late.path(), L"Late iPod"); });
        attach.join();
    };
    ASSERT_TRUE(RunITunesTransfer(host, media));
    ASSERT_NE(attached, nullptr);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.messages, std::vector<std::string>{
                                 "2 files copied to computer, 0 duplicate files skipped.\n2 files and 1 playlists "
                                 "imported to iTunes."});
    const std::string library = home.Folder() + "/iTunes Music Library.xml";
    EXPECT_EQ(PlaylistLetters(library, "Mix"), "2 1 AB\n");
    EXPECT_EQ(PlaylistLetters(library, "Late"), "2 0 \n");
}
