// The one reader of whole property lists: the same list in binary and in
// XML gives the same values in the node model, the writer gives back
// exactly what libplist holds, values its calls cannot carry included, and
// a list beyond the limits of depth, objects or built size is refused at
// once, with little memory.
#include "PlistRead.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "BinaryPlist.h"
#include "PlistBounds.h"
#include "TestSupport.h"

using harbex::plist::PlistNode;
using namespace harbex::test;

namespace {

class PlistRead : public ::testing::Test {
protected:
    static std::string Fixture(const std::string& name) {
        return ReadFile(BuiltFixtures("plist_builder.py") / name);
    }
};

// A value by a path of keys and array indices ("Tracks/2/3/0").
const PlistNode* At(const PlistNode& root, const std::string& path) {
    const PlistNode* node = &root;
    size_t begin = 0;
    while (node && begin <= path.size()) {
        const size_t end = std::min(path.find('/', begin), path.size());
        const std::string part = path.substr(begin, end - begin);
        if (node->kind == PlistNode::ARRAY) {
            const size_t index = std::strtoul(part.c_str(), nullptr, 10);
            node = index < node->array.size() ? &node->array[index] : nullptr;
        } else {
            node = node->Find(part);
        }
        begin = end + 1;
    }
    return node;
}

TEST_F(PlistRead, BothFormsGiveTheSameValues) {
    struct Value {
        const char* path;
        PlistNode::Kind kind;
        const char* text;  // a scalar's text; a container's count of entries
    };
    const Value mixed[] = {
        {"Name", PlistNode::STRING, "Caf\xC3\xA9 \xE9\x9F\xB3\xE6\xA5\xBD"},
        {"Count", PlistNode::INTEGER, "-42"},
        {"Big", PlistNode::INTEGER, "9007199254740993"},
        {"Ratio", PlistNode::REAL, "0.25"},
        {"Yes", PlistNode::TRUE_, ""},
        {"No", PlistNode::FALSE_, ""},
        {"When", PlistNode::DATE, "2020-01-02T03:04:05Z"},
        {"Bytes", PlistNode::DATA, "AAH/YWI="},
        {"EmptyString", PlistNode::STRING, ""},
        {"EmptyData", PlistNode::DATA, ""},
        {"EmptyDict", PlistNode::DICT, "0"},
        {"EmptyArray", PlistNode::ARRAY, "0"},
        {"Tracks", PlistNode::ARRAY, "3"},
        {"Tracks/1", PlistNode::DICT, "3"},
        {"Tracks/1/Size", PlistNode::INTEGER, "2"},
        {"Tracks/2/2", PlistNode::REAL, "4.5"},
        {"Tracks/2/3/0", PlistNode::TRUE_, ""},
    };
    const Value edges[] = {
        {"Huge", PlistNode::INTEGER, "18446744073709551615"},
        {"Negative", PlistNode::INTEGER, "-1"},
        {"Early", PlistNode::DATE, "1900-01-01T00:00:00Z"},
        {"Late", PlistNode::DATE, "2100-06-01T12:00:00Z"},
        {"Ref", PlistNode::DICT, "1"},
        {"Ref/CF$UID", PlistNode::INTEGER, "7"},
        {"Tiny", PlistNode::REAL, "4.9406564584124654e-324"},
    };
    struct List {
        const char* name;
        const Value* values;
        size_t count;
        size_t keys;
    };
    const List lists[] = {
        {"mixed", mixed, std::size(mixed), 13},
        {"edges", edges, std::size(edges), 6},
    };
    for (const List& list : lists) {
        for (const auto& [suffix, form] : {std::pair{".bin", 200L}, std::pair{".xml", 100L}}) {
            const std::string file = std::string(list.name) + suffix;
            SCOPED_TRACE(file);
            PlistNode root;
            long read = 0;
            ASSERT_TRUE(harbex::plist::ReadPlist(Fixture(file), root, &read));
            EXPECT_EQ(read, form);
            ASSERT_EQ(root.kind, PlistNode::DICT);
            EXPECT_EQ(root.dict.size(), list.keys);
            for (size_t i = 0; i < list.count; i++) {
                const Value& v = list.values[i];
                SCOPED_TRACE(v.path);
                const PlistNode* node = At(root, v.path);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->kind, v.kind);
                if (node->kind == PlistNode::DICT)
                    EXPECT_EQ(std::to_string(node->dict.size()), v.text);
                else if (node->kind == PlistNode::ARRAY)
                    EXPECT_EQ(std::to_string(node->array.size()), v.text);
                else
                    EXPECT_EQ(node->text, v.text);
            }
        }
    }
    PlistNode root;
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("mixed.bin"), root));
    EXPECT_EQ(harbex::plist::PlistDataBytes(*root.Find("Bytes")), std::string("\x00\x01\xff" "ab", 5));
    EXPECT_EQ(harbex::plist::PlistIntegerValue(*root.Find("Count")), -42);
}

