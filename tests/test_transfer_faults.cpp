// The transfer when things go wrong: failed writes keep the old file and
// leave no temporary file, unreadable sources, every replace answer, the
// error prompt's answers, cancel in the middle of a large file, and files
// this run wrote that a later song is aimed at, and a volume that stops
// answering in the middle of a song (a FUSE file system of the tests).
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
#include <functional>
#include <map>
#include <thread>

#include "CiPodsMac.h"
#include "ListBase.h"
#include "SafePath.h"
#include "StalledVolume.h"
#include "TestSeams.h"
#include "XiPod.h"
#include "itdb_thumb.h"
#include "transfer_test_util.h"

using namespace harbex::test;

namespace {

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// An empty result can mean invalid input: FromUTF8 returns an empty string for bytes that are not
// valid UTF-8, and c_str() ends the text at the first NUL.
wxString W(const std::string& s) {
    return wxString::FromUTF8(s.c_str());
}

// Makes file content in which misplaced blocks show up. The i * 31 term alone repeats every 256
// bytes; i >> 9 adds one more for each 512 bytes, so the whole repeats only after 128 KiB. With
// seed 'a', byte 0 is 'a', byte 1 is 128, byte 256 is 'a' again and byte 512 is 'b'. The same size
// and seed give the same bytes.
std::string Pattern(size_t size, char seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = char(seed + i * 31 + (i >> 9));
    return out;
}

// A device-v73 library with only the songs at the given indices checked.
class ThreeSongs : public ::testing::Test {
protected:
    // Loads the library, clears the categories and then checks songs 0, 1 and 2. The songs come
    // last, so nothing that clearing a category does to its members can undo their marks.
    void SetUp() override {
        MakeV73(device.path());
        pod = std::make_unique<LoadedDevice>(device.path());
        ASSERT_NE((*pod)->m_pItdb, nullptr);
        for (auto& category : (*pod)->m_Categories)
            category.SetChecked(0);
        for (long i : {0L, 1L, 2L}) {
            // m_bChecked is set directly, so the global g_checkedSongs has to be raised by hand to
            // stay in step with the marks. TearDown() does the reverse.
            Song* song = SongAt(i);
            song->m_bChecked = true;
            g_checkedSongs += 1;
        }
        // These three values are what Dest() relies on: "Same Folder" with "Title" naming puts a
        // song at Music/<title>.mp3 below the output folder. A test that changes them cannot use
        // Dest() as it stands.
        settings.mediaFolder = out.path();
        settings.folderStruct = "Same Folder";
        settings.fileNaming = "Title";
    }
    // Lowers the counter only for songs still checked, because a test may have unchecked some
    // itself, as CancelAtHalfOfLargeFile does. g_checkedSongs outlives the fixture, so a count
    // left over here would reach the next test. The songs are read through the pod, which is why
    // the reset comes last.
    void TearDown() override {
        for (long i : {0L, 1L, 2L})
            if (SongAt(i)->m_bChecked) {
                SongAt(i)->m_bChecked = false;
                g_checkedSongs -= 1;
            }
        pod.reset();
    }
    Song* SongAt(long i) { return static_cast<Song*>((*pod)->m_Songs.Get(i)); }
    // Gives the song's file as a local path below the device root, built from the colon-separated
    // path stored in the track.
    std::string Source(long i) { return (*pod)->getPcFilename(SongAt(i)->m_pTrack->device_path); }
    // Reads the title at the time of the call, so a test that renames a song gets a different
    // path. It knows nothing of numbered copies such as "T 1.mp3".
    std::string Dest(long i) { return out.path() + "/Music/" + U8(SongAt(i)->m_strTitle) + ".mp3"; }

    // Members are destroyed in reverse order, so the pod would go before the folders it was loaded
    // from even without the reset in TearDown().
    TempDir device, out;
    std::unique_ptr<LoadedDevice> pod;
    TransferSettings settings;
};

// Puts an old file at all three destinations, answers the replace question the same way each time
// and checks the count of questions, the summary, the bytes on disk and the path recorded in each
// song.
TEST_F(ThreeSongs, EveryReplaceAnswer) {
    struct Case {
        const char* label;
        int type;
        bool applyAll;
        bool sameContent;
        // Three when each song asks for itself, one when the first answer applies to all the later
        // songs.
        size_t questions;
        const char* summary;
        bool numbered;      // a " 1" copy stays beside each old file
        bool oldKept;       // the old files keep their content
    };
    // REPLACE_AUTO decides by content: equal bytes make the song a skipped duplicate, other bytes
    // get a numbered copy beside the old file. Its two rows therefore differ in sameContent and
    // expect the results of skip and of rename.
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
        // With sameContent the old file is a byte copy of the song's source; otherwise it holds
        // "old 0", "old 1" or "old 2", which no source equals, so a replaced file can be told from
        // a kept one.
        for (long i : {0L, 1L, 2L})
            WriteFile(Dest(i), c.sameContent ? ReadFile(Source(i)) : "old " + std::to_string(i));
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, c.type, c.applyAll};
        ASSERT_TRUE(RunTransfer(host, settings));
        EXPECT_EQ(host.replacePaths.size(), c.questions);
        // The first question is about song 0, so the run takes the songs in library order.
        EXPECT_EQ(host.replacePaths.front(), Dest(0));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], c.summary);
        EXPECT_EQ(host.done, 1);
        for (long i : {0L, 1L, 2L}) {
            // In the sameContent rows old and new bytes are equal, so the next check passes for a
            // kept and for a replaced file alike. For "rename all" it is the numbered file that
            // shows what happened.
            const std::string old = c.sameContent ? ReadFile(Source(i)) : "old " + std::to_string(i);
            EXPECT_EQ(ReadFile(Dest(i)), c.oldKept ? old : ReadFile(Source(i)));
            const std::string numbered = out.path() + "/Music/" + U8(SongAt(i)->m_strTitle) + " 1.mp3";
            EXPECT_EQ(access(numbered.c_str(), F_OK) == 0, c.numbered);
            if (c.numbered) {
                EXPECT_EQ(ReadFile(numbered), ReadFile(Source(i)));
            }
            // A skipped song is also recorded, with the path of the file that was already there.
            // After a rename the record names the numbered copy, not the old file.
            EXPECT_EQ(U8(SongAt(i)->m_strCopiedTo), c.numbered ? numbered : Dest(i));
        }
        EXPECT_TRUE(TempLeftovers(out.path()).empty());
        // The next case needs an empty folder: a numbered copy left from this one would fail its
        // check that no " 1" file exists.
        std::filesystem::remove_all(out / "Music");
    }
}

// Song 0 meets an old file and the prompt is cancelled. The end of the run is still posted once,
// but there is no summary.
TEST_F(ThreeSongs, CancelInReplacePromptEndsWithoutSummary) {
    MakeDirs(out / "Music");
    WriteFile(Dest(0), "old");
    ScriptedHost host;
    // The answer also carries overwrite and apply-to-all, so the test shows that wxID_CANCEL
    // outweighs both: the old file keeps its bytes.
    host.defaultReplace = {wxID_CANCEL, REPLACE_OVERWRITE, true};
    ASSERT_TRUE(RunTransfer(host, settings));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.done, 1);
    EXPECT_TRUE(host.cancel);
    EXPECT_EQ(ReadFile(Dest(0)), "old");
    // Songs 1 and 2 meet no old file and could have been copied without a question. That only song
    // 0's old file is listed proves that the run stopped at the prompt.
    EXPECT_EQ(ListFiles(out.path()), std::vector<std::string>{"Music/" + U8(SongAt(0)->m_strTitle) + ".mp3"});
}

