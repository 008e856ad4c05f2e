// Shared helpers for the test programs: the scale of wall-clock limits,
// temporary folders, fixture paths, the Python fixture builders and capture
// of GLib log messages.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace harbex::test {

// Every wall-clock limit of a test (a watchdog, a wait with a deadline, a
// bound on how long something may take) is written as a generous limit for
// a quiet machine and stretched by one whole factor, so that a slow or busy
// machine passes and only a hang fails. The factor comes from
// HARBEX_TIME_SCALE in the environment (ctest sets it for every test from
// the build's CMake variable of that name, which scripts/test picks from the
// core count); 1 when it is not set. Pauses that are not limits (letting
// the window settle) are not scaled.
int TimeScale();
// limit (milliseconds or seconds alike) times TimeScale().
int Scaled(int limit);
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);
// The processor time this process has used, in seconds. A bound on how much
// work a call does (a check that it is not quadratic) is taken on it, not
// on the wall clock, which a busy machine stretches.
double CpuSeconds();
// The most heap memory in use at once while call runs, above what was in
// use when it began; -1 where the allocator cannot say (a build without
// AddressSanitizer).
long long PeakHeapDuring(const std::function<void()>& call);

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/relative
    std::string operator/(const std::string& relative) const;

private:
    std::string path_;
};

// <source tree>/relative
std::string SourcePath(const std::string& relative);
// <shared fixtures>/relative (the real device data).
std::string SharedFixture(const std::string& relative);

// Runs tests/fixtures/<script> with the given arguments; returns its exit
// status (and fails the current test when it is not 0).
int RunFixtureBuilder(const std::string& script, const std::vector<std::string>& args);
// The folder of what a fixture builder makes when given only its output
// folder: built on first use, removed at exit (once per builder and process).
const TempDir& BuiltFixtures(const std::string& script);

// Copies a folder tree (files and folders only).
void CopyTree(const std::string& from, const std::string& to);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// Creates every missing folder of path.
void MakeDirs(const std::string& path);

// Runs call on a thread of its own; true when it returns within seconds.
// Otherwise (it waits on the FIFO at fifo for a writer) a writer opens and
// closes the FIFO until the call ends, and the result is false.
bool ReturnsDespiteFifo(const std::string& fifo, const std::function<void()>& call,
                        int seconds = 60);

// Collects every GLib log message issued while it exists (instead of
// printing it) and, when it goes, fails the test for each warning, critical
// or message that was not expected: a message is expected when a Contains()
// query matched it, or when it matches a fragment list given to Allow().
// Outside a capture any warning or critical fails the test (see TestMain).
// One at a time; messages may come from any thread.
class GLogCapture {
public:
    struct Message {
        std::string domain;
        GLogLevelFlags level;
        std::string text;
    };

    GLogCapture();
    ~GLogCapture();
    GLogCapture(const GLogCapture&) = delete;
    GLogCapture& operator=(const GLogCapture&) = delete;

    // The messages so far (a copy: other threads may still add to them).
    std::vector<Message> messages() const;
    // True when some message's text contains every one of the fragments;
    // those messages count as expected.
    bool Contains(const std::vector<std::string>& fragments) const;
    // Messages holding every fragment are expected whether or not they come
    // (inputs whose warnings vary, such as every prefix of a file). An empty
    // list allows every message.
    void Allow(const std::vector<std::string>& fragments);
    // Forgets the messages so far (they count as expected).
    void Clear();

private:
    struct Entry {
        Message message;
        bool expected = false;
    };
    static void Handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer self);
    static bool Holds(const std::string& text, const std::vector<std::string>& fragments);

    mutable std::mutex mutex_;
    mutable std::vector<Entry> entries_;
    std::vector<std::vector<std::string>> allowed_;
    GLogFunc previous_ = nullptr;
    gpointer previous_data_ = nullptr;
};

// Messages holding every fragment are expected in every test of the program
// (a warning a once-built table gives wherever it is first used).
void AllowInEveryTest(const std::vector<std::string>& fragments);

// The handler that fails a test on an unexpected warning or critical;
// installed by the test main, and again by each GLogCapture when it goes.
void GLogFailOnWarnings(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer data);

}  // namespace harbex::test
