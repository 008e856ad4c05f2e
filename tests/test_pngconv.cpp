// CPngConv: CgBI files built from the PNG layout are converted to standard
// PNG files whose pixels gdk-pixbuf reads back; standard files are copied
// chunk for chunk; every failure gives its code and leaves the destination
// as it was.
#include "AmdConnection.h"
#include "PngConv.h"
#include "TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using harbex::test::GLogCapture;
using harbex::test::ReadFile;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

using Rgba = std::array<int, 4>;

class PngConvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test builds its images anew in its own folder, so a test may add files there
        // without touching another's.
        ASSERT_EQ(harbex::test::RunFixtureBuilder("cgbi_builder.py", {fixtures_.path()}), 0);
    }
    // Conversions, failed ones included, must log nothing through GLib; anything captured fails
    // the test with its text. Errors are reported by code alone.
    void TearDown() override {
        for (const auto& m : log_.messages())
            ADD_FAILURE() << "unexpected log message: " << m.text;
    }

    std::string Fixture(const std::string& name) const { return fixtures_ / name; }

    // The names come in whatever order the directory gives. The tests compare against one name at
    // most, so no sorting is needed; a test expecting several would have to sort.
    std::vector<std::string> OutputFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    GLogCapture log_;
    TempDir fixtures_;
    // Kept apart from the fixtures, so that a listing shows only what the test and the converter
    // put there, stray temporary files included.
    TempDir out_;
};

// Chunk types of a PNG file in order; empty when it is not one.
std::vector<std::string> ChunkTypes(const std::string& png) {
    std::vector<std::string> types;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return types;
    size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each, with no data.
    // Fewer bytes than that end the walk.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        // The length is big-endian: 00 00 01 00 gives 256. The casts keep a first byte of 0x80 or
        // more from overflowing a signed int in the shift.
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        types.push_back(png.substr(at + 4, 4));
        // The length counts the data only. An IHDR with 13 bytes of data moves the position from 8
        // to 33. A length that runs past the end stops the loop after its type has been listed.
        at += 12 + length;
    }
    return types;
}

TEST_F(PngConvTest, CgbiPixelsComeOutAsStandardRgba) {
    struct Pixel {
        int x, y;
        Rgba rgba;
    };
    // Only the listed pixels are compared. Most have different red, green and blue values, so
    // swapped channels are noticed, and the one at 3,3 has alpha 128 where all others are opaque.
    struct Case {
        const char* file;
        int width, height;
        std::vector<Pixel> pixels;
    };
    // Rows of the 4x4 image use the filters none, sub, up and average; the
    // wide one paeth and up with back references beyond 256 bytes.
    const std::vector<Case> cases = {
        {"cgbi_4x4.png",
         4,
         4,
         {{0, 0, {255, 0, 0, 255}},     {1, 0, {0, 255, 0, 255}},    {2, 0, {0, 0, 255, 255}},
          {3, 0, {255, 255, 255, 255}}, {0, 1, {10, 20, 30, 255}},   {1, 1, {40, 50, 60, 255}},
          {2, 1, {70, 80, 90, 255}},    {3, 1, {100, 110, 120, 255}}, {0, 2, {200, 100, 50, 255}},
          {1, 2, {201, 101, 51, 255}},  {2, 2, {1, 2, 3, 255}},      {3, 2, {250, 5, 128, 255}},
          {0, 3, {0, 0, 0, 255}},       {1, 3, {17, 34, 51, 255}},   {2, 3, {68, 85, 102, 255}},
          {3, 3, {119, 136, 153, 128}}}},
        {"cgbi_wide.png",
         64,
         6,
         {{0, 0, {0, 0, 255, 255}}, {63, 5, {252, 200, 192, 255}}, {10, 3, {40, 120, 245, 255}},
          {32, 1, {128, 40, 223, 255}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dest = out_ / "out.png";
        ASSERT_EQ(CPngConv().Convert(Fixture(c.file).c_str(), dest.c_str()), 0);
        // The list must match exactly: no CgBI chunk is left, and the pixels sit in a single IDAT.
        const std::vector<std::string> expectedChunks = {"IHDR", "IDAT", "IEND"};
        EXPECT_EQ(ChunkTypes(ReadFile(dest)), expectedChunks);

        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(dest.c_str(), &error);
        ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), c.height);
        // Fatal, because the offsets below count four bytes a pixel; with three channels they
        // would read the wrong bytes.
        ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (const auto& px : c.pixels) {
            // Rows may be padded, so the row offset uses the stride and not the width. With a
            // stride of 256, pixel 63,5 of the wide image starts at 5 * 256 + 63 * 4 = 1532. The
            // pointer is valid only until the pixbuf is released.
            const guchar* p = pixels + px.y * stride + px.x * 4;
            EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), px.rgba) << "pixel " << px.x << "," << px.y;
        }
        g_object_unref(pixbuf);
    }
}

