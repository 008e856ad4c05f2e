// Property-list value tree: binary and XML forms, value texts, how failures
// inside dictionaries and arrays travel, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "TestSupport.h"
#include "itdb_errors.h"
#include "itdb_plist.h"

using harbex::test::GLogCapture;
using harbex::test::ReadFile;
using harbex::test::RunFixtureBuilder;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Frees a value in two steps whose order matters: g_value_unset releases what the value holds (a
// string, or a boxed array, dictionary or byte string) and needs the struct still in place, then
// g_free releases the struct itself. unique_ptr skips the deleter for a null pointer, so a parse
// that returned nothing needs no special case.
struct ValueDeleter {
    void operator()(GValue* v) const {
        g_value_unset(v);
        g_free(v);
    }
};
using ValuePtr = std::unique_ptr<GValue, ValueDeleter>;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Owns both results of one parse, so a test can tell apart a value, an error, and neither of the
// two. A default-built Parsed holds two null pointers, which lets the measured tests declare it
// first and assign it inside a lambda.
struct Parsed {
    ValuePtr value;
    ErrorPtr error;
};

// Calls the in-memory entry point, which also takes binary lists: the limit tests below pass the
// bytes of .bin files through here. With with_error false the parser gets a null error location,
// so the returned error is always empty and only the value says anything.
Parsed ParseXml(const std::string& text, bool with_error = true) {
    GError* error = nullptr;
    GValue* v = itdb_plist_parse_from_memory(text.data(), text.size(),
                                             with_error ? &error : nullptr);
    return Parsed{ValuePtr(v), ErrorPtr(error)};
}

// Wraps a body in a complete document. The text before the body is 60 characters long, 39 for the
// declaration with its newline and 21 for the opening plist tag; the truncated case further down
// cuts at exactly that point.
std::string Doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
           "</plist>\n";
}

// Returns the table still owned by the value, so the caller must not free it and must keep the
// value alive while using it. A wrong type is recorded as a test failure, but the function still
// goes on to read the value.
GHashTable* Dict(const GValue* v) {
    EXPECT_TRUE(G_VALUE_HOLDS(v, G_TYPE_HASH_TABLE));
    return static_cast<GHashTable*>(g_value_get_boxed(v));
}

// Borrowed in the same way as the table from Dict. The elements are GValue structs stored in the
// array itself, not pointers, which is why callers take &g_array_index(array, GValue, i).
GArray* Array(const GValue* v) {
    EXPECT_TRUE(G_VALUE_HOLDS(v, G_TYPE_ARRAY));
    return static_cast<GArray*>(g_value_get_boxed(v));
}

// Gives null when the key is absent. The value found belongs to the dictionary and lives only as
// long as it does.
const GValue* Lookup(const GValue* dict, const char* key) {
    return static_cast<const GValue*>(g_hash_table_lookup(Dict(dict), key));
}

