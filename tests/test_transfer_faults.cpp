// The transfer when things go wrong: failed writes keep the old file and
// leave no temporary file, unreadable sources, every replace answer, the
// error prompt's answers, cancel in the middle of a large file, and files
// this run wrote that a later song is aimed at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <thread>

#include "ListBase.h"
#include "transfer_test_util.h"

using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

wxString W(const std::string& s) {
    return wxString::FromUTF8(s.c_str());
}

std::string Pattern(size_t size, char seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = char(seed + i * 31 + (i >> 9));
    return out;
}

// A device-v73 library with only the songs at the given indices checked.
class ThreeSongs : public ::testing::Test {
protected:
    void SetUp() override {
        MakeV73(device.path());
        pod = std::make_unique<LoadedDevice>(device.path());
        ASSERT_NE((*pod)->m_pItdb, nullptr);
        for (auto& category : (*pod)->m_Categories)
            category.SetChecked(0);
        for (long i : {0L, 1L, 2L}) {
            Song* song = SongAt(i);
            song->m_bChecked = true;
            g_checkedSongs += 1;
        }
        settings.mediaFolder = out.path();
        settings.folderStruct = "Same Folder";
        settings.fileNaming = "Title";
    }
    void TearDown() override {
        for (long i : {0L, 1L, 2L})
            if (SongAt(i)->m_bChecked) {
                SongAt(i)->m_bChecked = false;
                g_checkedSongs -= 1;
            }
        pod.reset();
    }
    Song* SongAt(long i) { return static_cast<Song*>((*pod)->m_Songs.Get(i)); }
    std::string Source(long i) { return (*pod)->getPcFilename(SongAt(i)->m_pTrack->device_path); }
    std::string Dest(long i) { return out.path() + "/Music/" + U8(SongAt(i)->m_strTitle) + ".mp3"; }

    TempDir device, out;
    std::unique_ptr<LoadedDevice> pod;
    TransferSettings settings;
};

TEST_F(ThreeSongs, EveryReplaceAnswer) {
    struct Case {
        const char* label;
        int type;
        bool applyAll;
        bool sameContent;
        size_t questions;
        const char* summary;
        bool numbered;      // a " 1" copy stays beside each old file
        bool oldKept;       // the old files keep their content
    };
    const std::vector<Case> cases = {
        {"overwrite each", REPLACE_OVERWRITE, false, false, 3, "Finished!\n3 files copied.\n0 duplicate files skipped.", false, false},
        {"overwrite all", REPLACE_OVERWRITE, true, false, 1, "Finished!\n3 files copied.\n0 duplicate files skipped.", false, false},
        {"rename all", REPLACE_RENAME, true, true, 1, "Finished!\n3 files copied.\n0 duplicate files skipped.", true, true},
        {"skip each", REPLACE_SKIP, false, false, 3, "Finished!\n0 files copied.\n3 duplicate files skipped.", false, true},
        {"skip all", REPLACE_SKIP, true, false, 1, "Finished!\n0 files copied.\n3 duplicate files skipped.", false, true},
        {"auto same", REPLACE_AUTO, true, true, 1, "Finished!\n0 files copied.\n3 duplicate files skipped.", false, true},
        {"auto different", REPLACE_AUTO, false, false, 3, "Finished!\n3 files copied.\n0 duplicate files skipped.", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MakeDirs(out / "Music");
        for (long i : {0L, 1L, 2L})
            WriteFile(Dest(i), c.sameContent ? ReadFile(Source(i)) : "old " + std::to_string(i));
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, c.type, c.applyAll};
        ASSERT_TRUE(RunTransfer(host, settings));
        EXPECT_EQ(host.replacePaths.size(), c.questions);
        EXPECT_EQ(host.replacePaths.front(), Dest(0));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], c.summary);
        EXPECT_EQ(host.done, 1);
        for (long i : {0L, 1L, 2L}) {
            const std::string old = c.sameContent ? ReadFile(Source(i)) : "old " + std::to_string(i);
            EXPECT_EQ(ReadFile(Dest(i)), c.oldKept ? old : ReadFile(Source(i)));
            const std::string numbered = out.path() + "/Music/" + U8(SongAt(i)->m_strTitle) + " 1.mp3";
            EXPECT_EQ(access(numbered.c_str(), F_OK) == 0, c.numbered);
            if (c.numbered) {
                EXPECT_EQ(ReadFile(numbered), ReadFile(Source(i)));
            }
            EXPECT_EQ(U8(SongAt(i)->m_strCopiedTo), c.numbered ? numbered : Dest(i));
        }
        EXPECT_TRUE(TempLeftovers(out.path()).empty());
        std::filesystem::remove_all(out / "Music");
    }
}

