// Memory for the many small records of one large load (a library file's
// tracks), in pieces that are never moved and are freed together. Past the
// first piece they are asked for in huge pages: a fresh page costs a fault
// at its first touch, one per 4 KB otherwise, and on a busy machine those
// faults are much of a large load's time.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace harbex::itunes {

class RecordBlock {
public:
    RecordBlock() = default;
    ~RecordBlock();
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;

    // A copy of bytes that stays where it is until the block is gone; null
    // when no memory could be had (the caller keeps its own copy then).
    const char* Add(std::string_view bytes);
    // Room for size bytes at a multiple of align (a power of two, at most
    // 4096), the caller's to fill; null as for Add.
    char* Reserve(size_t size, size_t align);

private:
    struct Piece {
        void* at;
        size_t size;
    };
    bool NewPiece(size_t atLeast);

    std::vector<Piece> m_pieces;
    char* m_next = nullptr;
    size_t m_room = 0;
};

}  // namespace harbex::itunes
