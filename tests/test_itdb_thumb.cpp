// Thumbnail decoding (every stored pixel layout, row alignment, cropping),
// finding .ithmb files by their stored names, and reading their bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pixel_test_util.h"
#include "itdb_device.h"
#include "itdb_thumb.h"

using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::PixelAt;
using harbex::test::Rgb;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Feeds byte buffers and small files to the thumbnail code and checks the pixels, sizes, status
// numbers and logged messages that come back. Format builds the frame description that each direct
// decoding test passes to itdb_thumb_pixels_to_pixbuf along with its bytes. The file tests go
// through DeviceFiles, which lays out a temporary mount point and a device set to it, and Cropping
// adds one known frame to that tree. Items borrow the address of a format, so a format has to
// outlive the items made from it. A status starts at 0 before a decode, and 0 afterwards means
// that no error was reported.
Itdb_ArtworkFormat Format(int pixel_format, int width, int height, int alignment = 0) {
    Itdb_ArtworkFormat f;
    std::memset(&f, 0, sizeof f);
    f.format_id = 1;
    f.pixel_format = pixel_format;
    f.render_width = width;
    f.render_height = height;
    f.row_bytes_alignment = alignment;
    return f;
}

// One stored layout with its input and the pixels worth checking. Only the listed positions are
// compared, so a case picks those where a wrong byte order, row order or chroma sample would show.
// The 5-bit and 6-bit channels are widened by shifting alone: 31 becomes 31 << 3 = 248 and 63
// becomes 63 << 2 = 252, which is why full white reads (248, 252, 248) in 5-6-5.
struct PixelCase {
    const char* name;
    int pixel_format;
    int width, height;
    std::vector<guchar> bytes;
    std::vector<std::pair<std::pair<int, int>, Rgb>> expected;  // (x, y) -> colour
};

class PixelFormats : public ::testing::TestWithParam<PixelCase> {};

// Runs once per PixelCase, with no row alignment, so each stored row is exactly as wide as the
// picture.
TEST_P(PixelFormats, DecodesChosenPixels) {
    const PixelCase& c = GetParam();
    Itdb_ArtworkFormat f = Format(c.pixel_format, c.width, c.height);
    gint32 status = 0;
    GdkPixbuf* image = itdb_thumb_pixels_to_pixbuf(&f, c.bytes.data(), c.bytes.size(), &status);
    // The fatal form is needed here, because the calls below would otherwise be handed a null
    // image.
    ASSERT_NE(image, nullptr) << c.name;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gdk_pixbuf_get_width(image), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(image), c.height);
    // None of the layouts yields an alpha channel, not even the 32-bit ones, whose fourth byte is
    // dropped.
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(image));
    for (const auto& e : c.expected)
        EXPECT_EQ(PixelAt(image, e.first.first, e.first.second), e.second)
            << c.name << " at " << e.first.first << "," << e.first.second;
    g_object_unref(image);
}

// Quad-tree 4x4: pixel value i is blue i (5 bits), so the blue channel
// names the stored position: rows come out as 0 2 8 10 / 1 3 9 11 / 4 6 12 14 / 5 7 13 15.
std::vector<guchar> QuadIndexBytes(int count) {
    // Stores i as a little-endian 16-bit sample. With count at most 32 the value stays inside the
    // five blue bits, so sample 13 decodes to blue 13 << 3 = 104 and identifies itself.
    std::vector<guchar> bytes;
    for (int i = 0; i < count; i++) {
        bytes.push_back(static_cast<guchar>(i));
        bytes.push_back(0);
    }
    return bytes;
}

