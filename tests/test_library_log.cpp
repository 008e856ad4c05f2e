// The application's handler of the database library's messages: written only
// when the debug log is on for the library, each kind once, numbers aside,
// criticals left to GLib, other domains untouched; and what a real device
// set gives through it when the library parses it.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "LibraryLog.h"
#include "TestSupport.h"
#include "itdb_itunesdb.h"

using namespace harbex::test;

namespace {

// The handler writing into a file of its own; the lines written.
class HandlerOutput {
public:
    HandlerOutput() : m_file(std::tmpfile()), m_id(InstallLibraryLogHandler(m_file)) {}
    ~HandlerOutput() {
        RemoveLibraryLogHandler(m_id);
        std::fclose(m_file);
    }
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::rewind(m_file);
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, m_file)) {
            std::string line = buffer;
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines.push_back(line);
        }
        std::fseek(m_file, 0, SEEK_END);
        return lines;
    }

private:
    std::FILE* m_file;
    unsigned m_id;
};

// G_MESSAGES_DEBUG as the test sets it, and back as it was afterwards.
class DebugDomains {
public:
    explicit DebugDomains(const char* value) {
        if (const char* old = std::getenv("G_MESSAGES_DEBUG"))
            m_old = old;
        if (value)
            setenv("G_MESSAGES_DEBUG", value, 1);
        else
            unsetenv("G_MESSAGES_DEBUG");
    }
    ~DebugDomains() {
        if (m_old)
            setenv("G_MESSAGES_DEBUG", m_old->c_str(), 1);
        else
            unsetenv("G_MESSAGES_DEBUG");
    }

private:
    std::optional<std::string> m_old;
};

// A user who starts the program sees none of the notes; whoever asks for
// the library's debug log does.
TEST(LibraryLog, WrittenOnlyWhenTheDebugLogIsOn) {
    struct Case {
        const char* debug;
        bool written;
    };
    const Case cases[] = {
        {nullptr, false},         {"", false},          {"other", false},
        {"ipoddbx", false},       {"ipod", false},      {"ipoddb", true},
        {"all", true},            {"other ipoddb", true}, {"other,ipoddb", true},
    };
    for (const Case& c : cases) {
        DebugDomains debug(c.debug);
        GLogCapture log;
        HandlerOutput out;
        g_log("ipoddb", G_LOG_LEVEL_WARNING, "Unexpected image type in mhni: 1028");
        EXPECT_EQ(out.Lines().size(), c.written ? 1u : 0u) << (c.debug ? c.debug : "(unset)");
        EXPECT_TRUE(log.messages().empty()) << (c.debug ? c.debug : "(unset)");
    }
}

TEST(LibraryLog, EachKindOnceNumbersAside) {
    DebugDomains debug("ipoddb");
    GLogCapture log;  // what reaches GLib's default handling
    HandlerOutput out;
    for (int offset = 0; offset < 240; offset++)
        g_log("ipoddb", G_LOG_LEVEL_WARNING, "Unexpected image type in mhni: %d, offset: %d\n",
              1028 + offset % 2, 400 + 152 * offset);
    for (int i = 0; i < 2; i++)
        g_log("ipoddb", G_LOG_LEVEL_WARNING,
              "Inconsistent ipod model tables, model info is missing for xA446 (serial 8K64)");
    g_log("ipoddb", G_LOG_LEVEL_MESSAGE, "a note");
    g_log("ipoddb", G_LOG_LEVEL_MESSAGE, "a note");
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{
                               "ipoddb-WARNING: Unexpected image type in mhni: 1028, offset: 400 "
                               "(shown once; later ones like it are not)",
                               "ipoddb-WARNING: Inconsistent ipod model tables, model info is "
                               "missing for xA446 (serial 8K64) (shown once; later ones like it "
                               "are not)",
                               "ipoddb-Message: a note (shown once; later ones like it are not)",
                           }));
    EXPECT_TRUE(log.messages().empty());

    // Criticals (a failed precondition) and other domains keep GLib's own way.
    g_log("ipoddb", G_LOG_LEVEL_CRITICAL, "itdb_track_free: assertion 'track' failed");
    g_log("other", G_LOG_LEVEL_WARNING, "Unexpected image type in mhni: 1, offset: 2");
    EXPECT_TRUE(log.Contains({"itdb_track_free: assertion 'track' failed"}));
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1, offset: 2"}));
    EXPECT_EQ(out.Lines().size(), 3u);
}

TEST(LibraryLog, RealDeviceSetGivesOneLinePerKind) {
    DebugDomains debug("ipoddb");
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // Taken for the iPhone 5 a simulated device claims to be, the set's
    // artwork formats (a Video iPod's) are unknown to the model: the
    // library warns about each image record, on every load.
    GLogCapture log;
    std::vector<std::string> lines;
    {
        HandlerOutput out;
        for (int load = 0; load < 2; load++) {
            GError* error = nullptr;
            // As the program opens an iPhone: its serial, model number and
            // the generic iPhone model to fall back on.
            Itdb_iTunesDB* itdb = itdb_parse(dir.path().c_str(), &error, "C39SIM0073", "MD297",
                                             "xiPhone1", nullptr, nullptr);
            ASSERT_NE(itdb, nullptr) << (error ? error->message : "");
            itdb_free(itdb);
        }
        lines = out.Lines();
    }
    EXPECT_TRUE(log.messages().empty());
    int images = 0;
    for (const std::string& line : lines)
        if (line.find("Unexpected image type in mhni") != std::string::npos)
            images++;
    EXPECT_EQ(images, 1) << testing::PrintToString(lines);
    // Every line is a kind of its own.
    EXPECT_LE(lines.size(), 3u) << testing::PrintToString(lines);
}

}  // namespace