TEST_F(ThreeSongs, CancelInReplacePromptEndsWithoutSummary) {
    MakeDirs(out / "Music");
    WriteFile(Dest(0), "old");
    ScriptedHost host;
    host.defaultReplace = {wxID_CANCEL, REPLACE_OVERWRITE, true};
    ASSERT_TRUE(RunTransfer(host, settings));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.done, 1);
    EXPECT_TRUE(host.cancel);
    EXPECT_EQ(ReadFile(Dest(0)), "old");
    EXPECT_EQ(ListFiles(out.path()), std::vector<std::string>{"Music/" + U8(SongAt(0)->m_strTitle) + ".mp3"});
}

TEST_F(ThreeSongs, ErrorPromptRetryIgnoreAbort) {
    const std::string source = Source(1);
    const std::string content = ReadFile(source);
    struct Case {
        const char* label;
        std::vector<int> answers;
        bool restoreOnError;
        const char* summary;  // null: none
        size_t files;
    };
    const std::vector<Case> cases = {
        {"ignore", {wxID_NO}, false, "Finished!\n2 files copied.\n0 duplicate files skipped.", 2},
        {"retry then works", {wxID_YES}, true, "Finished!\n3 files copied.\n0 duplicate files skipped.", 3},
        {"retry, retry, ignore", {wxID_YES, wxID_YES, wxID_NO}, false, "Finished!\n2 files copied.\n0 duplicate files skipped.", 2},
        {"abort", {wxID_CANCEL}, false, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        unlink(source.c_str());
        ScriptedHost host;
        host.errorAnswers = c.answers;
        if (c.restoreOnError)
            host.onError = [&] { WriteFile(source, content); };
        ASSERT_TRUE(RunTransfer(host, settings));
        ASSERT_GE(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], "Error occurred when copy to:\n" + Dest(1) +
                                      "\nCould not open file for reading:\n" + source);
        EXPECT_EQ(host.errors.size(), c.answers.size());
        if (c.summary) {
            ASSERT_EQ(host.messages.size(), 1u);
            EXPECT_EQ(host.messages[0], c.summary);
        } else {
            EXPECT_TRUE(host.messages.empty());
        }
        EXPECT_EQ(host.done, 1);
        EXPECT_EQ(ListFiles(out.path()).size(), c.files);
        EXPECT_TRUE(TempLeftovers(out.path()).empty());
        std::filesystem::remove_all(out / "Music");
        WriteFile(source, content);
    }
}

TEST_F(ThreeSongs, FileWrittenThisRunIsNeverReplaced) {
    // The repeat rule numbers the second "T"; the third song's own name is
    // that numbered name, which the rule does not know.
    SongAt(0)->m_strTitle = "T";
    SongAt(1)->m_strTitle = "T";
    SongAt(2)->m_strTitle = "T 1";
    for (int type : {REPLACE_OVERWRITE, REPLACE_SKIP}) {
        SCOPED_TRACE(type);
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, type, true};
        ASSERT_TRUE(RunTransfer(host, settings));
        EXPECT_EQ(ListFiles(out.path()),
                  (std::vector<std::string>{"Music/T 1 1.mp3", "Music/T 1.mp3", "Music/T.mp3"}));
        EXPECT_EQ(ReadFile(out / "Music/T.mp3"), ReadFile(Source(0)));
        EXPECT_EQ(ReadFile(out / "Music/T 1.mp3"), ReadFile(Source(1)));
        EXPECT_EQ(ReadFile(out / "Music/T 1 1.mp3"), ReadFile(Source(2)));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], "Finished!\n3 files copied.\n0 duplicate files skipped.");
        std::filesystem::remove_all(out / "Music");
    }
}