// Quad-tree data goes down before it goes right: in the 2x2 case the second sample lands at (0, 1)
// and the third at (1, 0). The YUV cases scale luma from 16 upwards, so 16 gives 0, 235 gives
// about 254.9, cut to 254, and 81 with neutral chroma of 128 gives 75. Results outside 0 to 255
// are clamped, which is how V = 255 turns luma 81 into a full 255 red.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PixelFormats,
    ::testing::Values(
        PixelCase{"565 little-endian", 4, 3, 1, {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07},
                  {{{0, 0}, {248, 252, 248}}, {{1, 0}, {248, 0, 0}}, {{2, 0}, {0, 252, 0}}}},
        PixelCase{"565 little-endian odd code", 5, 1, 1, {0x1F, 0x00}, {{{0, 0}, {0, 0, 248}}}},
        PixelCase{"565 big-endian", 6, 2, 1, {0xF8, 0x00, 0x00, 0x1F},
                  {{{0, 0}, {248, 0, 0}}, {{1, 0}, {0, 0, 248}}}},
        PixelCase{"565 big-endian odd code", 7, 1, 1, {0x07, 0xE0}, {{{0, 0}, {0, 252, 0}}}},
        PixelCase{"555 little-endian, top bit ignored", 8, 4, 1,
                  {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x80},
                  {{{0, 0}, {248, 0, 0}}, {{1, 0}, {0, 248, 0}}, {{2, 0}, {0, 0, 248}},
                   {{3, 0}, {0, 0, 0}}}},
        PixelCase{"555 big-endian", 10, 2, 1, {0x7C, 0x00, 0xFF, 0xFF},
                  {{{0, 0}, {248, 0, 0}}, {{1, 0}, {248, 248, 248}}}},
        PixelCase{"32-bit little-endian", 16, 2, 1, {0x33, 0x22, 0x11, 0xFF, 0x00, 0x00, 0x80, 0x00},
                  {{{0, 0}, {0x11, 0x22, 0x33}}, {{1, 0}, {0x80, 0, 0}}}},
        PixelCase{"32-bit big-endian", 18, 1, 1, {0xFF, 0x11, 0x22, 0x33},
                  {{{0, 0}, {0x11, 0x22, 0x33}}}},
        PixelCase{"quad-tree 2x2", 12, 2, 2,
                  {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F},
                  {{{0, 0}, {248, 0, 0}}, {{1, 0}, {0, 0, 248}}, {{0, 1}, {0, 248, 0}},
                   {{1, 1}, {248, 248, 248}}}},
        PixelCase{"quad-tree 2x2 big-endian", 14, 2, 2,
                  {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0x7F, 0xFF},
                  {{{0, 0}, {248, 0, 0}}, {{1, 0}, {0, 0, 248}}, {{0, 1}, {0, 248, 0}},
                   {{1, 1}, {248, 248, 248}}}},
        PixelCase{"quad-tree 4x4", 12, 4, 4, QuadIndexBytes(16),
                  {{{0, 0}, {0, 0, 0}},       {{1, 0}, {0, 0, 2 << 3}},  {{2, 0}, {0, 0, 8 << 3}},
                   {{3, 0}, {0, 0, 10 << 3}}, {{0, 1}, {0, 0, 1 << 3}},  {{3, 1}, {0, 0, 11 << 3}},
                   {{0, 2}, {0, 0, 4 << 3}},  {{2, 2}, {0, 0, 12 << 3}}, {{1, 3}, {0, 0, 7 << 3}},
                   {{2, 3}, {0, 0, 13 << 3}}, {{3, 3}, {0, 0, 15 << 3}}}},
        PixelCase{"quad-tree short data is zero-padded", 12, 2, 2, {0x00, 0x7C},
                  {{{0, 0}, {248, 0, 0}}, {{1, 1}, {0, 0, 0}}}},
        PixelCase{"quad-tree 3x3 fills only its top-left 2x2", 12, 3, 3, QuadIndexBytes(9),
                  {{{1, 0}, {0, 0, 2 << 3}}, {{0, 1}, {0, 0, 1 << 3}}, {{2, 0}, {0, 0, 0}},
                   {{2, 2}, {0, 0, 0}}}},
        // I420 2x2: Y plane, then one U and one V byte; the size must be 2*W*H.
        PixelCase{"I420 black and near-white", 2, 2, 2, {16, 235, 235, 16, 128, 128, 0, 0},
                  {{{0, 0}, {0, 0, 0}}, {{1, 0}, {254, 254, 254}}, {{0, 1}, {254, 254, 254}},
                   {{1, 1}, {0, 0, 0}}}},
        PixelCase{"I420 chroma", 3, 2, 2, {81, 81, 81, 81, 90, 255, 0, 0},
                  {{{0, 0}, {255, 0, 0}}}},
        // I420 4x4: four chroma samples, one per 2x2 block; U plane at 16,
        // V plane at 20. Block 1 (top right) is bluish, block 3 red.
        PixelCase{"I420 chroma per block", 2, 4, 4,
                  {81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81,
                   128, 255, 128, 90, 128, 128, 128, 255, 0, 0, 0, 0, 0, 0, 0, 0},
                  {{{0, 0}, {75, 75, 75}}, {{1, 1}, {75, 75, 75}}, {{2, 0}, {75, 26, 255}},
                   {{3, 1}, {75, 26, 255}}, {{0, 2}, {75, 75, 75}}, {{1, 3}, {75, 75, 75}},
                   {{2, 2}, {255, 0, 0}}, {{3, 3}, {255, 0, 0}}}},
        // UYVY 2x2: row 0 from offset 0, row 1 from offset W*H = 4.
        PixelCase{"UYVY two fields", 0, 2, 2, {128, 16, 128, 235, 128, 235, 128, 16},
                  {{{0, 0}, {0, 0, 0}}, {{1, 0}, {254, 254, 254}}, {{0, 1}, {254, 254, 254}},
                   {{1, 1}, {0, 0, 0}}}},
        PixelCase{"UYVY second code", 21, 2, 1, {128, 235, 128, 16}, {{{0, 0}, {254, 254, 254}}}},
        // U first, then V: red; swapped they would give (15, 56, 255).
        PixelCase{"UYVY chroma order", 20, 2, 1, {90, 81, 255, 81},
                  {{{0, 0}, {255, 0, 0}}, {{1, 0}, {255, 0, 0}}}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and each
        // name must be unique in the suite. "565 big-endian" becomes "565_big_endian", so two
        // cases whose names differ only in punctuation would collide.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Input that must produce no image. A critical text is matched against the log as well, while a
// case without one leaves the log unchecked.
struct FailureCase {
    const char* name;
    int pixel_format;
    int width, height;
    size_t size;
    gint32 status;  // expected; 0 = left untouched
    const char* critical = nullptr;  // the precondition that fails, if any
};

class DecodeFailures : public ::testing::TestWithParam<FailureCase> {};

// The image must be null and the status must equal the listed value exactly, so the case that
// expects 0 also proves that the decoder left the caller's variable alone.
TEST_P(DecodeFailures, GiveNoImage) {
    const FailureCase& c = GetParam();
    Itdb_ArtworkFormat f = Format(c.pixel_format, c.width, c.height);
    // The content is arbitrary filler, since these cases turn on the size, the shape or the format
    // code.
    std::vector<guchar> bytes(c.size, 0x80);
    gint32 status = 0;
    // Has to exist before the call, or the message of a failed precondition would not be captured.
    GLogCapture log;
    GdkPixbuf* image = itdb_thumb_pixels_to_pixbuf(&f, bytes.data(), bytes.size(), &status);
    EXPECT_EQ(image, nullptr) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    if (c.critical) {
        EXPECT_TRUE(log.Contains({"itdb_thumb_pixels_to_pixbuf", c.critical})) << c.name;
    }
    if (image) g_object_unref(image);
}

// The sizes sit right at the limits. I420 at 4x4 needs 4 * 4 * 2 = 32 bytes, so 31 and 33 both
// fail. A 10x10 frame in 5-6-5 needs 100 samples and 198 bytes hold 99. Fifteen bytes make three
// whole 32-bit pixels where 2x2 needs four. The 4x2 quad-tree has all its 16 bytes, so only its
// shape can be refused. A frame of width 0 is no error: there is no image, but the status stays 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DecodeFailures,
    ::testing::Values(FailureCase{"I420 one byte short", 2, 4, 4, 31, 2, "width * height * 2 == bytes_len"},
                      FailureCase{"I420 one byte long", 2, 4, 4, 33, 2, "width * height * 2 == bytes_len"},
                      FailureCase{"UYVY one byte short", 1, 4, 2, 15, 2, "width * height * 2 == bytes_len"},
                      FailureCase{"565 fewer samples than the frame", 4, 10, 10, 198, 2},
                      FailureCase{"32-bit fewer samples than the frame", 16, 2, 2, 15, 2},
                      FailureCase{"quad-tree not square", 12, 4, 2, 16, 2, "width==height"},
                      FailureCase{"pixel format outside the table", 22, 2, 2, 8, 2},
                      FailureCase{"negative pixel format", -1, 2, 2, 8, 2},
                      FailureCase{"frame without pixels", 4, 0, 5, 10, 0},
                      FailureCase{"absurd frame", 4, 100000, 100000, 8, 2,
                                  "width <= MAX_FRAME_SIDE && height <= MAX_FRAME_SIDE"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        // Same clean-up as for the layout names: anything but a letter or digit becomes an
        // underscore, one for one.
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// In this layout the even bytes hold chroma and the odd bytes luma, and four bytes describe two
// neighbouring pixels. Rows 0 and 1 lie half a buffer apart, so a decoder that read rows one after
// another would look for row 1 at byte 1,440.
TEST(PixelFormats, UyvyFullFrameTakesRowOneFromTheSecondField) {
    // 720 x 480 needs exactly 691,200 bytes; row 1 starts at 345,600.
    Itdb_ArtworkFormat f = Format(0, 720, 480);
    std::vector<guchar> bytes(691200, 128);
    // Luma 16 with the chroma of 128 set above decodes to pure black, so each sample raised to 235
    // below stands alone.
    for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] = 16;  // all black
    bytes[345600 + 1] = 235;                                     // row 1, pixel 0
    bytes[1] = 235;                                              // row 0, pixel 0
    // Group 10 covers pixels 20 and 21, and offset 3 inside a group is the luma of its second
    // pixel.
    bytes[345600 + 4 * 10 + 3] = 235;                            // row 1, pixel 21
    gint32 status = 0;
    GdkPixbuf* image = itdb_thumb_pixels_to_pixbuf(&f, bytes.data(), bytes.size(), &status);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{254, 254, 254}));
    EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{254, 254, 254}));
    EXPECT_EQ(PixelAt(image, 21, 1), (Rgb{254, 254, 254}));
    // The dark neighbours show that a lit sample affects just its own pixel: (1, 1) shares a group
    // with the lit (0, 1), and (0, 2) is the row after it.
    EXPECT_EQ(PixelAt(image, 1, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(image, 0, 2), (Rgb{0, 0, 0}));
    g_object_unref(image);

    GLogCapture log;
    // The same buffer, declared one byte shorter, must be refused outright instead of decoded up
    // to the missing byte.
    EXPECT_EQ(itdb_thumb_pixels_to_pixbuf(&f, bytes.data(), 691199, &status), nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(log.Contains({"width * height * 2 == bytes_len"}));
}

// The two lists together cover codes 0 to 21 without a gap or an overlap. The numbers 1234 and
// 4321 are the values GLib uses for little and big endian.
TEST(PixelFormats, ByteOrderOfEachCode) {
    const int little[] = {0, 2, 4, 5, 8, 9, 12, 13, 16, 17, 20};
    const int big[] = {1, 3, 6, 7, 10, 11, 14, 15, 18, 19, 21};
    for (int f : little) EXPECT_EQ(itdb_thumb_get_byteorder(static_cast<ItdbThumbFormat>(f)), 1234) << f;
    for (int f : big) EXPECT_EQ(itdb_thumb_get_byteorder(static_cast<ItdbThumbFormat>(f)), 4321) << f;
    GLogCapture log;
    // The first code past the table gives -1 and a logged message rather than a default order.
    EXPECT_EQ(itdb_thumb_get_byteorder(static_cast<ItdbThumbFormat>(22)), -1);
    EXPECT_TRUE(log.Contains({"should not be reached"}));
}

// Alignment counts bytes of the stored 2-byte rows, whereas rowstride is that of the decoded image
// at 3 bytes per pixel. Width 100 aligned to 16 takes 200 bytes, rounded up to 208, which is 104
// pixels and so a rowstride of 312. Width 101 aligned to 4 goes from 202 to 204 bytes, 102 pixels
// and 306.
struct AlignCase {
    int width, alignment, rowstride;
    bool warns;
};

TEST(RowAlignment, PadsRowsToTheAlignment) {
    // Alignments 1 and 3 are not multiples of the 2-byte pixel, so they are ignored with a
    // warning. Zero and -8 also leave the rows unpadded, but silently.
    const AlignCase cases[] = {
        {100, 16, 312, false}, {100, 0, 300, false}, {100, 1, 300, true},
        {100, 3, 300, true},   {100, 4, 300, false}, {101, 4, 306, false},
        {100, -8, 300, false},
    };
    for (const AlignCase& c : cases) {
        Itdb_ArtworkFormat f = Format(4, c.width, 2, c.alignment);
        // Enough 5-6-5 samples for two padded rows.
        std::vector<guchar> bytes(2 * 2 * 128, 0);
        GLogCapture log;
        // A null status pointer is accepted, so callers that don't want the code may leave it out.
        GdkPixbuf* image = itdb_thumb_pixels_to_pixbuf(&f, bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(image, nullptr) << c.width << "/" << c.alignment;
        EXPECT_EQ(gdk_pixbuf_get_rowstride(image), c.rowstride) << c.width << "/" << c.alignment;
        // Padding must show up in the rowstride alone; the reported width stays that of the
        // picture.
        EXPECT_EQ(gdk_pixbuf_get_width(image), c.width);
        // Compares for equality, so the cases without a warning also fail if one is logged.
        EXPECT_EQ(log.Contains({"RowBytesAlignment", "not a multiple of pixel size (2)"}), c.warns)
            << c.alignment;
        g_object_unref(image);
    }
}

TEST(RowAlignment, PaddedRowsReadTheirOwnSamples) {
    // Width 3 aligned to 8 bytes: each stored row holds 4 pixels.
    Itdb_ArtworkFormat f = Format(4, 3, 2, 8);
    // The padding sample of row 0 is white on purpose. Without the alignment, row 1 would start at
    // the fourth sample, and pixel (0, 1) would come out white instead of blue.
    const guchar bytes[] = {0x00, 0xF8, 0, 0, 0, 0, 0xFF, 0xFF,  // row 0: red . . (pad)
                            0x1F, 0x00, 0, 0, 0, 0, 0, 0};       // row 1: blue
    GdkPixbuf* image = itdb_thumb_pixels_to_pixbuf(&f, bytes, sizeof bytes, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelAt(image, 0, 0), (Rgb{248, 0, 0}));
    EXPECT_EQ(PixelAt(image, 0, 1), (Rgb{0, 0, 248}));
    g_object_unref(image);
}

// ----------------------------------------------------------- device files

class DeviceFiles : public ::testing::Test {
protected:
    // Builds one valid file for each folder the resolver knows, plus targets it must refuse. A
    // failed ASSERT here ends the set-up, and GoogleTest then skips the test body.
    void SetUp() override {
        MakeDirs(dir / "iPod_Control/Artwork");
        MakeDirs(dir / "Photos/Thumbs/F03");
        WriteFile(dir / "iPod_Control/Artwork/F1016_1.ithmb", "artwork");
        WriteFile(dir / "Photos/Thumbs/F1009_1.ithmb", "thumbs");
        WriteFile(dir / "Photos/Thumbs/F03/T101.ithmb", "subfolder");
        // Lies one level above Thumbs, so a name can reach it only through a parent step or
        // through the link made below.
        WriteFile(dir / "Photos/secret", "secret");
        WriteFile(dir / "outside", "outside");
        ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "Photos/Thumbs/link.ithmb").c_str()), 0);
        ASSERT_EQ(symlink((dir / "Photos").c_str(), (dir / "Photos/Thumbs/up").c_str()), 0);
        // Opening a FIFO for reading normally blocks until a writer appears, so a resolver or
        // reader that opened this entry could hang the test.
        ASSERT_EQ(mkfifo((dir / "Photos/Thumbs/fifo.ithmb").c_str(), 0666), 0);
        device = itdb_device_new();
        // Stored names are resolved against this path, so the device needs it before any lookup is
        // made.
        itdb_device_set_mountpoint(device, dir.path().c_str());
    }
    void TearDown() override { itdb_device_free(device); }

    // Returns the resolved path with the mount point cut off, or "(none)" for null, so the
    // expected values don't depend on where the temporary directory lies. The cut goes by length
    // alone, so a path outside the mount point would come back mangled and fail the comparison.
    std::string Resolve(const char* name) {
        Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(nullptr);
        item->filename = g_strdup(name);
        gchar* path = itdb_thumb_ipod_get_filename(device, item);
        // Copies the text before g_free below releases the path.
        std::string result = path ? std::string(path).substr(dir.path().size()) : "(none)";
        g_free(path);
        itdb_thumb_ipod_item_free(item);
        return result;
    }

    TempDir dir;
    Itdb_Device* device = nullptr;
};