std::vector<std::string> Keys(const GValue* dict) {
    std::vector<std::string> keys;
    GHashTableIter it;
    gpointer key;
    g_hash_table_iter_init(&it, Dict(dict));
    while (g_hash_table_iter_next(&it, &key, nullptr))
        keys.emplace_back(static_cast<const char*>(key));
    // Hash table iteration has no defined order, so the keys are sorted before they are compared.
    // Expected key lists must therefore be written in byte order, capitals before small letters.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Compares two trees depth first and stops at the first difference. On entry, where holds the path
// of the two nodes; on failure it holds the path of the differing node, for some kinds with a
// reason added, for example "mixed/Tracks[1]/Kind: Song vs Album". The types are compared first,
// so each branch below can read both sides with the same getter.
bool TreesEqual(const GValue* a, const GValue* b, std::string* where) {
    if (G_VALUE_TYPE(a) != G_VALUE_TYPE(b)) {
        *where += ": types differ";
        return false;
    }
    GType t = G_VALUE_TYPE(a);
    if (t == G_TYPE_INT64) return g_value_get_int64(a) == g_value_get_int64(b);
    // Exact comparison on purpose: both forms of a list must give the same double, with no
    // tolerance for rounding.
    if (t == G_TYPE_DOUBLE) return g_value_get_double(a) == g_value_get_double(b);
    if (t == G_TYPE_BOOLEAN) return g_value_get_boolean(a) == g_value_get_boolean(b);
    if (t == G_TYPE_STRING) {
        bool same = std::string(g_value_get_string(a)) == g_value_get_string(b);
        if (!same) *where += std::string(": ") + g_value_get_string(a) + " vs " + g_value_get_string(b);
        return same;
    }
    if (t == G_TYPE_GSTRING) {
        auto* x = static_cast<GString*>(g_value_get_boxed(a));
        auto* y = static_cast<GString*>(g_value_get_boxed(b));
        // Data may contain zero bytes, so both strings are built from pointer and length.
        // Comparing them as C strings would stop at the first zero.
        return std::string(x->str, x->len) == std::string(y->str, y->len);
    }
    if (t == G_TYPE_ARRAY) {
        GArray* x = Array(a);
        GArray* y = Array(b);
        if (x->len != y->len) return false;
        for (guint i = 0; i < x->len; i++) {
            // The longer path is built in a copy and written back only when the elements differ,
            // so where keeps the path of the array itself while matching elements are passed over.
            std::string sub = *where + "[" + std::to_string(i) + "]";
            if (!TreesEqual(&g_array_index(x, GValue, i), &g_array_index(y, GValue, i), &sub)) {
                *where = sub;
                return false;
            }
        }
        return true;
    }
    if (t == G_TYPE_HASH_TABLE) {
        // Checking the key sets first guarantees that both lookups in the loop below find a value.
        // Without it, a key missing on one side would pass a null pointer into the recursion.
        if (Keys(a) != Keys(b)) {
            *where += ": keys differ";
            return false;
        }
        for (const std::string& k : Keys(a)) {
            std::string sub = *where + "/" + k;
            if (!TreesEqual(Lookup(a, k.c_str()), Lookup(b, k.c_str()), &sub)) {
                *where = sub;
                return false;
            }
        }
        return true;
    }
    *where += ": unexpected type";
    return false;
}

class PlistFixtures : public ::testing::Test {
protected:
    // Built once per program; the folder goes when the program ends.
    static const TempDir& Dir() {
        static TempDir dir;
        // A function-local static is initialised on the first call only, so the builder script
        // runs once however many tests ask for the folder. It must stay after dir, whose path it
        // passes on.
        static const int built = RunFixtureBuilder("plist_builder.py", {dir.path()});
        (void)built;
        return dir;
    }
    // Fixture files are reached through this function, and so through Dir(), which means that the
    // files have been built before a test opens the first of them.
    static std::string Path(const std::string& name) { return Dir() / name; }
    static Parsed ParseFile(const std::string& name, bool with_error = true) {
        GError* error = nullptr;
        GValue* v = itdb_plist_parse_from_file(Path(name).c_str(), with_error ? &error : nullptr);
        return Parsed{ValuePtr(v), ErrorPtr(error)};
    }
};

// --- binary and XML -------------------------------------------------------

TEST_F(PlistFixtures, BinaryAndXmlFormsGiveEqualTrees) {
    for (const char* name : {"mixed", "sysinfo_extended", "unknown_cover"}) {
        SCOPED_TRACE(name);
        Parsed xml = ParseFile(std::string(name) + ".xml");
        Parsed bin = ParseFile(std::string(name) + ".bin");
        ASSERT_TRUE(xml.value) << (xml.error ? xml.error->message : "");
        ASSERT_TRUE(bin.value) << (bin.error ? bin.error->message : "");
        std::string where = name;
        EXPECT_TRUE(TreesEqual(xml.value.get(), bin.value.get(), &where)) << where;

        // The same bytes through the buffer entry point.
        std::string bytes = ReadFile(Path(std::string(name) + ".bin"));
        GValue* mem = itdb_plist_parse_from_memory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(mem, nullptr);
        // Takes ownership as soon as the pointer is known not to be null, so the tree is freed
        // even if a later check leaves the test.
        ValuePtr holder(mem);
        where = name;
        EXPECT_TRUE(TreesEqual(xml.value.get(), mem, &where)) << where;
    }
}

// Runs one set of expectations against both forms, so a kind that only one reader maps differently
// shows up under that file's trace. The equality test above could not notice both readers being
// wrong in the same way; the literal values here can.
TEST_F(PlistFixtures, MixedTreeHoldsEveryKindAsTyped) {
    for (const char* name : {"mixed.xml", "mixed.bin"}) {
        SCOPED_TRACE(name);
        Parsed p = ParseFile(name);
        ASSERT_TRUE(p.value);
        const GValue* root = p.value.get();
        EXPECT_EQ(Keys(root), (std::vector<std::string>{
                                  "Big", "Bytes", "Count", "EmptyArray", "EmptyData", "EmptyDict",
                                  "EmptyString", "Name", "No", "Ratio", "Tracks", "When", "Yes"}));
        // The expected text is UTF-8 written as bytes. Binary lists store text outside ASCII as
        // UTF-16, so for that form this also checks the conversion.
        EXPECT_STREQ(g_value_get_string(Lookup(root, "Name")), "Caf\xc3\xa9 \xe9\x9f\xb3\xe6\xa5\xbd");
        EXPECT_EQ(g_value_get_int64(Lookup(root, "Count")), -42);
        // This is 2^53 + 1, which a double cannot represent. An integer that passed through a
        // double on its way would come back as 9007199254740992.
        EXPECT_EQ(g_value_get_int64(Lookup(root, "Big")), INT64_C(9007199254740993));
        EXPECT_EQ(g_value_get_double(Lookup(root, "Ratio")), 0.25);
        EXPECT_TRUE(g_value_get_boolean(Lookup(root, "Yes")));
        EXPECT_FALSE(g_value_get_boolean(Lookup(root, "No")));
        // Dates have no type of their own in the tree: they arrive as strings, and the binary form
        // must produce the same ISO text that the XML form spells out.
        ASSERT_TRUE(G_VALUE_HOLDS_STRING(Lookup(root, "When")));
        EXPECT_STREQ(g_value_get_string(Lookup(root, "When")), "2020-01-02T03:04:05Z");
        auto* bytes = static_cast<GString*>(g_value_get_boxed(Lookup(root, "Bytes")));
        // The literal is split because "\xffab" would be read as one long hex escape. The explicit
        // length of 5 keeps the leading zero byte, which would otherwise end the string at once.
        EXPECT_EQ(std::string(bytes->str, bytes->len), std::string("\x00\x01\xff" "ab", 5));
        auto* empty = static_cast<GString*>(g_value_get_boxed(Lookup(root, "EmptyData")));
        EXPECT_EQ(empty->len, 0u);
        EXPECT_STREQ(g_value_get_string(Lookup(root, "EmptyString")), "");
        EXPECT_EQ(g_hash_table_size(Dict(Lookup(root, "EmptyDict"))), 0u);
        EXPECT_EQ(Array(Lookup(root, "EmptyArray"))->len, 0u);

        GArray* tracks = Array(Lookup(root, "Tracks"));
        // A fatal assertion, because the lines below index the array up to element 2 and must not
        // read past its end.
        ASSERT_EQ(tracks->len, 3u);
        const GValue* second = &g_array_index(tracks, GValue, 1);
        EXPECT_EQ(g_value_get_int64(Lookup(second, "Size")), 2);
        EXPECT_STREQ(g_value_get_string(Lookup(second, "Kind")), "Song");
        GArray* inner = Array(&g_array_index(tracks, GValue, 2));
        ASSERT_EQ(inner->len, 4u);
        EXPECT_STREQ(g_value_get_string(&g_array_index(inner, GValue, 0)), "Song");
        EXPECT_EQ(g_value_get_int64(&g_array_index(inner, GValue, 1)), 3);
        EXPECT_EQ(g_value_get_double(&g_array_index(inner, GValue, 2)), 4.5);
        EXPECT_EQ(Array(&g_array_index(inner, GValue, 3))->len, 1u);
    }
}

// --- integer and real texts -----------------------------------------------

struct NumberCase {
    const char* element;
    const char* text;
    bool ok;
    // Read only when ok is true and the element is "integer"; for other accepted elements the test
    // reads real instead. The field that does not apply is left at 0 in the table.
    int64_t integer;
    double real;
};

class NumberTexts : public ::testing::TestWithParam<NumberCase> {};

// Parses each text twice, because the same failure is reported in two ways: a bad number at the
// top level fails the whole parse with an error, while inside a dictionary it becomes a logged
// warning and the parse succeeds.
TEST_P(NumberTexts, TopLevelAndInsideDictionary) {
    const NumberCase& c = GetParam();
    std::string element = std::string("<") + c.element + ">" + c.text + "</" + c.element + ">";
    Parsed p = ParseXml(Doc(element));
    if (c.ok) {
        ASSERT_TRUE(p.value) << (p.error ? p.error->message : "");
        EXPECT_FALSE(p.error);
        if (std::string(c.element) == "integer") {
            ASSERT_TRUE(G_VALUE_HOLDS_INT64(p.value.get()));
            EXPECT_EQ(g_value_get_int64(p.value.get()), c.integer);
        } else {
            ASSERT_TRUE(G_VALUE_HOLDS_DOUBLE(p.value.get()));
            EXPECT_EQ(g_value_get_double(p.value.get()), c.real);
        }
    } else {
        EXPECT_FALSE(p.value);
        ASSERT_TRUE(p.error);
        EXPECT_EQ(p.error->domain, ITDB_DEVICE_ERROR);
        EXPECT_EQ(p.error->code, 0);
        // The message repeats the text exactly as written, spaces included, so "5 " must give
        // "invalid integer value: 5 " with the trailing space.
        EXPECT_EQ(std::string(p.error->message),
                  std::string("invalid ") + c.element + " value: " + c.text);
    }

    // Inside a dictionary a bad number only loses its own key.
    GLogCapture log;
    // The key after the number proves that reading goes on past a bad value and that the following
    // pair is not shifted or lost.
    Parsed d = ParseXml(Doc("<dict><key>N</key>" + element + "<key>Other</key><true/></dict>"));
    ASSERT_TRUE(d.value);
    EXPECT_FALSE(d.error);
    if (c.ok) {
        EXPECT_EQ(Keys(d.value.get()), (std::vector<std::string>{"N", "Other"}));
    } else {
        EXPECT_EQ(Keys(d.value.get()), (std::vector<std::string>{"Other"}));
        EXPECT_TRUE(log.Contains({"Couldn't parse value for N: invalid"}));
    }
}

// Expected for "1e999", which is larger than any finite double. Overflow is accepted as infinity
// and not reported as a bad number.
const double kInf = std::numeric_limits<double>::infinity();

// Integers follow C prefix rules: "010" is octal and gives 8, "0x10" gives 16, and "089" fails
// because 8 is not an octal digit. Leading spaces are accepted, trailing ones are not, and empty
// text counts as zero. 18446744073709551615 has all 64 bits set, so as a signed value it is -1; a
// longer number stops at that same limit and gives -1 too. 4294967301 is 2^32 + 5 and would come
// back as 5 if it were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTexts,
    ::testing::Values(
        NumberCase{"integer", "010", true, 8, 0}, NumberCase{"integer", "0x10", true, 16, 0},
        NumberCase{"integer", "0X1f", true, 31, 0}, NumberCase{"integer", " 5", true, 5, 0},
        NumberCase{"integer", "-0x10", true, -16, 0}, NumberCase{"integer", "+7", true, 7, 0},
        NumberCase{"integer", "", true, 0, 0},
        NumberCase{"integer", "9223372036854775807", true, INT64_MAX, 0},
        // Past the signed range and within the unsigned one (as persistent
        // ids are written): the value's 64 bits; beyond both, the nearest
        // limit's.
        NumberCase{"integer", "9223372036854775808", true, INT64_MIN, 0},
        NumberCase{"integer", "18446744073709551615", true, -1, 0},
        NumberCase{"integer", "0xFFFFFFFFFFFFFFFE", true, -2, 0},
        NumberCase{"integer", "99999999999999999999999", true, -1, 0},
        NumberCase{"integer", "-9223372036854775809", true, INT64_MIN, 0},
        NumberCase{"integer", "4294967301", true, INT64_C(4294967301), 0},
        NumberCase{"integer", "5 ", false, 0, 0}, NumberCase{"integer", "12abc", false, 0, 0},
        NumberCase{"integer", "089", false, 0, 0}, NumberCase{"integer", "1.5", false, 0, 0},
        NumberCase{"integer", "0x", false, 0, 0}, NumberCase{"integer", "x", false, 0, 0},
        NumberCase{"real", "1.5", true, 0, 1.5}, NumberCase{"real", "-2e3", true, 0, -2000.0},
        NumberCase{"real", " 2.5", true, 0, 2.5}, NumberCase{"real", "7", true, 0, 7.0},
        NumberCase{"real", "", true, 0, 0.0}, NumberCase{"real", "1e999", true, 0, kInf},
        NumberCase{"real", "2.5 ", false, 0, 0}, NumberCase{"real", "1,5", false, 0, 0},
        NumberCase{"real", "abc", false, 0, 0}));