TEST_F(ThreeSongs, CopyOntoItselfIsSkipped) {
    // The media folder is the device's own music folder.
    settings.mediaFolder = device.path() + "/iPod_Control";
    settings.fileNaming = "Original Name";
    settings.folderStruct = "Same Folder";
    // The kind folder "Music" of the device holds F-folders, not the files;
    // aim the songs at their own files by naming them after them.
    for (long i : {0L, 1L, 2L}) {
        const std::string src = Source(i);
        const std::string name = src.substr(src.find_last_of('/') + 1);
        const std::string second = device.path() + "/iPod_Control/Music/" + name;
        ASSERT_EQ(link(src.c_str(), second.c_str()), 0);  // same file, second name
    }
    std::map<std::string, std::string> before;
    for (long i : {0L, 1L, 2L})
        before[Source(i)] = ReadFile(Source(i));
    ScriptedHost host;
    host.defaultReplace = {wxID_OK, REPLACE_OVERWRITE, true};
    ASSERT_TRUE(RunTransfer(host, settings));
    EXPECT_TRUE(host.replacePaths.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n0 files copied.\n3 duplicate files skipped.");
    for (const auto& [path, data] : before)
        EXPECT_EQ(ReadFile(path), data);
}

TEST_F(ThreeSongs, CancelAtHalfOfLargeFile) {
    for (long i : {1L, 2L}) {
        SongAt(i)->m_bChecked = false;
        g_checkedSongs -= 1;
    }
    const std::string big = Pattern(32 << 20, 'a');
    WriteFile(Source(0), big);
    settings.kernelChunk = 1 << 20;  // a progress step per MiB
    ScriptedHost host;
    std::vector<int> seen;
    host.onUpdate1 = [&](int value) {
        seen.push_back(value);
        if (value >= 50)
            host.cancel = true;
    };
    ASSERT_TRUE(RunTransfer(host, settings));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.done, 1);
    EXPECT_EQ(host.badValues, 0);
    // A copy from a mounted iPod completes its file; nothing partial stays.
    const auto files = ListFiles(out.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Sha256File(out / files[0]), Sha256File(Source(0)));
    EXPECT_TRUE(TempLeftovers(out.path()).empty());
    // Each percentage is posted once.
    for (size_t i = 1; i < seen.size(); i++)
        if (seen[i] != 0) {
            EXPECT_NE(seen[i], seen[i - 1]);
        }
    EXPECT_LE(seen.size(), 110u);
    // The cancel came at half the file.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end());
}

// A detach holds g_cs while it waits, as a library's destructor does, for
// the transfer to end; the transfer must never wait for g_cs meanwhile.
// Every structure, with the detach taking the lock before the run starts
// and a little after, many times over.
TEST_F(ThreeSongs, DetachHoldingTheDeviceLockNeverDeadlocks) {
    const char* const structures[] = {"Group by Artist and Album", "Group by Artist",
                                      "Group by Album",
                                      "Group by Playlist (Ignore songs not in playlist)",
                                      "Same Folder"};
    // Far above the few milliseconds both need: only a hang reaches it.
    constexpr int kLimitMs = 30000;
    for (const char* structure : structures) {
        for (int delayMs : {-1, 0, 1, 3}) {
            for (int round = 0; round < 8; round++) {
                SCOPED_TRACE(std::string(structure) + ", delay " + std::to_string(delayMs) +
                             ", round " + std::to_string(round));
                TempDir target;
                TransferSettings s = settings;
                s.mediaFolder = target.path();
                s.folderStruct = structure;
                ScriptedHost host;
                std::atomic<bool> locked{false}, sawEnd{false};
                auto detach = [&] {
                    wxCriticalSectionLocker lock(g_cs);
                    locked = true;
                    host.cancel = true;
                    for (int waited = 0; !host.finished && waited < kLimitMs; waited++)
                        wxMilliSleep(1);
                    sawEnd = host.finished.load();
                };
                std::thread detacher;
                if (delayMs < 0) {
                    detacher = std::thread(detach);
                    while (!locked)
                        wxMilliSleep(1);
                }
                auto* thread = new TransferThread(&host, false);
                Configure(thread, s);
                ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
                thread->Run();
                if (delayMs >= 0) {
                    wxMilliSleep(unsigned(delayMs));
                    detacher = std::thread(detach);
                }
                const bool ended = host.ended.WaitTimeout(2 * kLimitMs) == wxSEMA_NO_ERROR;
                detacher.join();
                ASSERT_TRUE(ended);
                EXPECT_TRUE(sawEnd) << "the transfer waited for the detach's lock";
                EXPECT_EQ(host.done, 1);
            }
        }
    }
}

// --- single-file copies --------------------------------------------------