// A single leading colon selects the Artwork folder, while a second colon moves the search to
// Photos/Thumbs, with the Thumbs part optional. Letter case is ignored when matching, yet the
// result carries the spelling found on disk. Refused are empty, dot and dot-dot parts, slashes
// inside a part, symbolic links both as the file and as a folder on the way, and anything that is
// not a regular file, such as the folder F03 or the FIFO.
TEST_F(DeviceFiles, StoredNamesResolveOnlyInsideTheirFolder) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {":F1016_1.ithmb", "/iPod_Control/Artwork/F1016_1.ithmb"},
        {":f1016_1.ITHMB", "/iPod_Control/Artwork/F1016_1.ithmb"},
        {":Thumbs:F1009_1.ithmb", "/Photos/Thumbs/F1009_1.ithmb"},
        {":thumbs:f1009_1.ithmb", "/Photos/Thumbs/F1009_1.ithmb"},
        {":F03:T101.ithmb", "/Photos/Thumbs/F03/T101.ithmb"},
        {":Thumbs:f03:t101.ITHMB", "/Photos/Thumbs/F03/T101.ithmb"},
        {":F1009_1.ithmb", "(none)"},  // no second colon: not looked for in Thumbs
        {":", "(none)"},
        {"", "(none)"},
        {":.", "(none)"},
        {":..", "(none)"},
        {":../iTunes", "(none)"},
        {":Thumbs:..:secret", "(none)"},
        {":Thumbs:.:F1009_1.ithmb", "(none)"},
        {":Thumbs:..:..:iPod_Control:Artwork:F1016_1.ithmb", "(none)"},
        {":Thumbs:F03::T101.ithmb", "(none)"},
        {":Thumbs:F03/T101.ithmb", "(none)"},
        {":Thumbs:/etc/passwd", "(none)"},
        {":Thumbs:link.ithmb", "(none)"},
        {":Thumbs:up:secret", "(none)"},
        {":Thumbs:F03", "(none)"},
        {":Thumbs:fifo.ithmb", "(none)"},
        {"/Purchases/x.jpg", "(none)"},
    };
    GLogCapture log;
    // The left side is a std::string, so this compares text and not addresses.
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.name), c.expected) << c.name;
}

