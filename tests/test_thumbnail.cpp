// CThumbnail with the real toolkit: scaled sizes, the compact form against
// the byte layout of the JPEG encoder the system carries, Make and Remake
// round trips, and drawing. Runs under Xvfb (bitmaps need the display).
#include "Thumbnail.h"
#include "SimulatedDevice.h"
#include "GuiSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/mstream.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using harbex::test::TempDir;

namespace {

wxImage Solid(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), r, g, b);
    return image;
}

// Left half red, right half blue.
wxImage Halves(int width, int height) {
    wxImage image = Solid(width, height, 255, 0, 0);
    // An odd width gives the extra column to blue: for 45, red keeps columns 0 to 21 and blue
    // takes the 23 from 22 on.
    image.SetRGB(wxRect(width / 2, 0, width - width / 2, height), 0, 0, 255);
    return image;
}

// Random bytes hardly compress, so this image gives the large JPEGs that the buffer and size-limit
// cases need. The fixed seed makes the same picture on each run.
wxImage Noise(int width, int height, unsigned seed) {
    wxImage image(width, height);
    std::mt19937 random(seed);
    unsigned char* p = image.GetData();
    for (int i = 0; i < width * height * 3; ++i)
        p[i] = static_cast<unsigned char>(random());
    return image;
}

// The encoding takes its settings from the image itself, so comparing it with a compact form works
// only on the image as Make left it. A failed save is recorded but does not stop the test, because
// a function that returns a value cannot use ASSERT.
std::vector<unsigned char> EncodeJpeg(const wxImage& image) {
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_JPEG));
    std::vector<unsigned char> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Returns a copy, so the bytes can still be compared after the thumbnail has been made or remade
// again.
std::vector<unsigned char> Compact(const CThumbnail& thumb) {
    const auto* p = reinterpret_cast<const unsigned char*>(thumb.GetCompactData());
    return std::vector<unsigned char>(p, p + thumb.GetCompactLength());
}

// JPEG is lossy, so colours are compared with a margin per channel: for an expected 255, 216
// passes and 215 does not.
bool Near(const wxImage& image, int x, int y, int r, int g, int b) {
    const int tolerance = 40;
    return std::abs(image.GetRed(x, y) - r) < tolerance && std::abs(image.GetGreen(x, y) - g) < tolerance &&
           std::abs(image.GetBlue(x, y) - b) < tolerance;
}

