// Shared parts of the transfer tests: the toolkit and application set-up, a
// scripted host that answers the transfer's prompts on the worker thread, a
// loaded device library, and file helpers (hashes, tree listings).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/thread.h>

#include "HarbexApp.h"
#include "LibraryGlobals.h"
#include "TestSupport.h"
#include "TransferHost.h"
#include "TransferThread.h"
#include "XiPod.h"
#include "itdb_itunesdb.h"

namespace harbex::test {

// Answer of one replace question.
struct ReplaceAnswer {
    int result;  // wxID_OK or wxID_CANCEL
    int type;    // REPLACE_TYPE
    bool applyAll;
};

// Answers the prompts from queues (defaults when a queue runs dry) and
// records everything the transfer posts.
class ScriptedHost : public TransferHost {
public:
    void Sync() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            syncs++;
            hook = onSync;
        }
        if (hook)
            hook();
    }
    void PostUpdate1(int value, const wxString& text) override {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (value == PROGRESS_DONE)
                done++;
            else if (value < -2 || value > 100)
                badValues++;
            else if (!text.empty())
                lines1.push_back(std::string(text.utf8_str()));
            hook = onUpdate1;
        }
        if (hook && value >= 0)
            hook(value);
    }
    void PostUpdate(int value, const wxString& text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (value < 0 || value > 100)
            badValues++;
        lastOverall = value;
        if (!text.empty())
            lines2.push_back(std::string(text.utf8_str()));
    }
    void AskReplace(const wxString& path, int& result, bool& applyAll, int& type) override {
        std::lock_guard<std::mutex> lock(m_lock);
        replacePaths.push_back(std::string(path.utf8_str()));
        ReplaceAnswer a = nextReplace < replaceAnswers.size() ? replaceAnswers[nextReplace++]
                                                                : defaultReplace;
        result = a.result;
        type = a.type;
        applyAll = a.applyAll;
    }
    int AskError(const wxString& text) override {
        std::function<void()> hook;
        int answer;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            errors.push_back(std::string(text.utf8_str()));
            answer = nextError < errorAnswers.size() ? errorAnswers[nextError++] : defaultError;
            hook = onError;
        }
        if (hook)
            hook();
        return answer;
    }
    int Message(const wxString& text, const wxString&, long) override {
        std::lock_guard<std::mutex> lock(m_lock);
        messages.push_back(std::string(text.utf8_str()));
        return wxOK;
    }
    bool IsCancelled() override { return cancel; }
    void SetCancel() override { cancel = true; }
    void TransferEnded() override {
        finished = true;
        ended.Post();
    }

    std::mutex m_lock;
    std::vector<ReplaceAnswer> replaceAnswers;
    size_t nextReplace = 0;
    ReplaceAnswer defaultReplace{wxID_OK, REPLACE_AUTO, false};
    std::vector<int> errorAnswers;
    size_t nextError = 0;
    int defaultError = wxID_NO;
    std::function<void()> onSync;
    std::function<void(int)> onUpdate1;
    std::function<void()> onError;

    std::vector<std::string> replacePaths, errors, messages, lines1, lines2;
    int done = 0;
    int syncs = 0;
    int badValues = 0;
    int lastOverall = -1;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};  // the thread's last step has run
    wxSemaphore ended{0, 0};
};

struct TransferSettings {
    std::string mediaFolder;
    std::string photoFolder;
    std::string folderStruct = "Group by Artist and Album";
    std::string fileNaming = "Track ID + Title";
    std::string separator = "-";
    bool m3u = false;
    bool m3u8 = false;
    bool absolutePath = false;
    size_t kernelChunk = 0;  // the thread's own when 0
    int detachWaitMs = 0;    // the thread's own when 0
    int progressGapMs = -1;  // the thread's own when negative
    int batchAgeMs = -1;     // the thread's own when negative
    int paceMs = -1;         // the thread's own when negative
};