TEST_F(DeviceFiles, NoMountPointFindsNothing) {
    Itdb_Device* bare = itdb_device_new();
    Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(nullptr);
    // This name does resolve when a mount point is set, so the missing mount point alone explains
    // the null result.
    item->filename = g_strdup(":F1016_1.ithmb");
    EXPECT_EQ(itdb_thumb_ipod_get_filename(bare, item), nullptr);
    itdb_thumb_ipod_item_free(item);
    itdb_device_free(bare);
}

// A slice of a stored file: offset and size are unsigned 32-bit values taken from the item, so
// their sum can wrap.
struct ReadCase {
    const char* name;
    guint32 offset, size;
    const char* expected;  // null: no bytes
};

// The file "artwork" is 7 bytes long, so offset 3 with size 4 ends exactly at its end and is
// allowed, while size 5 is not. The bounds must not be checked with a 32-bit sum: 1 + 0xFFFFFFFF
// wraps to 0, which would look like a slice inside the file. A request that doesn't fit gives
// null, not a shortened buffer.
TEST_F(DeviceFiles, PixelDataIsExactlyTheSlice) {
    const ReadCase cases[] = {
        {":F1016_1.ithmb", 0, 7, "artwork"},
        {":F1016_1.ithmb", 3, 4, "work"},
        {":F1016_1.ithmb", 3, 5, nullptr},         // one byte past the end
        {":F1016_1.ithmb", 8, 1, nullptr},         // offset past the end
        {":F1016_1.ithmb", 0xFFFFFFF0u, 0x20, nullptr},
        {":F1016_1.ithmb", 1, 0xFFFFFFFFu, nullptr},  // never allocated
        {":Missing.ithmb", 0, 1, nullptr},
    };
    GLogCapture log;
    for (const ReadCase& c : cases) {
        Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(nullptr);  // no format: read anyway
        item->filename = g_strdup(c.name);
        item->offset = c.offset;
        item->size = c.size;
        guchar* bytes = get_pixel_data(device, item);
        if (c.expected) {
            ASSERT_NE(bytes, nullptr) << c.name << " " << c.offset;
            // The length is passed explicitly because the buffer is raw pixel data and need not
            // end in a zero byte.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), c.size), c.expected);
        } else {
            EXPECT_EQ(bytes, nullptr) << c.name << " " << c.offset << "+" << c.size;
        }
        // g_free accepts null, so the failing cases need no branch of their own.
        g_free(bytes);
        itdb_thumb_ipod_item_free(item);
    }
}

