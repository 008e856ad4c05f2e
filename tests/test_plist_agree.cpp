// The program's two readers of property lists, its own C++ one and the
// database library's C one, give the same values for every valid list: the
// real lists, every list in the fuzz targets' corpora and kept inputs, and
// the XML form the mirror writes of each, which libplist's XML reader reads
// to the same values too. A difference fails unless it is one of the
// decisions named below.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlistRead.h"
#include "TestSupport.h"
#include "itdb_plist.h"

using harbex::plist::PlistNode;
using namespace harbex::test;
namespace fs = std::filesystem;

namespace {

// Values are compared as text: a dictionary's entries in the order of their
// keys (the C tree keeps none), integers as their 64 bits, signed; reals as
// the shortest text that gives their bits back. The C tree holds a date as a
// string, so a date is compared with it as one.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Integer(long long bits) {
    return "i:" + std::to_string(bits);
}

std::string Real(double value) {
    if (std::isnan(value))
        return "r:nan";
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    return std::string("r:") + g_ascii_dtostr(text, sizeof text, value);
}

std::string Data(std::string_view bytes) {
    std::string out = "x:";
    for (unsigned char c : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
    }
    return out;
}

// Entries by key; a key held twice shows twice.
std::string Dict(std::vector<std::pair<std::string, std::string>> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (const auto& [key, value] : entries)
        out += Quoted(key) + "=" + value + ";";
    return out + "}";
}

std::string Dump(const PlistNode& node, bool dateAsString) {
    switch (node.kind) {
    case PlistNode::DICT: {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [key, value] : node.dict)
            entries.emplace_back(key, Dump(value, dateAsString));
        return Dict(entries);
    }
    case PlistNode::ARRAY: {
        std::string out = "[";
        for (const PlistNode& item : node.array)
            out += Dump(item, dateAsString) + ",";
        return out + "]";
    }
    case PlistNode::STRING:
        return "s:" + Quoted(node.text);
    case PlistNode::DATE:
        return (dateAsString ? "s:" : "d:") + Quoted(node.text);
    case PlistNode::INTEGER:
        return Integer(harbex::plist::PlistIntegerValue(node));
    case PlistNode::REAL:
        return Real(g_ascii_strtod(node.text.c_str(), nullptr));
    case PlistNode::DATA:
        return Data(harbex::plist::PlistDataBytes(node));
    case PlistNode::TRUE_:
        return "t";
    case PlistNode::FALSE_:
        return "f";
    }
    return "?";
}

std::string Dump(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_HASH_TABLE) {
        std::vector<std::pair<std::string, std::string>> entries;
        GHashTableIter it;
        gpointer key, item;
        g_hash_table_iter_init(&it, static_cast<GHashTable*>(g_value_get_boxed(value)));
        while (g_hash_table_iter_next(&it, &key, &item))
            entries.emplace_back(static_cast<const char*>(key), Dump(static_cast<const GValue*>(item)));
        return Dict(entries);
    }
    if (type == G_TYPE_ARRAY) {
        GArray* array = static_cast<GArray*>(g_value_get_boxed(value));
        std::string out = "[";
        for (guint i = 0; i < array->len; i++)
            out += Dump(&g_array_index(array, GValue, i)) + ",";
        return out + "]";
    }
    if (type == G_TYPE_STRING)
        return "s:" + Quoted(g_value_get_string(value));
    if (type == G_TYPE_INT64)
        return Integer(g_value_get_int64(value));
    if (type == G_TYPE_DOUBLE)
        return Real(g_value_get_double(value));
    if (type == G_TYPE_BOOLEAN)
        return g_value_get_boolean(value) ? "t" : "f";
    if (type == G_TYPE_GSTRING) {
        const GString* bytes = static_cast<const GString*>(g_value_get_boxed(value));
        return Data(std::string_view(bytes->str, bytes->len));
    }
    return "?";
}

// libplist's text of a lone value between its tags, as it writes it.
std::string LibplistText(plist_t node, const char* tag) {
    plist_t copy = plist_copy(node);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy, &xml, &length);
    plist_free(copy);
    std::string text(xml ? xml : "", xml ? length : 0);
    free(xml);
    const std::string open = std::string("<") + tag + ">";
    const size_t begin = text.find(open);
    const size_t end = text.find(std::string("</") + tag + ">");
    if (begin == std::string::npos || end == std::string::npos)
        return "";
    return text.substr(begin + open.size(), end - begin - open.size());
}

