// A small first piece, so that a small library costs no more than before;
// then pieces of 2 MB, aligned to 2 MB and advised as huge pages (where the
// kernel has none to give, they are ordinary pages).
#include "RecordBlock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace harbex::itunes {

namespace {

constexpr size_t kFirstPiece = size_t(256) << 10;
constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t n, size_t unit) {
    return (n + unit - 1) / unit * unit;
}

}  // namespace

RecordBlock::~RecordBlock() {
    for (const Piece& piece : m_pieces)
        munmap(piece.at, piece.size);
}

bool RecordBlock::NewPiece(size_t atLeast) {
    if (m_pieces.size() == m_pieces.capacity())
        m_pieces.reserve(std::max<size_t>(16, m_pieces.size() * 2));
    const bool first = m_pieces.empty() && atLeast <= kFirstPiece;
    if (first) {
        void* at = mmap(nullptr, kFirstPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
        if (at == MAP_FAILED)
            return false;
        m_pieces.push_back({at, kFirstPiece});
        m_next = static_cast<char*>(at);
        m_room = kFirstPiece;
        return true;
    }
    // Mapped a huge page larger, then cut to a run of whole aligned ones.
    const size_t size = RoundUp(atLeast, kHugePage);
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return false;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = RoundUp(start, kHugePage);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const size_t tail = start + size + kHugePage - (aligned + size))
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* at = reinterpret_cast<void*>(aligned);
    madvise(at, size, MADV_HUGEPAGE);
    m_pieces.push_back({at, size});
    m_next = static_cast<char*>(at);
    m_room = size;
    return true;
}

const char* RecordBlock::Add(std::string_view bytes) {
    if (bytes.empty())
        return "";
    char* at = Reserve(bytes.size(), 1);
    if (at)
        std::memcpy(at, bytes.data(), bytes.size());
    return at;
}

char* RecordBlock::Reserve(size_t size, size_t align) {
    size_t pad = (align - reinterpret_cast<std::uintptr_t>(m_next) % align) % align;
    if (pad + size > m_room) {
        // A new piece starts on a page.
        try {
            if (!NewPiece(size))
                return nullptr;
        } catch (...) {
            return nullptr;
        }
        pad = 0;
    }
    char* at = m_next + pad;
    m_next = at + size;
    m_room -= pad + size;
    return at;
}

}  // namespace harbex::itunes
