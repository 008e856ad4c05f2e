// Sort keys, comparison functions and the shuffle of the item lists.
#pragma once

#include <cstdint>

// Key and direction of the sort in progress (main thread only).
extern int g_sortKey;
extern int g_sortDesc;

// qsort comparators over entries of a list (Song** / Photo**).
int compareSongs(const void* a, const void* b);
int comparePhotos(const void* a, const void* b);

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
