// Thumbnail bitmaps and their compact JPEG form.
#include "Thumbnail.h"

#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <cstring>

namespace {

// Turns an image into a small bitmap for drawing and, on request, into a JPEG stored without the
// bytes that are the same in each one. The path and memory overloads of Make load a wxImage and
// pass it to the first overload, which scales, builds the bitmap and packs the JPEG. Remake goes
// the other way, from compact bytes through ExpandCompact to a bitmap. Both replace the object's
// one bitmap and one compact buffer, and Draw shows whichever bitmap was made last.
constexpr unsigned int kInitialBuffer = 10240;

// SOI, JFIF APP0 (version 1.01, 72 by 72 dots per inch, no thumbnail) and the
// head of the first quantisation-table segment.
const unsigned char kHead[CThumbnail::kHeadBytes] = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01,
    0x01, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43,
};

// Component parameters, the four Huffman tables of ITU-T T.81 Annex K
// (K.3 to K.6) and the scan header, as the encoder writes them.
const unsigned char kTables[CThumbnail::kFixedBytes] = {
    // Y sampled 2x2 with quantisation table 0; Cb and Cr 1x1 with table 1.
    0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
    // DC luminance.
    0xFF, 0xC4, 0x00, 0x1F, 0x00,
    0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // AC luminance.
    0xFF, 0xC4, 0x00, 0xB5, 0x10,
    0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // DC chrominance.
    0xFF, 0xC4, 0x00, 0x1F, 0x01,
    0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // AC chrominance.
    0xFF, 0xC4, 0x00, 0xB5, 0x11,
    0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // Start of scan: three components, tables 0/0, 1/1, 1/1, full spectrum.
    0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00,
};

// True when jpeg (n bytes) is laid out as the compact form expects; anything
// else would lose bytes that are not fixed.
bool FitsCompactForm(const unsigned char* jpeg, size_t n) {
    // The fixed offsets follow from the segment sizes. A table segment is a 2-byte marker plus
    // 0x43 = 67 bytes, 69 in all, so the first at 20 puts the second at 89 and the frame header at
    // 158. The component count lies 9 bytes into that header, at 167.
    static const unsigned char kDqt[] = {0xFF, 0xDB, 0x00, 0x43};
    static const unsigned char kSof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    // Also keeps n - kScanStart in Make from wrapping below zero.
    if (n < CThumbnail::kScanStart + 2)
        return false;
    // Bytes 0 to 19 (JFIF head) are rewritten; only their markers matter.
    return memcmp(jpeg, kHead, 6) == 0 && memcmp(jpeg + 6, kHead + 6, 5) == 0 &&
           memcmp(jpeg + 20, kDqt, 4) == 0 && jpeg[24] == 0x00 && memcmp(jpeg + 89, kDqt, 4) == 0 &&
           jpeg[93] == 0x01 && memcmp(jpeg + 158, kSof, 5) == 0 && jpeg[167] == 0x03 &&
           memcmp(jpeg + CThumbnail::kHeadBytes + CThumbnail::kKeptBytes, kTables, CThumbnail::kFixedBytes) == 0;
}

// wxImage takes ownership of the added handler, so nothing here deletes it.
void EnsureJpegHandler() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
}

}  // namespace

CThumbnail::CThumbnail()
    : m_compact(static_cast<char*>(malloc(kInitialBuffer))),
      m_compactLength(0),
      m_bufferSize(m_compact ? kInitialBuffer : 0),
      m_maxSide(90),
      m_para(70),
      m_bitmap(nullptr) {}

CThumbnail::~CThumbnail() {
    delete m_bitmap;
    free(m_compact);
}

const unsigned char* CThumbnail::FixedHead() {
    return kHead;
}

const unsigned char* CThumbnail::FixedTables() {
    return kTables;
}

void CThumbnail::SetPara(int maxSide, unsigned int value) {
    m_maxSide = maxSide;
    m_para = static_cast<int>(value);
}

// Does not preserve the contents: the old block is freed before the new one is allocated. After a
// failure the pointer is null and the capacity 0, which Make reports as -1.
bool CThumbnail::GrowBuffer(unsigned int size) {
    if (m_compact && m_bufferSize >= size)
        return true;
    free(m_compact);
    m_compact = static_cast<char*>(malloc(size));
    m_bufferSize = m_compact ? size : 0;
    return m_compact != nullptr;
}