// A 56 x 4 frame of 5-6-5 pixels whose red channel is 8 * x, so a crop's
// first column tells where it started.
class Cropping : public DeviceFiles {
protected:
    // The base set-up has to come first, since it makes the Artwork folder written to here and the
    // device the tests use.
    void SetUp() override {
        DeviceFiles::SetUp();
        std::string frame;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 56; x++) {
                // Red has five bits, so the ramp restarts at column 32: column 3 gives 24, and so
                // would column 35. All four rows are alike.
                int v = (x & 31) << 11;
                // Low byte first, as pixel format 4 expects. Column 3 is 3 << 11 = 0x1800, stored
                // as 00 18.
                frame += static_cast<char>(v & 0xFF);
                frame += static_cast<char>(v >> 8);
            }
        WriteFile(dir / "iPod_Control/Artwork/F1_1.ithmb", frame);
        format = Format(4, 56, 4);
    }
    // Items are given the address of this member, and the fixture keeps it alive longer than any
    // item made in a test.
    Itdb_ArtworkFormat format;
};

// Positive padding skips that many columns or rows and shrinks the picture by the same amount:
// width 50 with padding 3 starts at column 3 (red 24) and keeps 47. Negative padding shrinks it
// too but starts at 0. Whatever is left is cut to the 56x4 frame, so 60x9 gives 56x4. Because the
// rows are identical, the vertical cases can confirm the height but not the starting row.
TEST_F(Cropping, PaddingPlacesThePicture) {
    struct Case {
        gint16 width, height, hpad, vpad;
        int crop_w, crop_h, first_red;  // crop_w 0: no image
    };
    const Case cases[] = {
        {50, 4, -3, 0, 47, 4, 0},  {50, 4, 3, 0, 47, 4, 24}, {56, 4, 0, 0, 56, 4, 0},
        {60, 9, 0, 0, 56, 4, 0},   {56, 4, 0, 2, 56, 2, 0},  {56, 4, 0, -1, 56, 3, 0},
        {56, 4, 56, 0, 0, 0, 0},   {3, 4, 3, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0},
        {-5, 4, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(&format);
        item->filename = g_strdup(":F1_1.ithmb");
        // The whole frame is read, 448 bytes, whatever the crop; width, height and padding apply
        // to the decoded picture.
        item->size = 56 * 4 * 2;
        item->width = c.width;
        item->height = c.height;
        item->horizontal_padding = c.hpad;
        item->vertical_padding = c.vpad;
        gint32 status = 0;
        GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(device, item, &status);
        if (c.crop_w == 0) {
            EXPECT_EQ(image, nullptr) << c.width << " " << c.hpad;
            // A crop with nothing left is not a decoding failure, so the caller gets null together
            // with an untouched status.
            EXPECT_EQ(status, 0);
        } else {
            ASSERT_NE(image, nullptr) << c.width << " " << c.hpad;
            EXPECT_EQ(gdk_pixbuf_get_width(image), c.crop_w) << c.width << " " << c.hpad;
            EXPECT_EQ(gdk_pixbuf_get_height(image), c.crop_h) << c.height << " " << c.vpad;
            EXPECT_EQ(PixelAt(image, 0, 0).r, c.first_red) << c.hpad;
            g_object_unref(image);
        }
        itdb_thumb_ipod_item_free(item);
    }
}

// Status 1 is reserved for an item without a format, and the other failures give 2. The slice case
// starts at byte 8 of a 448-byte file and so would end at 456.
TEST_F(Cropping, FailuresSetTheStatus) {
    struct Case {
        const char* what;
        bool with_format;
        const char* filename;
        guint32 offset, size;
        gint32 status;
        const char* message;
    };
    const Case cases[] = {
        {"no format", false, ":F1_1.ithmb", 0, 448, 1, "no image info available"},
        {"size 0", true, ":F1_1.ithmb", 0, 0, 2, "item->size != 0"},
        {"missing file", true, ":Gone_1.ithmb", 0, 448, 2, nullptr},
        {"slice beyond the file", true, ":F1_1.ithmb", 8, 448, 2, nullptr},
        {"name leaving the folder", true, ":../Device", 0, 448, 2, nullptr},
    };
    for (const Case& c : cases) {
        Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(c.with_format ? &format : nullptr);
        item->filename = g_strdup(c.filename);
        item->offset = c.offset;
        item->size = c.size;
        item->width = 56;
        item->height = 4;
        gint32 status = 0;
        // Created afresh in each round, so a message logged for an earlier case cannot satisfy a
        // later one.
        GLogCapture log;
        EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(device, item, &status), nullptr) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.Contains({c.message})) << c.what;
        }
        itdb_thumb_ipod_item_free(item);
    }
    GLogCapture log;
    gint32 status = 0;
    // Both arguments are null, and the message names the device, the first one to be checked.
    EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(log.Contains({"itdb_thumb_ipod_item_to_pixbuf", "assertion 'device' failed"}));
}

