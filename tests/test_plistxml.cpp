// Property-list conversion: binary and XML lists to XML text, the checks a
// list from the device passes before libplist sees it, and writing back
// without ever damaging the file that was there.
#include "PlistXml.h"

#include "DeviceAppHooks.h"
#include "TestSupport.h"

extern "C" {
#include "itdb_plist.h"
}

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace harbex::test;

namespace {

// Both strings are kept as UTF-8 bytes, so the tests compare them with plain literals whatever
// wide form wxString uses.
struct Shown {
    std::string text;
    std::string caption;
};
// Shared by the whole file: RecordShown appends and the tests read. Tests clear it before each
// case, because the size checks count the messages of that case alone.
std::vector<Shown> g_shown;

// Takes the place of the message box. It answers wxOK at once, so a refused list never waits for a
// user, and it checks that every message asks for one OK button, centred.
struct RecordShown : DeviceAppHooks {
    int NotifyMessage(const wxString& text, const wxString& caption, long style) override {
        EXPECT_EQ(style, static_cast<long>(wxOK | wxCENTRE));
        g_shown.push_back({std::string(text.utf8_str()), std::string(caption.utf8_str())});
        return wxOK;
    }
};

class PlistXmlTest : public ::testing::Test {
protected:
    // The hooks go in before Init, so a message shown there reaches the recorder too. A false Init
    // ends SetUp with a fatal failure, and googletest then skips the test body.
    void SetUp() override {
        SetDeviceAppHooks(&hooks_);
        g_shown.clear();
        ASSERT_TRUE(CPlistOprate::Init());
    }
    // The global pointer refers to a member of this fixture. TearDown runs before the members are
    // destroyed, so the pointer never outlives the recorder.
    void TearDown() override { SetDeviceAppHooks(nullptr); }

    static std::string Fixture(const std::string& name) { return BuiltFixtures("plist_builder.py") / name; }
    static wxString Path(const std::string& path) { return wxString::FromUTF8(path); }

