// Sort keys, comparison functions and the shuffle of the item lists.
#pragma once

#include <cstdint>

// Key and direction of one sort, handed to the comparison with each call.
struct SortOrder {
    int key = 0;   // the key of the first round; -1 shuffles
    int desc = 0;  // non-zero for descending
};

// qsort_r comparators over entries of a list (Song** / Photo**); order
// points to the SortOrder.
int compareSongs(const void* a, const void* b, void* order);
int comparePhotos(const void* a, const void* b, void* order);

// Null is the empty string; a leading "the " or "a " and then blanks are
// skipped before a case-insensitive comparison. -1, 0 or 1.
int STRCMP_NULLOK(const char* a, const char* b);
// Null is the empty string; no skipping. -1, 0 or 1.
int STRCMP_NULLOK_NOSKIP(const char* a, const char* b);

// MT19937; seeds itself with 5489 on first use.
std::uint32_t genrand_int32();
std::uint32_t genrand_int31();
void init_genrand(unsigned long seed);

// Shuffles count elements of size bytes in place.
void randomizeList(void* base, int count, int size);
// Shuffles the entries of a pointer array as the sort's key -1 does.
void ShuffleEntries(void** items, int count);
