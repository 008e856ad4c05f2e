// The comparison run of the music-database reader's benchmark: a bare walk of
// the file's records that reads what the reader reads but builds nothing.
#pragma once

#include <cstddef>
#include <cstdint>

struct WalkCounts {
    uint64_t tracks = 0;        // mhit records
    uint64_t track_mhods = 0;   // mhods of the tracks
    uint64_t playlists = 0;     // mhyp records of every playlist section
    uint64_t entries = 0;       // mhip records with a position mhod
    uint64_t sum = 0;           // every value read, folded, so nothing is skipped
    bool ok = false;            // the walk reached the end of every section
};

// Walks the database held in data: the header, every section, every track
// with its header fields and its mhods (the text bytes of each string), every
// playlist with its fields, its mhods and its entries. Every read is range
// checked, as the reader's are.
WalkCounts WalkItunesDb(const unsigned char* data, size_t length);