// What the writer gives for a list read into the model is what libplist
// writes for the list as it read it, in both forms. A binary reference is
// held as the dictionary XML writes for it, so it goes back to binary as
// that dictionary (lists written as binary come from XML text).
TEST_F(PlistRead, WritesBackWhatLibplistHolds) {
    for (const char* file : {"mixed.bin", "mixed.xml", "edges.bin", "edges.xml", "sysinfo_extended.bin",
                             "unknown_cover.xml", "shared_leaves.bin"}) {
        const bool reference = std::string(file) == "edges.bin";
        SCOPED_TRACE(file);
        const std::string data = Fixture(file);
        plist_t direct = nullptr;
        plist_from_memory(data.data(), uint32_t(data.size()), &direct);
        ASSERT_NE(direct, nullptr);
        PlistNode root;
        ASSERT_TRUE(harbex::plist::ReadPlist(data, root));
        for (long form : {100L, 200L}) {
            if (form == 200 && reference)
                continue;
            char* bytes = nullptr;
            uint32_t length = 0;
            if (form == 100)
                plist_to_xml(direct, &bytes, &length);
            else
                plist_to_bin(direct, &bytes, &length);
            ASSERT_NE(bytes, nullptr);
            const std::string expected(bytes, length);
            std::free(bytes);
            std::string written;
            ASSERT_TRUE(harbex::plist::WritePlist(root, form, written)) << form;
            EXPECT_EQ(written, expected) << form;
        }
        plist_free(direct);
    }
    std::string out;
    EXPECT_FALSE(harbex::plist::WritePlist(harbex::plist::PlistDict(), 1, out));
}

// Values (every one, the root included) and the deepest nesting of
// containers (the root container is 1).
void Measure(const PlistNode& node, size_t depth, size_t& values, size_t& deepest) {
    values++;
    const bool container = node.kind == PlistNode::DICT || node.kind == PlistNode::ARRAY;
    if (container)
        deepest = std::max(deepest, depth + 1);
    for (const auto& entry : node.dict)
        Measure(entry.second, depth + 1, values, deepest);
    for (const PlistNode& item : node.array)
        Measure(item, depth + 1, values, deepest);
}

// libplist's calls for a key's text abort on a zero byte in a binary key;
// such a list is read all the same.
TEST_F(PlistRead, ZeroBytesInBinaryKeysAndStrings) {
    // {"a\0b": "v\0w", "c": 1}, as plistlib writes it.
    static const unsigned char kList[] = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04, 0x53, 0x61, 0x00,
        0x62, 0x51, 0x63, 0x53, 0x76, 0x00, 0x77, 0x10, 0x01, 0x08, 0x0d, 0x11, 0x13, 0x17, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19};
    PlistNode root;
    ASSERT_TRUE(harbex::plist::ReadPlist(
        std::string_view(reinterpret_cast<const char*>(kList), sizeof kList), root));
    ASSERT_EQ(root.kind, PlistNode::DICT);
    ASSERT_EQ(root.dict.size(), 2u);
    EXPECT_EQ(root.dict[1].first, "c");
    EXPECT_EQ(root.dict[1].second.text, "1");
}

// Two keys that agree up to a zero byte stay two keys, each whole; the
// writer, whose library would cut them there, refuses the list.
TEST_F(PlistRead, KeysWithZeroBytesAreKeptWhole) {
    PlistNode root;
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("nul_keys.bin"), root));
    ASSERT_EQ(root.kind, PlistNode::DICT);
    ASSERT_EQ(root.dict.size(), 2u);
    EXPECT_EQ(root.dict[0].first, std::string("a\0b", 3));
    EXPECT_EQ(root.dict[0].second.text, "1");
    EXPECT_EQ(root.dict[1].first, std::string("a\0c", 3));
    EXPECT_EQ(root.dict[1].second.text, "2");
    EXPECT_EQ(root.Find("a"), nullptr);
    std::string out;
    for (long form : {100L, 200L})
        EXPECT_FALSE(harbex::plist::WritePlist(root, form, out)) << form;
}