inline void Configure(TransferThread* thread, const TransferSettings& s) {
    thread->m_strMediaFolder = wxString::FromUTF8(s.mediaFolder.c_str());
    thread->m_strPhotoFolder = wxString::FromUTF8(
        (s.photoFolder.empty() ? s.mediaFolder : s.photoFolder).c_str());
    thread->m_strFolderStruct = wxString::FromUTF8(s.folderStruct.c_str());
    thread->m_strFileNaming = wxString::FromUTF8(s.fileNaming.c_str());
    thread->m_strSeparator = wxString::FromUTF8(s.separator.c_str());
    thread->m_bM3U = s.m3u;
    thread->m_bM3U8 = s.m3u8;
    thread->m_bAbsolutePath = s.absolutePath;
}

// The thread's options for the settings: its own copy step unless they name one.
inline TransferOptions OptionsOf(const TransferSettings& s) {
    TransferOptions options;
    if (s.kernelChunk)
        options.copyStep = s.kernelChunk;
    if (s.detachWaitMs)
        options.detachWaitMs = s.detachWaitMs;
    if (s.progressGapMs >= 0)
        options.progressGapMs = s.progressGapMs;
    if (s.batchAgeMs >= 0)
        options.batchAgeMs = s.batchAgeMs;
    if (s.paceMs >= 0)
        options.paceMs = s.paceMs;
    return options;
}

// Runs one transfer on its own thread over host; false when it did not end
// within the time.
inline bool RunTransfer(ScriptedHost& host, const TransferSettings& settings) {
    auto* thread = new TransferThread(&host, false, OptionsOf(settings));
    Configure(thread, settings);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    thread->Run();
    return host.ended.WaitTimeout(harbex::test::Scaled(300000)) == wxSEMA_NO_ERROR;
}

// A device library loaded from a folder and registered in iPods; removed
// and freed again when it goes.
class LoadedDevice {
public:
    // Known messages of the database library while it loads these sets: its
    // model table check (once per process) and the photo formats of
    // photos-2010 under a touch model. Anything else is unexpected.
    // With a connection (an iOS device's mirror as root) the library owns it.
    explicit LoadedDevice(const std::string& root, const wchar_t* name = L"Test iPod",
                          CAmdConnection* connection = nullptr) {
        GLogCapture log;
        log.Allow({"Inconsistent ipod model tables"});
        log.Allow({"Unexpected image type in mhni"});
        m_pod = new CXiPod(root.c_str(), connection, name);
        for (const auto& m : log.messages())
            if (m.text.find("Inconsistent ipod model tables") == std::string::npos &&
                m.text.find("Unexpected image type in mhni") == std::string::npos)
                unexpectedLog.push_back(m.text);
    }
    ~LoadedDevice() {
        {
            wxCriticalSectionLocker lock(g_cs);
            for (long i = 0; iPods && i < iPods->count; i++)
                if (iPods->Get(i) == m_pod) {
                    iPods->Del(i);
                    break;
                }
        }
        delete m_pod;
    }
    CXiPod* operator->() const { return m_pod; }
    CXiPod* get() const { return m_pod; }

    std::vector<std::string> unexpectedLog;

private:
    CXiPod* m_pod = nullptr;
};

// A toolkit text as UTF-8.
inline std::string U8(const wxString& s) {
    return std::string(s.utf8_str());
}
// The list of lists named name, or null.
iPlaylist* PlaylistNamed(const C_ItemList& lists, const char* name);

std::string Sha256File(const std::string& path);
// Every regular file below root, as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::string& root);
// Paths below root whose last component begins with the safe writer's
// temporary prefix.
std::vector<std::string> TempLeftovers(const std::string& root);
// Copies device-v73 into dir and writes its track files (track_files.py).
void MakeV73(const std::string& dir);

// Sets up the toolkit with a HarbexApp (not its start-up) and iPods.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace harbex::test