std::string Dump(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        std::vector<std::pair<std::string, std::string>> entries;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            if (!key)
                break;
            entries.emplace_back(key, Dump(item));
            free(key);
        }
        free(iter);
        return Dict(entries);
    }
    case PLIST_ARRAY: {
        std::string out = "[";
        for (uint32_t i = 0; i < plist_array_get_size(node); i++)
            out += Dump(plist_array_get_item(node, i)) + ",";
        return out + "]";
    }
    case PLIST_STRING: {
        const char* text = plist_get_string_ptr(node, nullptr);
        return "s:" + Quoted(text ? text : "");
    }
    case PLIST_DATE:
        return "d:" + Quoted(LibplistText(node, "date"));
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        return Integer(static_cast<long long>(bits));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return Real(value);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return Data(std::string_view(bytes ? bytes : "", bytes ? size_t(length) : 0));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value ? "t" : "f";
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return Dict({{"CF$UID", Integer(static_cast<long long>(value))}});
    }
    default:
        return "?";
    }
}

// A list's values as each reader gives them; nullopt where it reads none.
struct Reading {
    std::optional<std::string> cpp;        // dates as dates
    std::optional<std::string> cppFolded;  // dates as strings
    std::optional<std::string> c;
    std::string cError;
};

Reading Read(std::string_view list) {
    Reading out;
    PlistNode node;
    if (harbex::plist::ReadPlist(list, node)) {
        out.cpp = Dump(node, false);
        out.cppFolded = Dump(node, true);
    }
    // Damaged corpus lists make the database library warn.
    GLogCapture log;
    log.Allow({});
    GError* error = nullptr;
    GValue* tree = itdb_plist_parse_from_memory(list.data(), list.size(), &error);
    if (tree) {
        out.c = Dump(tree);
        g_value_unset(tree);
        g_free(tree);
    }
    if (error)
        out.cError = error->message;
    g_clear_error(&error);
    return out;
}

// The XML form the mirror writes for a list: the C++ reader's values
// through the writer.
std::optional<std::string> XmlForm(std::string_view list) {
    PlistNode node;
    std::string xml;
    if (!harbex::plist::ReadPlist(list, node) || !harbex::plist::WritePlist(node, 100, xml))
        return std::nullopt;
    return xml;
}

std::optional<std::string> LibplistReads(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
    if (!root)
        return std::nullopt;
    std::string out = Dump(root);
    plist_free(root);
    return out;
}

// The differences that are decisions, each with why: what a reader gives
// where the others differ, and how to tell the case.
struct Decision {
    const char* name;
    const char* why;
};

const Decision kZeroByteKey = {
    "a key with a zero byte",
    "the database library's keys are C strings: it refuses the list (with its message) rather than "
    "cut such a key and merge it with another; the C++ reader keeps the key whole, and its writer "
    "refuses to write it (libplist's calls would cut it)"};
const Decision kBytesBuilt = {
    "bytes built",
    "each reader charges what it builds against 16 MiB + 256 bytes per byte of input, and the C "
    "tree's values take more than the C++ nodes: a list near that limit is read by one and refused "
    "by the other (depth and values are limited alike)"};
const Decision kMalformedXml = {
    "XML that is not well-formed",
    "no valid list: the database library's reader (libxml2) refuses it, while libplist, which reads "
    "XML for the C++ reader, takes some such text (a '<' in an attribute value, trailing bytes)"};
const Decision kMarkupAsValue = {
    "a comment or instruction where a value stands",
    "the database library's XML reader takes the node that stands where a value is due, a comment or "
    "processing instruction too, as a value of no known kind (the root, or the entry, is then left "
    "out), as its own rules say; libplist passes over such nodes"};
const Decision kTextBound = {
    "XML text",
    "the bound on a list's XML form (16 MiB + 16 bytes per byte of input) is the mirror's, which "
    "refuses such a list before it builds anything; the readers do not hold it, so such lists (the "
    "kept hostile inputs) are not read whole here"};

// One list to compare, and where it came from.
struct Candidate {
    std::string origin;
    std::string list;
};