// Removes the source of the second song and answers the error prompt from a script: wxID_NO
// ignores the song, wxID_YES tries it again and wxID_CANCEL ends the run.
TEST_F(ThreeSongs, ErrorPromptRetryIgnoreAbort) {
    // Path and content are taken while the file still exists, since each case deletes it and has
    // to write it back.
    const std::string source = Source(1);
    const std::string content = ReadFile(source);
    struct Case {
        const char* label;
        std::vector<int> answers;
        bool restoreOnError;
        const char* summary;  // null: none
        // Files in the output folder after the run. Abort leaves one: song 0 was copied before
        // song 1 failed, and song 2 was not reached.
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
        // The source is there at the start of each case, because the end of the loop body writes
        // it back.
        unlink(source.c_str());
        ScriptedHost host;
        host.errorAnswers = c.answers;
        // The file comes back while the error is being reported, before the scripted wxID_YES is
        // acted on, so the second attempt finds it and the case sees one error and three copies.
        if (c.restoreOnError)
            host.onError = [&] { WriteFile(source, content); };
        ASSERT_TRUE(RunTransfer(host, settings));
        // An ASSERT, because the next line reads errors[0], which does not exist when no error was
        // reported.
        ASSERT_GE(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], "Error occurred when copy to:\n" + Dest(1) +
                                      "\nCould not open file for reading:\n" + source);
        // Each prompt uses up one answer. "retry, retry, ignore" therefore needs three errors: the
        // first attempt and two repeats, all failing on the missing source.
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

// Song 0 is written as "T.mp3" and song 1 as "T 1.mp3". Song 2 then wants "T 1.mp3", which this
// run has just made, and has to become "T 1 1.mp3" whatever the replace answer is.
TEST_F(ThreeSongs, FileWrittenThisRunIsNeverReplaced) {
    // The repeat rule numbers the second "T"; the third song's own name is
    // that numbered name, which the rule does not know.
    SongAt(0)->m_strTitle = "T";
    SongAt(1)->m_strTitle = "T";
    SongAt(2)->m_strTitle = "T 1";
    // Overwrite would destroy song 1's copy and skip would lose song 2. Both answers are scripted
    // for all files, and neither may be applied to a file of the same run.
    for (int type : {REPLACE_OVERWRITE, REPLACE_SKIP}) {
        SCOPED_TRACE(type);
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, type, true};
        ASSERT_TRUE(RunTransfer(host, settings));
        // The expected names stand in byte order: a space (0x20) sorts before a dot (0x2E), so "T
        // 1 1.mp3" precedes "T 1.mp3", and that precedes "T.mp3".
        EXPECT_EQ(ListFiles(out.path()),
                  (std::vector<std::string>{"Music/T 1 1.mp3", "Music/T 1.mp3", "Music/T.mp3"}));
        EXPECT_EQ(ReadFile(out / "Music/T.mp3"), ReadFile(Source(0)));
        EXPECT_EQ(ReadFile(out / "Music/T 1.mp3"), ReadFile(Source(1)));
        EXPECT_EQ(ReadFile(out / "Music/T 1 1.mp3"), ReadFile(Source(2)));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], "Finished!\n3 files copied.\n0 duplicate files skipped.");
        // Without this the second pass would meet the files of the first one as old files and the
        // skip answer would apply to them.
        std::filesystem::remove_all(out / "Music");
    }
}

// Aims each song at a hard link to its own source. The run has to notice that both names are one
// file before it asks or writes anything, and counts each song as a skipped duplicate.
TEST_F(ThreeSongs, CopyOntoItselfIsSkipped) {
    // The media folder is the device's own music folder.
    settings.mediaFolder = device.path() + "/iPod_Control";
    // With this naming the target keeps the name of the file on the device, so the destination is
    // iPod_Control/Music/<name>, exactly where the links below are made.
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
    // Contents are kept from before the run, because afterwards source and destination could have
    // been damaged together and would still be equal to each other.
    std::map<std::string, std::string> before;
    for (long i : {0L, 1L, 2L})
        before[Source(i)] = ReadFile(Source(i));
    ScriptedHost host;
    host.defaultReplace = {wxID_OK, REPLACE_OVERWRITE, true};
    ASSERT_TRUE(RunTransfer(host, settings));
    // No question is asked although the script would answer overwrite for all: identity of the
    // files is settled ahead of the replace prompt.
    EXPECT_TRUE(host.replacePaths.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n0 files copied.\n3 duplicate files skipped.");
    // Opening the destination for writing with truncation would have emptied the source too, since
    // the two names share one inode.
    for (const auto& [path, data] : before)
        EXPECT_EQ(ReadFile(path), data);
}

// The song's file on the volume is a link to the very file the run would
// write: the copy refuses the link and says so; it is no duplicate.
TEST_F(ThreeSongs, SourceLinkedToItsOwnDestinationIsNoDuplicate) {
    const std::string source = Source(0);
    const std::string content = ReadFile(source);
    MakeDirs(out / "Music");
    // The file has to move first: symlink() fails while the old name is still taken. After both
    // calls the destination holds the real bytes and the volume holds only a link to them.
    ASSERT_EQ(rename(source.c_str(), Dest(0).c_str()), 0);
    ASSERT_EQ(symlink(Dest(0).c_str(), source.c_str()), 0);
    ScriptedHost host;
    host.defaultReplace = {wxID_OK, REPLACE_OVERWRITE, true};
    // The refused song is ignored, so the run goes on and copies the other two, which gives the 2
    // in the summary.
    host.defaultError = wxID_NO;
    ASSERT_TRUE(RunTransfer(host, settings));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0],
              "Error occurred when copy to:\n" + Dest(0) + "\nCould not open file for reading:\n" + source);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], "Finished!\n2 files copied.\n0 duplicate files skipped.");
    // The overwrite answer must not have touched the destination, which at this point is the only
    // copy of the song's bytes.
    EXPECT_EQ(ReadFile(Dest(0)), content);
    // Puts the real file back under its own name on the volume before the fixture unloads the
    // library.
    ASSERT_EQ(unlink(source.c_str()), 0);
    ASSERT_EQ(rename(Dest(0).c_str(), source.c_str()), 0);
}