// Lists crafted to cost far more to read than their size: each is refused
// for the limit it passes, in little time and memory, and leaves the
// caller's node as it was; lists just inside the limits are read.
TEST_F(PlistRead, ListsBeyondTheLimitsAreRefusedAtOnce) {
    using harbex::plist::PlistReadResult;
    using harbex::plist::PlistRefusal;
    const struct {
        const char* file;
        PlistReadResult result;
        PlistRefusal refusal;
    } cases[] = {
        {"depth64.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {"depth64.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"references_within.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {"depth65.bin", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"depth65.xml", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"deep50000.bin", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"deep50000.xml", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"deep100000.xml", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"references_deep.bin", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"references_wide.bin", PlistReadResult::REFUSED, PlistRefusal::OBJECTS},
        {"doubling.bin", PlistReadResult::REFUSED, PlistRefusal::SIZE},
        {"lattice.bin", PlistReadResult::REFUSED, PlistRefusal::SIZE},
        // The markup scan reads the text as libplist does: what is no
        // element adds no nesting, what is one does.
        {"hidden_doctype.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"hidden_attribute.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"hidden_comment.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"hidden_instruction.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"hidden_cdata.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {"quoted_levels.xml", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"commented_levels.xml", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        {"cycle.bin", PlistReadResult::UNREAD, PlistRefusal::NONE},
        {"doubling_entities.xml", PlistReadResult::UNREAD, PlistRefusal::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = Fixture(c.file);
        PlistNode root = harbex::plist::PlistString("kept");
        PlistRefusal refusal = PlistRefusal::NONE;
        PlistReadResult result = PlistReadResult::UNREAD;
        const double start = CpuSeconds();
        const long long peak = PeakHeapDuring(
            [&] { result = harbex::plist::ReadPlistWithinBounds(data, root, nullptr, &refusal); });
        EXPECT_LT(CpuSeconds() - start, 2.0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(refusal, c.refusal);
        // A list is measured before anything is built: a refused one takes
        // little, a read one stays within the 16 MiB floor and 256 bytes
        // per byte of input.
        if (peak >= 0 && c.result == PlistReadResult::READ) {
            EXPECT_LT(peak, (16ll << 20) + 256ll * (long long)data.size());
        } else if (peak >= 0) {
            EXPECT_LT(peak, 1ll << 20);
        }
        if (c.result != PlistReadResult::READ) {
            EXPECT_EQ(root.text, "kept");
        }
    }
    PlistNode root;
    for (const char* file : {"hidden_doctype.xml", "hidden_comment.xml", "hidden_instruction.xml"}) {
        ASSERT_TRUE(harbex::plist::ReadPlist(Fixture(file), root)) << file;
        EXPECT_EQ(root.kind, PlistNode::TRUE_) << file;
    }
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("hidden_attribute.xml"), root));
    ASSERT_EQ(root.kind, PlistNode::ARRAY);
    ASSERT_EQ(root.array.size(), 1u);
    EXPECT_EQ(root.array[0].kind, PlistNode::TRUE_);
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("hidden_cdata.xml"), root));
    EXPECT_EQ(root.kind, PlistNode::STRING);
    EXPECT_EQ(root.text.size(), 140000u);
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("references_within.bin"), root));
    size_t values = 0, deepest = 0;
    Measure(root, 0, values, deepest);
    EXPECT_EQ(values, 100011u);
    EXPECT_EQ(deepest, 11u);
    ASSERT_TRUE(harbex::plist::ReadPlist(Fixture("depth64.xml"), root));
    values = deepest = 0;
    Measure(root, 0, values, deepest);
    EXPECT_EQ(values, 65u);
    EXPECT_EQ(deepest, 64u);
}

// What the binary reader keeps besides the list grows with the objects it
// reaches, never with the count the trailer states: 16 MiB of one true and
// an offset table that states an object per byte is read in little memory.
TEST_F(PlistRead, WhatTheReaderKeepsGrowsWithWhatItReaches) {
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py", {dir.path(), "offset-table-16mib.bin"}), 0);
    const std::string data = ReadFile(dir / "offset-table-16mib.bin");
    PlistNode root;
    bool read = false;
    const long long peak = PeakHeapDuring([&] { read = harbex::plist::ReadPlist(data, root); });
    ASSERT_TRUE(read);
    EXPECT_EQ(root.kind, PlistNode::TRUE_);
    if (peak >= 0) {
        EXPECT_LT(peak, 1ll << 20);
    }
}