// The lists inside a corpus file: each part of it (the fuzz targets of the
// model split their input at a separator line) from where a list begins,
// past the bytes a target reads first (a selector byte, a device
// description).
std::vector<std::string> ListsIn(const std::string& file) {
    std::vector<std::string> parts(1, file);
    for (const char* separator : {"\n--asset--\n", "\n--names--\n"}) {
        const size_t at = parts.back().find(separator);
        if (at != std::string::npos) {
            std::string rest = parts.back().substr(at + std::strlen(separator));
            parts.back().resize(at);
            parts.push_back(std::move(rest));
        }
    }
    // A binary list runs to the part's end (its trailer is last); XML ones
    // (a device description's, then a download list) end at "</plist>".
    std::vector<std::string> lists;
    for (const std::string& part : parts) {
        size_t from = 0;
        for (;;) {
            size_t begin = std::string::npos;
            for (const char* start : {"bplist00", "<?xml", "<plist", "<!DOCTYPE"})
                begin = std::min(begin, part.find(start, from));
            if (begin == std::string::npos)
                break;
            const size_t end = part.compare(begin, 8, "bplist00") == 0 ? std::string::npos : part.find("</plist>", begin);
            if (end == std::string::npos) {
                lists.push_back(part.substr(begin));
                break;
            }
            lists.push_back(part.substr(begin, end + 8 - begin));
            from = end + 8;
        }
    }
    return lists;
}

std::vector<Candidate> Corpus() {
    std::vector<Candidate> out;
    for (const char* real : {"real/sysinfo-shuffle-2g/iPod_Control/Device/SysInfoExtended",
                             "real/itunes-xml/mac-10.1.1.xml", "real/itunes-xml/windows-10.1.1.xml",
                             "real/itunes-xml/windows-12.10.xml"})
        out.push_back({real, ReadFile(SharedFixture(real))});
    // The seed builders of every fuzz target that reads property lists.
    static TempDir seeds;
    const std::string fixtures = SharedFixture("");
    const struct {
        const char* builder;
        std::vector<std::string> args;
    } builders[] = {
        {"plist_builder.py", {}},
        {"playcounts_builder.py", {"--seeds", "playcounts"}},
        {"settings_seeds.py", {}},
        {"extras_fixtures.py", {"media-seeds"}},
        {"device_descriptions.py", {"seeds", "purchased", fixtures}},
    };
    for (const auto& b : builders) {
        const std::string folder = seeds / b.builder;
        std::vector<std::string> args = b.args;
        args.push_back(folder);
        EXPECT_EQ(RunFixtureBuilder(b.builder, args), 0) << b.builder;
    }
    std::vector<std::string> files;
    for (const std::string& root : {seeds.path(), std::string(HARBEX_SOURCE_DIR "/fuzz/regressions")})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("README", 0) != 0 &&
                entry.path().filename() != ".built")
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        const std::string origin =
            fs::relative(path, path.find(HARBEX_SOURCE_DIR) == 0 ? HARBEX_SOURCE_DIR : seeds.path()).string();
        for (std::string& list : ListsIn(ReadFile(path)))
            out.push_back({origin, std::move(list)});
    }
    return out;
}

// The decision that explains how the readers differ on a list, or null.
const Decision* Explained(const std::string& list, harbex::plist::PlistRefusal forXml, const Reading& r) {
    if (forXml == harbex::plist::PlistRefusal::TEXT)
        return &kTextBound;
    if (r.cpp && !r.c && r.cError == "Property list key holds a zero byte")
        return &kZeroByteKey;
    if (!r.c && r.cError == "Error during XML parsing of in-memory data")
        return &kMalformedXml;
    const bool xml = list.compare(0, 8, "bplist00") != 0;
    if (xml && (list.find("<!--") != std::string::npos || list.find("<?", 1) != std::string::npos) &&
        (!r.c || !r.cpp || *r.c != *r.cppFolded))
        return &kMarkupAsValue;
    if ((!r.cpp && forXml == harbex::plist::PlistRefusal::SIZE) ||
        (!r.c && r.cError == "Property list too large to read"))
        return &kBytesBuilt;
    return nullptr;
}