TEST_F(PngConvTest, StandardPngIsCopiedChunkForChunk) {
    for (const char* file : {"standard_rgb.png", "standard_gray.png", "standard_palette.png", "standard_badcrc.png"}) {
        SCOPED_TRACE(file);
        const std::string dest = out_ / file;
        ASSERT_EQ(CPngConv().Convert(Fixture(file).c_str(), dest.c_str()), 0);
        // Whole files are compared, so a CRC that was recalculated or a chunk that was dropped or
        // moved would show.
        EXPECT_EQ(ReadFile(dest), ReadFile(Fixture(file)));
    }
}

TEST_F(PngConvTest, ReplacesAnExistingDestinationWithOrdinaryPermissions) {
    const std::string dest = out_ / "out.png";
    WriteFile(dest, "old contents");
    // The mask is fixed so that the expected mode does not depend on who runs the test: 0666
    // without 022 is 0644. The conversion is checked with EXPECT, which does not return, so the
    // mask is always put back.
    const mode_t old = umask(022);
    EXPECT_EQ(CPngConv().Convert(Fixture("standard_rgb.png").c_str(), dest.c_str()), 0);
    umask(old);
    EXPECT_EQ(ReadFile(dest), ReadFile(Fixture("standard_rgb.png")));
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Also shows that no temporary file stays beside the result.
    EXPECT_EQ(OutputFolder(), std::vector<std::string>{"out.png"});
}

