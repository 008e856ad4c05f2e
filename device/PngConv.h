// Converts the device-optimised PNG files of iOS devices (Apple's CgBI
// variant: an extra "CgBI" chunk, raw deflate image data, blue-green-red-alpha
// pixels) into standard PNG files. Standard PNG files are copied chunk by
// chunk.
#pragma once

#include <cstdint>
#include <cstdio>

class CPngConv {
public:
    CPngConv();
    ~CPngConv();
    CPngConv(const CPngConv&) = delete;
    CPngConv& operator=(const CPngConv&) = delete;

    void Init();
    // 0 on success, else an error code 1 to 8 (GetErrorMessage). The result
    // goes to a temporary file beside the destination that replaces it only
    // when complete, so a failure leaves an existing destination as it was.
    int Convert(const char* source, const char* destination);
    // The three stages of Convert; each throws its error code as an int.
    void ReadChunks();
    void ParseChunks();
    void WritePNG(const char* destination);
    void CleanUp();
    // Exchanges red and blue of every pixel of the unpacked image in buffer.
    void InverseRedBlue(unsigned char* buffer);
    // CRC-32 of the four type bytes (in file order) followed by the data.
    unsigned int CheckCRC(unsigned int type, unsigned char* data, int length);
    static const char* GetErrorMessage(int code);

    // Largest unpacked image accepted: far above any device image, and small
    // enough that a forged header cannot ask for gigabytes.
    static constexpr uint64_t kMaxUnpackedSize = 256u << 20;

private:
    struct Chunk {
        uint32_t length;
        unsigned char type[4];
        unsigned char* data;
        uint32_t crc;
        Chunk* next;
    };

    void ReadExact(void* buffer, size_t size);
    void Append(Chunk* chunk);
    void ConvertImageData(Chunk* chunk);

    bool m_bCgBI;
    uint32_t m_width;
    uint32_t m_height;
    unsigned char m_bitDepth;
    unsigned char m_colorType;
    unsigned char m_compression;
    unsigned char m_filter;
    unsigned char m_interlace;
    uint32_t m_unpackedSize;
    uint32_t m_repackedSize;
    Chunk* m_firstChunk;
    Chunk* m_lastChunk;
    unsigned char* m_unpacked;
    unsigned char* m_repacked;
    FILE* m_source;
    FILE* m_destination;
    // Bytes of the source not read yet; no chunk may claim more.
    uint64_t m_sourceLeft;
    // Set by the IHDR chunk: a header that is too short, of zero size or too
    // large for a conversion.
    bool m_badHeader;
    bool m_seenHeader;

    static const unsigned char c_pngHeader[8];
    static const char c_pngIHDR[5];
    static const char c_pngIDAT[5];
    static const char c_pngIEND[5];
    static const char c_pngCgBl[5];
    static const char* const c_ErrorMessage[9];
};