    RecordShown hooks_;
    TempDir work_;
};


// Looks a key up in the dictionary at the root of a parsed tree. The root must hold a GHashTable,
// as the cast is not checked. A missing key and a value that is not an int64 both give -1, so -1
// itself cannot serve as an expected value.
gint64 IntOf(GValue* root, const char* key) {
    auto* dict = static_cast<GHashTable*>(g_value_get_boxed(root));
    auto* value = static_cast<GValue*>(g_hash_table_lookup(dict, key));
    return value && G_VALUE_HOLDS_INT64(value) ? g_value_get_int64(value) : -1;
}

// Like IntOf, for strings: a missing key or another type gives an empty string. The result is a
// copy, so it stays valid after the tree is freed.
std::string StringOf(GValue* root, const char* key) {
    auto* dict = static_cast<GHashTable*>(g_value_get_boxed(root));
    auto* value = static_cast<GValue*>(g_hash_table_lookup(dict, key));
    return value && G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : "";
}

TEST_F(PlistXmlTest, BinaryAndXmlGiveTheSameXml) {
    CPlistXml plist;
    long format = 0;
    const char* fromBinary = plist.File2Xml(Path(Fixture("mixed.bin")), &format);
    ASSERT_NE(fromBinary, nullptr);
    // 200 stands for the binary form and 100 for XML, the same numbers that Save2File and Save2Mem
    // take.
    EXPECT_EQ(format, 200);
    // Copied before the same object converts the next file: the pointer returned is the object's
    // own m_pXml, as the check below shows, and not a buffer the caller owns.
    const std::string binaryText = fromBinary;
    const char* fromXml = plist.File2Xml(Path(Fixture("mixed.xml")), &format);
    ASSERT_NE(fromXml, nullptr);
    EXPECT_EQ(format, 100);
    EXPECT_EQ(plist.m_pXml, fromXml);
    const std::string xmlText = fromXml;

    // The database library reads the same values from both.
    for (const std::string* text : {&binaryText, &xmlText}) {
        GError* error = nullptr;
        GValue* tree = itdb_plist_parse_xml(text->data(), text->size(), &error);
        ASSERT_NE(tree, nullptr) << (error ? error->message : "");
        EXPECT_EQ(IntOf(tree, "Count"), -42);
        // This is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992. The
        // check therefore fails if the integer passes through floating point on the way to XML.
        EXPECT_EQ(IntOf(tree, "Big"), 9007199254740993LL);
        // Two-byte and three-byte UTF-8 characters, so an encoding lost or applied twice shows up
        // here.
        EXPECT_EQ(StringOf(tree, "Name"), "Caf\xC3\xA9 \xE9\x9F\xB3\xE6\xA5\xBD");
        // The count finds keys that were dropped or added, which the lookups above would not
        // notice.
        EXPECT_EQ(g_hash_table_size(static_cast<GHashTable*>(g_value_get_boxed(tree))), 13u);
        // The parser returns a heap-allocated GValue. Unsetting it releases the table inside, and
        // only then can the GValue itself be freed; g_free alone would leak the table.
        g_value_unset(tree);
        g_free(tree);
    }
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(PlistXmlTest, ListsThatAreRefused) {
    struct Case {
        const char* file;
        const char* message;
        const char* caption;
    };
    // The text tells the kinds of refusal apart: this one for lists the checker turns down, the
    // next for those that do not parse. deep.xml gets this one as well, so the check covers XML
    // and not only the binary form.
    const char* invalid = "Not a valid plist file.";
    const char* parser = "The property list could not be parsed.";
    const Case cases[] = {
        {"cycle.bin", invalid, "Error"},
        {"deep.bin", invalid, "Error"},
        {"lattice.bin", invalid, "Error"},
        {"bad_ref.bin", invalid, "Error"},
        {"int_key.bin", invalid, "Error"},
        {"truncated.bin", invalid, "Error"},
        {"bad_trailer.bin", invalid, "Error"},
        {"short.bin", parser, "Error"},
        {"deep.xml", invalid, "Error"},
        {"openstep.txt", parser, "Error"},
        {"broken.xml", parser, "Error"},
        {"missing.plist", "Error creating dictionary from given plist file.", "Error"},
    };
    // These two are plain text, so they are written here, next to the built lists, where the loop
    // looks for every case. The second breaks off after a key, with no value and with dict and
    // plist still open.
    WriteFile(Fixture("openstep.txt"), "{ Name = \"value\"; }");
    WriteFile(Fixture("broken.xml"), "<?xml version=\"1.0\"?><plist><dict><key>a</key>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_shown.clear();
        // A new converter for each case, so no text from an earlier list can be left in m_pXml.
        CPlistXml plist;
        EXPECT_EQ(plist.File2Xml(Path(Fixture(c.file)), nullptr), nullptr);
        EXPECT_EQ(plist.m_pXml, nullptr);
        // Fatal, because the next lines index the first entry. Exactly one message is allowed for
        // each refused list.
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].text, c.message);
        EXPECT_EQ(g_shown[0].caption, c.caption);
    }
    // What the checker accepts goes through.
    for (const char* file : {"shallow.bin", "shared_leaves.bin"}) {
        CPlistXml plist;
        EXPECT_NE(plist.File2Xml(Path(Fixture(file)), nullptr), nullptr) << file;
    }
    CPlistXml plist;
    // The last refused case left its message in the list, and the loop above does not clear it.
    g_shown.clear();
    // An empty path gives null without a message, unlike a path to a file that does not exist.
    EXPECT_EQ(plist.File2Xml(wxString(), nullptr), nullptr);
    EXPECT_TRUE(g_shown.empty());
}

