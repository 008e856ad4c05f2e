// Small bitmaps of images with a compact form of their JPEG encoding: the
// bytes that the toolkit's JPEG encoder writes the same for every image
// (JFIF header, Huffman tables, scan header) are left out and put back when
// the bitmap is rebuilt.
#pragma once

#include <wx/bitmap.h>
#include <wx/buffer.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <cstdint>

class CThumbnail : public wxImage {
public:
    // Layout of the JPEG files the compact form fits: a fixed 24-byte head,
    // 144 kept bytes (quantisation tables and frame header up to the
    // component count), 455 fixed bytes, then the scan data kept to the end.
    static constexpr unsigned int kHeadBytes = 24;
    static constexpr unsigned int kKeptBytes = 144;
    static constexpr unsigned int kFixedBytes = 455;
    static constexpr unsigned int kLeftOut = kHeadBytes + kFixedBytes;            // 479
    static constexpr unsigned int kScanStart = kHeadBytes + kKeptBytes + kFixedBytes;  // 623
    static constexpr unsigned int kMaxJpeg = 0xFFFFF;

    CThumbnail();
    ~CThumbnail() override;
    CThumbnail(const CThumbnail&) = delete;
    CThumbnail& operator=(const CThumbnail&) = delete;

    void SetPara(int maxSide, unsigned int value);

    // Scales the image down to the maximum side (always when force is
    // non-zero), makes the bitmap and, when wantCompact is non-zero, the
    // compact form. Result: the compact length, 0 without compact form, -1
    // when the JPEG could not be made or kept, -2 for an image that is not
    // valid. The caller's image becomes the scaled image.
    long Make(wxImage& image, int wantCompact, int force);
    long Make(const wchar_t* path, int wantCompact, int force);
    long Make(void* data, unsigned int length, int wantCompact, int force);
    // Takes a compact form and rebuilds the bitmap from it. Result: the
    // length (also when the bitmap could not be rebuilt), -1 for a length
    // shorter than the kept head or a buffer that could not be had.
    long Remake(unsigned char* data, unsigned int length);
    // Draws the bitmap centred in rect, which keeps the adjusted values.
    bool Draw(wxDC& dc, wxRect& rect);

    const char* GetCompactData() const { return m_compact; }
    unsigned int GetCompactLength() const { return m_compactLength; }
    const wxBitmap* GetBitmap() const { return m_bitmap; }

    // The full JPEG file of a compact form; false when length is shorter
    // than the kept head.
    static bool ExpandCompact(const unsigned char* data, unsigned int length, wxMemoryBuffer& jpeg);
    // The 24 head bytes written back by ExpandCompact and the 455 fixed bytes.
    static const unsigned char* FixedHead();
    static const unsigned char* FixedTables();

private:
    bool GrowBuffer(unsigned int size);

    char* m_compact;
    uint32_t m_compactLength;
    uint32_t m_bufferSize;
    int m_maxSide;
    int m_para;
    wxBitmap* m_bitmap;
};