TEST_F(Cropping, ChoosesTheItemForARequestedSize) {
    // Items of 10x10, 40x40 and 20x20 pictures, all in the one frame file.
    Itdb_Thumb* thumb = itdb_thumb_ipod_new();
    const gint16 sizes[] = {20, 40, 10};  // added to the front: list order 10, 40, 20
    for (gint16 s : sizes) {
        // The items share one format and one frame file, and differ only in the width of the crop,
        // so the width of a result reveals which item was chosen.
        Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(&format);
        item->filename = g_strdup(":F1_1.ithmb");
        item->size = 448;
        item->width = s;
        item->height = 4;
        // Hands the item over to the thumb, so it is not freed here but goes with itdb_thumb_free
        // at the end.
        itdb_thumb_ipod_add(thumb, item);
    }
    struct Case {
        int w, h, width;
    };
    const Case cases[] = {
        {-1, -1, 40},  // no size: the largest
        {15, 2, 15},   // 20 is the smallest large enough, scaled by min(15/20, 2/4)
        {30, 4, 30},   // only 40 is large enough, scaled by min(30/40, 4/4)
    };
    // The smaller of the two ratios is used, which keeps the proportions. A request of 15x2 turns
    // the 20x4 picture into 10x2, limited by its height, and 30x4 turns 40x4 into 30x3, limited by
    // its width.
    for (const Case& c : cases) {
        GdkPixbuf* image = itdb_thumb_to_pixbuf_at_size(device, thumb, c.w, c.h);
        ASSERT_NE(image, nullptr) << c.w;
        const int expected = c.w == 15 ? 10 : c.width;  // 20 * 0.5 for the second
        EXPECT_EQ(gdk_pixbuf_get_width(image), expected);
        g_object_unref(image);
    }
    // A copy has its own items and its own file name strings, but points at the same formats,
    // which must therefore outlive both thumbs.
    Itdb_Thumb* copy = itdb_thumb_duplicate(thumb);
    ASSERT_NE(copy, nullptr);
    const GList* a = itdb_thumb_ipod_get_thumbs(thumb);
    const GList* b = itdb_thumb_ipod_get_thumbs(copy);
    for (; a && b; a = a->next, b = b->next) {
        auto* x = static_cast<Itdb_Thumb_Ipod_Item*>(a->data);
        auto* y = static_cast<Itdb_Thumb_Ipod_Item*>(b->data);
        EXPECT_NE(x, y);
        EXPECT_NE(x->filename, y->filename);
        EXPECT_STREQ(x->filename, y->filename);
        EXPECT_EQ(x->format, y->format);
        EXPECT_EQ(x->width, y->width);
    }
    // The loop stops at the end of the shorter list, so both pointers must be null here for the
    // lengths to match.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    // One image per item. The caller owns the list and the references in it, hence the unref for
    // each element.
    GList* all = itdb_thumb_to_pixbufs(device, thumb);
    EXPECT_EQ(g_list_length(all), 3u);
    g_list_free_full(all, g_object_unref);
    itdb_thumb_free(copy);
    itdb_thumb_free(thumb);
}