// Returns -2 for an invalid image, -1 when there is no buffer or the compact form fails, 0 when
// only the bitmap was wanted, else the compact length. The caller's image is itself replaced by
// the scaled one. When only packing fails, the new bitmap stays and can be drawn, with a compact
// length of 0.
long CThumbnail::Make(wxImage& image, int wantCompact, int force) {
    if (!image.IsOk())
        return -2;
    if (!m_compact)
        return -1;
    m_compactLength = 0;
    delete m_bitmap;
    m_bitmap = nullptr;

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // Without force, an image with both sides below m_maxSide keeps its size; with force it is
    // enlarged.
    if (force || width >= m_maxSide || height >= m_maxSide) {
        int newWidth, newHeight;
        // The longer side becomes m_maxSide and the other follows in proportion, rounded. At 90,
        // 400 by 300 gives 300 * 90 / 400 + 0.5 = 68, so 90 by 68. For 1000 by 4 the result is 0,
        // which the checks below raise to 1.
        if (width > height) {
            newWidth = m_maxSide;
            newHeight = static_cast<int>(double(height) * m_maxSide / width + 0.5);
        } else {
            newHeight = m_maxSide;
            newWidth = static_cast<int>(double(width) * m_maxSide / height + 0.5);
        }
        if (newWidth < 1)
            newWidth = 1;
        if (newHeight < 1)
            newHeight = 1;
        image = image.Scale(newWidth, newHeight, wxIMAGE_QUALITY_HIGH);
    }
    m_bitmap = new wxBitmap(image, 24);
    if (!wantCompact)
        return 0;

    EnsureJpegHandler();
    wxMemoryOutputStream out;
    {
        wxLogNull quiet;
        if (!image.SaveFile(out, wxBITMAP_TYPE_JPEG))
            return -1;
    }
    const size_t n = out.GetSize();
    if (n > m_bufferSize) {
        // Room for the whole JPEG is more than enough, as the compact form is shorter. The
        // kMaxJpeg limit is tested only when the buffer has to grow.
        if (n > kMaxJpeg || !GrowBuffer(static_cast<unsigned int>(n)))
            return -1;
    }
    const auto* jpeg = static_cast<const unsigned char*>(out.GetOutputStreamBuffer()->GetBufferStart());
    if (!FitsCompactForm(jpeg, n))
        return -1;
    // The kept part holds both quantisation tables and the image dimensions. The scan data follows
    // directly, and the tables between the two are dropped because FitsCompactForm found them
    // equal to kTables.
    memcpy(m_compact, jpeg + kHeadBytes, kKeptBytes);
    memcpy(m_compact + kKeptBytes, jpeg + kScanStart, n - kScanStart);
    m_compactLength = static_cast<uint32_t>(n - kLeftOut);
    return m_compactLength;
}

long CThumbnail::Make(const wchar_t* path, int wantCompact, int force) {
    wxImage image;
    // A null path or a failed load leaves the image invalid, so the call below returns -2.
    if (path) {
        wxLogNull quiet;
        image.LoadFile(wxString(path), wxBITMAP_TYPE_ANY);
    }
    return Make(image, wantCompact, force);
}

long CThumbnail::Make(void* data, unsigned int length, int wantCompact, int force) {
    wxImage image;
    if (data && length > 0) {
        wxLogNull quiet;
        // The stream reads straight from the caller's memory, which has to stay valid only during
        // this call.
        wxMemoryInputStream in(data, length);
        image.LoadFile(in, wxBITMAP_TYPE_ANY);
    }
    return Make(image, wantCompact, force);
}

// Rebuilds the JPEG in file order: fixed head, kept part, fixed tables, scan data. It checks only
// the length and does not decode, and on false jpeg is left untouched.
bool CThumbnail::ExpandCompact(const unsigned char* data, unsigned int length, wxMemoryBuffer& jpeg) {
    if (!data || length < kKeptBytes)
        return false;
    jpeg.Clear();
    jpeg.AppendData(kHead, kHeadBytes);
    jpeg.AppendData(data, kKeptBytes);
    jpeg.AppendData(kTables, kFixedBytes);
    jpeg.AppendData(data + kKeptBytes, length - kKeptBytes);
    return true;
}

long CThumbnail::Remake(unsigned char* data, unsigned int length) {
    // Shorter than the kept head, the form cannot be laid back out.
    if (!data || length < kKeptBytes)
        return -1;
    // data may be m_compact itself, provided length is within the current capacity; growing would
    // free the block it points to.
    if (!GrowBuffer(length)) {
        m_compactLength = 0;
        return -1;
    }
    if (data != reinterpret_cast<unsigned char*>(m_compact))
        memmove(m_compact, data, length);
    m_compactLength = length;

    // Dropped before decoding, so that bytes that fail to decode leave no bitmap rather than the
    // previous picture. The length is returned even then, and Draw answers false.
    delete m_bitmap;
    m_bitmap = nullptr;
    wxMemoryBuffer jpeg;
    if (!ExpandCompact(reinterpret_cast<unsigned char*>(m_compact), length, jpeg) ||
        jpeg.GetDataLen() != size_t(length) + kLeftOut)
        return length;

    EnsureJpegHandler();
    wxImage image;
    {
        wxLogNull quiet;
        wxMemoryInputStream in(jpeg.GetData(), jpeg.GetDataLen());
        image.LoadFile(in, wxBITMAP_TYPE_ANY);
    }
    if (image.IsOk())
        m_bitmap = new wxBitmap(image);
    return length;
}

bool CThumbnail::Draw(wxDC& dc, wxRect& rect) {
    if (!m_bitmap)
        return false;
    wxMemoryDC memory;
    memory.SelectObject(*m_bitmap);
    const int width = m_bitmap->GetWidth();
    const int height = m_bitmap->GetHeight();
    // rect is changed for the caller: a smaller bitmap is centred in it. A 60-pixel-wide bitmap in
    // a rect with x 10 and width 100 gives x 30 and width 61. A larger bitmap is not scaled; only
    // its top left part is drawn.
    if (width < rect.width) {
        rect.x += (rect.width - width) / 2;
        rect.width = width + 1;
    }
    if (height < rect.height) {
        rect.y += (rect.height - height) / 2;
        rect.height = height + 1;
    }
    dc.Blit(rect.x, rect.y, rect.width, rect.height, &memory, 0, 0, wxCOPY, false);
    // Releases the bitmap from the memory DC, since wxWidgets does not allow deleting a bitmap
    // that is still selected.
    memory.SelectObject(wxNullBitmap);
    return true;
}
