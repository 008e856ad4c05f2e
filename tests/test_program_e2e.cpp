// The built program driven from outside, as a user drives it: started from
// its bundle under Xvfb and a real window manager (openbox) with the
// simulated iPhone, and given only the manager's close, keys, and the
// device's unplug and stall. Each row is one sequence that ends the
// program, run three times; every run must end with the program gone by
// itself within its limit, exit status 0, no sanitizer report in its
// error output, every copied file equal to its source and no temporary
// left in the destination.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "OutsideDisplay.h"
#include "ProgramProcess.h"
#include "ProgramWindowTitles.h"
#include "SimulatedDevice.h"
#include "TestSupport.h"
#include "WindowManager.h"

namespace {

namespace fs = std::filesystem;
namespace windows = harbex::test::program_windows;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harbex::test::OutsideDisplay;
using harbex::test::ProgramProcess;
using harbex::test::Scaled;
using harbex::test::SimulatedDevice;
using harbex::test::TempDir;
using WindowId = OutsideDisplay::WindowId;

constexpr int kRuns = 3;
// The design's shutdown waits: three seconds before the window goes and
// three more in the application's exit step.
constexpr auto kShutdownWaits = 6s;
// What a run may take beyond them once the question has ended.
constexpr auto kSlack = 4s;
// The most a device that stops answering may hold one read.
constexpr auto kDeviceDeadline = 10s;

const char kPhone[] = "a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4a1b2c3d4";
const char kLockedPhone[] = "c105ec105ec105ec105ec105ec105ec105ec10a";
const char kPhoneValues[] =
    R"("values": {"ProductType": "iPhone5,2", "ProductVersion": "9.3.5", "SerialNumber": "C39E2E0001",)"
    R"( "DeviceClass": "iPhone", "ModelNumber": "MD297", "DeviceName": "Outside Phone"})";
// The fixture's songs; the fourth in its order is the one a row makes
// exist already (replace) or go missing (copy error).
constexpr size_t kSongs = 142;
const char kFourthSongCopy[] = "My iPod/Music/Digitalism/ILYD/04-Blitz.mp3";
const char kOlderCopy[] = "an older copy";
const char kTempPrefix[] = ".hbx-part-";
// What the slowed iPhone takes over each file read: its 142 songs then
// take several seconds, long enough to act in the middle of the run; the
// slower one leaves the attach of a second device time to ask its question.
constexpr int kThrottleMs = 60;
constexpr int kSlowThrottleMs = 120;

std::string Sha256(const std::string& bytes) {
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(sum);
    g_free(sum);
    return out;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A song file of the device as the fixture builder wrote it.
struct Song {
    std::string sha256;
    size_t size = 0;
    std::string path;  // below the device's folder
};

// What a run found in the destination folder.
struct Destination {
    size_t copies = 0;                // files equal to a song
    std::vector<std::string> foreign;  // files equal to none
    std::vector<std::string> temporaries;
    std::set<std::string> hashes;
    bool olderCopyKept = true;
};

// One run of a row: a fresh home (the target dialog's folders are its
// Music and Pictures), the iPhone's folder made from the real v7.3
// database with its song files, the simulated device, and the program.
class ProgramRun {
public:
    ProgramRun() = default;
    ~ProgramRun() {
        if (m_app)
            m_app->Kill();
    }

    std::string Media() const { return m_home.path() + "/Music"; }
    SimulatedDevice& sim() { return m_sim; }
    OutsideDisplay& x() { return m_x; }
    WindowId main() const { return m_main; }
    const std::vector<Song>& songs() const { return m_songs; }
    const std::string& outcome() const { return m_outcome; }

    // The iPhone's folder and, when attach is set, the iPhone attached
    // (its reads slowed by throttleMs each); then the program, until its
    // main window is shown.
    bool Start(bool attach, int throttleMs = 0) {
        EXPECT_TRUE(m_sim.ok()) << "no simulated device";
        EXPECT_TRUE(m_x.ok()) << "no display";
        if (!m_sim.ok() || !m_x.ok() || !MakePhone())
            return false;
        if (attach && !m_sim.Attach(kPhone, m_phone.path(), kPhoneValues))
            return false;
        if (attach && throttleMs &&
            !m_sim.Do("throttle", kPhone, "\"delay_ms\": " + std::to_string(throttleMs)))
            return false;
        m_app = std::make_unique<ProgramProcess>(HARBEX_PROGRAM, m_home.path(), m_errors / "stderr.txt");
        if (!m_app->started()) {
            ADD_FAILURE() << "the program did not start";
            return false;
        }
        m_main = m_x.WaitFor(windows::kMainWindow, 30s);
        EXPECT_NE(m_main, 0u) << "no main window";
        return m_main != 0;
    }

    // "Transfer to Folder" from the menu's key, once the device's library
    // is loaded (until then the command is held, or says nothing is
    // checked: that box is answered and the key given again).
    WindowId OpenTargetDialog() {
        const auto until = Clock::now() + Scaled(40s);
        while (Clock::now() < until) {
            if (!m_x.Activate(m_main))
                continue;
            m_x.PressKeys(windows::kTransferToFolderKeys);
            const auto wait = Clock::now() + 2s;
            while (Clock::now() < wait) {
                if (WindowId dialog = m_x.Find(windows::kTargetDialog))
                    return dialog;
                if (WindowId box = m_x.Find(windows::kMessage)) {
                    Answer(box, windows::kOkKeys);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
        ADD_FAILURE() << "the target dialog never opened";
        return 0;
    }

    // Presses keys on a window until it has gone; the moment it went.
    Clock::time_point Answer(WindowId window, const char* keys) {
        for (int attempt = 0; attempt < 5 && m_x.Shown(window); attempt++) {
            if (m_x.Activate(window))
                m_x.PressKeys(keys);
            const auto wait = Clock::now() + Scaled(2s);
            while (m_x.Shown(window) && Clock::now() < wait)
                std::this_thread::sleep_for(20ms);
        }
        EXPECT_FALSE(m_x.Shown(window)) << "a window took no answer to " << keys;
        return Clock::now();
    }

    // Starts the transfer with the target dialog's OK.
    bool Transfer() {
        const WindowId dialog = OpenTargetDialog();
        if (!dialog)
            return false;
        Answer(dialog, windows::kTargetOkKeys);
        return true;
    }

    // Waits until at least count songs have arrived.
    bool WaitForCopies(size_t count, std::chrono::milliseconds timeout = 60s) {
        const auto until = Clock::now() + Scaled(timeout);
        while (Look().copies < count) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // The window manager's close of the main window; its moment.
    Clock::time_point CloseMain() {
        EXPECT_TRUE(m_x.AskClose(m_main));
        return Clock::now();
    }

    // The program must be gone by itself within limit (scaled) of since.
    void MustEnd(Clock::time_point since, std::chrono::milliseconds limit, const char* after) {
        const auto deadline = since + Scaled(limit);
        if (!m_app->Running()) {
            m_outcome = std::string("had ended by ") + after + " (exit status " +
                        std::to_string(m_app->status()) + ")";
            return;
        }
        const bool ended = m_app->WaitForEnd(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero())));
        const double took = Seconds(Clock::now() - since);
        char text[160];
        if (!ended) {
            m_app->Kill();
            std::snprintf(text, sizeof text, "still running %.1f s after %s (killed)", took, after);
            ADD_FAILURE() << text << "; windows: " << Describe(m_x.Titles());
        } else {
            std::snprintf(text, sizeof text, "ended %.1f s after %s, exit status %d", took, after,
                          m_app->status());
        }
        m_outcome = text;
    }

    // The end of every run: exit status 0, no sanitizer report, no partial
    // or foreign file and no temporary in the destination. Returns what
    // arrived.
    Destination Finish() {
        EXPECT_FALSE(m_app->Running());
        const std::string errors = m_app->Errors();
        const std::string report = SanitizerReport(errors);
        EXPECT_EQ(m_app->status(), 0);
        EXPECT_EQ(report, "");
        if (m_app->status() != 0 || !report.empty())
            std::fprintf(stderr, "--- the program's error output ---\n%s\n---\n", Tail(errors).c_str());
        const Destination found = Look();
        EXPECT_EQ(found.foreign, std::vector<std::string>()) << "partial or foreign files";
        EXPECT_EQ(found.temporaries, std::vector<std::string>()) << "temporaries left";
        EXPECT_TRUE(found.olderCopyKept);
        m_outcome += ", " + std::to_string(found.copies) + " files copied";
        if (!report.empty())
            m_outcome += ", " + report;
        return found;
    }

    Destination Look() const {
        Destination out;
        std::set<std::string> sources;
        for (const Song& song : m_songs)
            sources.insert(song.sha256);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(Media(), ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            // Named from the listing alone: a file may be renamed meanwhile.
            const std::string rel = it->path().lexically_relative(Media()).string();
            std::string bytes;
            if (it->path().filename().string().rfind(kTempPrefix, 0) == 0) {
                out.temporaries.push_back(rel);
            } else if (m_olderCopy && rel == kFourthSongCopy) {
                continue;  // checked below
            } else if (!Read(it->path().string(), &bytes)) {
                continue;  // renamed or removed while the run goes on
            } else if (const std::string sum = Sha256(bytes); sources.count(sum)) {
                out.copies++;
                out.hashes.insert(sum);
            } else {
                out.foreign.push_back(rel);
            }
        }
        std::string older;
        if (m_olderCopy)
            out.olderCopyKept = Read(Media() + "/" + kFourthSongCopy, &older) && older == kOlderCopy;
        return out;
    }

    // The fourth song already in the destination, as an older copy.
    void PlaceOlderCopy() {
        harbex::test::WriteFile(Media() + "/" + kFourthSongCopy, kOlderCopy);
        m_olderCopy = true;
    }

    // The fourth song's file gone from the device.
    bool RemoveFourthSong() {
        std::error_code ec;
        EXPECT_TRUE(fs::remove(m_phone / m_songs[3].path, ec)) << m_songs[3].path;
        return !ec;
    }

    // How many windows of that title are shown.
    int Count(const std::string& title) {
        int count = 0;
        for (const std::string& shown : m_x.Titles())
            count += shown == title;
        return count;
    }

    static std::string Describe(const std::vector<std::string>& titles) {
        std::string out;
        for (const std::string& title : titles)
            out += "\"" + title + "\" ";
        return out;
    }

private:
    bool MakePhone() {
        const std::string root = m_phone.path();
        std::error_code ec;
        fs::copy(harbex::test::SharedFixture("real/device-v73"), root, fs::copy_options::recursive, ec);
        const std::string manifest = m_errors / "songs.txt";
        if (ec || harbex::test::RunFixtureBuilder("track_files.py", {root, "--manifest", manifest}) != 0) {
            ADD_FAILURE() << "cannot make the iPhone's folder: " << ec.message();
            return false;
        }
        // An iPhone keeps its database here; the songs stay where its
        // locations point.
        fs::create_directories(root + "/iTunes_Control", ec);
        fs::copy(root + "/iPod_Control/iTunes", root + "/iTunes_Control/iTunes", fs::copy_options::recursive, ec);
        std::istringstream lines(harbex::test::ReadFile(manifest));
        std::string sha, path;
        size_t size = 0;
        while (lines >> sha >> size && std::getline(lines >> std::ws, path))
            m_songs.push_back({sha, size, path});
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(m_songs.size(), kSongs);
        return !ec && m_songs.size() == kSongs;
    }

    // The summary line of each sanitizer report in the program's error
    // output (UndefinedBehaviorSanitizer's own line where it gives none);
    // empty when there is none.
    static std::string SanitizerReport(const std::string& errors) {
        std::string out;
        std::istringstream lines(errors);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("SUMMARY: ", 0) == 0 || line.find("runtime error:") != std::string::npos ||
                line.find("ERROR: LeakSanitizer") != std::string::npos)
                out += (out.empty() ? "" : " | ") + line;
        return out;
    }

    static bool Read(const std::string& path, std::string* bytes) {
        std::ifstream in(path, std::ios::binary);
        if (!in.good())
            return false;
        std::ostringstream all;
        all << in.rdbuf();
        *bytes = all.str();
        return true;
    }

    static std::string Tail(const std::string& text) {
        return text.size() > 6000 ? "..." + text.substr(text.size() - 6000) : text;
    }

    TempDir m_home, m_phone, m_errors;
    SimulatedDevice m_sim;
    OutsideDisplay m_x;
    std::vector<Song> m_songs;
    std::unique_ptr<ProgramProcess> m_app;
    WindowId m_main = 0;
    bool m_olderCopy = false;
    std::string m_outcome = "did not get to its end";
};

const auto kAfterQuestion = kShutdownWaits + kSlack;

// --- The sequences ----------------------------------------------------------

// A complete transfer, OK on "Finished!", then the window closed.
void FinishedThenOk(ProgramRun& run) {
    ASSERT_TRUE(run.Start(true));
    ASSERT_TRUE(run.Transfer());
    const WindowId summary = run.x().WaitFor(windows::kMessage, 60s);
    ASSERT_NE(summary, 0u) << "no summary";
    run.Answer(summary, windows::kOkKeys);
    // What the user does next: look, then close the window.
    std::this_thread::sleep_for(1s);
    run.MustEnd(run.CloseMain(), kAfterQuestion, "the close");
    const Destination found = run.Finish();
    EXPECT_EQ(found.copies, kSongs);
    EXPECT_EQ(found.hashes.size(), kSongs);
}

// The iPhone unplugged mid-transfer, OK on the notice, then the close.
void UnplugThenOk(ProgramRun& run) {
    ASSERT_TRUE(run.Start(true, kThrottleMs));
    ASSERT_TRUE(run.Transfer());
    ASSERT_TRUE(run.WaitForCopies(10)) << "the transfer did not get going";
    ASSERT_TRUE(run.sim().Detach(kPhone));
    const WindowId notice = run.x().WaitFor(windows::kMessage, 30s);
    ASSERT_NE(notice, 0u) << "no disconnect notice";
    // The notice alone: no summary beside it, nor after it.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run.Count(windows::kMessage), 1) << ProgramRun::Describe(run.x().Titles());
    run.Answer(notice, windows::kOkKeys);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(run.Count(windows::kMessage), 0) << ProgramRun::Describe(run.x().Titles());
    run.MustEnd(run.CloseMain(), kAfterQuestion, "the close");
    const Destination found = run.Finish();
    EXPECT_GE(found.copies, 10u);
    EXPECT_LT(found.copies, kSongs);
}

enum class Prompt { Replace, CopyError };

WindowId OpenPrompt(ProgramRun& run, Prompt prompt) {
    return run.x().WaitFor(prompt == Prompt::Replace ? windows::kReplacePrompt : windows::kCopyErrorPrompt,
                           30s);
}

// Skip on the replace prompt, No (ignore the error) on the copy-error one.
const char* PromptAnswer(Prompt prompt) {
    return prompt == Prompt::Replace ? windows::kSkipKeys : windows::kNoKeys;
}

bool PreparePrompt(ProgramRun& run, Prompt prompt) {
    if (prompt == Prompt::Replace) {
        run.PlaceOlderCopy();
        return true;
    }
    return run.RemoveFourthSong();
}

// The main window closed while a prompt of the transfer is open, then the
// prompt answered: the close cancels the run and ends the program.
void CloseAtPrompt(ProgramRun& run, Prompt prompt) {
    ASSERT_TRUE(run.Start(true));
    ASSERT_TRUE(PreparePrompt(run, prompt));
    ASSERT_TRUE(run.Transfer());
    const WindowId open = OpenPrompt(run, prompt);
    ASSERT_NE(open, 0u) << "no prompt";
    const size_t before = run.Look().copies;
    run.CloseMain();
    std::this_thread::sleep_for(500ms);
    const auto answered = run.Answer(open, PromptAnswer(prompt));
    run.MustEnd(answered, kAfterQuestion, "the answer");
    const Destination found = run.Finish();
    EXPECT_EQ(found.copies, before) << "the run went on after the close";
}

void CloseAtReplace(ProgramRun& run) {
    CloseAtPrompt(run, Prompt::Replace);
}

void CloseAtCopyError(ProgramRun& run) {
    CloseAtPrompt(run, Prompt::CopyError);
}

// The progress dialog's own close (the manager's) while a prompt is open:
// once the prompt is answered the run is cancelled, with only the files
// before the prompt copied; then the main window is closed.
void ProgressCloseAtPrompt(ProgramRun& run, Prompt prompt) {
    ASSERT_TRUE(run.Start(true));
    ASSERT_TRUE(PreparePrompt(run, prompt));
    ASSERT_TRUE(run.Transfer());
    const WindowId open = OpenPrompt(run, prompt);
    ASSERT_NE(open, 0u) << "no prompt";
    const WindowId progress = run.x().Find(windows::kProgress);
    ASSERT_NE(progress, 0u) << "no progress dialog under the prompt";
    const size_t before = run.Look().copies;
    EXPECT_TRUE(run.x().AskClose(progress));
    std::this_thread::sleep_for(500ms);
    run.Answer(open, PromptAnswer(prompt));
    const auto until = Clock::now() + Scaled(30s);
    while (run.x().Shown(progress) && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(run.x().Shown(progress)) << "the progress dialog stayed";
    const size_t after = run.Look().copies;
    EXPECT_EQ(after, before) << "the run went on: " << after << " files against " << before
                             << " at the prompt";
    // A run that went on ends with its summary: it is answered, so that
    // the close below is still given.
    if (WindowId summary = run.x().WaitFor(windows::kMessage, 1s))
        run.Answer(summary, windows::kOkKeys);
    run.MustEnd(run.CloseMain(), kAfterQuestion, "the close");
    run.Finish();
}

void ProgressCloseAtReplace(ProgramRun& run) {
    ProgressCloseAtPrompt(run, Prompt::Replace);
}

void ProgressCloseAtCopyError(ProgramRun& run) {
    ProgressCloseAtPrompt(run, Prompt::CopyError);
}

// A locked iPhone attaches: the attach asks whether to retry. The main
// window is closed while the question is open, then the question is
// answered No; the program must end.
void CloseAtRetry(ProgramRun& run, bool duringTransfer) {
    ASSERT_TRUE(run.Start(duringTransfer, kSlowThrottleMs));
    if (duringTransfer) {
        ASSERT_TRUE(run.Transfer());
        ASSERT_TRUE(run.WaitForCopies(3)) << "the transfer did not get going";
    }
    TempDir locked;
    ASSERT_TRUE(run.sim().Attach(kLockedPhone, locked.path(), "\"password\": true"));
    const WindowId question = run.x().WaitFor(windows::kRetryQuestion, 30s);
    ASSERT_NE(question, 0u) << "no retry question";
    run.CloseMain();
    std::this_thread::sleep_for(500ms);
    const auto answered = run.Answer(question, windows::kNoKeys);
    run.MustEnd(answered, kAfterQuestion, "the answer");
    const Destination found = run.Finish();
    EXPECT_LT(found.copies, kSongs);
}

void CloseAtRetryWithoutTransfer(ProgramRun& run) {
    CloseAtRetry(run, false);
}

void CloseAtRetryDuringTransfer(ProgramRun& run) {
    CloseAtRetry(run, true);
}

// The iPhone stops answering in the middle of a file; then the main
// window is closed. The program must end within the device deadline and
// the shutdown waits.
void StallThenClose(ProgramRun& run) {
    ASSERT_TRUE(run.Start(true));
    // A song well into the run, large enough that its reads stop in its
    // middle: the first from the tenth on of more than twice 4096 bytes.
    size_t stalled = 9;
    while (stalled < run.songs().size() && run.songs()[stalled].size <= 2 * 4096)
        stalled++;
    ASSERT_LT(stalled, run.songs().size());
    ASSERT_TRUE(run.sim().Do("stall", kPhone,
                             "\"after\": 4096, \"path\": " + SimulatedDevice::Quote("/" + run.songs()[stalled].path)));
    ASSERT_TRUE(run.Transfer());
    const auto until = Clock::now() + Scaled(30s);
    std::string reply;
    while (Clock::now() < until) {
        reply = run.sim().Request(std::string(R"({"op": "stalled", "udid": ")") + kPhone + "\"}");
        if (reply.find("\"held\": 0") == std::string::npos && reply.find("\"held\"") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(reply.find("\"held\": 0"), std::string::npos) << "no read stalled: " << reply;
    std::this_thread::sleep_for(500ms);
    run.MustEnd(run.CloseMain(), kDeviceDeadline + kShutdownWaits + kSlack, "the close");
    const Destination found = run.Finish();
    EXPECT_GE(found.copies, 9u);
    EXPECT_EQ(found.hashes.count(run.songs()[stalled].sha256), 0u);
}

struct Row {
    const char* name;
    void (*sequence)(ProgramRun&);
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class ProgramE2E : public ::testing::TestWithParam<Row> {};

TEST_P(ProgramE2E, EndsCleanly) {
    const Row row = GetParam();
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    for (int number = 1; number <= kRuns; number++) {
        SCOPED_TRACE("run " + std::to_string(number));
        ProgramRun run;
        row.sequence(run);
        std::printf("%s run %d: %s\n", row.name, number, run.outcome().c_str());
        std::fflush(stdout);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramE2E,
                         ::testing::Values(Row{"FinishedThenOk", FinishedThenOk},
                                           Row{"UnplugThenOk", UnplugThenOk},
                                           Row{"CloseAtReplace", CloseAtReplace},
                                           Row{"CloseAtCopyError", CloseAtCopyError},
                                           Row{"CloseAtRetryWithoutTransfer", CloseAtRetryWithoutTransfer},
                                           Row{"CloseAtRetryDuringTransfer", CloseAtRetryDuringTransfer},
                                           Row{"ProgressCloseAtReplace", ProgressCloseAtReplace},
                                           Row{"ProgressCloseAtCopyError", ProgressCloseAtCopyError},
                                           Row{"StallThenClose", StallThenClose}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