// A playlist file that cannot be written (a folder with an entry stands at
// its name) is named, with the reason, on a line after the summary.
TEST_F(ThreeSongs, PlaylistFileThatCannotBeWrittenIsNamedAfterTheSummary) {
    iPlaylist* list = PlaylistNamed((*pod)->m_Playlists, "00-mgmt-mgmt-2013");
    ASSERT_NE(list, nullptr);
    // Set for both cases and cleared at the end of the test, since TearDown() only looks at the
    // three songs.
    list->m_bChecked = true;
    const std::string file = out.path() + "/00-mgmt-mgmt-2013.m3u";
    struct Case {
        const char* structure;
        const char* summary;  // the whole summary before the line
    };
    // The checked songs are not members of the checked playlist. "Same Folder" copies them all the
    // same; the grouped structure copies none and counts all three as ignored. The line about the
    // playlist file follows either summary.
    const Case cases[] = {
        {"Same Folder", "Finished!\n3 files copied.\n0 duplicate files skipped."},
        {"Group by Playlist (Ignore songs not in playlist)",
         "Finished!\n0 files copied.\n0 duplicate files skipped.\n3 files not in playlist ignored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        // The entry makes the folder non-empty, so it cannot simply be removed or replaced.
        // Putting a file in its place fails with EISDIR, whose text is the "Is a directory"
        // expected below.
        MakeDirs(file + "/entry");
        // A copy, so that the structure and the m3u switch of one case do not stay behind in the
        // fixture's settings.
        TransferSettings s = settings;
        s.folderStruct = c.structure;
        s.m3u = true;
        ScriptedHost host;
        host.defaultReplace = {wxID_OK, REPLACE_OVERWRITE, true};
        ASSERT_TRUE(RunTransfer(host, s));
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], std::string(c.summary) + "\nThe playlist file " + file +
                                        " could not be written: Is a directory");
        // Clears the songs of the case and the blocking folder together, then makes the root
        // again, because it is the media folder of the next case.
        std::filesystem::remove_all(out.path());
        MakeDirs(out.path());
    }
    list->m_bChecked = false;
}

// Cancels from inside the progress callback halfway through a 32 MiB song. The file being copied
// is still completed, but the run ends without a summary.
TEST_F(ThreeSongs, CancelAtHalfOfLargeFile) {
    // Leaves song 0 as the only checked song, so any file in the output is the large one. The
    // counter follows the marks by hand, and TearDown() skips songs unchecked here.
    for (long i : {1L, 2L}) {
        SongAt(i)->m_bChecked = false;
        g_checkedSongs -= 1;
    }
    const std::string big = Pattern(32 << 20, 'a');
    WriteFile(Source(0), big);
    // 32 MiB in steps of 1 MiB gives 32 steps of 3.125 percent. Step 16 is exactly 50, the value
    // looked for at the end of the test.
    settings.kernelChunk = 1 << 20;  // a progress step per MiB
    settings.progressGapMs = 0;      // each step posted, however fast the copy
    ScriptedHost host;
    std::vector<int> seen;
    // Records each posted value and sets the cancel flag from 50 upwards, so the request arrives
    // while half of the file is still to be copied.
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
    // An ASSERT, because files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Sha256File(out / files[0]), Sha256File(Source(0)));
    EXPECT_TRUE(TempLeftovers(out.path()).empty());
    // Each percentage is posted once.
    for (size_t i = 1; i < seen.size(); i++)
        if (seen[i] != 0) {
            // Only neighbours are compared, and a repeated 0 is let through. Any other value
            // posted twice in a row fails.
            EXPECT_NE(seen[i], seen[i - 1]);
        }
    // There are 101 percentages from 0 to 100; the bound leaves a little room for extra zeros but
    // not for a post per chunk of a finer copy.
    EXPECT_LE(seen.size(), 110u);
    // The cancel came at half the file.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 50), seen.end());
}

// The run waits for the window once per song (and at its end), not before
// every progress post: the posts between go out without a sync, and each
// line's last text arrives.
TEST_F(ThreeSongs, OneSyncPerSong) {
    // No old files and no errors here, so nothing but the songs and the end of the run can cause a
    // sync.
    ScriptedHost host;
    ASSERT_TRUE(RunTransfer(host, settings));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].find("3 files copied"), std::string::npos) << host.messages[0];
    // A Sync per song, the one after "Completed." and the closing one.
    EXPECT_LE(host.syncs, 3 + 2);
    ASSERT_FALSE(host.lines1.empty());
    EXPECT_EQ(host.lines1.back(), "Completed.");
    EXPECT_EQ(host.lastOverall, 100);
    EXPECT_EQ(host.done, 1);
}

// A detach holds g_cs while it waits, as a library's destructor does, for
// the transfer to end; the transfer must never wait for g_cs meanwhile.
// Every structure, with the detach taking the lock before the run starts
// and a little after, many times over.
TEST_F(ThreeSongs, DetachHoldingTheDeviceLockNeverDeadlocks) {
    // Runs the transfer against a second thread that plays the detach: it holds g_cs, asks for
    // cancel and waits for the run to finish. Five structures, four timings and eight rounds make
    // 160 runs, as a deadlock may depend on where the lock falls.
    const char* const structures[] = {"Group by Artist and Album", "Group by Artist",
                                      "Group by Album",
                                      "Group by Playlist (Ignore songs not in playlist)",
                                      "Same Folder"};
    // Far above the few milliseconds both need: only a hang reaches it.
    constexpr int kLimitMs = 30000;
    for (const char* structure : structures) {
        // -1 means that the lock is held before the transfer thread is created; 0, 1 and 3 are
        // milliseconds between Run() and the start of the detaching thread.
        for (int delayMs : {-1, 0, 1, 3}) {
            for (int round = 0; round < 8; round++) {
                SCOPED_TRACE(std::string(structure) + ", delay " + std::to_string(delayMs) +
                             ", round " + std::to_string(round));
                // A new folder for each round, so files of an earlier round cannot raise a replace
                // question.
                TempDir target;
                TransferSettings s = settings;
                s.mediaFolder = target.path();
                s.folderStruct = structure;
                ScriptedHost host;
                // Both flags are shared between the test and the detaching thread, hence atomic.
                // The thread holds references to these locals and has to be joined before they go
                // out of scope.
                std::atomic<bool> locked{false}, sawEnd{false};
                // Keeps the lock for the whole wait, and gives up after kLimitMs rounds of at
                // least a millisecond. If the transfer is blocked on g_cs, sawEnd stays false and
                // the lock is then released, so the run can still end and the test can report it.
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
                    // Without this wait the transfer could start before the lock is taken, and the
                    // -1 case would test nothing of its own.
                    while (!locked)
                        wxMilliSleep(1);
                }
                auto* thread = new TransferThread(&host, false, OptionsOf(s));
                Configure(thread, s);
                ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
                thread->Run();
                if (delayMs >= 0) {
                    wxMilliSleep(unsigned(delayMs));
                    detacher = std::thread(detach);
                }
                // Waits twice as long as the detach does. A transfer stuck on the lock gets free
                // when the detach gives up after about 30 seconds and still has time to end, which
                // makes a failed sawEnd check rather than a hung test.
                const bool ended = host.ended.WaitTimeout(2 * kLimitMs) == wxSEMA_NO_ERROR;
                // Comes before the ASSERT, which returns from the test on failure: destroying a
                // std::thread that was not joined terminates the process.
                detacher.join();
                ASSERT_TRUE(ended);
                EXPECT_TRUE(sawEnd) << "the transfer waited for the detach's lock";
                EXPECT_EQ(host.done, 1);
            }
        }
    }
}

// --- reads that would leave a mounted volume -----------------------------