// Every valid list gives the same values in both readers, and its XML form
// gives them again in both and in libplist's XML reader. Lists neither
// reads are no valid lists and are passed over.
TEST(PlistAgree, EveryListReadsTheSameInEveryReader) {
    size_t same = 0, binary = 0;
    std::map<std::string, size_t> decided;
    for (const Candidate& candidate : Corpus()) {
        SCOPED_TRACE(candidate.origin);
        PlistNode unused;
        harbex::plist::PlistRefusal forXml = harbex::plist::PlistRefusal::NONE;
        harbex::plist::ReadPlistForXml(candidate.list, unused, nullptr, &forXml);
        // A list the mirror refuses for its XML form is not read whole.
        const Reading direct = forXml == harbex::plist::PlistRefusal::TEXT ? Reading() : Read(candidate.list);
        if (forXml != harbex::plist::PlistRefusal::TEXT && !direct.cpp && !direct.c)
            continue;
        if (const Decision* decision = Explained(candidate.list, forXml, direct)) {
            decided[decision->name]++;
            if (decision == &kZeroByteKey) {
                EXPECT_FALSE(XmlForm(candidate.list));
            }
            continue;
        }
        ASSERT_TRUE(direct.cpp) << "only the C reader reads it: " << *direct.c;
        ASSERT_TRUE(direct.c) << "only the C++ reader reads it (" << direct.cError << "): " << *direct.cpp;
        EXPECT_EQ(*direct.cppFolded, *direct.c);

        const std::optional<std::string> xml = XmlForm(candidate.list);
        ASSERT_TRUE(xml);
        const Reading again = Read(*xml);
        ASSERT_TRUE(again.cpp && again.c) << again.cError;
        EXPECT_EQ(*again.cpp, *direct.cpp);
        EXPECT_EQ(*again.c, *direct.c);
        const std::optional<std::string> libplist = LibplistReads(*xml);
        ASSERT_TRUE(libplist);
        EXPECT_EQ(*libplist, *direct.cpp);
        same++;
        binary += !candidate.list.compare(0, 8, "bplist00");
    }
    std::printf("%zu lists read alike (%zu binary)", same, binary);
    for (const auto& [name, count] : decided)
        std::printf("; %s: %zu", name.c_str(), count);
    std::printf("\n");
    // The corpora hold lists of both forms, and the comparison ran on them.
    EXPECT_GE(binary, 10u);
    EXPECT_GE(same - binary, 10u);
}

// The values on which the readers once differed, as both now give them.
TEST(PlistAgree, BothReadersGiveTheDecidedValues) {
    const struct {
        const char* file;
        const char* values;
    } cases[] = {
        // Integers are their 64 bits: a 16-byte one (a signed 128-bit
        // number, written for values past the signed range) its low 8
        // bytes, so an unsigned persistent id keeps every bit, in binary
        // and in XML alike.
        {"agree_integers.bin", "[i:-1,i:-9223372036854775808,i:5,i:-1,i:-1,i:-9223372036854775808,i:255,"
                               "i:4294967295,]"},
        {"agree_integers.xml", "[i:-1,i:-9223372036854775808,i:-9223372036854775808,i:5,]"},
        // A repeated key keeps its last value.
        {"agree_duplicates.bin", "{\"a\"=i:3;\"b\"=i:2;}"},
        // Dates are whole seconds in the years 1 to 9999 that the XML form
        // names; later and earlier instants are its last and first, one that
        // is no number the epoch.
        {"agree_dates.bin", "[s:\"2001-01-01T00:00:00Z\",s:\"2001-01-01T00:00:00Z\",s:\"9999-12-31T23:59:59Z\","
                            "s:\"9999-12-31T23:59:59Z\",s:\"9999-12-31T23:59:59Z\",s:\"9999-12-31T23:59:59Z\","
                            "s:\"2001-01-01T00:00:00Z\",s:\"1-01-01T00:00:00Z\",s:\"1-01-01T00:00:00Z\","
                            "s:\"1-01-01T00:00:00Z\",]"},
        // References of 1 to 8 bytes, unsigned.
        {"agree_uids.bin", "[{\"CF$UID\"=i:7;},{\"CF$UID\"=i:258;},{\"CF$UID\"=i:2147483649;},"
                           "{\"CF$UID\"=i:4294967296;},{\"CF$UID\"=i:-1;},]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Reading reading = Read(ReadFile(BuiltFixtures("plist_builder.py") / c.file));
        ASSERT_TRUE(reading.cpp);
        ASSERT_TRUE(reading.c) << reading.cError;
        EXPECT_EQ(*reading.cppFolded, c.values);
        EXPECT_EQ(*reading.c, c.values);
    }
    // The C++ reader keeps a repeated key where it first stands.
    PlistNode root;
    ASSERT_TRUE(harbex::plist::ReadPlist(ReadFile(BuiltFixtures("plist_builder.py") / "agree_duplicates.bin"), root));
    ASSERT_EQ(root.dict.size(), 2u);
    EXPECT_EQ(root.dict[0].first, "a");
    EXPECT_EQ(root.dict[0].second.text, "3");
    // An unsigned value keeps its text for the writer.
    ASSERT_TRUE(harbex::plist::ReadPlist(ReadFile(BuiltFixtures("plist_builder.py") / "agree_integers.bin"), root));
    EXPECT_EQ(root.array[0].text, "18446744073709551615");
    EXPECT_EQ(root.array[3].text, "18446744073709551615");
}

}  // namespace
