// Sorting of the item lists by a column key with fixed tie chains, and the
// shuffle (key -1) on the MT19937 generator, which is never seeded by the
// program, so every run shuffles with the same sequence.
#include "Sort.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "itdb_itunesdb.h"
#include "ListBase.h"
#include "Records.h"

namespace {

// strcasecmp promises only the sign of its result; reducing it to -1, 0 or 1 gives the callers a
// value they can negate for a descending sort.
int Sign(int value) {
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Skips a leading "the " or "a " (any case), then blanks.
const char* SkipArticle(const char* s) {
    // Only one article goes, and only with its blank: "The A Team" compares as "A Team", while
    // "Theory" stays whole.
    if (strncasecmp(s, "the ", 4) == 0)
        s += 4;
    else if (strncasecmp(s, "a ", 2) == 0)
        s += 2;
    // Runs without an article too, so leading blanks never count in the order.
    while (*s == ' ')
        s++;
    return s;
}

enum class Kind { String, StringNoSkip, Number, Time };

// One sort key: how its field is compared, and in tie the key that decides when two tracks are
// equal in it. Starting at artist the chain runs 0, 2, 6, 5, 1: artist, album, disc, track, title.
struct SortKey {
    Kind kind;
    int tie;
};

// Indexed by key 0 .. 16.
constexpr SortKey kKeys[] = {
    {Kind::String, 2},        // 0 artist
    {Kind::String, 0},        // 1 title
    {Kind::String, 6},        // 2 album; ascending from here on
    {Kind::String, 1},        // 3 comment
    {Kind::Number, 0},        // 4 length_ms
    {Kind::Number, 1},        // 5 track_number
    {Kind::Number, 5},        // 6 disc_number
    {Kind::String, 0},        // 7 genre
    {Kind::Number, 0},        // 8 year
    {Kind::Number, 0},        // 9 bitrate
    {Kind::Number, 0},        // 10 size
    {Kind::Number, 0},        // 11 play_count
    {Kind::Number, 0},        // 12 rating
    {Kind::Time, 0},          // 13 time_played
    {Kind::Time, 0},          // 14 time_added
    {Kind::StringNoSkip, 2},  // 15 composer
    {Kind::String, 2},        // 16 album_artist
};
constexpr int kKeyCount = int(sizeof kKeys / sizeof kKeys[0]);

const char* StringField(const Itdb_Track* t, int key) {
    switch (key) {
    case 0: return t->artist;
    case 1: return t->title;
    case 2: return t->album;
    case 3: return t->comment;
    case 7: return t->genre;
    case 15: return t->composer;
    case 16: return t->album_artist;
    default: return nullptr;
    }
}

// The unsigned fields are cast to signed: a value above 2147483647 turns negative here and then
// counts as 0 in CompareRound.
std::int32_t NumberField(const Itdb_Track* t, int key) {
    switch (key) {
    case 4: return t->length_ms;
    case 5: return t->track_number;
    case 6: return t->disc_number;
    case 8: return t->year;
    case 9: return t->bitrate;
    case 10: return t->size;
    case 11: return std::int32_t(t->play_count);
    case 12: return std::int32_t(t->rating);
    default: return 0;
    }
}

time_t TimeField(const Itdb_Track* t, int key) {
    return key == 13 ? t->time_played : t->time_added;
}

// -1, 0 or 1 for one round of key.
int CompareRound(const Itdb_Track* x, const Itdb_Track* y, int key) {
    switch (kKeys[key].kind) {
    case Kind::String:
        return STRCMP_NULLOK(StringField(x, key), StringField(y, key));
    case Kind::StringNoSkip:
        return STRCMP_NULLOK_NOSKIP(StringField(x, key), StringField(y, key));
    case Kind::Number: {
        std::int32_t a = NumberField(x, key), b = NumberField(y, key);
        // Negative numbers count as 0, so -1 and 0 tie and go on to the next key.
        if (a < 0) a = 0;
        if (b < 0) b = 0;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case Kind::Time: {
        const double d = difftime(TimeField(x, key), TimeField(y, key));
        return d < 0 ? -1 : (d > 0 ? 1 : 0);
    }
    }
    return 0;
}

template <typename T>
int CompareValues(const T& a, const T& b, bool desc) {
    if (a < b) return desc ? 1 : -1;
    if (b < a) return desc ? -1 : 1;
    return 0;
}

// MT19937 as in its reference code.
constexpr int N = 624;
constexpr int M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
constexpr std::uint32_t UPPER_MASK = 0x80000000U;
constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;
std::uint32_t mt[N];
// N + 1 marks a generator that was never seeded; N means seeded with all words used up.
int mti = N + 1;

}  // namespace

int STRCMP_NULLOK(const char* a, const char* b) {
    a = SkipArticle(a ? a : "");
    b = SkipArticle(b ? b : "");
    return Sign(strcasecmp(a, b));
}

int STRCMP_NULLOK_NOSKIP(const char* a, const char* b) {
    // Covers two nulls as well as one string shared by both tracks.
    if (a == b)
        return 0;
    return Sign(strcasecmp(a ? a : "", b ? b : ""));
}

// The list holds pointers, so qsort_r passes the address of each entry and one more dereference
// gives the Song.
int compareSongs(const void* a, const void* b, void* order) {
    const Song* sx = *static_cast<Song* const*>(a);
    const Song* sy = *static_cast<Song* const*>(b);
    const SortOrder& by = *static_cast<const SortOrder*>(order);
    bool desc = by.desc != 0;
    int key = by.key;
    if (!sx || !sy || !sx->m_pTrack || !sy->m_pTrack)
        return 0;
    const Itdb_Track* x = sx->m_pTrack;
    const Itdb_Track* y = sy->m_pTrack;
    // The tie keys form a loop (title leads to artist, album, disc, track and back to title), so
    // the round limit is what ends the comparison of two equal tracks. Five rounds visit each key
    // of that loop once.
    for (int round = 0; round < 5; round++) {
        // Must come before kKeys is indexed; an unknown key leaves all entries equal.
        if (key < 0 || key >= kKeyCount)
            return 0;
        const int r = CompareRound(x, y, key);
        if (r != 0)
            return desc ? -r : r;
        // From the album on, ties ascend even in a descending sort: artists and their albums run Z
        // to A, but the tracks of each album still run 1, 2, 3.
        if (key == 2)
            desc = false;
        key = kKeys[key].tie;
    }
    return 0;
}

// Photos know two keys, 10 for size and 1 for name, without tie chains. Names compare with case
// and keep their articles, unlike song titles.
int comparePhotos(const void* a, const void* b, void* order) {
    const Photo* x = *static_cast<Photo* const*>(a);
    const Photo* y = *static_cast<Photo* const*>(b);
    const SortOrder& by = *static_cast<const SortOrder*>(order);
    const bool desc = by.desc != 0;
    if (!x || !y)
        return 0;
    if (by.key == 10)
        return CompareValues(x->m_nSizeKB, y->m_nSizeKB, desc);
    if (by.key == 1) {
        const int r = Sign(x->m_strName.Cmp(y->m_strName));
        return desc ? -r : r;
    }
    return 0;
}

// Leaves mti at N, so the next draw first generates a new block of words from this seed.
void init_genrand(unsigned long seed) {
    mt[0] = std::uint32_t(seed);
    for (mti = 1; mti < N; mti++)
        mt[mti] = 1812433253U * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + std::uint32_t(mti);
}

std::uint32_t genrand_int32() {
    static const std::uint32_t mag01[2] = {0x0U, MATRIX_A};
    std::uint32_t y;
    if (mti >= N) {
        // An earlier init_genrand call has moved mti off N + 1, so a chosen seed is kept.
        if (mti == N + 1)
            init_genrand(5489UL);
        int kk;
        // The block is renewed in place, in three parts to avoid a modulo on the index. This part
        // reads kk + 397, which stays below 624 up to kk = 226.
        for (kk = 0; kk < N - M; kk++) {
            y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
            mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        // From kk = 227 the partner index wraps to kk - 227, a word already renewed in this pass,
        // so the order of the loops matters.
        for (; kk < N - 1; kk++) {
            y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
            mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
        }
        // The last word pairs with mt[0], which is already renewed too.
        y = (mt[N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
        mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
        mti = 0;
    }
    y = mt[mti++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

std::uint32_t genrand_int31() {
    return genrand_int32() >> 1;
}

// Lists of fewer than two entries draw no number, so they don't advance the generator for later
// shuffles.
void ShuffleEntries(void** items, int count) {
    if (count < 2)
        return;
    for (int i = 0; i < count; i++) {
        // Dropping the low bit keeps the draw within 31 bits; the remainder is an index from 0 to
        // count - 1.
        const int j = int((genrand_int32() >> 1) % std::uint32_t(count));
        if (j != i) {
            void* t = items[i];
            items[i] = items[j];
            items[j] = t;
        }
    }
}

// Makes the same draws and swaps as ShuffleEntries, so from the same generator state both give the
// same order. Without memory for the swap buffer the list stays as it is.
void randomizeList(void* base, int count, int size) {
    if (count < 2 || size <= 0)
        return;
    void* tmp = std::malloc(size_t(size));
    if (!tmp)
        return;
    auto* bytes = static_cast<unsigned char*>(base);
    for (int i = 0; i < count; i++) {
        const int j = int((genrand_int32() >> 1) % std::uint32_t(count));
        // Also keeps memcpy from being given the same element as source and destination.
        if (j != i) {
            std::memcpy(tmp, bytes + size_t(i) * size, size_t(size));
            std::memcpy(bytes + size_t(i) * size, bytes + size_t(j) * size, size_t(size));
            std::memcpy(bytes + size_t(j) * size, tmp, size_t(size));
        }
    }
    std::free(tmp);
}

int iPlaylist::Sort(int key, int desc) {
    SortOrder order{key, desc};
    // The entries are reordered in place: m_OrigItems keeps the order added.
    m_Items.Unshare();
    // The shuffle ignores desc, and each call continues the generator's sequence, so repeating it
    // gives a new order.
    if (key == -1)
        ShuffleEntries(m_Items.items, int(m_Items.count));
    else if (m_Items.count > 1)
        qsort_r(m_Items.items, size_t(m_Items.count), sizeof(void*), compareSongs, &order);
    return 1;
}

int PhotoAlbum::Sort(int key, int desc) {
    SortOrder order{key, desc};
    if (key == -1)
        ShuffleEntries(m_Items.items, int(m_Items.count));
    else if (m_Items.count > 1)
        qsort_r(m_Items.items, size_t(m_Items.count), sizeof(void*), comparePhotos, &order);
    return 1;
}