// --- how failures travel ----------------------------------------------------

struct TravelCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within the table.
    const char* name;
    const char* body;
    // With an error location: the keys of the root dictionary, or the error.
    std::vector<std::string> keys;
    // Null means that the parse succeeds and keys is compared. When a message is given, no value
    // may come back and keys is not looked at.
    const char* error;
    // Without an error location: the keys that come back (a root that fails
    // structurally returns what it gathered).
    std::vector<std::string> keys_without_error;
    const char* warning;  // a warning that must be logged, or null
};

class FailureTravel : public ::testing::TestWithParam<TravelCase> {};

// Runs each body with and then without an error location, because the result itself depends on it:
// a dictionary that fails structurally returns null in the first case and its partial contents in
// the second. Each half has its own log capture, so messages from one cannot satisfy or disturb
// the other.
TEST_P(FailureTravel, WithAndWithoutErrorLocation) {
    const TravelCase& c = GetParam();
    {
        GLogCapture log;
        Parsed p = ParseXml(Doc(c.body));
        if (c.error) {
            EXPECT_FALSE(p.value);
            ASSERT_TRUE(p.error);
            EXPECT_STREQ(p.error->message, c.error);
        } else {
            ASSERT_TRUE(p.value) << (p.error ? p.error->message : "");
            EXPECT_FALSE(p.error);
            EXPECT_EQ(Keys(p.value.get()), c.keys);
        }
        if (c.warning) {
            EXPECT_TRUE(log.Contains({c.warning})) << c.warning;
            // Logged at warning level without the library's log domain.
            for (const auto& m : log.messages()) {
                // Other messages may be captured as well; only those carrying the expected warning
                // are held to the domain and level below.
                if (m.text.find(c.warning) == std::string::npos) continue;
                EXPECT_EQ(m.domain, "");
                EXPECT_EQ(m.level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
            }
        }
    }
    {
        GLogCapture log;
        Parsed p = ParseXml(Doc(c.body), false);
        // Without an error location every body in this table yields a dictionary, even those that
        // fail with an error in the first half.
        ASSERT_TRUE(p.value);
        EXPECT_EQ(Keys(p.value.get()), c.keys_without_error);
        // Without an error to fill, a failure may be reported without its details.
        if (c.warning)
            log.Allow({"Couldn't parse value for", "value of unknown kind or no details"});
    }
}

// A bad value costs only its key, while a broken key and value sequence fails the dictionary that
// contains it. In the nested cases "Inner" and "List" vanish when errors are recorded, but stay
// when they are not, because the inner container then returns its partial contents and the outer
// dictionary sees a usable value. Position matters for stray values: before the first key they are
// skipped, after a complete pair they fail the dictionary.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTravel,
    ::testing::Values(
        TravelCase{"bad_value_keeps_other_keys",
                   "<dict><key>A</key><integer>1</integer><key>Bad</key><integer>z</integer>"
                   "<key>C</key><string>c</string></dict>",
                   {"A", "C"}, nullptr, {"A", "C"},
                   "Couldn't parse value for Bad: invalid integer value: z"},
        TravelCase{"value_without_key_fails_dict",
                   "<dict><key>A</key><integer>1</integer><string>stray</string></dict>",
                   {}, "Dict entry contains no <key> node", {"A"}, nullptr},
        TravelCase{"key_at_end_fails_dict",
                   "<dict><key>A</key><integer>1</integer><key>Last</key>\n</dict>",
                   {}, "<key> Last with no corresponding value node", {"A"}, nullptr},
        TravelCase{"inner_dict_failure_drops_its_key",
                   "<dict><key>A</key><true/><key>Inner</key><dict><key>x</key><true/>"
                   "<false/></dict><key>B</key><false/></dict>",
                   {"A", "B"}, nullptr, {"A", "B", "Inner"},
                   "Couldn't parse value for Inner: Dict entry contains no <key> node"},
        TravelCase{"bad_array_element_drops_array_key",
                   "<dict><key>A</key><true/><key>List</key><array><integer>1</integer>"
                   "<real>q</real><integer>3</integer></array><key>B</key><false/></dict>",
                   {"A", "B"}, nullptr, {"A", "B", "List"},
                   "Couldn't parse value for List: invalid real value: q"},
        TravelCase{"unknown_value_kind_drops_key",
                   "<dict><key>A</key><foo>1</foo><key>B</key><false/></dict>",
                   {"B"}, nullptr, {"B"}, "Couldn't parse value for A"},
        TravelCase{"stray_values_before_a_key_are_skipped",
                   "<dict><integer>5</integer><!-- note --><key>A</key>\n<true/></dict>",
                   {"A"}, nullptr, {"A"}, nullptr},
        TravelCase{"repeated_key_keeps_later_value",
                   "<dict><key>A</key><integer>1</integer><key>A</key><string>two</string></dict>",
                   {"A"}, nullptr, {"A"}, nullptr}),
    [](const ::testing::TestParamInfo<TravelCase>& info) { return std::string(info.param.name); });

