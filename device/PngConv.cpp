// CgBI to standard PNG conversion: reads every chunk, re-encodes the image
// data of a CgBI file (raw deflate, blue and red exchanged) as a standard
// zlib stream, and writes the chunks without the "CgBI" chunk.
#include "PngConv.h"

#include "SafePath.h"
#include "SafeWriter.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Loads a PNG into a linked list of chunks, rewrites the IDAT chunks in that list when a CgBI
// chunk was met, and writes the list out again. Convert runs ReadChunks, ParseChunks and WritePNG
// in that order; they share the list, the header fields and two scratch buffers through members.
// ReadChunks has to come first, as it sets the sizes and allocates the buffers that
// ConvertImageData relies on. Failures travel as thrown ints up to Convert, whose CleanUp releases
// what the stages had acquired.
const unsigned char CPngConv::c_pngHeader[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const char CPngConv::c_pngIHDR[5] = "IHDR";
const char CPngConv::c_pngIDAT[5] = "IDAT";
const char CPngConv::c_pngIEND[5] = "IEND";
const char CPngConv::c_pngCgBl[5] = "CgBI";
const char* const CPngConv::c_ErrorMessage[9] = {
    "No error",
    "Could not find source file",
    "Could not read source file",
    "Source file is not a PNG file",
    "Could not write to destination file",
    "Source file has not the expected format",
    "Error in zlib library",
    "Inflated image overflow",
    "Deflated image overflow",
};

namespace {

// These values index c_ErrorMessage, so both lists must keep the same order. The throws wrap them
// in int(...) because catch (int) does not match a thrown enumeration value.
enum {
    kErrSource = 1,
    kErrRead = 2,
    kErrNotPng = 3,
    kErrWrite = 4,
    kErrFormat = 5,
    kErrZlib = 6,
    kErrInflate = 7,
    kErrDeflate = 8,
};

// Bytes of the IHDR chunk's fixed layout: width, height and five method bytes.
constexpr uint32_t kHeaderLength = 13;

uint32_t GetBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void PutBE32(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Exchanges the first and third byte of every pixel in the rows that lie
// wholly within the first `available` bytes. The exchange works on the
// filtered bytes: every PNG filter combines a byte only with bytes of the
// same channel, so exchanging channels commutes with filtering.
void SwapRows(unsigned char* buffer, uint64_t available, uint32_t width, uint32_t height) {
    // A row is one filter-type byte followed by four bytes per pixel. For width 2 the stride is 9,
    // so with 17 bytes available only row 0 is exchanged and the partial row 1 is left alone.
    const uint64_t stride = 4 * uint64_t(width) + 1;
    for (uint64_t row = 0; row < height && (row + 1) * stride <= available; ++row) {
        unsigned char* p = buffer + row * stride + 1;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            unsigned char blue = p[0];
            p[0] = p[2];
            p[2] = blue;
        }
    }
}

}  // namespace

CPngConv::CPngConv() {
    m_firstChunk = m_lastChunk = nullptr;
    m_unpacked = m_repacked = nullptr;
    m_source = m_destination = nullptr;
    Init();
}

CPngConv::~CPngConv() {
    CleanUp();
}

// Only resets members; it frees and closes nothing. Called while chunks, buffers or files are
// held, it would lose them, so CleanUp calls it last.
void CPngConv::Init() {
    m_bCgBI = false;
    m_width = m_height = 0;
    m_bitDepth = m_colorType = m_compression = m_filter = m_interlace = 0;
    m_unpackedSize = m_repackedSize = 0;
    m_firstChunk = m_lastChunk = nullptr;
    m_unpacked = m_repacked = nullptr;
    m_source = m_destination = nullptr;
    m_sourceLeft = 0;
    m_badHeader = false;
    m_seenHeader = false;
}

// Works on a partly built state too, since free accepts null and the list may be empty. The
// closing Init clears the pointers, so a second call finds nothing to release.
void CPngConv::CleanUp() {
    if (m_source)
        fclose(m_source);
    if (m_destination)
        fclose(m_destination);
    free(m_unpacked);
    free(m_repacked);
    for (Chunk* chunk = m_firstChunk; chunk;) {
        Chunk* next = chunk->next;
        free(chunk->data);
        delete chunk;
        chunk = next;
    }
    Init();
}

const char* CPngConv::GetErrorMessage(int code) {
    if (code < 0 || code > 8)
        return "Unknown error message";
    return c_ErrorMessage[code];
}

// The type is the big-endian value of its four bytes: 0x49444154 is turned back into "IDAT" before
// hashing. The length field is not part of a PNG chunk's CRC. Without data the result covers the
// type alone, which for IEND is 0xAE426082.
unsigned int CPngConv::CheckCRC(unsigned int type, unsigned char* data, int length) {
    unsigned char bytes[4];
    PutBE32(bytes, type);
    uLong crc = crc32(0L, bytes, 4);
    if (data && length > 0)
        crc = crc32(crc, data, static_cast<uInt>(length));
    return static_cast<unsigned int>(crc);
}

void CPngConv::InverseRedBlue(unsigned char* buffer) {
    if (buffer)
        SwapRows(buffer, m_unpackedSize, m_width, m_height);
}

int CPngConv::Convert(const char* source, const char* destination) {
    CleanUp();
    try {
        // Only a regular file, and a FIFO in its place is refused at once.
        struct stat st;
        const int fd = source ? harbex::io::OpenRegularFile(source, true, &st) : -1;
        if (fd < 0)
            throw int(source && (errno == EISDIR || errno == EINVAL) ? kErrRead : kErrSource);
        // Once fdopen succeeds the stream owns the descriptor and CleanUp closes both; only a
        // failed fdopen leaves it to be closed by hand.
        m_source = fdopen(fd, "rb");
        if (!m_source) {
            close(fd);
            throw int(kErrSource);
        }
        // The size at opening becomes a budget that every read is charged against.
        m_sourceLeft = static_cast<uint64_t>(st.st_size);
        ReadChunks();
        ParseChunks();
        WritePNG(destination);
    } catch (int code) {
        CleanUp();
        return code;
    }
    CleanUp();
    return 0;
}

void CPngConv::ReadExact(void* buffer, size_t size) {
    if (size > m_sourceLeft || fread(buffer, 1, size, m_source) != size)
        throw int(kErrRead);
    m_sourceLeft -= size;
}

// Keeps the chunks in file order, which WritePNG reproduces, and makes the list their owner.
void CPngConv::Append(Chunk* chunk) {
    if (m_lastChunk)
        m_lastChunk->next = chunk;
    else
        m_firstChunk = chunk;
    m_lastChunk = chunk;
}

void CPngConv::ReadChunks() {
    unsigned char signature[8];
    // A file shorter than eight bytes is a read error (2); code 3 is kept for eight bytes that
    // differ from the signature.
    if (m_sourceLeft < sizeof signature || fread(signature, 1, sizeof signature, m_source) != sizeof signature)
        throw int(kErrRead);
    m_sourceLeft -= sizeof signature;
    if (memcmp(signature, c_pngHeader, sizeof signature) != 0)
        throw int(kErrNotPng);

    for (;;) {
        unsigned char head[8];
        ReadExact(head, sizeof head);
        const uint32_t length = GetBE32(head);
        // The data and the CRC must both be in the file.
        if (uint64_t(length) + 4 > m_sourceLeft)
            throw int(kErrRead);
        Chunk* chunk = new (std::nothrow) Chunk{length, {head[4], head[5], head[6], head[7]}, nullptr, 0, nullptr};
        if (!chunk)
            throw int(kErrRead);
        // Linked in before its data is read, so that a throw below leaves the chunk to CleanUp.
        Append(chunk);
        if (length > 0) {
            chunk->data = static_cast<unsigned char*>(malloc(length));
            if (!chunk->data)
                throw int(kErrRead);
            ReadExact(chunk->data, length);
        }
        unsigned char crc[4];
        ReadExact(crc, sizeof crc);
        // Kept as read and written back unchanged unless ConvertImageData re-encodes the chunk.
        chunk->crc = GetBE32(crc);

        if (memcmp(chunk->type, c_pngCgBl, 4) == 0) {
            m_bCgBI = true;
        } else if (memcmp(chunk->type, c_pngIHDR, 4) == 0) {
            // Guards the reads up to d[12]. It applies to standard files as well.
            if (length < kHeaderLength)
                throw int(kErrFormat);
            const unsigned char* d = chunk->data;
            m_width = GetBE32(d);
            m_height = GetBE32(d + 4);
            m_bitDepth = d[8];
            m_colorType = d[9];
            m_compression = d[10];
            m_filter = d[11];
            m_interlace = d[12];
            m_seenHeader = true;
            // Computed in 64 bits: a forged width must not wrap to a small buffer.
            const uint64_t unpacked = uint64_t(m_height) * (4 * uint64_t(m_width) + 4);
            // Only recorded here: the CgBI chunk may still follow, and a standard PNG with such a
            // header is copied all the same.
            m_badHeader = m_width == 0 || m_height == 0 || unpacked > kMaxUnpackedSize;
            if (!m_badHeader) {
                // This allows three bytes per row more than needed: a 2 by 2 image unpacks to 2 *
                // 9 = 18 bytes and gets 2 * 12 = 24. ConvertImageData can therefore take a full
                // buffer as an overflow.
                m_unpackedSize = static_cast<uint32_t>(unpacked);
                const uLong bound = deflateBound(nullptr, m_unpackedSize);
                m_repackedSize = static_cast<uint32_t>(bound > m_unpackedSize + 100u ? bound : m_unpackedSize + 100u);
            } else {
                m_unpackedSize = m_repackedSize = 0;
            }
        } else if (memcmp(chunk->type, c_pngIEND, 4) == 0) {
            // The only regular way out of the loop. Without an IEND chunk the reads run out of
            // bytes and fail with code 2; bytes after IEND are not copied.
            break;
        }
    }

    // A standard PNG is copied as read and needs no image buffers.
    if (!m_bCgBI)
        return;
    // SwapRows assumes four one-byte channels per pixel and a single run of full rows, hence 8-bit
    // RGBA without interlacing.
    if (!m_seenHeader || m_badHeader || m_bitDepth != 8 || m_colorType != 6 || m_compression != 0 ||
        m_filter != 0 || m_interlace != 0)
        throw int(kErrFormat);
    m_unpacked = static_cast<unsigned char*>(malloc(m_unpackedSize));
    m_repacked = static_cast<unsigned char*>(malloc(m_repackedSize));
    if (!m_unpacked || !m_repacked)
        throw int(kErrFormat);
}

void CPngConv::ParseChunks() {
    if (!m_bCgBI)
        return;
    for (Chunk* chunk = m_firstChunk; chunk; chunk = chunk->next) {
        if (memcmp(chunk->type, c_pngIDAT, 4) == 0)
            ConvertImageData(chunk);
    }
}

void CPngConv::ConvertImageData(Chunk* chunk) {
    z_stream in;
    memset(&in, 0, sizeof in);
    in.next_in = chunk->data;
    in.avail_in = chunk->length;
    in.next_out = m_unpacked;
    in.avail_out = m_unpackedSize;
    // Negative window bits select raw deflate, without zlib header and checksum. The zeroed stream
    // makes zlib use its default allocator.
    if (inflateInit2(&in, -8) != Z_OK)
        throw int(kErrZlib);
    const int inflated = inflate(&in, Z_NO_FLUSH);
    const uLong unpackedBytes = in.total_out;
    const uInt outLeft = in.avail_out;
    inflateEnd(&in);
    if (inflated == Z_MEM_ERROR || inflated == Z_DATA_ERROR || inflated == Z_NEED_DICT ||
        inflated == Z_STREAM_ERROR)
        throw int(kErrZlib);
    if (inflated != Z_STREAM_END && outLeft == 0)
        throw int(kErrInflate);

    SwapRows(m_unpacked, unpackedBytes, m_width, m_height);

    z_stream out;
    memset(&out, 0, sizeof out);
    if (deflateInit(&out, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw int(kErrZlib);
    out.next_in = m_unpacked;
    out.avail_in = static_cast<uInt>(unpackedBytes);
    out.next_out = m_repacked;
    out.avail_out = m_repackedSize;
    // Z_FINISH in a single call must reach the end of the stream; any other result means
    // m_repacked was too small.
    const int deflated = deflate(&out, Z_FINISH);
    const uLong repackedBytes = out.total_out;
    deflateEnd(&out);
    if (deflated != Z_STREAM_END)
        throw int(kErrDeflate);

    // The re-encoded data may be longer than the original. The result goes to a separate pointer
    // because a failed realloc leaves the old block allocated, still owned by the chunk.
    if (repackedBytes > chunk->length) {
        auto* grown = static_cast<unsigned char*>(realloc(chunk->data, repackedBytes));
        if (!grown)
            throw int(kErrDeflate);
        chunk->data = grown;
    }
    memcpy(chunk->data, m_repacked, repackedBytes);
    chunk->length = static_cast<uint32_t>(repackedBytes);
    // Must follow the updates of data and length, as the CRC covers the new bytes.
    chunk->crc = CheckCRC(GetBE32(chunk->type), chunk->data, static_cast<int>(chunk->length));
}

void CPngConv::WritePNG(const char* destination) {
    if (!destination)
        throw int(kErrWrite);
    // Written beside the destination and renamed into place when complete;
    // a throw abandons the temporary file.
    harbex::io::SafeWriter writer;
    if (!writer.Open(destination))
        throw int(kErrWrite);
    // The stream gets its own descriptor, so that fclose below leaves the writer's one open for
    // Commit.
    const int fd = dup(writer.fd());
    m_destination = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!m_destination) {
        if (fd >= 0)
            close(fd);
        throw int(kErrWrite);
    }

    auto write = [this](const void* data, size_t size) {
        if (size > 0 && fwrite(data, 1, size, m_destination) != size)
            throw int(kErrWrite);
    };
    write(c_pngHeader, sizeof c_pngHeader);
    for (Chunk* chunk = m_firstChunk; chunk; chunk = chunk->next) {
        if (memcmp(chunk->type, c_pngCgBl, 4) == 0)
            continue;
        unsigned char word[4];
        PutBE32(word, chunk->length);
        write(word, 4);
        write(chunk->type, 4);
        if (chunk->length > 0)
            write(chunk->data, chunk->length);
        PutBE32(word, chunk->crc);
        write(word, 4);
    }
    // fclose flushes the buffered bytes, so it has to precede Commit, and its result reveals a
    // late write error. The pointer is cleared before any throw, or CleanUp would close the stream
    // twice.
    const int closed = fclose(m_destination);
    m_destination = nullptr;
    if (closed != 0 || !writer.Commit())
        throw int(kErrWrite);
}