TEST_F(PngConvTest, FailuresGiveTheirCodeAndLeaveTheDestination) {
    struct Case {
        std::string source;
        int code;
    };
    const std::vector<Case> cases = {
        {"missing.png", 1},
        {"short.bin", 2},
        {"", 2},      // the fixture folder itself
        {"fifo", 2},  // refused at once: no writer is awaited
        {"cgbi_no_iend.png", 2},
        {"cgbi_cut_in_idat.png", 2},
        {"cgbi_long_chunk.png", 2},
        {"not_png.bin", 3},
        {"cgbi_rgb.png", 5},
        {"cgbi_16bit.png", 5},
        {"cgbi_interlaced.png", 5},
        {"cgbi_short_ihdr.png", 5},
        {"cgbi_no_ihdr.png", 5},
        {"cgbi_zero_width.png", 5},
        {"cgbi_huge_width.png", 5},
        {"cgbi_huge_both.png", 5},
        {"cgbi_bad_stream.png", 6},
        {"cgbi_split_stream.png", 6},
        {"cgbi_overflow.png", 7},
    };
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. A converter that simply opened its source would hang the test.
    ASSERT_EQ(mkfifo(Fixture("fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // An empty name selects the folder itself, a source that exists but cannot be read as a
        // file.
        const std::string source = c.source.empty() ? fixtures_.path() : Fixture(c.source);
        const std::string absent = out_ / "absent.png";
        // Every source is tried twice: first with no destination, which must not appear, then over
        // an existing file, which must keep its contents.
        EXPECT_EQ(CPngConv().Convert(source.c_str(), absent.c_str()), c.code);
        EXPECT_FALSE(fs::exists(absent));

        const std::string kept = out_ / "kept.png";
        WriteFile(kept, "precious");
        EXPECT_EQ(CPngConv().Convert(source.c_str(), kept.c_str()), c.code);
        EXPECT_EQ(ReadFile(kept), "precious");
        EXPECT_EQ(OutputFolder(), std::vector<std::string>{"kept.png"});
        // Removed so that the next case finds the folder empty; otherwise its first half would
        // start with a file already there.
        fs::remove(kept);
    }
    const std::string nowhere = out_ / "no/such/folder/out.png";
    // The source is one that converts, so the code can only come from the destination.
    EXPECT_EQ(CPngConv().Convert(Fixture("cgbi_4x4.png").c_str(), nowhere.c_str()), 4);
}

TEST_F(PngConvTest, OneConverterServesSeveralFiles) {
    CPngConv conv;
    // The failure comes first on purpose: whatever the overflow left in the object must not spoil
    // the two conversions after it. The other tests here use a new converter for each call.
    EXPECT_EQ(conv.Convert(Fixture("cgbi_overflow.png").c_str(), (out_ / "a.png").c_str()), 7);
    EXPECT_EQ(conv.Convert(Fixture("cgbi_4x4.png").c_str(), (out_ / "b.png").c_str()), 0);
    EXPECT_EQ(conv.Convert(Fixture("standard_gray.png").c_str(), (out_ / "c.png").c_str()), 0);
    EXPECT_EQ(ReadFile(out_ / "c.png"), ReadFile(Fixture("standard_gray.png")));
}

// The connection's entry to the converter: the paths go to it 8-bit, each
// character outside ASCII as "_".
TEST_F(PngConvTest, ConnectionTranslatesThroughTheConverter) {
    struct Case {
        const char* name;
        std::string source;
        const char* target;      // UTF-8, in the output folder
        bool result;
        const char* written;     // the file the output folder then holds, or ""
    };
    // A character becomes one "_" however many bytes it has: the last one before ".png" in the
    // non-ASCII name takes three bytes in UTF-8 and still gives a single "_".
    const std::vector<Case> cases = {
        {"device image", "cgbi_4x4.png", "icon.png", true, "icon.png"},
        {"name outside ASCII", "cgbi_4x4.png", "C\xc3\xb4t\xc3\xa9 \xe2\x82\xac.png", true, "C_t_ _.png"},
        {"standard image", "standard_rgb.png", "plain.png", true, "plain.png"},
        {"missing source", "missing.png", "none.png", false, ""},
        {"unsupported image", "cgbi_rgb.png", "rgb.png", false, ""},
    };
    CAmdConnection connection;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied and created again for each case, since the listing below has to show this case's
        // file alone.
        fs::remove_all(out_.path());
        fs::create_directories(out_.path());
        const std::string target = out_ / c.target;
        EXPECT_EQ(connection.TranslatePNG(wxString::FromUTF8(Fixture(c.source).c_str()),
                                          wxString::FromUTF8(target.c_str())),
                  c.result);
        const std::vector<std::string> expected =
            *c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{};
        EXPECT_EQ(OutputFolder(), expected);
    }
    // The converted image is the standard form of the device image.
    const std::string icon = out_ / "icon.png";
    // Converted once more, because the loop ended on a refused image and left the folder empty.
    ASSERT_TRUE(connection.TranslatePNG(wxString::FromUTF8(Fixture("cgbi_4x4.png").c_str()),
                                        wxString::FromUTF8(icon.c_str())));
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    // Pixel 3,3, the last of the 4x4 image: three strides down and twelve bytes in. It is the one
    // with alpha 128, with the same values as in CgbiPixelsComeOutAsStandardRgba.
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + 3 * gdk_pixbuf_get_rowstride(pixbuf) + 3 * 4;
    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{119, 136, 153, 128}));
    g_object_unref(pixbuf);
}

TEST(PngConvMessages, TextsOfTheErrorCodes) {
    // Codes 0 to 8 have texts of their own; 9, -1 and 1000 show that a number on either side of
    // that range gets the common text and not a read outside a table.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "No error"},
        {1, "Could not find source file"},
        {2, "Could not read source file"},
        {3, "Source file is not a PNG file"},
        {4, "Could not write to destination file"},
        {5, "Source file has not the expected format"},
        {6, "Error in zlib library"},
        {7, "Inflated image overflow"},
        {8, "Deflated image overflow"},
        {9, "Unknown error message"},
        {-1, "Unknown error message"},
        {1000, "Unknown error message"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPngConv::GetErrorMessage(c.first), c.second) << c.first;
}

TEST(PngConvMessages, ChunkCrc) {
    CPngConv conv;
    // The CRC every PNG file ends with: IEND without data.
    EXPECT_EQ(conv.CheckCRC(0x49454E44u, nullptr, 0), 0xAE426082u);
    unsigned char gamma[] = {0x00, 0x00, 0xB1, 0x8F};
    // With data, the four bytes follow the type in the same sum.
    EXPECT_EQ(conv.CheckCRC(0x67414D41u, gamma, 4), 0x0BFC6105u);
}

}  // namespace