class FileCopy : public ::testing::Test {
protected:
    bool Copy(const std::string& from, const std::string& to, std::string& reason) {
        TransferThread thread(&host, false);
        thread.m_nKernelChunk = 1 << 20;
        wxString why;
        const bool ok = thread.MyCopyFileEx(W(from), W(to), why);
        reason = U8(why);
        return ok;
    }
    TempDir dir;
    ScriptedHost host;
};

TEST_F(FileCopy, UnreadableSources) {
    const std::string dest = dir / "out/dest.mp3";
    MakeDirs(dir / "out");
    MakeDirs(dir / "folder.mp3");
    // Larger than one in-kernel copy step, so the shrink lands mid-copy.
    WriteFile(dir / "big.mp3", Pattern(4 << 20, 'b'));
    struct Case {
        const char* label;
        std::string source;
        bool shrink;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"folder in place of the file", dir / "folder.mp3", false, "Could not open file for reading:\n" + (dir / "folder.mp3")},
        {"missing file", dir / "none.mp3", false, "Could not open file for reading:\n" + (dir / "none.mp3")},
        {"source that shrinks", dir / "big.mp3", true, "Could not read file content:\n" + (dir / "big.mp3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(dest, "old file");
        host.onUpdate1 = nullptr;
        if (c.shrink)
            host.onUpdate1 = [&](int) { EXPECT_EQ(truncate(c.source.c_str(), 1 << 20), 0); };
        std::string reason;
        EXPECT_FALSE(Copy(c.source, dest, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(ReadFile(dest) == "old file");
        EXPECT_TRUE(TempLeftovers(dir.path()).empty());
    }
}

TEST_F(FileCopy, ProgressThreshold) {
    struct Case {
        size_t size;
        bool progress;
    };
    for (const auto& c : std::vector<Case>{{0, false}, {9215, false}, {9216, true}}) {
        SCOPED_TRACE(c.size);
        WriteFile(dir / "src", Pattern(c.size, 'c'));
        std::vector<int> seen;
        host.onUpdate1 = [&](int v) { seen.push_back(v); };
        std::string reason;
        ASSERT_TRUE(Copy(dir / "src", dir / "sub/dir/dst", reason));
        EXPECT_EQ(ReadFile(dir / "sub/dir/dst"), ReadFile(dir / "src"));
        EXPECT_EQ(!seen.empty(), c.progress);
        if (c.progress) {
            EXPECT_EQ(seen.back(), 100);
        }
    }
}

// Runs body in a child process; its exit status, or -1.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(FileCopy, WriteFailureKeepsOldFileUnderFileSizeLimit) {
    WriteFile(dir / "src", Pattern(1 << 20, 'd'));
    WriteFile(dir / "dest", "the old file");
    const int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        if (Copy(dir / "src", dir / "dest", reason))
            return 1;
        return reason == "Could not write to file:\n" + (dir / "dest") ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir / "dest"), "the old file");
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

TEST_F(FileCopy, WriteFailureKeepsOldFileOnFullFileSystem) {
    WriteFile(dir / "src", Pattern(1 << 20, 'e'));
    MakeDirs(dir / "small");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const int status = InChild([&] {
        close(pipeFds[0]);
        auto skip = [&](const char* what) {
            const std::string text = std::string(what) + ": " + std::strerror(errno);
            ssize_t ignored = write(pipeFds[1], text.data(), text.size());
            (void)ignored;
            return 77;
        };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return skip("unshare");
        auto put = [](const char* file, const std::string& text) {
            std::ofstream f(file);
            f << text;
            return bool(f.flush());
        };
        put("/proc/self/setgroups", "deny");
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return skip("id maps");
        if (mount("none", (dir / "small").c_str(), "tmpfs", 0, "size=256k") != 0)
            return skip("mount tmpfs");
        WriteFile(dir / "small/dest", "the old file");
        std::string reason;
        if (Copy(dir / "src", dir / "small/dest", reason))
            return 1;
        if (reason != "Could not write to file:\n" + (dir / "small/dest"))
            return 2;
        if (ReadFile(dir / "small/dest") != "the old file")
            return 3;
        if (!TempLeftovers(dir / "small").empty())
            return 4;
        return 0;
    });
    close(pipeFds[1]);
    char why[256] = {};
    ssize_t n = read(pipeFds[0], why, sizeof why - 1);
    (void)n;
    close(pipeFds[0]);
    if (status == 77)
        GTEST_SKIP() << "no user namespace for a small tmpfs here (" << why << ")";
    EXPECT_EQ(status, 0);
}

}  // namespace