// Lists crafted to cost far more to read than their size, from a file or
// below a mirror's root: refused at once with the message, and a log line
// that names the file and the limit; lists just inside the limits are read.
TEST_F(PlistXmlTest, ListsBeyondTheLimitsAreRefusedWithTheFileNamed) {
    // The cases sit on both sides of the depth limit: 64 levels are read and 65 refused. The limit
    // on values, 2097152, is 2^21.
    const struct {
        const char* file;
        const char* why;  // null: the list is read
    } cases[] = {
        {"depth64.bin", nullptr},
        {"references_within.bin", nullptr},
        {"depth65.xml", "nested more than 64 deep"},
        {"deep50000.bin", "nested more than 64 deep"},
        {"deep100000.xml", "nested more than 64 deep"},
        {"references_deep.bin", "nested more than 64 deep"},
        {"references_wide.bin", "more than 2097152 values"},
        {"doubling.bin", "would take too much memory to read"},
    };
    const std::string root = BuiltFixtures("plist_builder.py").path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        g_shown.clear();
        CPlistXml plist;
        const double start = CpuSeconds();
        // One capture spans both reads, so the log holds File2Xml's line first and
        // ReadPlistBelow's second. It is ended before any branch, since googletest aborts when a
        // second capture starts while one is open.
        testing::internal::CaptureStderr();
        const char* xml = plist.File2Xml(Path(Fixture(c.file)), nullptr);
        harbex::plist::PlistNode node;
        const bool below = ReadPlistBelow(root, c.file, node);
        const std::string log = testing::internal::GetCapturedStderr();
        // The bound covers the two reads together, not each one.
        EXPECT_LT(CpuSeconds() - start, 4.0);
        if (!c.why) {
            EXPECT_NE(xml, nullptr);
            EXPECT_TRUE(below);
            EXPECT_TRUE(g_shown.empty());
            EXPECT_EQ(log, "");
            continue;
        }
        EXPECT_EQ(xml, nullptr);
        EXPECT_FALSE(below);
        // One message for two refusals: File2Xml shows it, and ReadPlistBelow only logs.
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].text, "Not a valid plist file.");
        EXPECT_EQ(g_shown[0].caption, "Error");
        const std::string line = std::string(" not read: ") + c.why + ".\n";
        // For depth65.xml both halves end in " not read: nested more than 64 deep." and a newline.
        // They differ only in how the path is put together: the fixture's own path first, then
        // root, a slash and the name.
        EXPECT_EQ(log, "Property list " + Fixture(c.file) + line + "Property list " + root + "/" + c.file + line);
    }
}

// Lists whose XML form would take far more than they do (objects written
// out once per reference) are refused before anything is built, in a file
// and in memory: at once, in little memory, with the message and a log
// line that names the file.
TEST_F(PlistXmlTest, ListsWhoseXmlWouldOutgrowThemAreRefused) {
    // The builder is given the target folder and the names of the lists wanted. Without those
    // files the loop would test nothing useful, so a result other than 0 ends the test.
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py",
                                {work_.path(), "shared-arrays-20-levels.bin", "shared-string-2m-refs.bin"}),
              0);
    for (const char* name : {"shared-arrays-20-levels.bin", "shared-string-2m-refs.bin"}) {
        SCOPED_TRACE(name);
        const std::string file = work_ / name;
        const std::string data = ReadFile(file);
        g_shown.clear();
        CPlistXml plist;
        const char* fromFile = nullptr;
        const char* fromMemory = nullptr;
        const double start = CpuSeconds();
        testing::internal::CaptureStderr();
        // Both conversions run inside the measurement, so the peak covers the reading from the
        // file and from memory.
        const long long peak = PeakHeapDuring([&] {
            fromFile = plist.File2Xml(Path(file), nullptr);
            fromMemory = plist.Mem2Xml(data.data(), data.size());
        });
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LT(CpuSeconds() - start, 2.0);
        // A negative peak means there is no measurement to compare, and only this bound is
        // skipped. Otherwise the limit is 1 MiB plus twice the list: for a list of 500000 bytes
        // the peak must stay below 2048576.
        if (peak >= 0) {
            EXPECT_LT(peak, (1ll << 20) + 2 * (long long)data.size());
        }
        EXPECT_EQ(fromFile, nullptr);
        EXPECT_EQ(fromMemory, nullptr);
        ASSERT_EQ(g_shown.size(), 2u);
        EXPECT_EQ(g_shown[0].text, "Not a valid plist file.");
        EXPECT_EQ(g_shown[1].text, "Not a valid plist file.");
        // Two messages but a single log line: Mem2Xml has no file name to report.
        EXPECT_EQ(log, "Property list " + file + " not read: would be too large as XML.\n");
    }
}