// device-v73 with the photos of photos-2010 and one camera-roll photo; one
// song (a member of one checked playlist) or the camera-roll photo is
// checked. Links are planted after the load, as a volume may change then.
class VolumeLinks : public ::testing::Test {
protected:
    // Builds the volume on disk first and loads it afterwards, so that the photos and the
    // camera-roll picture are in the library. Then all marks are cleared except that of one
    // playlist; each test checks its song or photo through Check().
    void SetUp() override {
        MakeV73(device.path());
        CopyTree(SharedFixture("real/photos-2010"), device.path());
        std::filesystem::remove_all(device / "iPod_Control/Artwork");
        WriteFile(device / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
        MakeDirs(device / "DCIM/100APPLE");
        WriteFile(device / "DCIM/100APPLE/IMG_0001.JPG", "camera roll bytes");
        pod = std::make_unique<LoadedDevice>(device.path());
        ASSERT_NE((*pod)->m_pItdb, nullptr);
        for (auto& category : (*pod)->m_Categories)
            category.SetChecked(0);
        for (long i = 0; i < (*pod)->m_PhotoAlbums.count; i++)
            static_cast<PhotoAlbum*>((*pod)->m_PhotoAlbums.Get(i))->SetChecked(0);
        playlist = PlaylistNamed((*pod)->m_Playlists, "00-mgmt-mgmt-2013");
        ASSERT_NE(playlist, nullptr);
        // Exactly one playlist stays checked. The song is then taken from it, so a run grouped by
        // playlist has a reason to copy that song.
        for (long i = 0; i < (*pod)->m_Playlists.count; i++) {
            auto* list = static_cast<iPlaylist*>((*pod)->m_Playlists.Get(i));
            list->SetChecked(list == playlist ? 1 : 0);
        }
        song = static_cast<Song*>(playlist->m_Items.Get(0));
        // The photo is found by its file name, since its place in the list depends on the photos
        // of the other fixture.
        for (long i = 0; i < (*pod)->m_Photos.count; i++) {
            auto* p = static_cast<Photo*>((*pod)->m_Photos.Get(i));
            if (U8(p->m_strPath).find("IMG_0001.JPG") != std::string::npos)
                photo = p;
        }
        ASSERT_NE(song, nullptr);
        ASSERT_NE(photo, nullptr);
        settings.mediaFolder = out.path();
        settings.photoFolder = out / "photos";
        settings.folderStruct = "Same Folder";
        settings.fileNaming = "Title";
    }
    // Also runs after a SetUp() that stopped early, when song or photo may still be null; Check()
    // accepts that.
    void TearDown() override {
        Check(song, false);
        Check(photo, false);
        // The openat2 switch is not part of the fixture, so a test that turned it off would
        // otherwise change the ones after it.
        harbex::seams::UseOpenat2(true);
        pod.reset();
    }
    // Changes mark and counter together, and only when the mark really changes. Calling it twice
    // with the same value leaves g_checkedSongs right; a null record is ignored.
    static void Check(CheckedRecord* record, bool checked) {
        if (record && record->m_bChecked != checked) {
            record->m_bChecked = checked;
            g_checkedSongs += checked ? 1 : -1;
        }
    }
    // Moves the entry at relative (below the volume) away and puts a link
    // in its place to a copy outside, whose `file` holds other bytes.
    void LinkOutside(const std::string& relative, const std::string& file) {
        // The name "copy" is fixed, as is "moved-away" below, so only one link can be planted at a
        // time and the caller has to clean up before the next.
        const std::string target = outside / "copy";
        std::filesystem::copy(device / relative, target, std::filesystem::copy_options::recursive);
        // Finds the song or photo inside the copy. If relative is "iPod_Control/Music" and file is
        // "iPod_Control/Music/F00/x.mp3", the bytes go to copy/F00/x.mp3; if both are the same
        // path, the copy is itself the file. Following the link would thus deliver "SECRET".
        WriteFile(file == relative ? target : target + file.substr(relative.size()), "SECRET");
        std::filesystem::rename(device / relative, outside / "moved-away");
        ASSERT_EQ(symlink(target.c_str(), (device / relative).c_str()), 0);
    }
    // Strips the root and the slash after it. The path has to lie below the device folder, as
    // nothing here checks it.
    std::string Relative(const std::string& path) { return path.substr(device.path().size() + 1); }

    TempDir device, out, outside;
    std::unique_ptr<LoadedDevice> pod;
    iPlaylist* playlist = nullptr;
    Song* song = nullptr;
    Photo* photo = nullptr;
    TransferSettings settings;
};

// Replaces each component of the path in turn by a link that leads out of the volume. The run must
// refuse it at every depth, report one error under the name on the volume, write nothing and still
// count the item as handled.
TEST_F(VolumeLinks, LinkAtAnyDepthIsRefusedReportedAndCounted) {
    const std::string songFile = Relative((*pod)->getPcFilename(song->m_pTrack->device_path));
    const std::string photoFile = Relative(U8(photo->m_strPath));
    ASSERT_EQ(songFile.rfind("iPod_Control/Music/F", 0), 0u) << songFile;
    ASSERT_EQ(photoFile, "DCIM/100APPLE/IMG_0001.JPG");
    // Returns the first depth components. For "iPod_Control/Music/F00/x.mp3", depth 1 finds the
    // slash at 12 and gives "iPod_Control"; depth 2 searches from 13, finds 18 and gives
    // "iPod_Control/Music"; depth 4 finds no further slash and gives the whole path.
    auto prefix = [](const std::string& path, int depth) {
        size_t end = 0;
        for (int i = 0; i < depth && end != std::string::npos; i++)
            end = path.find('/', end + (i ? 1 : 0));
        return end == std::string::npos ? path : path.substr(0, end);
    };
    struct Case {
        bool isPhoto;
        int depth;  // components of the linked entry
        bool grouped;
    };
    std::vector<Case> cases;
    // A song path has four components and a photo path three, so the last depth of each links the
    // file itself and the smaller ones link a folder above it. That makes eleven cases, run once
    // for each way of opening.
    for (int depth = 1; depth <= 4; depth++)
        for (bool grouped : {false, true})
            cases.push_back({false, depth, grouped});
    for (int depth = 1; depth <= 3; depth++)
        cases.push_back({true, depth, false});
    for (bool openat2 : {true, false}) {
        harbex::seams::UseOpenat2(openat2);
        for (const Case& c : cases) {
            const std::string file = c.isPhoto ? photoFile : songFile;
            const std::string linked = prefix(file, c.depth);
            SCOPED_TRACE(std::string(openat2 ? "openat2, " : "per component, ") + linked +
                         (c.grouped ? ", grouped by playlist" : ""));
            // Exactly one of the two is checked, so the single error and the empty output belong
            // to the item whose path was linked.
            Check(song, !c.isPhoto);
            Check(photo, c.isPhoto);
            LinkOutside(linked, file);
            TransferSettings s = settings;
            if (c.grouped)
                s.folderStruct = "Group by Playlist (Ignore songs not in playlist)";
            ScriptedHost host;
            host.defaultError = wxID_NO;  // ignore
            ASSERT_TRUE(RunTransfer(host, s));
            ASSERT_EQ(host.errors.size(), 1u);
            // The message has to give the path on the volume as the library knows it, not the
            // place the link leads to.
            const std::string tail = "\nCould not open file for reading:\n" + (device / file);
            EXPECT_EQ(host.errors[0].rfind("Error occurred when copy to:\n" + out.path() + "/", 0), 0u)
                << host.errors[0];
            // Compares the end of the message. The min() keeps the start of substr() in range if
            // the message is shorter than the expected tail; substr() would throw otherwise.
            EXPECT_EQ(host.errors[0].substr(host.errors[0].size() - std::min(tail.size(), host.errors[0].size())), tail)
                << host.errors[0];
            // An empty listing also proves that the "SECRET" bytes did not reach the output
            // folder.
            EXPECT_TRUE(ListFiles(out.path()).empty());
            ASSERT_EQ(host.messages.size(), 1u);
            // Handled, not left over: nothing counts as not in a playlist.
            EXPECT_EQ(host.messages[0], c.grouped ? "Finished!\n0 files copied.\n0 duplicate files "
                                                    "skipped.\n0 files not in playlist ignored."
                                                  : "Finished!\n0 files copied.\n0 duplicate files skipped.");
            // Put the volume back.
            std::filesystem::remove(device / linked);
            std::filesystem::rename(outside / "moved-away", device / linked);
            std::filesystem::remove_all(outside / "copy");
            std::filesystem::remove_all(out / "Music");
            std::filesystem::remove_all(out / "photos");
            std::filesystem::remove_all(out / "00-mgmt-mgmt-2013");
        }
    }
}

// Here the files on the volume are untouched and the path stored in the track is bad: it climbs
// out with "..", or has a "." or an empty component. Each one has to fail as an unreadable source.
TEST_F(VolumeLinks, StoredPathLeavingTheVolumeIsReportedAndCounted) {
    WriteFile(outside / "secret.mp3", "SECRET");
    // Three levels up from the music folder reach the folder holding both.
    const std::string base = outside.path().substr(outside.path().find_last_of('/') + 1);
    struct Case {
        std::string stored;
        std::string shown;  // after the root
    };
    // Colons become slashes one for one and nothing is normalised, so the doubled colon of the
    // last row shows up as "//" in the message.
    const Case cases[] = {
        {":iPod_Control:Music:..:..:..:" + base + ":secret.mp3",
         "/iPod_Control/Music/../../../" + base + "/secret.mp3"},
        {":iPod_Control:Music:.:F00:x.mp3", "/iPod_Control/Music/./F00/x.mp3"},
        {":iPod_Control::Music:x.mp3", "/iPod_Control//Music/x.mp3"},
    };
    for (const Case& c : cases) {
        for (const char* structure : {"Same Folder", "Group by Playlist (Ignore songs not in playlist)"}) {
            SCOPED_TRACE(c.stored + ", " + structure);
            Check(song, true);
            // The track owns this string. The original pointer is set aside and the replacement
            // comes from g_strdup, so that each is released by g_free and the library gets its own
            // string back.
            gchar* old = song->m_pTrack->device_path;
            song->m_pTrack->device_path = g_strdup(c.stored.c_str());
            TransferSettings s = settings;
            s.folderStruct = structure;
            ScriptedHost host;
            host.defaultError = wxID_NO;
            // The result is kept rather than asserted at once: a failing ASSERT would return here
            // with the changed path still in the track.
            const bool ran = RunTransfer(host, s);
            g_free(song->m_pTrack->device_path);
            song->m_pTrack->device_path = old;
            ASSERT_TRUE(ran);
            ASSERT_EQ(host.errors.size(), 1u);
            const std::string tail = "\nCould not open file for reading:\n" + device.path() + c.shown;
            EXPECT_NE(host.errors[0].find(tail), std::string::npos) << host.errors[0];
            EXPECT_TRUE(ListFiles(out.path()).empty());
            ASSERT_EQ(host.messages.size(), 1u);
            // "Finished!" and the line break take ten characters, so position 10 means that the
            // count stands directly after them.
            EXPECT_EQ(host.messages[0].find("0 files copied."), 10u) << host.messages[0];
            EXPECT_EQ(host.messages[0].find("1 files not in playlist"), std::string::npos) << host.messages[0];
            std::filesystem::remove_all(out / "Music");
            std::filesystem::remove_all(out / "00-mgmt-mgmt-2013");
        }
    }
}

// A photo written for iTunes goes to "Artwork_tmp.jpg" in the media folder,
// a place others may write to: links planted at every temporary name the
// writer used to pick must never be written through.
// A disk-mode volume that went between two files: after the failed copy no
// error prompt is asked, for a song or a photo, whether the root is gone,
// another volume stands there, or the registry marks the iPod absent; the
// run ends without a summary. A volume that is there still asks.
TEST_F(VolumeLinks, VolumeGoneAfterAFailedCopyAsksNothing) {
    // kPresent is the control: only the file is gone and the volume still stands, so the prompt
    // and the summary must both appear. In the other three the run has to end quietly by itself.
    enum How { kPresent, kRootMissing, kOtherVolume, kRegistryAbsent };
    struct Case {
        bool isPhoto;
        How how;
    };
    std::vector<Case> cases;
    for (bool isPhoto : {false, true})
        for (How how : {kPresent, kRootMissing, kOtherVolume, kRegistryAbsent})
            cases.push_back({isPhoto, how});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isPhoto ? "photo" : "song") + ", case " + std::to_string(c.how));
        Check(song, !c.isPhoto);
        Check(photo, c.isPhoto);
        const std::string file = c.isPhoto ? U8(photo->m_strPath) : (*pod)->getPcFilename(song->m_pTrack->device_path);
        const std::string moved = outside / "moved";
        // The device number seen at load is saved because one case changes it in the library, and
        // it is put back after each run.
        const dev_t loaded = (*pod)->m_nRootDevice;
        ASSERT_NE(loaded, dev_t(0));
        // For a missing root the whole volume is moved away; in the other cases just the file is,
        // so that the copy fails while the root is still there.
        if (c.how == kRootMissing) {
            ASSERT_EQ(rename(device.path().c_str(), moved.c_str()), 0);
        } else {
            ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
        }
        // The root on disk stays the same and the remembered number is changed instead. The two no
        // longer match, as when a different volume is mounted at the same path.
        if (c.how == kOtherVolume)
            (*pod)->m_nRootDevice = loaded + 1;
        // Adds an entry with this iPod's name and volume and its other fields as constructed,
        // which the run has to take as absent. The list is shared, so it is changed under g_cs,
        // and the lock ends with this block, before the transfer starts.
        if (c.how == kRegistryAbsent) {
            wxCriticalSectionLocker lock(g_cs);
            SiPodMac entry;
            entry.m_strUid = (*pod)->m_strName;
            entry.m_strVolume = W(device.path());
            iPodsMac.m_Pods.push_back(entry);
        }
        TransferSettings s = settings;
        s.detachWaitMs = 50;
        ScriptedHost host;
        host.defaultError = wxID_NO;
        ASSERT_TRUE(RunTransfer(host, s));
        EXPECT_EQ(host.done, 1);
        if (c.how == kPresent) {
            EXPECT_EQ(host.errors.size(), 1u);
            EXPECT_EQ(host.messages.size(), 1u);
        } else {
            EXPECT_TRUE(host.errors.empty()) << (host.errors.empty() ? "" : host.errors[0]);
            EXPECT_TRUE(host.messages.empty());
            // Nobody in the test sets the flag, so the run must have marked itself as cancelled.
            EXPECT_TRUE(host.cancel);
        }
        // Undoes the same rename that was made above; the next case needs both the root and the
        // file in place.
        if (c.how == kRootMissing) {
            ASSERT_EQ(rename(moved.c_str(), device.path().c_str()), 0);
        } else {
            ASSERT_EQ(rename(moved.c_str(), file.c_str()), 0);
        }
        (*pod)->m_nRootDevice = loaded;
        if (c.how == kRegistryAbsent) {
            // pop_back() takes away the entry added above, which is still the last one as long as
            // nothing else has been appended during the run.
            wxCriticalSectionLocker lock(g_cs);
            iPodsMac.m_Pods.pop_back();
        }
        std::filesystem::remove_all(out.path());
        MakeDirs(out.path());
    }
}

