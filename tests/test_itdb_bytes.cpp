// The shared byte readers and UTF-16 decoder of the database parsers.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "itdb_bytes.h"

namespace {

// The input bytes all differ, so a skipped or swapped byte changes the result. The last one, 0x88,
// has its top bit set and becomes the highest byte of the little-endian 64-bit value, which
// exposes a reader that shifts a signed byte.
TEST(ItdbBytes, IntegersInBothOrders) {
    const guchar b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(itdb_le16(b), 0x0201u);
    EXPECT_EQ(itdb_le24(b), 0x030201u);
    EXPECT_EQ(itdb_le32(b), 0x04030201u);
    EXPECT_EQ(itdb_le64(b), 0x8807060504030201ull);
    EXPECT_EQ(itdb_be16(b), 0x0102u);
    EXPECT_EQ(itdb_be24(b), 0x010203u);
    EXPECT_EQ(itdb_be32(b), 0x01020304u);
    EXPECT_EQ(itdb_be64(b), 0x0102030405060788ull);
    // The reader with a length argument must agree with the fixed-width ones: 3 bytes give the
    // 24-bit value and 8 bytes the 64-bit value above.
    EXPECT_EQ(itdb_be_n(b, 3), 0x010203u);
    EXPECT_EQ(itdb_be_n(b, 8), 0x0102030405060788ull);
    EXPECT_EQ(itdb_read16(b, G_BIG_ENDIAN), 0x0102u);
    EXPECT_EQ(itdb_read32(b, G_LITTLE_ENDIAN), 0x04030201u);
    EXPECT_EQ(itdb_read64(b, G_BIG_ENDIAN), 0x0102030405060788ull);
    // This is a round trip, so it only proves that writer and reader agree; the reader's own order
    // is settled by the checks above. Every byte of the value is 0x80 or higher, which catches
    // sign extension.
    guchar out[4];
    itdb_put_le32(out, 0xA1B2C3D4u);
    EXPECT_EQ(itdb_le32(out), 0xA1B2C3D4u);
}

// Text as each parser takes it: the music database ends text at a NUL and
// drops a cut pair; the artwork database refuses both.
TEST(ItdbBytes, Utf16Text) {
    // A null expectation means that the decoder refuses the text, while "" means that it succeeds
    // with an empty one; the two are checked differently below.
    struct Case {
        const char* name;
        std::vector<guchar> le;  // little-endian units
        const char* music;       // nullptr: refused
        const char* artwork;
    };
    // In "pair" the bytes 3D D8 00 DE are the units D83D and DE00: 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, which is F0 9F 98 80 in UTF-8. A lone low unit, or a high one followed by a
    // letter, is refused under both flag sets, because dropping covers only a pair cut off by the
    // end.
    const std::vector<Case> cases = {
        {"plain", {'a', 0, 0xE9, 0}, "a\xc3\xa9", "a\xc3\xa9"},
        {"empty", {}, "", ""},
        {"pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"oddByteDropped", {'a', 0, 'b'}, "a", "a"},
        {"nul", {'a', 0, 0, 0, 'b', 0}, "a", nullptr},
        {"cutPair", {'a', 0, 0x3D, 0xD8}, "a", nullptr},
        {"loneLow", {'a', 0, 0x00, 0xDE}, nullptr, nullptr},
        {"highThenNoLow", {0x3D, 0xD8, 'a', 0}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<guchar> be(c.le);
        // The big-endian input is made by swapping whole pairs. An odd last byte stays where it
        // is, so "oddByteDropped" becomes 00 61 62. Writing the test as i + 1 < size also avoids
        // the wrap-around that size - 1 would have for the empty case.
        for (size_t i = 0; i + 1 < be.size(); i += 2)
            std::swap(be[i], be[i + 1]);
        for (bool big : {false, true}) {
            const std::vector<guchar>& bytes = big ? be : c.le;
            // Combining two enum values with | yields an integer, hence the cast back to the flag
            // type.
            gchar* music = itdb_utf16_to_utf8(
                bytes.data(), bytes.size(), big,
                static_cast<ItdbUtf16Flags>(ITDB_UTF16_NUL_ENDS | ITDB_UTF16_DROP_CUT_PAIR));
            gchar* artwork =
                itdb_utf16_to_utf8(bytes.data(), bytes.size(), big, static_cast<ItdbUtf16Flags>(0));
            if (c.music)
                EXPECT_STREQ(music, c.music) << c.name << big;
            else
                EXPECT_EQ(music, nullptr) << c.name << big;
            if (c.artwork)
                EXPECT_STREQ(artwork, c.artwork) << c.name << big;
            else
                EXPECT_EQ(artwork, nullptr) << c.name << big;
            // The decoded text belongs to the caller. g_free accepts NULL, so refused cases need
            // no test here.
            g_free(music);
            g_free(artwork);
        }
    }
}

std::string Repeat(const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

// Long texts and texts that leave ASCII part-way: a text of up to 512 units
// is decoded in a fixed buffer, a longer one in a buffer of its own; either
// way the result is the whole text.
TEST(ItdbBytes, Utf16LongAndMixedText) {
    // The expected texts are std::string and cannot be null, so refusal has its own flag; the text
    // of a refused case is never compared.
    struct Case {
        const char* name;
        std::vector<guint16> units;
        bool music_refused;
        std::string music;
        bool artwork_refused;
        std::string artwork;
    };
    // Expands runs of (unit, count) into single units: {'a', 700}, {0xD83D, 1}, {0xDE00, 1} gives
    // 702 units.
    auto units = [](std::initializer_list<std::pair<guint16, size_t>> runs) {
        std::vector<guint16> u;
        for (const auto& r : runs)
            u.insert(u.end(), r.second, r.first);
        return u;
    };
    const std::string euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
    // The first two cases sit on either side of the 512-unit limit. With three-byte characters,
    // 512 units take 1024 bytes of input but 1536 bytes of UTF-8, so output space reckoned from
    // the input size would be too small.
    const std::vector<Case> cases = {
        {"fixedBufferFullOfThreeByteChars", units({{0x20AC, 512}}), false, Repeat(euro, 512),
         false, Repeat(euro, 512)},
        {"ownBufferThreeByteChars", units({{0x20AC, 513}}), false, Repeat(euro, 513), false,
         Repeat(euro, 513)},
        {"longAsciiThenPair", units({{'a', 700}, {0xD83D, 1}, {0xDE00, 1}}), false,
         Repeat("a", 700) + smile, false, Repeat("a", 700) + smile},
        {"longCutPair", units({{'b', 600}, {0xD83D, 1}}), false, Repeat("b", 600), true, ""},
        {"longLoneLow", units({{'c', 600}, {0xDC00, 1}}), true, "", true, ""},
        {"longNul", units({{'d', 600}, {0, 1}, {'e', 3}}), false, Repeat("d", 600), true, ""},
        {"asciiThenLatin", units({{'x', 10}, {0xE9, 1}, {'y', 2}, {0x7F, 1}}), false,
         "xxxxxxxxxx\xc3\xa9yy\x7f", false, "xxxxxxxxxx\xc3\xa9yy\x7f"},
    };
    for (const auto& c : cases) {
        for (bool big : {false, true}) {
            std::vector<guchar> bytes;
            // Each unit is split by hand, high byte first for big-endian, so the input does not
            // depend on the byte order of the host.
            for (guint16 u : c.units) {
                bytes.push_back(big ? u >> 8 : u & 0xff);
                bytes.push_back(big ? u & 0xff : u >> 8);
            }
            gchar* music = itdb_utf16_to_utf8(
                bytes.data(), bytes.size(), big,
                static_cast<ItdbUtf16Flags>(ITDB_UTF16_NUL_ENDS | ITDB_UTF16_DROP_CUT_PAIR));
            gchar* artwork =
                itdb_utf16_to_utf8(bytes.data(), bytes.size(), big, static_cast<ItdbUtf16Flags>(0));
            if (c.music_refused)
                EXPECT_EQ(music, nullptr) << c.name << big;
            else
                EXPECT_EQ(std::string(music ? music : "<null>"), c.music) << c.name << big;
            if (c.artwork_refused)
                EXPECT_EQ(artwork, nullptr) << c.name << big;
            else
                EXPECT_EQ(std::string(artwork ? artwork : "<null>"), c.artwork) << c.name << big;
            g_free(music);
            g_free(artwork);
        }
    }
}

}  // namespace