// The mirror's rewrite: a list is rewritten in place as XML that reads to
// the same values; one refused by a limit is removed, with one log line
// that names it as given and no message; one that is no sound list stays as
// it was, with the message File2Xml shows.
TEST_F(PlistXmlTest, RewriteKeepsRemovesOrReplacesTheList) {
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py", {work_.path(), "shared-arrays-20-levels.bin"}), 0);
    struct Case {
        const char* name;
        std::string content;  // empty: no file
        PlistRewrite outcome;
        const char* log;      // the log line's reason, or null for none
        const char* message;  // the message shown, or null for none
    };
    const Case cases[] = {
        {"binary", ReadFile(Fixture("mixed.bin")), PlistRewrite::WRITTEN, nullptr, nullptr},
        {"XML", ReadFile(Fixture("mixed.xml")), PlistRewrite::WRITTEN, nullptr, nullptr},
        {"outgrowing its XML", ReadFile(work_ / "shared-arrays-20-levels.bin"), PlistRewrite::REFUSED,
         "would be too large as XML", nullptr},
        {"nested too deep", ReadFile(Fixture("depth65.bin")), PlistRewrite::REFUSED, "nested more than 64 deep",
         nullptr},
        {"too many values", ReadFile(Fixture("references_wide.bin")), PlistRewrite::REFUSED,
         "more than 2097152 values", nullptr},
        {"a cycle", ReadFile(Fixture("cycle.bin")), PlistRewrite::KEPT, nullptr, "Not a valid plist file."},
        {"XML cut short", "<plist><dict><key>a</key>", PlistRewrite::KEPT, nullptr,
         "The property list could not be parsed."},
        {"no file", "", PlistRewrite::KEPT, nullptr, "Error creating dictionary from given plist file."},
    };
    const std::string target = work_ / "Purchases.plist";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left behind. The "no file" case depends on it, and on the
        // first pass there is nothing to remove, so the result is ignored.
        unlink(target.c_str());
        if (!c.content.empty())
            WriteFile(target, c.content);
        g_shown.clear();
        CPlistXml plist;
        testing::internal::CaptureStderr();
        // The first path is the file that is worked on. The second is only the name for the log,
        // which is why the expected line shows it and not the temporary path.
        const PlistRewrite outcome = plist.RewriteAsXml(Path(target), "/Books/Purchases/Purchases.plist");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(log, c.log ? std::string("Property list /Books/Purchases/Purchases.plist not read: ") + c.log +
                                   ".\n"
                             : "");
        if (c.message) {
            ASSERT_EQ(g_shown.size(), 1u);
            EXPECT_EQ(g_shown[0].text, c.message);
        } else {
            EXPECT_TRUE(g_shown.empty());
        }
        struct stat st;
        // lstat does not follow links, so even a dangling link left at the target would count as
        // existing.
        const bool exists = lstat(target.c_str(), &st) == 0;
        // Only REFUSED takes the file away. "no file" is KEPT with empty content, so nothing may
        // exist afterwards either: the call must not create the list.
        EXPECT_EQ(exists, c.outcome != PlistRewrite::REFUSED && !c.content.empty());
        if (c.outcome == PlistRewrite::KEPT && exists) {
            EXPECT_EQ(ReadFile(target), c.content);
        }
        if (c.outcome != PlistRewrite::WRITTEN)
            continue;
        const std::string written = ReadFile(target);
        // The binary case has to end as XML too, so the form of the source is not carried over.
        EXPECT_EQ(written.substr(0, 5), "<?xml");
        GError* error = nullptr;
        // Read back with the database library rather than CPlistXml, so that a mistake shared by
        // its reading and writing would not go unnoticed.
        GValue* tree = itdb_plist_parse_from_file(target.c_str(), &error);
        ASSERT_NE(tree, nullptr) << (error ? error->message : "");
        EXPECT_EQ(IntOf(tree, "Count"), -42);
        EXPECT_EQ(StringOf(tree, "Name"), "Caf\xC3\xA9 \xE9\x9F\xB3\xE6\xA5\xBD");
        EXPECT_EQ(g_hash_table_size(static_cast<GHashTable*>(g_value_get_boxed(tree))), 13u);
        g_value_unset(tree);
        g_free(tree);
    }
}