// Each kind of item meets an existing file at its destination and is settled
// by the same replace answers: a song, a playlist member, a photo and a
// playlist file of either run. Songs and photos count; playlist files count
// nothing. The destination is learnt from a run into an empty folder.
TEST_F(VolumeLinks, EveryReplaceAnswerForEachKindOfItem) {
    const char* const kGrouped = "Group by Playlist (Ignore songs not in playlist)";
    struct Kind {
        const char* label;
        bool songChecked, photoChecked, m3u;
        const char* structure;
        bool counted;
    };
    // One row for each kind of item, with a single item per run. A playlist file needs no checked
    // song, since the fixture leaves one playlist checked.
    const Kind kinds[] = {
        {"song", true, false, false, "Same Folder", true},
        {"playlist member", true, false, false, kGrouped, true},
        {"photo", false, true, false, "Same Folder", true},
        {"playlist file", false, false, true, "Same Folder", false},
        {"playlist file, grouped run", false, false, true, kGrouped, false},
    };
    struct Answer {
        const char* label;
        ReplaceAnswer answer;
        bool sameContent;
        bool replaced;  // the destination holds the fresh bytes afterwards
        bool numbered;  // a " 1" file holds them beside the old one
        bool kept;      // counted as a duplicate skipped, not as copied
    };
    // "auto, same bytes" has replaced set although the item counts as kept: old and fresh bytes
    // are equal there, so the destination holds the fresh bytes either way.
    const Answer answers[] = {
        {"overwrite", {wxID_OK, REPLACE_OVERWRITE, true}, false, true, false, false},
        {"rename", {wxID_OK, REPLACE_RENAME, true}, false, false, true, false},
        {"skip", {wxID_OK, REPLACE_SKIP, true}, false, false, false, true},
        {"auto, same bytes", {wxID_OK, REPLACE_AUTO, true}, true, true, false, true},
        {"auto, other bytes", {wxID_OK, REPLACE_AUTO, true}, false, false, true, false},
        {"cancel", {wxID_CANCEL, REPLACE_AUTO, true}, false, false, false, false},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.label);
        Check(song, k.songChecked);
        Check(photo, k.photoChecked);
        TransferSettings s = settings;
        s.folderStruct = k.structure;
        s.m3u = k.m3u;
        // Photos go to the same root as songs, so one listing of the output folder finds the item
        // whatever its kind.
        s.photoFolder = out.path();
        const bool grouped = std::string(k.structure) == kGrouped;
        // Runs into the empty folder first. The single file it leaves gives both the destination
        // path and the bytes expected later, without the test having to know how each kind is
        // named.
        ScriptedHost fresh;
        ASSERT_TRUE(RunTransfer(fresh, s));
        const std::vector<std::string> written = ListFiles(out.path());
        ASSERT_EQ(written.size(), 1u);
        const std::string dest = out / written[0];
        const std::string bytes = ReadFile(dest);
        // The number goes before the extension: "x.m3u" becomes "x 1.m3u".
        const size_t dot = dest.rfind('.');
        const std::string numbered = dest.substr(0, dot) + " 1" + dest.substr(dot);
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.label);
            std::filesystem::remove_all(out.path());
            MakeDirs(out.path());
            // The destination may lie in a subfolder, which was just removed with the rest and has
            // to exist before the old file is written.
            MakeDirs(dest.substr(0, dest.rfind('/')));
            const std::string old = a.sameContent ? bytes : "old bytes";
            WriteFile(dest, old);
            ScriptedHost host;
            host.defaultReplace = a.answer;
            ASSERT_TRUE(RunTransfer(host, s));
            EXPECT_EQ(host.done, 1);
            EXPECT_TRUE(host.errors.empty());
            // Exactly one question, about exactly this path: a second question or one about
            // another file fails here.
            EXPECT_EQ(host.replacePaths, std::vector<std::string>{dest});
            EXPECT_EQ(ReadFile(dest), a.replaced ? bytes : old);
            EXPECT_EQ(access(numbered.c_str(), F_OK) == 0, a.numbered);
            if (a.numbered) {
                EXPECT_EQ(ReadFile(numbered), bytes);
            }
            EXPECT_TRUE(TempLeftovers(out.path()).empty());
            // A cancelled run has no summary to compare, so the checks below do not apply.
            if (a.answer.result == wxID_CANCEL) {
                EXPECT_TRUE(host.cancel);
                EXPECT_TRUE(host.messages.empty());
                continue;
            }
            // A skipped photo gives "0 files copied" and "1 duplicate files skipped"; a playlist
            // file gives 0 and 0 under each answer, because its kind is not counted.
            const int copied = k.counted && !a.kept ? 1 : 0;
            const int skipped = k.counted && a.kept ? 1 : 0;
            std::string summary = "Finished!\n" + std::to_string(copied) + " files copied.\n" +
                                  std::to_string(skipped) + " duplicate files skipped.";
            if (grouped)
                summary += "\n0 files not in playlist ignored.";
            EXPECT_EQ(host.messages, std::vector<std::string>{summary});
            if (k.songChecked) {
                // As with the three songs, a skipped song records the file that was already there,
                // and a renamed one records the numbered copy.
                EXPECT_EQ(U8(song->m_strCopiedTo), a.numbered ? numbered : dest);
            }
        }
        std::filesystem::remove_all(out.path());
        MakeDirs(out.path());
    }
}