// Each case ends the program when the toolkit hangs.
class ThumbnailTest : public ::testing::Test {
protected:
    // Runs while the members still exist, so log_ holds what was logged during the whole test
    // body. The loop goes on after a failure, so one run reports each offending message.
    void TearDown() override {
        // The desktop libraries log debug lines of their own; warnings fail.
        for (const auto& m : log_.messages()) {
            if (m.level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
                ADD_FAILURE() << "unexpected log message: " << m.text;
        }
    }
    harbex::test::Watchdog watchdog_{120};
    harbex::test::GLogCapture log_;
};

TEST_F(ThumbnailTest, ScaledSizes) {
    struct Case {
        int width, height, maxSide, force;
        int expectWidth, expectHeight;
    };
    // The longer side becomes maxSide and the other follows, rounded: 300x199 gives 90 * 199 / 300
    // = 59.7, so 60. A picture that already fits keeps its size unless force is set, when 50x40
    // grows by 1.8 to 90x72. The 1000x1 row shows that a side does not fall to 0, though 0.09
    // would round there.
    const std::vector<Case> cases = {
        {200, 100, 90, 0, 90, 45},  {100, 200, 90, 0, 45, 90},  {100, 100, 90, 0, 90, 90},
        {90, 10, 90, 0, 90, 10},    {10, 90, 90, 0, 10, 90},    {89, 89, 90, 0, 89, 89},
        {50, 40, 90, 0, 50, 40},    {50, 40, 90, 1, 90, 72},    {3, 7, 90, 1, 39, 90},
        {1000, 1, 90, 0, 90, 1},    {300, 199, 90, 0, 90, 60},  {301, 199, 90, 0, 90, 60},
        {640, 480, 120, 0, 120, 90}, {999, 1000, 90, 0, 90, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " max " << c.maxSide << " force "
                                        << c.force);
        CThumbnail thumb;
        thumb.SetPara(c.maxSide, 70);
        wxImage image = Solid(c.width, c.height, 10, 200, 30);
        // The result is the length of the compact form, which is 0 here because the second
        // argument asks for none. Make also scales the caller's image in place, hence the size
        // checks on both image and bitmap.
        EXPECT_EQ(thumb.Make(image, 0, c.force), 0);
        EXPECT_EQ(image.GetWidth(), c.expectWidth);
        EXPECT_EQ(image.GetHeight(), c.expectHeight);
        ASSERT_NE(thumb.GetBitmap(), nullptr);
        EXPECT_EQ(thumb.GetBitmap()->GetWidth(), c.expectWidth);
        EXPECT_EQ(thumb.GetBitmap()->GetHeight(), c.expectHeight);
    }
}

// What the system's JPEG encoder writes for a three-component image, byte
// for byte where the compact form leaves bytes out.
TEST_F(ThumbnailTest, EncoderLayoutIsTheOneTheCompactFormFits) {
    // A flat picture, a noisy one whose width is no multiple of 8, and a single pixel: the offsets
    // below must not depend on size or content.
    for (const wxImage& image : {Halves(90, 45), Noise(37, 90, 7), Solid(1, 1, 0, 0, 0)}) {
        SCOPED_TRACE(testing::Message() << image.GetWidth() << "x" << image.GetHeight());
        const std::vector<unsigned char> jpeg = EncodeJpeg(image);
        // The scan data starts at 623 and the end marker takes two bytes, so more than 625 means
        // there is some data. It also keeps the fixed indexes below inside the vector.
        ASSERT_GT(jpeg.size(), 625u);
        // The encoder leaves the density unset (no unit, 1 by 1).
        const unsigned char head[24] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01,
                                        0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43};
        EXPECT_EQ(memcmp(jpeg.data(), head, 24), 0);
        EXPECT_EQ(jpeg[24], 0x00);  // table 0, 8-bit values
        const unsigned char dqt1[] = {0xFF, 0xDB, 0x00, 0x43, 0x01};
        // The offsets follow from the segment lengths, each of which leaves out its two marker
        // bytes. The first table starts at 20 and takes 2 + 0x43 = 69 bytes, so the second is at
        // 89 and the frame header at 158.
        EXPECT_EQ(memcmp(&jpeg[89], dqt1, 5), 0);
        const unsigned char sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
        EXPECT_EQ(memcmp(&jpeg[158], sof, 5), 0);
        EXPECT_EQ((jpeg[163] << 8) | jpeg[164], image.GetHeight());
        EXPECT_EQ((jpeg[165] << 8) | jpeg[166], image.GetWidth());
        EXPECT_EQ(jpeg[167], 3);
        const unsigned char components[] = {0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
        EXPECT_EQ(memcmp(&jpeg[168], components, 9), 0);
        // Huffman segments: DC and AC luminance, DC and AC chrominance.
        const struct {
            size_t at;
            unsigned char length, id;
        } dht[] = {{177, 0x1F, 0x00}, {210, 0xB5, 0x10}, {393, 0x1F, 0x01}, {426, 0xB5, 0x11}};
        // The same sum links the rows: 177 + 2 + 0x1F = 210, then 210 + 2 + 0xB5 = 393. The last
        // segment ends at 609, where the scan header begins.
        for (const auto& d : dht) {
            const unsigned char marker[] = {0xFF, 0xC4, 0x00, d.length, d.id};
            EXPECT_EQ(memcmp(&jpeg[d.at], marker, 5), 0) << d.at;
        }
        // DC luminance code counts and values (T.81 K.3).
        const unsigned char dcLuminance[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                             0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        EXPECT_EQ(memcmp(&jpeg[182], dcLuminance, sizeof dcLuminance), 0);
        const unsigned char sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
        EXPECT_EQ(memcmp(&jpeg[609], sos, sizeof sos), 0);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        // The fixed block left out of the compact form is exactly the encoder's.
        EXPECT_EQ(memcmp(&jpeg[168], CThumbnail::FixedTables(), 455), 0);
        // The head put back differs only in the density fields.
        std::vector<unsigned char> put(CThumbnail::FixedHead(), CThumbnail::FixedHead() + 24);
        // Offset 13 holds the density unit, followed by two 16-bit values, here 0x48 = 72 both
        // ways. Once these five bytes are overwritten with the encoder's, the whole head must
        // match.
        const unsigned char density72[] = {0x01, 0x00, 0x48, 0x00, 0x48};
        EXPECT_EQ(memcmp(&put[13], density72, 5), 0);
        memcpy(&put[13], &head[13], 5);
        EXPECT_EQ(memcmp(put.data(), head, 24), 0);
    }
}

TEST_F(ThumbnailTest, MakeAndRemakeRoundTrip) {
    for (int maxSide : {90, 600}) {
        SCOPED_TRACE(maxSide);
        CThumbnail thumb;
        thumb.SetPara(maxSide, 70);
        // Noise at 600 pixels needs more than the 10,240 bytes the buffer starts with.
        wxImage image = maxSide == 90 ? Halves(200, 100) : Noise(800, 400, 3);
        const long length = thumb.Make(image, 1, 0);
        // This has to come after Make, which has scaled the image; encoding the original would
        // give another size and other bytes.
        const std::vector<unsigned char> jpeg = EncodeJpeg(image);
        // The compact form lacks the 24 bytes of the head and the 455 of the fixed block, 479
        // together. It keeps bytes 24 to 167, which are 144, and all from 623 on.
        ASSERT_EQ(length, long(jpeg.size()) - 479);
        if (maxSide == 600) {
            EXPECT_GT(jpeg.size(), 10240u);
        }
        std::vector<unsigned char> compact = Compact(thumb);
        ASSERT_EQ(compact.size(), size_t(length));
        EXPECT_EQ(memcmp(compact.data(), &jpeg[24], 144), 0);
        EXPECT_EQ(memcmp(&compact[144], &jpeg[623], jpeg.size() - 623), 0);

        wxMemoryBuffer expanded;
        ASSERT_TRUE(CThumbnail::ExpandCompact(compact.data(), static_cast<unsigned>(compact.size()), expanded));
        ASSERT_EQ(expanded.GetDataLen(), jpeg.size());
        std::vector<unsigned char> rebuilt(static_cast<unsigned char*>(expanded.GetData()),
                                           static_cast<unsigned char*>(expanded.GetData()) + expanded.GetDataLen());
        // The expanded file carries the density of the fixed head, not the encoder's, so those
        // five bytes are levelled before the full comparison.
        memcpy(&rebuilt[13], &jpeg[13], 5);
        EXPECT_EQ(rebuilt, jpeg);

        CThumbnail other;
        EXPECT_EQ(other.Remake(compact.data(), static_cast<unsigned>(compact.size())), length);
        ASSERT_NE(other.GetBitmap(), nullptr);
        EXPECT_EQ(other.GetBitmap()->GetWidth(), image.GetWidth());
        EXPECT_EQ(other.GetBitmap()->GetHeight(), image.GetHeight());
        EXPECT_EQ(Compact(other), compact);
        if (maxSide == 90) {
            // Only the two-colour picture has known colours. Both points lie far from the border
            // at column 45, where compression mixes red and blue.
            const wxImage back = other.GetBitmap()->ConvertToImage();
            EXPECT_TRUE(Near(back, 10, 20, 255, 0, 0));
            EXPECT_TRUE(Near(back, 80, 20, 0, 0, 255));
        }
        // Remaking from the object's own compact data.
        EXPECT_EQ(other.Remake(reinterpret_cast<unsigned char*>(const_cast<char*>(other.GetCompactData())),
                               static_cast<unsigned>(length)),
                  length);
        // The source was the object's own buffer, so Remake has to cope with input that overlaps
        // its storage.
        ASSERT_NE(other.GetBitmap(), nullptr);
        EXPECT_EQ(other.GetBitmap()->GetWidth(), image.GetWidth());
    }
}

TEST_F(ThumbnailTest, MakeWithoutCompactFormOnlyEmptiesItsLength) {
    CThumbnail thumb;
    wxImage image = Halves(200, 100);
    const long length = thumb.Make(image, 1, 0);
    ASSERT_GT(length, 0);
    // Copied now, because GetCompactData points into the object, which the second Make is free to
    // change.
    const std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(thumb.GetCompactData()),
                                            reinterpret_cast<const unsigned char*>(thumb.GetCompactData()) + length);
    wxImage second = Solid(300, 300, 1, 2, 3);
    EXPECT_EQ(thumb.Make(second, 0, 0), 0);
    // The length alone tells whether there is a compact form; the old bytes stay readable behind a
    // length of 0.
    EXPECT_EQ(thumb.GetCompactLength(), 0u);
    EXPECT_EQ(memcmp(thumb.GetCompactData(), before.data(), before.size()), 0);
    ASSERT_NE(thumb.GetBitmap(), nullptr);
    // Without SetPara the longest side is 90.
    EXPECT_EQ(thumb.GetBitmap()->GetWidth(), 90);
}

TEST_F(ThumbnailTest, SourcesAndFailures) {
    TempDir dir;
    const std::string png = dir / "image.png";
    ASSERT_TRUE(Halves(180, 90).SaveFile(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG));
    const std::wstring wide = wxString::FromUTF8(png.c_str()).ToStdWstring();

    CThumbnail thumb;
    EXPECT_GT(thumb.Make(wide.c_str(), 1, 0), 0);
    ASSERT_NE(thumb.GetBitmap(), nullptr);
    EXPECT_EQ(thumb.GetBitmap()->GetWidth(), 90);
    EXPECT_EQ(thumb.GetBitmap()->GetHeight(), 45);

    std::vector<unsigned char> jpeg = EncodeJpeg(Halves(40, 80));
    EXPECT_EQ(thumb.Make(jpeg.data(), static_cast<unsigned>(jpeg.size()), 0, 0), 0);
    EXPECT_EQ(thumb.GetBitmap()->GetWidth(), 40);
    EXPECT_EQ(thumb.GetBitmap()->GetHeight(), 80);

    // An image without data, a missing file and bytes that do not decode give the same code, -2.
    wxImage invalid;
    EXPECT_EQ(thumb.Make(invalid, 1, 0), -2);
    EXPECT_EQ(thumb.Make(L"/no/such/image.png", 1, 0), -2);
    unsigned char junk[64] = {1, 2, 3};
    EXPECT_EQ(thumb.Make(junk, sizeof junk, 1, 0), -2);

    // A JPEG beyond 0xFFFFF bytes is not kept.
    CThumbnail big;
    // The limit equals the image side, so nothing is scaled down and the noise stays large enough
    // to pass the size limit.
    big.SetPara(1400, 70);
    wxImage noise = Noise(1400, 1400, 11);
    EXPECT_EQ(big.Make(noise, 1, 0), -1);
    EXPECT_GT(EncodeJpeg(noise).size(), 0xFFFFFu);
    EXPECT_EQ(big.GetCompactLength(), 0u);

    CThumbnail remade;
    EXPECT_EQ(remade.Remake(junk, 0), -1);
    // The stated length is below the 144 bytes that precede the scan data. It also exceeds the
    // array, so it must be refused before the data is read.
    EXPECT_EQ(remade.Remake(junk, 100), -1);
    std::vector<unsigned char> garbage(500, 0x5A);
    // The result is the length taken over, not a sign that the picture decoded; only the missing
    // bitmap shows that it did not.
    EXPECT_EQ(remade.Remake(garbage.data(), 500), 500);
    EXPECT_EQ(remade.GetBitmap(), nullptr);
}

TEST_F(ThumbnailTest, DrawCentresTheBitmap) {
    CThumbnail thumb;
    wxImage green = Solid(200, 100, 0, 255, 0);
    EXPECT_EQ(thumb.Make(green, 0, 0), 0);
    wxBitmap target(200, 100, 24);
    wxMemoryDC dc(target);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxRect rect(0, 0, 200, 100);
    EXPECT_TRUE(thumb.Draw(dc, rect));
    // Draw writes the place used back into the rectangle. The bitmap is 90x45, so x is (200 - 90)
    // / 2 = 55 and y is 55 / 2 = 27; width and height come out one larger than the bitmap.
    EXPECT_EQ(rect, wxRect(55, 27, 91, 46));
    // The bitmap must leave the device context before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    const wxImage drawn = target.ConvertToImage();
    EXPECT_TRUE(Near(drawn, 100, 50, 0, 255, 0));
    EXPECT_TRUE(Near(drawn, 56, 28, 0, 255, 0));
    EXPECT_TRUE(Near(drawn, 20, 50, 255, 255, 255));
    EXPECT_TRUE(Near(drawn, 100, 10, 255, 255, 255));

    CThumbnail empty;
    wxRect untouched(1, 2, 3, 4);
    EXPECT_FALSE(empty.Draw(dc, untouched));
    EXPECT_EQ(untouched, wxRect(1, 2, 3, 4));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The application object must be set before wxEntryStart, which would otherwise create one
    // itself. wxEntryCleanup deletes it, so it is not freed here.
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxSetAssertHandler(harbex::test::FailOnWxAssert);
    // Without the handlers neither the PNG nor the JPEG cases could load or save.
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