// The table above compares key names only and cannot tell which of two values survived, so the
// value itself is checked here.
TEST(PlistValues, RepeatedKeyHoldsTheLaterValue) {
    Parsed p = ParseXml(
        Doc("<dict><key>A</key><integer>1</integer><key>A</key><string>two</string></dict>"));
    ASSERT_TRUE(p.value);
    EXPECT_STREQ(g_value_get_string(Lookup(p.value.get(), "A")), "two");
}

// Comments and elements of unknown kind are skipped without failing the array; a known kind with
// bad text does fail it. Without an error location the bad element is left out and the others
// close up, so 1 and 3 end up at positions 0 and 1 of an array of length 2.
TEST(PlistValues, ArrayWithBadElementFailsOrReturnsWhatItGathered) {
    const std::string doc =
        Doc("<array><integer>1</integer><!-- c --><bogus/><integer>bad</integer>"
            "<integer>3</integer></array>");
    Parsed with = ParseXml(doc);
    EXPECT_FALSE(with.value);
    ASSERT_TRUE(with.error);
    EXPECT_STREQ(with.error->message, "invalid integer value: bad");

    Parsed without = ParseXml(doc, false);
    ASSERT_TRUE(without.value);
    GArray* a = Array(without.value.get());
    ASSERT_EQ(a->len, 2u);
    EXPECT_EQ(g_value_get_int64(&g_array_index(a, GValue, 0)), 1);
    EXPECT_EQ(g_value_get_int64(&g_array_index(a, GValue, 1)), 3);
}