// Writes a photo to a file while 2000 links with likely temporary names wait in the same folder,
// all leading to one file outside it. That file must keep its bytes and the links must stay as
// they are.
TEST_F(VolumeLinks, PhotoFileNeverWritesThroughPlantedLinks) {
    Photo* thumb = nullptr;
    // Takes the first photo that has a thumbnail with a width and is not marked as full size; the
    // loop stops as soon as one is found.
    for (long i = 0; i < (*pod)->m_Photos.count && !thumb; i++) {
        auto* p = static_cast<Photo*>((*pod)->m_Photos.Get(i));
        if (p->m_pThumb && p->m_pThumb->width > 0 && !p->m_bFullSize)
            thumb = p;
    }
    ASSERT_NE(thumb, nullptr);
    const std::string target = out / "Artwork_tmp.jpg";
    WriteFile(outside / "victim", "victim");
    std::vector<std::string> planted;
    // The process id is part of the planted names, and Photo2File() runs in this same process, so
    // the names match the pattern for this very run.
    for (int n = 0; n < 2000; n++) {
        planted.push_back(target + ".hbx" + std::to_string(getpid()) + "-" + std::to_string(n) + ".part");
        ASSERT_EQ(symlink((outside / "victim").c_str(), planted.back().c_str()), 0);
    }
    // From the second round on the target already exists, so replacing a file is covered as well
    // as creating one.
    for (int round = 0; round < 3; round++)
        ASSERT_TRUE((*pod)->Photo2File(thumb, W(target).wc_str()));
    EXPECT_TRUE(ReadFile(outside / "victim") == "victim") << "written through a planted link";
    // A JPEG stream starts with FF D8 FF, so the target holds a picture and is neither empty nor
    // the victim's text.
    EXPECT_EQ(ReadFile(target).substr(0, 3), "\xFF\xD8\xFF");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(out.path())) {
        entries++;
        // symlink_status() looks at the entry itself. A planted link that had been replaced by a
        // regular file would be found here.
        if (e.path() != target) {
            EXPECT_TRUE(std::filesystem::is_symlink(e.symlink_status())) << e.path();
        }
    }
    // 2000 links and the target make 2001 entries. One more would be a temporary file left behind,
    // one fewer a link that was removed.
    EXPECT_EQ(entries, planted.size() + 1);
}