TEST(OtherKinds, FileAndMemoryThumbnailsLoadAtASize) {
    TempDir dir;
    // A 40 x 20 red picture saved by the image library itself.
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 20);
    // The value is read as red, green, blue, alpha. The picture has no alpha channel, so the final
    // zero byte has no effect.
    gdk_pixbuf_fill(picture, 0xFF000000u);
    std::string path = dir / "cover.png";
    // PNG is lossless, which lets the checks below demand exactly (255, 0, 0).
    ASSERT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, NULL));
    g_object_unref(picture);
    std::string bytes = harbex::test::ReadFile(path);

    Itdb_Thumb* file = itdb_thumb_new_from_file(path.c_str());
    Itdb_Thumb* memory =
        itdb_thumb_new_from_data(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    struct Case {
        int w, h, expect_w, expect_h;
    };
    const Case cases[] = {{-1, -1, 40, 20}, {0, 10, 40, 20}, {20, 20, 20, 10}};
    // Both kinds go through the same checks without a device, since neither reads from a mount
    // point.
    for (Itdb_Thumb* thumb : {file, memory}) {
        // A width of -1 or 0 means no scaling, even when the height is set, as in 0x10. For 20x20
        // the factor is min(20/40, 20/20) = 0.5, giving 20x10.
        for (const Case& c : cases) {
            GdkPixbuf* image = itdb_thumb_to_pixbuf_at_size(nullptr, thumb, c.w, c.h);
            ASSERT_NE(image, nullptr) << thumb->data_type << " " << c.w;
            EXPECT_EQ(gdk_pixbuf_get_width(image), c.expect_w) << thumb->data_type << " " << c.w;
            EXPECT_EQ(gdk_pixbuf_get_height(image), c.expect_h);
            EXPECT_EQ(PixelAt(image, 1, 1), (Rgb{255, 0, 0}));
            g_object_unref(image);
        }
        GList* all = itdb_thumb_to_pixbufs(nullptr, thumb);
        EXPECT_EQ(g_list_length(all), 1u);
        g_list_free_full(all, g_object_unref);
        Itdb_Thumb* copy = itdb_thumb_duplicate(thumb);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->data_type, thumb->data_type);
        // An in-memory thumb must duplicate its buffer, because each copy is freed separately.
        if (thumb == memory) {
            EXPECT_NE(copy->image_data, thumb->image_data);
            EXPECT_EQ(copy->image_data_len, bytes.size());
        } else {
            EXPECT_STREQ(copy->filename, path.c_str());
        }
        itdb_thumb_free(copy);
    }
    // Asking a thumb of another kind for its item list gives null.
    EXPECT_EQ(itdb_thumb_ipod_get_thumbs(file), nullptr);
    itdb_thumb_free(file);
    itdb_thumb_free(memory);

    GLogCapture log;
    Itdb_Thumb invalid;
    // A data type of zero matches none of the kinds that can be loaded, so the call must log and
    // return null instead of reading the other fields.
    std::memset(&invalid, 0, sizeof invalid);
    EXPECT_EQ(itdb_thumb_to_pixbuf_at_size(nullptr, &invalid, -1, -1), nullptr);
    EXPECT_TRUE(log.Contains({"should not be reached"}));
}

}  // namespace