TEST_F(PlistXmlTest, SaveReplacesTheFileOnlyWhenTheListIsWritten) {
    const std::string target = work_ / "list.plist";
    // The old contents are binary while the text to save is XML, so even a partial write over the
    // file would change the bytes compared below.
    const std::string old = ReadFile(Fixture("mixed.bin"));
    CPlistXml plist;
    const std::string xml = plist.File2Xml(Path(Fixture("mixed.bin")), nullptr);

    struct Case {
        const char* name;
        const char* text;  // null: no text at all
        std::string target;
        long format;
        bool result;
        const char* message;
        const char* caption;
    };
    // Each case fails at a different point: no text, text that does not parse, a target that
    // cannot be opened, and a form that is neither 100 nor 200. The first one fails silently.
    const Case cases[] = {
        {"no text", nullptr, target, 100, false, nullptr, nullptr},
        {"text the parser refuses", "<plist><dict><key>a</key>", target, 100, false,
         "The property list could not be parsed.", "Error"},
        {"folder that does not exist", xml.c_str(), work_ / "none/list.plist", 100, false,
         "Could not open file for writing.", "Message"},
        {"form that cannot be written", xml.c_str(), target, 1, false, "Can't write to file.", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before every case, so each check starts from the old file and not from what the
        // previous case made of it.
        WriteFile(target, old);
        g_shown.clear();
        // 4096 is not the length of any of these texts; it can be passed because the length has no
        // effect.
        EXPECT_EQ(plist.Save2File(Path(c.target), c.text, c.text ? 4096 : 0, c.format), c.result);
        EXPECT_EQ(ReadFile(target), old);
        if (c.message) {
            ASSERT_EQ(g_shown.size(), 1u);
            EXPECT_EQ(g_shown[0].text, c.message);
            EXPECT_EQ(g_shown[0].caption, c.caption);
        } else {
            EXPECT_TRUE(g_shown.empty());
        }
    }

    g_shown.clear();
    // The text is read to its first zero; the length is not used.
    std::string cut = xml + std::string(1, '\0') + "garbage";
    EXPECT_TRUE(plist.Save2File(Path(target), cut.c_str(), static_cast<unsigned>(cut.size()), 100));
    EXPECT_EQ(ReadFile(target), xml);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask can only be read by setting it, so the lambda sets 0 and puts the old value back.
    // With a mask of 022 the expected mode is 0644; a file left at 0600 would fail.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = umask(0); umask(m); return m; }());

    // Binary form, read back to the same XML.
    EXPECT_TRUE(plist.Save2File(Path(target), xml.c_str(), static_cast<unsigned>(xml.size()), 200));
    EXPECT_EQ(ReadFile(target).substr(0, 8), "bplist00");
    long format = 0;
    ASSERT_NE(plist.File2Xml(Path(target), &format), nullptr);
    EXPECT_EQ(format, 200);
    EXPECT_EQ(std::string(plist.m_pXml), xml);
    // No message is expected from the successful saves and the read after them. Each one found is
    // reported with its text, which a bare count would not give.
    for (const auto& m : g_shown)
        ADD_FAILURE() << m.text;
}

TEST_F(PlistXmlTest, MemoryForms) {
    const std::string binary = ReadFile(Fixture("mixed.bin"));
    CPlistXml plist;
    const std::string xml = plist.File2Xml(Path(Fixture("mixed.bin")), nullptr);
    ASSERT_NE(plist.Mem2Xml(binary.data(), binary.size()), nullptr);
    EXPECT_EQ(std::string(plist.m_pXml), xml);
    // A null pointer and a length of zero are each enough to give null, and neither shows a
    // message.
    EXPECT_EQ(plist.Mem2Xml(nullptr, 10), nullptr);
    EXPECT_EQ(plist.Mem2Xml(binary.data(), 0), nullptr);
    EXPECT_TRUE(g_shown.empty());

    const std::string cycle = ReadFile(Fixture("cycle.bin"));
    EXPECT_EQ(plist.Mem2Xml(cycle.data(), cycle.size()), nullptr);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, "Not a valid plist file.");
    EXPECT_EQ(g_shown[0].caption, "Error");
    // Dropped so that the count after the small buffer covers Save2Mem's message alone.
    g_shown.clear();

    std::vector<char> buffer(xml.size() + 16);
    // The text length is passed as 0 and the whole text is still written, as with Save2File. The
    // result is the number of bytes placed in the buffer; the 16 spare bytes are not counted.
    long written = plist.Save2Mem(buffer.data(), static_cast<unsigned>(buffer.size()), xml.c_str(), 0, 100);
    ASSERT_EQ(written, static_cast<long>(xml.size()));
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(written)), xml);
    // Ten bytes cannot hold the list: the result is 0, with a message. Null text gives -1 instead,
    // so a caller can tell the two apart.
    EXPECT_EQ(plist.Save2Mem(buffer.data(), 10, xml.c_str(), 0, 100), 0);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, "Can't write to file.");
    EXPECT_EQ(plist.Save2Mem(buffer.data(), 10, nullptr, 0, 100), -1);
}

}  // namespace