// --- single-file copies --------------------------------------------------

class FileCopy : public ::testing::Test {
protected:
    // Calls the copy method directly on a thread object that is never started, so it runs in the
    // caller's thread and its callbacks arrive before Copy() returns. The step of 1 MiB decides
    // how often progress can be posted.
    bool Copy(const std::string& from, const std::string& to, std::string& reason) {
        TransferOptions options;
        options.copyStep = 1 << 20;
        TransferThread thread(&host, false, options);
        wxString why;
        const bool ok = thread.MyCopyFileEx(W(from), W(to), why);
        reason = U8(why);
        return ok;
    }
    TempDir dir;
    ScriptedHost host;
};

// Three sources that cannot be copied whole. Each must fail with its own reason, leave the old
// destination as it was and leave no temporary file.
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
        // The host is shared by all rows, so a callback from an earlier one must not stay set.
        host.onUpdate1 = nullptr;
        // The first progress post comes after one step of 1 MiB, and the callback then cuts the 4
        // MiB source to that length. The next read finds the end of the file with 3 MiB still
        // expected, which has to count as a read error and not as a short success.
        if (c.shrink)
            host.onUpdate1 = [&](int) { EXPECT_EQ(truncate(c.source.c_str(), 1 << 20), 0); };
        std::string reason;
        EXPECT_FALSE(Copy(c.source, dest, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(ReadFile(dest) == "old file");
        EXPECT_TRUE(TempLeftovers(dir.path()).empty());
    }
}

// A file of /sys reports 4096 bytes and holds fewer: a source that ends
// before its size at open. Every local copy fails on it and keeps the old
// target, the model's photo copy as well as the transfer's.
TEST_F(FileCopy, SourceShortOfItsSizeFailsEveryLocalCopy) {
    // Looks for a file whose reported size is larger than what reading it gives. If both
    // candidates qualify the last one is used; if neither does, the test is skipped, as there is
    // nothing to show.
    std::string shortFile;
    for (const char* path : {"/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum"}) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && ReadFile(path).size() < size_t(st.st_size))
            shortFile = path;
    }
    if (shortFile.empty())
        GTEST_SKIP() << "no file of /sys that reports more than it holds";
    const std::string dest = dir / "out/dest.jpg";
    MakeDirs(dir / "out");
    struct Case {
        const char* label;
        std::function<bool()> copy;
    };
    // Both ways of copying are wrapped as functions with a bool result, so they go through the
    // same checks. Only the transfer's copy hands back a reason, which is compared inside its
    // function.
    const Case cases[] = {
        {"model copy", [&] { return MyCopyFileEx2(W(shortFile).wc_str(), W(dest).wc_str()); }},
        {"transfer copy", [&] {
             std::string reason;
             const bool ok = Copy(shortFile, dest, reason);
             EXPECT_EQ(reason, "Could not read file content:\n" + shortFile);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(dest, "old file");
        EXPECT_FALSE(c.copy());
        EXPECT_EQ(ReadFile(dest), "old file");
        EXPECT_TRUE(TempLeftovers(dir.path()).empty());
    }
}

// Progress begins at 9216 bytes: a file one byte shorter is copied without a single post, and so
// is an empty one.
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
        // sub/dir does not exist on the first pass, so the copy also has to create the missing
        // folders.
        ASSERT_TRUE(Copy(dir / "src", dir / "sub/dir/dst", reason));
        EXPECT_EQ(ReadFile(dir / "sub/dir/dst"), ReadFile(dir / "src"));
        EXPECT_EQ(!seen.empty(), c.progress);
        if (c.progress) {
            // Whatever the steps in between, a file that shows progress has to end at 100.
            EXPECT_EQ(seen.back(), 100);
        }
    }
}

