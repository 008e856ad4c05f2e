// Shared helpers for the test programs: temporary folders, fixture paths,
// the Python fixture builders and capture of GLib log messages.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace harbex::test {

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

// Copies a folder tree (files and folders only).
void CopyTree(const std::string& from, const std::string& to);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// Creates every missing folder of path.
void MakeDirs(const std::string& path);

// Collects every GLib log message issued while it exists (instead of
// printing it). Not thread safe; one at a time.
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

    const std::vector<Message>& messages() const { return messages_; }
    // True when some message's text contains every one of the fragments.
    bool Contains(const std::vector<std::string>& fragments) const;
    void Clear() { messages_.clear(); }

private:
    static void Handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer self);
    std::vector<Message> messages_;
    GLogFunc previous_ = nullptr;
    gpointer previous_data_ = nullptr;
};

}  // namespace harbex::test