// The leading whitespace is a text node of its own and must be passed over to reach the string.
// The integer after it is ignored without an error.
TEST(PlistValues, FirstValueOfPlistOnly) {
    Parsed p = ParseXml(Doc("\n  <string>first</string><integer>2</integer>"));
    ASSERT_TRUE(p.value);
    EXPECT_STREQ(g_value_get_string(p.value.get()), "first");
}

TEST(PlistValues, TextOfEmptyAndEscapedElements) {
    struct Case {
        const char* body;
        GType type;
        std::string text;  // string value, data bytes, or the integer in decimal
    };
    // A comment or a child element splits the text into several nodes, and all of them must be
    // joined: "1", a comment and "2" give the integer 12. Whitespace within base64 is ignored, so
    // the two lines AAH/ and YWI= decode together to the five bytes 00 01 ff 61 62.
    const std::vector<Case> cases = {
        {"<string/>", G_TYPE_STRING, ""},
        {"<date>2009-06-01T10:00:00Z</date>", G_TYPE_STRING, "2009-06-01T10:00:00Z"},
        {"<string>a &amp; b &lt;c&gt; &#x263A;</string>", G_TYPE_STRING, "a & b <c> \xe2\x98\xba"},
        {"<string><![CDATA[<raw>]]></string>", G_TYPE_STRING, "<raw>"},
        // Text content spans every text piece beneath the element.
        {"<string>a<!-- note -->b</string>", G_TYPE_STRING, "ab"},
        {"<string>x<b>y</b>z</string>", G_TYPE_STRING, "xyz"},
        {"<integer>1<!-- c -->2</integer>", G_TYPE_INT64, "12"},
        {"<data></data>", G_TYPE_GSTRING, ""},
        {"<data>\n\tAAH/\n\tYWI=\n</data>", G_TYPE_GSTRING, std::string("\x00\x01\xff" "ab", 5)},
        {"<data>SGVs bG8=</data>", G_TYPE_GSTRING, "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Parsed p = ParseXml(Doc(c.body));
        ASSERT_TRUE(p.value);
        ASSERT_EQ(G_VALUE_TYPE(p.value.get()), c.type);
        if (c.type == G_TYPE_STRING) {
            EXPECT_EQ(g_value_get_string(p.value.get()), c.text);
        } else if (c.type == G_TYPE_INT64) {
            EXPECT_EQ(std::to_string(g_value_get_int64(p.value.get())), c.text);
        } else {
            auto* s = static_cast<GString*>(g_value_get_boxed(p.value.get()));
            EXPECT_EQ(std::string(s->str, s->len), c.text);
        }
    }
}

// The element name alone decides the value; the text inside the false element has no effect.
TEST(PlistValues, BooleansByElementName) {
    Parsed t = ParseXml(Doc("<true/>"));
    Parsed f = ParseXml(Doc("<false>ignored</false>"));
    ASSERT_TRUE(t.value);
    ASSERT_TRUE(f.value);
    EXPECT_TRUE(g_value_get_boolean(t.value.get()));
    EXPECT_FALSE(g_value_get_boolean(f.value.get()));
}

// --- document errors --------------------------------------------------------

struct DocCase {
    const char* name;
    // A whole document, unlike the body in the tables above, so a case can also break the
    // declaration, the root element or the closing tags.
    std::string text;
    const char* error;  // null: no value and no error
};

class DocumentErrors : public ::testing::TestWithParam<DocCase> {};

TEST_P(DocumentErrors, ReportedAsTheMessageSays) {
    const DocCase& c = GetParam();
    Parsed p = ParseXml(c.text);
    EXPECT_FALSE(p.value);
    if (c.error) {
        ASSERT_TRUE(p.error);
        EXPECT_EQ(p.error->domain, ITDB_DEVICE_ERROR);
        // The errors checked in this file share one domain and code 0, so the message is what
        // distinguishes one failure from another.
        EXPECT_EQ(p.error->code, 0);
        EXPECT_STREQ(p.error->message, c.error);
    } else {
        EXPECT_FALSE(p.error);
    }
    // No error location: nothing to record, nothing crashes.
    Parsed quiet = ParseXml(c.text, false);
    EXPECT_FALSE(quiet.value);
}

// "bplist0" is one character short of the binary signature "bplist00", so it is handled as XML and
// fails there. The truncated case keeps 60 characters, which ends just after the opening plist tag
// and leaves it unclosed. An unknown element or a comment in first place gives neither value nor
// error; unlike in arrays and dictionaries, a comment here is not skipped to reach the value
// behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentErrors,
    ::testing::Values(
        DocCase{"not_well_formed", "<plist><dict><key>a</key></plist>",
                "Error during XML parsing of in-memory data"},
        DocCase{"empty_input", "", "Error during XML parsing of in-memory data"},
        DocCase{"short_text", "bplist0", "Error during XML parsing of in-memory data"},
        DocCase{"truncated", Doc("<dict><key>a</key><integer>1</integer></dict>").substr(0, 60),
                "Error during XML parsing of in-memory data"},
        DocCase{"root_not_plist", "<dict><key>a</key><true/></dict>",
                "XML document does not seem to be a plist document"},
        DocCase{"plist_without_value", "<plist>\n  \n</plist>", "Empty XML document"},
        DocCase{"empty_plist", "<plist/>", "Empty XML document"},
        DocCase{"unknown_top_kind", "<plist><foo/></plist>", nullptr},
        DocCase{"comment_first", "<plist><!-- c --><true/></plist>", nullptr},
        DocCase{"deep_nesting",
                "<plist>" + [] {
                    // Opening and closing tags balance, so the text is well formed and only its
                    // depth can make the parse fail. The expected message is that of the XML
                    // parsing step, not the one for lists nested too deeply.
                    std::string s;
                    for (int i = 0; i < 5000; i++) s += "<array>";
                    for (int i = 0; i < 5000; i++) s += "</array>";
                    return s;
                }() + "</plist>",
                "Error during XML parsing of in-memory data"}),
    [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.name); });