// The device link's callback posts each new percentage without a sync (it
// runs inside the device link's copy loop); a local copy's posts wait for
// the window no more than that. Values that come faster than the gap wait
// and are replaced by later ones; a file shown short of its end gets its
// 100 at once.
TEST_F(FileCopy, DeviceProgressPostsWithoutASync) {
    struct Case {
        int gapMs;
        std::vector<std::string> device, local;
    };
    // With no gap, (0, 0) gives 100, (200, 50) gives 25, its repeat gives nothing, (3, 1) gives
    // 33, and the last two steps together give a single 100. With a gap of ten minutes only the
    // first value gets through on the device side, and the local copy shows 25 and then its
    // closing 100.
    const Case cases[] = {
        {0, {"100", "25", "33", "100"}, {"25", "50", "75", "100"}},
        {600000, {"100"}, {"25", "100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        std::vector<std::string> events;
        // Syncs and values go into one list, so any sync between two posts would break the
        // comparison with the expected values.
        host.onSync = [&] { events.push_back("sync"); };
        host.onUpdate1 = [&](int v) { events.push_back(std::to_string(v)); };
        TransferOptions options;
        options.progressGapMs = c.gapMs;
        {
            // A fresh thread object for each half, so neither the last value shown nor the time of
            // the last post carries over from one to the other.
            TransferThread thread(&host, false, options);
            struct Step {
                long total, done;
            };
            for (const Step& s : std::vector<Step>{{0, 0}, {200, 50}, {200, 50}, {3, 1}, {-1, 5}, {8, 8}})
                CopyProgress(s.total, s.done, &thread);
        }
        EXPECT_EQ(events, c.device);

        events.clear();
        WriteFile(dir / "src", Pattern(64 * 1024, 'e'));
        // 64 KiB in steps of 16 KiB is four steps, which gives 25, 50, 75 and 100.
        options.copyStep = 16 * 1024;
        {
            TransferThread thread(&host, false, options);
            wxString why;
            ASSERT_TRUE(thread.MyCopyFileEx(W(dir / "src"), W(dir / "dst"), why)) << U8(why);
        }
        EXPECT_EQ(events, c.local);
    }
}

// Runs body in a child process; its exit status, or -1.
int InChild(const std::function<int()>& body) {
    // The child leaves through _exit(), so it runs no destructors and no exit handlers of the test
    // program; the temporary folders stay for the parent. A failed expectation inside the child
    // would not reach the parent, so bodies report through their return value.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    // -1 covers a failed fork, a failed wait and a child ended by a signal. It cannot be mistaken
    // for an exit status, which lies between 0 and 255.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A file size limit of 64 KiB makes the copy of a 1 MiB source fail partway. The limit is set in a
// child process because it would otherwise stay in force for the whole test program.
TEST_F(FileCopy, WriteFailureKeepsOldFileUnderFileSizeLimit) {
    WriteFile(dir / "src", Pattern(1 << 20, 'd'));
    WriteFile(dir / "dest", "the old file");
    const int status = InChild([&] {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with EFBIG instead and the copy can report it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        if (Copy(dir / "src", dir / "dest", reason))
            return 1;
        // 0 is the expected failure, 1 above a copy that wrongly succeeded and 2 a wrong reason,
        // so the status alone tells what went wrong.
        return reason == "Could not write to file:\n" + (dir / "dest") ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir / "dest"), "the old file");
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// Copies 1 MiB onto a tmpfs of 256 KiB that is mounted in a child's own user and mount namespaces.
// The mount is visible only there and goes away with the child, so the checks on its files have to
// run in the child too.
TEST_F(FileCopy, WriteFailureKeepsOldFileOnFullFileSystem) {
    WriteFile(dir / "src", Pattern(1 << 20, 'e'));
    MakeDirs(dir / "small");
    // Carries the reason for a skip from the child to the parent, since an exit status has no room
    // for text.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Read before unshare(): inside a new user namespace without a map, getuid() and getgid()
    // return the overflow ids.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const int status = InChild([&] {
        close(pipeFds[0]);
        // Has to be called straight after the failing call, because it reads errno. It writes the
        // reason to the pipe and returns 77, which the parent takes as a skip and which none of
        // the checks below uses.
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
            // Flushing makes the write happen here, so a refusal by the kernel shows in the result
            // instead of being lost in the destructor.
            f << text;
            return bool(f.flush());
        };
        // An unprivileged process may write gid_map only after setgroups has been denied, so this
        // line must stay ahead of the maps.
        put("/proc/self/setgroups", "deny");
        // Maps id 0 inside the namespace to the caller's own id outside, one id in length. The
        // child is then root in its namespace.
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
        // Checked here because the parent sees the plain, empty folder under the mount point.
        if (!TempLeftovers(dir / "small").empty())
            return 4;
        return 0;
    });
    // The parent's own write end has to be closed before the read. Otherwise a child that wrote
    // nothing would leave read() waiting for an end of file that cannot come.
    close(pipeFds[1]);
    // Zero-filled and read with one byte to spare, so the text is terminated even when it is cut
    // at 255 bytes or empty.
    char why[256] = {};
    ssize_t n = read(pipeFds[0], why, sizeof why - 1);
    (void)n;
    close(pipeFds[0]);
    if (status == 77)
        GTEST_SKIP() << "no user namespace for a small tmpfs here (" << why << ")";
    EXPECT_EQ(status, 0);
}

// A mounted iPod whose volume stops answering in the middle of the second
// song: that song fails at the deadline, the user is told once (no retry
// question), the run ends as cancelled without a summary, and only the
// first song, whole, is in the destination.
TEST(SilentVolume, EndsTheRunAtTheDeadline) {
    TempDir device, out;
    MakeV73(device.path());
    std::string held;
    {
        // A first load from the plain folder, just to learn which file belongs to the second song.
        // It ends with this block, before the volume is mounted.
        LoadedDevice probe(device.path());
        ASSERT_NE(probe->m_pItdb, nullptr);
        const std::string file = probe->getPcFilename(static_cast<Song*>(probe->m_Songs.Get(1))->m_pTrack->device_path);
        ASSERT_EQ(file.rfind(device.path() + "/", 0), 0u);
        // Keeps the leading slash: the path as seen from the root of the volume. Appended to
        // volume.root() it gives the full name in the expected message.
        held = file.substr(device.path().size());
        // 600000 bytes with the stall set at 200000 below, so the volume goes silent with a good
        // part of the song already read.
        WriteFile(file, Pattern(600000, 'h'));
    }
    StalledVolume volume(device.path(), held, 200000);
    // Skips only if the mount failed and the machine cannot do such mounts at all. Where they are
    // possible, a failed mount fails the test on the next line.
    if (!volume.ok() && !harbex::test::StalledVolume::Possible())
        GTEST_SKIP() << "no FUSE mount here (needs /dev/fuse and fuse3)";
    ASSERT_TRUE(volume.ok());
    std::vector<Song*> checked;
    {
        // Loaded through the mount this time, so the run reads by way of the stalling file system.
        // The pod is declared inside the block and the volume outside it, so the library is gone
        // before the volume is taken down.
        LoadedDevice pod(volume.root());
        ASSERT_NE(pod->m_pItdb, nullptr);
        for (auto& category : pod->m_Categories)
            category.SetChecked(0);
        for (long i : {0L, 1L, 2L}) {
            Song* song = static_cast<Song*>(pod->m_Songs.Get(i));
            song->m_bChecked = true;
            g_checkedSongs += 1;
            checked.push_back(song);
        }
        TransferSettings settings;
        settings.mediaFolder = out.path();
        settings.folderStruct = "Same Folder";
        settings.fileNaming = "Title";
        ScriptedHost host;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(RunTransfer(host, settings));
        const auto took = std::chrono::steady_clock::now() - started;
        // The lower bound shows that the run really waited out the ten seconds, the upper one that
        // it did not wait a second time for the same song or go on to the third.
        EXPECT_GE(took, std::chrono::seconds(10));
        EXPECT_LT(took, std::chrono::seconds(10) + Scaled(std::chrono::seconds(5)));
        EXPECT_TRUE(host.errors.empty()) << testing::PrintToString(host.errors);
        // The one message is the notice of the timeout, with the file's path on the volume. A
        // summary would be a second entry and fail the comparison.
        EXPECT_EQ(host.messages,
                  std::vector<std::string>{"The device did not answer within 10 seconds.\n" + volume.root() + held});
        EXPECT_TRUE(host.cancel);
        EXPECT_EQ(host.done, 1);
        const std::string first = U8(checked[0]->m_strCopiedTo);
        ASSERT_FALSE(first.empty());
        // The source is read from the folder behind the mount, by swapping the root of the path,
        // because a read through the stalled volume might not return.
        EXPECT_EQ(Sha256File(first),
                  Sha256File(device.path() + pod->getPcFilename(checked[0]->m_pTrack->device_path).substr(
                                                 volume.root().size())));
        EXPECT_EQ(ListFiles(out.path()).size(), 1u) << testing::PrintToString(ListFiles(out.path()));
        EXPECT_TRUE(checked[1]->m_strCopiedTo.empty());
        EXPECT_TRUE(checked[2]->m_strCopiedTo.empty());
        EXPECT_TRUE(TempLeftovers(out.path()).empty());
        // The marks and the counter are cleared while the songs still exist; the pod that holds
        // them ends with this block.
        for (Song* song : checked) {
            song->m_bChecked = false;
            g_checkedSongs -= 1;
        }
    }
}

}  // namespace