// A list read for its XML form is refused before anything is built when
// that form would take more than 16 MiB + 16 bytes per byte of input: lists
// whose objects are written out once per reference. Every other list is
// read, and its XML form stays within the bound.
TEST_F(PlistRead, ListsWhoseXmlWouldOutgrowThemAreRefusedForXml) {
    using harbex::plist::PlistReadResult;
    using harbex::plist::PlistRefusal;
    TempDir dir;
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py",
                                {dir.path(), "shared-arrays-20-levels.bin", "shared-string-2m-refs.bin"}),
              0);
    const struct {
        std::string file;
        PlistReadResult result;
        PlistRefusal refusal;
    } cases[] = {
        {dir / "shared-arrays-20-levels.bin", PlistReadResult::REFUSED, PlistRefusal::TEXT},
        {dir / "shared-string-2m-refs.bin", PlistReadResult::REFUSED, PlistRefusal::TEXT},
        {BuiltFixtures("plist_builder.py") / "doubling.bin", PlistReadResult::REFUSED, PlistRefusal::SIZE},
        {BuiltFixtures("plist_builder.py") / "depth65.bin", PlistReadResult::REFUSED, PlistRefusal::DEPTH},
        // 100,000 references to one true, 11 levels down: 2 MB of XML.
        {BuiltFixtures("plist_builder.py") / "references_within.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {BuiltFixtures("plist_builder.py") / "depth64.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {BuiltFixtures("plist_builder.py") / "mixed.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {BuiltFixtures("plist_builder.py") / "sysinfo_extended.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {BuiltFixtures("plist_builder.py") / "shared_leaves.bin", PlistReadResult::READ, PlistRefusal::NONE},
        {BuiltFixtures("plist_builder.py") / "depth64.xml", PlistReadResult::READ, PlistRefusal::NONE},
        {SharedFixture("real/itunes-xml/windows-12.10.xml"), PlistReadResult::READ, PlistRefusal::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = ReadFile(c.file);
        PlistNode root = harbex::plist::PlistString("kept");
        PlistRefusal refusal = PlistRefusal::NONE;
        PlistReadResult result = PlistReadResult::UNREAD;
        const double start = CpuSeconds();
        const long long peak =
            PeakHeapDuring([&] { result = harbex::plist::ReadPlistForXml(data, root, nullptr, &refusal); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(refusal, c.refusal);
        if (c.result != PlistReadResult::READ) {
            EXPECT_LT(CpuSeconds() - start, 1.0);
            if (peak >= 0) {
                EXPECT_LT(peak, 1ll << 20);
            }
            EXPECT_EQ(root.text, "kept");
            continue;
        }
        std::string xml;
        ASSERT_TRUE(harbex::plist::WritePlist(root, harbex::plist::kPlistFormatXML, xml));
        EXPECT_LE(xml.size(), harbex::plist::PlistTextLimit(data.size()));
    }
}

// Real lists read whole: every value, at the depth it stands.
TEST_F(PlistRead, RealListsAreReadWhole) {
    const struct {
        const char* file;
        size_t values;
        size_t deepest;
    } cases[] = {
        {"sysinfo-shuffle-2g/iPod_Control/Device/SysInfoExtended", 61, 4},
        {"itunes-xml/windows-10.1.1.xml", 303, 5},
        {"itunes-xml/mac-10.1.1.xml", 1851, 5},
        {"itunes-xml/windows-12.10.xml", 40935, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        PlistNode root;
        ASSERT_TRUE(harbex::plist::ReadPlist(ReadFile(SharedFixture(std::string("real/") + c.file)), root));
        size_t values = 0, deepest = 0;
        Measure(root, 0, values, deepest);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(deepest, c.deepest);
    }
}

TEST_F(PlistRead, ListsThatAreRefused) {
    const struct {
        const char* name;
        std::string data;
        long form;
    } cases[] = {
        {"empty", "", 1},
        {"OpenStep text", "{ Name = \"value\"; }", 1},
        {"binary cut short", "bplist0", 1},
        {"binary cut in half", Fixture("truncated.bin"), 200},
        {"XML cut short", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", 100},
        {"a byte order mark", "\xEF\xBB\xBF<plist><true/></plist>", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlistNode root = harbex::plist::PlistString("kept");
        long form = 0;
        EXPECT_FALSE(harbex::plist::ReadPlist(c.data, root, &form));
        EXPECT_EQ(form, c.form);
        EXPECT_EQ(root.text, "kept");
    }
}

}  // namespace