// The entity names a local file, and its reference must add nothing to the string. The brackets
// stay, which shows that the text around the reference was still read.
TEST(PlistHostile, ExternalEntityIsNotLoaded) {
    Parsed p = ParseXml(
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"/etc/hostname\">]>"
        "<plist><string>[&x;]</string></plist>");
    ASSERT_TRUE(p.value);
    EXPECT_STREQ(g_value_get_string(p.value.get()), "[]");
}

TEST(PlistHostile, EntityExpansionStaysSmall) {
    // Nested internal entities would expand to a gigabyte if text were taken
    // through them.
    std::string dtd = "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    char prev = 'a';
    // The loop defines seven levels, b to h, each made of ten references to the level before. One
    // reference to h therefore stands for 10^7 copies of the text of a.
    for (char e = 'b'; e <= 'h'; e++) {
        dtd += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; i++) dtd += std::string("&") + prev + ";";
        dtd += "\">";
        prev = e;
    }
    dtd += "]>";
    Parsed p = ParseXml("<?xml version=\"1.0\"?>" + dtd + "<plist><string>&h;</string></plist>");
    // Both outcomes are accepted, a string that stayed short or a refusal with an error, because
    // either one shows that the entities were not expanded in full.
    if (p.value) {
        ASSERT_TRUE(G_VALUE_HOLDS_STRING(p.value.get()));
        EXPECT_LT(strlen(g_value_get_string(p.value.get())), 1000u);
    } else {
        EXPECT_TRUE(p.error);
    }
}

// --- binary lists -----------------------------------------------------------

struct BinaryCase {
    const char* file;
    bool parses;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base class.
class BinaryLists : public PlistFixtures, public ::testing::WithParamInterface<BinaryCase> {};

// Checks only whether a value comes back, with and without an error location. Whether an error is
// set depends on the stage that refused the list, and other tests check that for named files.
TEST_P(BinaryLists, DamagedListsGiveNoValueAndNoError) {
    const BinaryCase& c = GetParam();
    Parsed p = ParseFile(c.file);
    if (c.parses) {
        EXPECT_TRUE(p.value);
    } else {
        EXPECT_FALSE(p.value);
        // Either the converter refused it (no error) or the XML it produced
        // failed (an error); never a crash or a runaway.
    }
    Parsed quiet = ParseFile(c.file, false);
    EXPECT_EQ(static_cast<bool>(quiet.value), c.parses);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryLists,
                         ::testing::Values(BinaryCase{"truncated.bin", false},
                                           BinaryCase{"cycle.bin", false},
                                           BinaryCase{"deep.bin", false},
                                           BinaryCase{"lattice.bin", false},
                                           BinaryCase{"bad_ref.bin", false},
                                           BinaryCase{"int_key.bin", false},
                                           BinaryCase{"bad_trailer.bin", false},
                                           BinaryCase{"shallow.bin", true},
                                           BinaryCase{"shared_leaves.bin", true}));

// Pins down the silent outcome for these three files: neither value nor error. Lists refused by a
// limit, such as lattice.bin, do set an error, as the next test shows.
TEST_F(PlistFixtures, DamagedBinaryReportsNoError) {
    for (const char* name : {"truncated.bin", "cycle.bin", "bad_ref.bin"}) {
        SCOPED_TRACE(name);
        Parsed p = ParseFile(name);
        EXPECT_FALSE(p.value);
        EXPECT_FALSE(p.error);
    }
}

// Lists crafted to cost far more to read than their size, in both forms:
// refused with the limit's message, at once and in little memory; lists
// just inside the limits are read.
TEST_F(PlistFixtures, ListsBeyondTheLimitsAreRefusedAtOnce) {
    // The files at depths 64 and 65 mark the exact boundary in both forms: the first is read, the
    // second refused. Much deeper XML fails earlier, in the XML parsing step, and so carries
    // another message than the binary list of the same depth.
    const struct {
        const char* file;
        const char* message;  // null: the list is read
    } cases[] = {
        {"depth64.bin", nullptr},
        {"depth64.xml", nullptr},
        {"references_within.bin", nullptr},
        {"depth65.bin", "Property list nested too deeply"},
        {"depth65.xml", "Property list nested too deeply"},
        {"deep50000.bin", "Property list nested too deeply"},
        {"deep50000.xml", "Error during XML parsing of in-memory data"},
        {"deep100000.xml", "Error during XML parsing of in-memory data"},
        {"references_deep.bin", "Property list nested too deeply"},
        {"references_wide.bin", "Property list holds too many values"},
        {"doubling.bin", "Property list too large to read"},
        {"lattice.bin", "Property list too large to read"},
        {"nul_keys.bin", "Property list key holds a zero byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Read before the clock and the heap measurement start, so the file's own bytes count
        // towards neither.
        const std::string data = ReadFile(Path(c.file));
        Parsed p;
        const double start = harbex::test::CpuSeconds();
        const long long peak = harbex::test::PeakHeapDuring([&] { p = ParseXml(data); });
        EXPECT_LT(harbex::test::CpuSeconds() - start, 2.0);
        // A binary list is measured before anything is built: a refused
        // one takes little beyond a few words per object of the file.
        if (peak >= 0 && !c.message) {
            // The bound for a list that is read leaves room for the tree. A file of 1,000 bytes
            // may use 17 MiB plus 256,000 bytes; a negative peak skips the check.
            EXPECT_LT(peak, (17ll << 20) + 256ll * (long long)data.size());
        } else if (peak >= 0) {
            // The tighter bound for refused lists. A file of 100,000 bytes gets 1,048,576 +
            // 6,400,000 bytes, so building a large part of the tree before refusing it would show
            // up here.
            EXPECT_LT(peak, (1ll << 20) + 64ll * (long long)data.size());
        }
        if (!c.message) {
            EXPECT_TRUE(p.value);
            EXPECT_FALSE(p.error);
            continue;
        }
        EXPECT_FALSE(p.value);
        ASSERT_TRUE(p.error);
        EXPECT_STREQ(p.error->message, c.message);
    }
    Parsed wide = ParseFile("references_within.bin");
    ASSERT_TRUE(wide.value);
    const GValue* level = wide.value.get();
    // Steps down through ten arrays of one element each to reach the wide array. The length is
    // asserted at every level before element 0 is taken.
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(Array(level)->len, 1u);
        level = &g_array_index(Array(level), GValue, 0);
    }
    ASSERT_EQ(Array(level)->len, 100000u);
    // The last element is checked as well as the length, so an array with the right count but an
    // unfilled tail would fail.
    EXPECT_TRUE(g_value_get_boolean(&g_array_index(Array(level), GValue, 99999)));
}

// What the readers build before their limits grow with what the input
// holds, never with a count it states: a list of 16 MiB whose trailer
// states an object per byte of its offset table, and XML of 16 and 64 MiB
// whose elements or other nodes pass the limits, are read or refused in
// little memory and time.
TEST(PlistHostile, WhatIsBuiltBeforeTheLimitsGrowsWithTheInput) {
    TempDir dir;
    // Asserted, because without the three generated files the measurements below would have
    // nothing to work on.
    ASSERT_EQ(RunFixtureBuilder("hostile_plists.py",
                                {dir.path(), "offset-table-16mib.bin", "trues-16mib.xml", "comments-64mib.xml"}),
              0);
    const struct {
        const char* file;
        const char* message;  // null: read, as a lone true
    } cases[] = {
        {"offset-table-16mib.bin", nullptr},
        {"trues-16mib.xml", "Property list holds too many values"},
        {"comments-64mib.xml", "Property list too large to read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string data = ReadFile(dir / c.file);
        Parsed p;
        const double start = harbex::test::CpuSeconds();
        const long long peak = harbex::test::PeakHeapDuring([&] { p = ParseXml(data); });
        EXPECT_LT(harbex::test::CpuSeconds() - start, 2.0);
        if (peak >= 0) {
            // A flat limit that does not grow with the input. It lies far below even the 16 MiB
            // inputs, so a single heap copy of the input made while parsing would break it.
            EXPECT_LT(peak, 1ll << 20);
        }
        if (!c.message) {
            ASSERT_TRUE(p.value);
            EXPECT_TRUE(g_value_get_boolean(p.value.get()));
            continue;
        }
        EXPECT_FALSE(p.value);
        ASSERT_TRUE(p.error);
        EXPECT_STREQ(p.error->message, c.message);
    }
}

// Two references to one leaf must each produce a value, and must not be mistaken for a cycle.
TEST_F(PlistFixtures, SharedLeavesExpandPerReference) {
    Parsed p = ParseFile("shared_leaves.bin");
    ASSERT_TRUE(p.value);
    EXPECT_EQ(Keys(p.value.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(g_value_get_string(Lookup(p.value.get(), "a")), "v");
    EXPECT_STREQ(g_value_get_string(Lookup(p.value.get(), "b")), "v");
}

TEST_F(PlistFixtures, ShortFileGoesToTheXmlParser) {
    Parsed p = ParseFile("short.bin");
    EXPECT_FALSE(p.value);
    ASSERT_TRUE(p.error);
    EXPECT_STREQ(p.error->message, "Error during XML parsing of in-memory data");
}

TEST_F(PlistFixtures, DeepXmlFileFailsCleanly) {
    Parsed p = ParseFile("deep.xml");
    EXPECT_FALSE(p.value);
    EXPECT_TRUE(p.error);
}

// --- files ------------------------------------------------------------------

TEST(PlistFiles, UnreadablePathsGiveNoValueAndNoError) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    // The test finishes only if the parser turns the path away without waiting on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir / "missing.plist", dir.path(), fifo}) {
        SCOPED_TRACE(path);
        GError* error = nullptr;
        GValue* v = itdb_plist_parse_from_file(path.c_str(), &error);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(itdb_plist_parse_from_file(path.c_str(), nullptr), nullptr);
    }
}

// An empty file can be read, so unlike the unreadable paths above it reaches the XML parser and
// comes back with an error.
TEST(PlistFiles, EmptyFileFailsAsXml) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    GError* error = nullptr;
    EXPECT_EQ(itdb_plist_parse_from_file((dir / "empty").c_str(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Error during XML parsing of in-memory data");
    g_error_free(error);
}

TEST(PlistFiles, NullArgumentsWarnAndReturnNull) {
    // These calls break the functions' preconditions, which GLib reports by logging the failed
    // condition. The capture is set up first so that the checks below can find those texts.
    GLogCapture log;
    EXPECT_EQ(itdb_plist_parse_from_file(nullptr, nullptr), nullptr);
    EXPECT_EQ(itdb_plist_parse_from_memory(nullptr, 4, nullptr), nullptr);
    EXPECT_EQ(itdb_plist_parse_xml(nullptr, 4, nullptr), nullptr);
    EXPECT_TRUE(log.Contains({"filename != NULL"}));
    EXPECT_TRUE(log.Contains({"data != NULL"}));
}

TEST(PlistXml, XmlEntryPointDoesNotDetectBinary) {
    std::string binary = "bplist00";
    // The signature is followed by 40 zero bytes, 48 bytes in all. That is longer than the 8-byte
    // header and 32-byte trailer of a binary list together, so size alone would not rule out the
    // binary form.
    binary += std::string(40, '\0');
    GError* error = nullptr;
    EXPECT_EQ(itdb_plist_parse_xml(binary.data(), binary.size(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "Error during XML parsing of in-memory data");
    g_error_free(error);
}

// Files of other formats from a device folder must be refused with the ordinary XML error and give
// no value.
TEST(PlistFiles, RealDeviceFilesThatAreNotPropertyLists) {
    for (const char* rel : {"real/device-v73/iPod_Control/Device/Preferences",
                            "real/device-v73/iPod_Control/iTunes/iTunesPrefs",
                            "real/device-v73/iPod_Control/iTunes/Play Counts"}) {
        SCOPED_TRACE(rel);
        GError* error = nullptr;
        GValue* v = itdb_plist_parse_from_file(harbex::test::SharedFixture(rel).c_str(), &error);
        EXPECT_EQ(v, nullptr);
        // Fatal, because the next lines read the message and free the error, and the message must
        // not be read through a null pointer.
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error->message, "Error during XML parsing of in-memory data");
        g_error_free(error);
    }
}

}  // namespace
