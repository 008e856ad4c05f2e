// The model's records and lists: the pointer list, the check operations and
// the global counters, the size and time texts, sort keys and tie chains,
// and the shuffle's generator.
#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "Library.h"
#include "itdb_itunesdb.h"

namespace {

// malloc_usable_size may report more than was requested: 32 pointers take 256 bytes, and glibc may
// hand out a slightly larger block. The result is therefore at least the capacity asked for, so
// the tests below compare it with bounds and not for equality.
long BufferCapacity(const C_ItemList& list) {
    // The growth rule in numbers: the capacity is what realloc was asked for.
    return list.items ? long(malloc_usable_size(list.items) / sizeof(void*)) : 0;
}

// The counters are globals of the whole process, so what one test checks would carry over into the
// next. The braced list compiles only while all seven have the same type.
void ResetCounters() {
    for (auto* counter : {&g_totalSongs, &g_totalSize, &g_totalPhotos, &g_totalPhotoSize,
                          &g_checkedSongs, &g_checkedSize, &g_checkedPls})
        *counter = 0;
}

}  // namespace

TEST(ItemList, GrowsAndShrinksInStepsOf32) {
    C_ItemList list;
    EXPECT_EQ(list.items, nullptr);
    int values[40];
    // 33 entries are one more than the first step of 32 holds, so the buffer must have grown to at
    // least 64 slots.
    for (int i = 0; i < 33; i++)
        list.Add(&values[i]);
    EXPECT_EQ(list.count, 33);
    EXPECT_GE(BufferCapacity(list), 64);
    EXPECT_EQ(list.Get(32), &values[32]);
    list.Del(32);  // back to 32: shrinks to exactly 32
    EXPECT_EQ(list.count, 32);
    EXPECT_GE(BufferCapacity(list), 32);
    // The upper bound is what proves the shrink: a buffer left at 64 slots would pass the line
    // above.
    EXPECT_LT(BufferCapacity(list), 64);
    // A pointer other than the one just deleted, so that a stale slot 32 cannot pass for the new
    // entry. The list is full at 32 again, and this one Add has to grow it back to 64.
    list.Add(&values[33]);
    EXPECT_GE(BufferCapacity(list), 64);
    EXPECT_EQ(list.Get(32), &values[33]);
}

TEST(ItemList, EdgesOfTheRange) {
    C_ItemList list;
    int a = 1, b = 2, c = 3;
    list.Del(0);  // no buffer: nothing
    list.Add(&a);
    list.Add(nullptr);  // stored like any other
    list.Add(&c);
    EXPECT_EQ(list.count, 3);
    // Out of range reads give null, the same answer as for the null stored at index 1, so a caller
    // must compare with count to tell the two apart.
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(3), nullptr);
    // Index 3 equals count: Set ignores it and does not append. The read of index 2 shows that the
    // last entry was not touched either.
    list.Set(3, &b);
    list.Set(-1, &b);
    EXPECT_EQ(list.Get(2), &c);
    list.Set(1, &b);
    EXPECT_EQ(list.Get(1), &b);
    // The list goes from a, b, c to c, a, b, c. Deleting index 1 then takes a out and leaves c, b,
    // c, which puts b at index 1.
    list.Insert(&c, 0);
    EXPECT_EQ(list.Get(0), &c);
    EXPECT_EQ(list.Get(1), &a);
    list.Del(1);
    EXPECT_EQ(list.Get(1), &b);
    while (list.count)
        list.Del(0);
    EXPECT_NE(list.items, nullptr);  // an emptied list keeps its buffer
}

// A playlist's two lists share one buffer until either changes: every
// change must leave the other list as it was, and either may go first.
TEST(ItemList, SharedBufferUntilEitherChanges) {
    // Entries 0 to 2 are the common start, 3 is appended to both lists, 4 to one of them, and 5 is
    // what set and insert bring in. The expected lists below name entries by these indexes.
    int v[6];
    using Entries = std::vector<void*>;
    // Copies the pointers out, so that a result can be compared after the list has changed. With
    // count 0 the range is empty, even if items is null.
    auto entries = [](const C_ItemList& list) {
        return Entries(list.items, list.items + list.count);
    };
    struct Case {
        const char* name;
        // A plain function pointer, which a lambda converts to only without captures; that is why
        // v is handed in as a parameter.
        void (*change)(C_ItemList& shown, C_ItemList& added, int* v);
        std::vector<int> shown, added;  // entries as indexes into v
    };
    const Case cases[] = {
        {"append to both", [](C_ItemList& s, C_ItemList& a, int* v) {
             C_ItemList::AddToBoth(s, a, &v[3]); }, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {"append to one", [](C_ItemList& s, C_ItemList&, int* v) { s.Add(&v[4]); },
         {0, 1, 2, 4}, {0, 1, 2}},
        {"append to the other", [](C_ItemList&, C_ItemList& a, int* v) { a.Add(&v[4]); },
         {0, 1, 2}, {0, 1, 2, 4}},
        {"sort in place", [](C_ItemList& s, C_ItemList&, int*) {
             // Writing through items directly bypasses the list's own methods, so Unshare has to
             // come first. Without it the swap would reorder the other list too, giving 2, 1, 0 in
             // both.
             s.Unshare(); std::swap(s.items[0], s.items[2]); }, {2, 1, 0}, {0, 1, 2}},
        {"set", [](C_ItemList& s, C_ItemList&, int* v) { s.Set(1, &v[5]); }, {0, 5, 2}, {0, 1, 2}},
        {"insert", [](C_ItemList& s, C_ItemList&, int* v) { s.Insert(&v[5], 0); },
         {5, 0, 1, 2}, {0, 1, 2}},
        {"delete", [](C_ItemList& s, C_ItemList&, int*) { s.Del(0); }, {1, 2}, {0, 1, 2}},
        {"clear one", [](C_ItemList& s, C_ItemList&, int*) { s.Clear(); }, {}, {0, 1, 2}},
        {"clear the other", [](C_ItemList&, C_ItemList& a, int*) { a.Clear(); }, {0, 1, 2}, {}},
        {"room for more", [](C_ItemList& s, C_ItemList& a, int* v) {
             // Growing one list must not upset a later append to both: each list gets entry 3
             // exactly once, whether or not they still share a buffer after Reserve.
             s.Reserve(1000); C_ItemList::AddToBoth(s, a, &v[3]); }, {0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    auto at = [&v](const std::vector<int>& indexes) {
        Entries out;
        for (int i : indexes)
            out.push_back(&v[i]);
        return out;
    };
    for (const Case& c : cases) {
        // Each change runs twice, because the buffer's release depends on which list is destroyed
        // first.
        for (bool shownGoesFirst : {true, false}) {
            // Held by pointer so that the test decides when each list ends; plain locals would be
            // destroyed in one fixed order.
            auto shown = std::make_unique<C_ItemList>();
            auto added = std::make_unique<C_ItemList>();
            // The lists are joined while both are still empty. The three appends to both then have
            // to keep them on one buffer, which the first check confirms; otherwise the change
            // would be tried on lists already apart.
            added->ShareWith(*shown);
            for (int i = 0; i < 3; i++)
                C_ItemList::AddToBoth(*shown, *added, &v[i]);
            EXPECT_EQ(shown->items, added->items) << c.name;
            c.change(*shown, *added, v);
            const Entries wantShown = at(c.shown), wantAdded = at(c.added);
            EXPECT_EQ(entries(*shown), wantShown) << c.name;
            EXPECT_EQ(entries(*added), wantAdded) << c.name;
            // Whichever list goes first, the other still reads its entries
            // (the sanitizer sees a buffer freed twice or too early).
            if (shownGoesFirst) {
                shown.reset();
                EXPECT_EQ(entries(*added), wantAdded) << c.name;
                // The survivor must also still be able to grow, not just be read: the append may
                // write into the buffer or reallocate it.
                added->Add(&v[4]);
            } else {
                added.reset();
                EXPECT_EQ(entries(*shown), wantShown) << c.name;
                shown->Add(&v[4]);
            }
        }
    }
}

// A song's own texts are held as UTF-8 and read back as the value given,
// including the rare text UTF-8 cannot hold.
TEST(RecordTexts, OwnTextsReadBackAsGiven) {
    // The length is passed explicitly below, since a conversion from a plain wide string would
    // stop at the zero and keep just the first letter.
    const wchar_t nulInside[] = {L'a', 0, L'b'};
    // 0xD800 is the first half of a surrogate pair with no second half. UTF-8 has no encoding for
    // it, so a text kept purely as UTF-8 could not give it back.
    const wxString lone = wxString(wchar_t(0xD800)) + L"x";
    const struct {
        const char* name;
        wxString value;
        // Counted in wchar_t and not in UTF-8 bytes: the accented text is 10 long but takes 12
        // bytes, the three CJK characters take 9. The character outside the basic plane counts as
        // one, as wchar_t has 32 bits on Linux.
        size_t length;
    } cases[] = {
        {"empty", wxString(), 0},
        {"ascii", L"Plain title", 11},
        {"accents", L"Caf\u00e9 cr\u00e8me", 10},
        {"cjk", L"\u65e5\u672c\u8a9e", 3},
        {"outside the basic plane", L"\U0001F3B5 Note", 6},
        {"nul inside", wxString(nulInside, 3), 3},
        {"lone surrogate", lone, 2},
    };
    for (const auto& c : cases) {
        Utf8Text text;
        text = c.value;
        EXPECT_EQ(text.Get(), c.value) << c.name;
        EXPECT_EQ(text.length(), c.length) << c.name;
        EXPECT_EQ(text.empty(), c.length == 0) << c.name;
        EXPECT_TRUE(text == c.value) << c.name;
        // Built from data and length, so that the bytes after an embedded zero are compared too.
        EXPECT_EQ(std::string(text.utf8_str().data(), text.utf8_str().length()),
                  std::string(c.value.utf8_str().data(), c.value.utf8_str().length()))
            << c.name;
        // The original is overwritten after the copy is taken: the copy must keep the old value,
        // even if the two shared storage until then.
        Utf8Text copy = text;
        text = wxString(L"other");
        EXPECT_EQ(copy.Get(), c.value) << c.name;
        Utf8Text moved = std::move(copy);
        EXPECT_EQ(moved.Get(), c.value) << c.name;
        EXPECT_EQ(wxString(L"<") + moved + L">", L"<" + c.value + L">") << c.name;
    }
}

// The load reads a track's UTF-8 as wxString::FromUTF8 would.
TEST(RecordTexts, Utf8FromTheDatabase) {
    const struct {
        const char* bytes;
        const wchar_t* value;
    } cases[] = {
        {nullptr, L""},
        {"", L""},
        {"Walden", L"Walden"},
        {"Caf\xC3\xA9", L"Caf\u00e9"},
        {"\xF0\x9F\x8E\xB5", L"\U0001F3B5"},
        {"bad \xC3\x28 byte", L""},
        {"cut \xE6\x97", L""},
    };
    for (const auto& c : cases) {
        Utf8Text text;
        // Starts with a text in place, so that a null or malformed input that merely left the old
        // value standing would fail.
        text = wxString(L"before");
        // One malformed sequence empties the whole text; the good part is not kept. In the sixth
        // case C3 needs a continuation byte and 28 is not one; in the last, E6 opens a sequence of
        // three bytes and just two are there.
        text.AssignUtf8(c.bytes);
        EXPECT_EQ(text.Get(), wxString(c.value)) << (c.bytes ? c.bytes : "null");
        EXPECT_EQ(text.empty(), *c.value == 0) << (c.bytes ? c.bytes : "null");
    }
}

TEST(RecordTexts, SharedTextsOutliveTheirPool) {
    SharedText artist, again, size;
    {
        SharedTextPool pool;
        // A buffer of its own, apart from the literal used next, so the pool must match by content
        // and not by pointer.
        const std::string name = "Artist";
        artist = pool.FromUtf8(name.c_str());
        again = pool.FromUtf8("Artist");
        size = pool.From(wxString(L"1.5 MB"));
        // Compares addresses, not values: equal texts from one pool must be one stored string. The
        // same holds below for texts that come in as wxString.
        EXPECT_EQ(&artist.Get(), &again.Get());
        EXPECT_EQ(&size.Get(), &pool.From(wxString(L"1.5 MB")).Get());
        EXPECT_TRUE(pool.FromUtf8(nullptr).empty());
        EXPECT_TRUE(pool.From(wxString()).empty());
    }
    // The pool is gone here, so the handles themselves must keep the text alive.
    EXPECT_EQ(artist, "Artist");
    EXPECT_EQ(again, "Artist");
    EXPECT_EQ(size, "1.5 MB");
    // Assigning to one handle makes it refer to another text; it must not write into the string
    // that artist still refers to.
    again = wxString(L"Other");
    EXPECT_EQ(artist, "Artist");
    EXPECT_NE(&artist.Get(), &again.Get());
}

// A large library holds one Song per track: its texts are pointers, not
// wxStrings of 48 bytes each, so that a song takes one small allocation.
TEST(RecordTexts, SongHoldsPointersNotStrings) {
    // A ceiling, not an exact size: Song may gain fields up to 128 bytes, while the two text types
    // must stay one pointer each.
    EXPECT_LE(sizeof(Song), 128u);
    EXPECT_EQ(sizeof(SharedText), sizeof(void*));
    EXPECT_EQ(sizeof(Utf8Text), sizeof(void*));
}

// The fixture owns the songs and outlives the test body, so the lists made in a body can hold bare
// pointers to them. The counters are cleared on both sides of each test, for the tests before and
// after it.
class Checks : public ::testing::Test {
protected:
    void SetUp() override { ResetCounters(); }
    void TearDown() override { ResetCounters(); }

    // The pointer returned stays valid when the vector grows, because growth moves the owning
    // pointers and not the songs. With counts false the song can be checked but leaves the global
    // counters alone.
    Song* NewSong(long kb, bool counts = true) {
        songs.push_back(std::make_unique<Song>());
        songs.back()->m_nSizeKB = kb;
        songs.back()->m_bCounts = counts;
        return songs.back().get();
    }
    std::vector<std::unique_ptr<Song>> songs;
};

TEST_F(Checks, CategoryListChecksItsRecordsOnce) {
    iPlaylist category;
    category.Add(NewSong(10));
    category.Add(NewSong(20));
    category.Add(NewSong(5, false));
    category.SetChecked(1);
    category.SetChecked(1);
    // The third song does not count, so the globals show 2 songs and 10 + 20 = 30 KB, while the
    // list's own number includes it and shows 3. The second SetChecked(1) adds nothing to either.
    EXPECT_EQ(g_checkedSongs, 2);
    EXPECT_EQ(g_checkedSize, 30);
    EXPECT_EQ(category.m_nCheckedItems, 3);
    EXPECT_TRUE(songs[2]->m_bChecked);
    EXPECT_EQ(g_checkedPls, 0);
    category.SetChecked(0);
    EXPECT_EQ(g_checkedSongs, 0);
    EXPECT_EQ(g_checkedSize, 0);
    EXPECT_EQ(category.m_nCheckedItems, 0);
}

// With m_bPlaylist set, checking moves g_checkedPls and leaves the member songs, their counters
// and the list's item count as they were.
TEST_F(Checks, PlaylistMovesOnlyThePlaylistCount) {
    iPlaylist playlist;
    playlist.m_bPlaylist = true;
    playlist.Add(NewSong(10));
    playlist.SetChecked(1);
    playlist.SetChecked(7);  // any non-zero is true: no second change
    EXPECT_EQ(g_checkedPls, 1);
    EXPECT_EQ(g_checkedSongs, 0);
    EXPECT_FALSE(songs[0]->m_bChecked);
    EXPECT_EQ(playlist.m_nCheckedItems, 0);
    playlist.SetChecked(0);
    EXPECT_EQ(g_checkedPls, 0);
}

TEST_F(Checks, SharedRecordsCountOnceAcrossLists) {
    iPlaylist first, second;
    Song* shared = NewSong(8);
    first.Add(shared);
    second.Add(shared);
    second.Add(NewSong(2));
    first.SetChecked(1);
    second.SetChecked(1);  // the shared song is already checked
    // The shared 8 KB song counts once: 8 + 2 = 10 KB, not 18. The second list's own count still
    // includes it, since that number is per list.
    EXPECT_EQ(g_checkedSongs, 2);
    EXPECT_EQ(g_checkedSize, 10);
    EXPECT_EQ(second.m_nCheckedItems, 2);
}

TEST_F(Checks, ItemChecksByIndex) {
    iPlaylist list;
    list.Add(NewSong(4));
    list.Add(NewSong(6));
    struct Case {
        long index;
        int checked;
        long songs, size, items;
    } cases[] = {
        {0, 1, 1, 4, 1}, {0, 1, 1, 4, 1},  {1, 1, 2, 10, 2}, {2, 1, 2, 10, 2},
        {-1, 0, 2, 10, 2}, {0, 0, 1, 6, 1}, {1, 0, 0, 0, 0},
    };
    // The rows build on each other, as the list is not reset in between, so their order matters.
    // Repeating index 0 leaves 1 song and 4 KB; indexes 2 and -1 are out of range and change
    // nothing; the last two rows take off 4 KB and then 6 KB.
    for (const Case& c : cases) {
        list.SetItemChecked(c.index, c.checked);
        EXPECT_EQ(g_checkedSongs, c.songs) << c.index << " " << c.checked;
        EXPECT_EQ(g_checkedSize, c.size) << c.index << " " << c.checked;
        EXPECT_EQ(list.m_nCheckedItems, c.items) << c.index << " " << c.checked;
    }
    EXPECT_FALSE(list.m_bChecked);
}

TEST_F(Checks, PhotosAndSongsShareTheRule) {
    PhotoAlbum album;
    Photo photo;
    photo.m_nSizeKB = 100;
    EXPECT_EQ(album.Add(nullptr), 0);
    EXPECT_EQ(album.Add(&photo), 1);
    album.SetChecked(1);
    // Photos move the same two counters as songs do, not a pair of their own.
    EXPECT_EQ(g_checkedSongs, 1);
    EXPECT_EQ(g_checkedSize, 100);
    album.SetItemChecked(0, 0);
    EXPECT_EQ(g_checkedSongs, 0);
    // Everything was checked and one photo was then cleared, so the album's number is one below
    // its entries.
    EXPECT_EQ(album.m_nCheckedItems, album.m_Items.count - 1);
}

// Milliseconds are rounded to whole seconds before the split into minutes and hours: 1499 gives 1
// second and 1500 gives 2. So 3599500 becomes 3600 seconds and reads 1:00:00, not 59:60. The hours
// part is absent below that.
TEST(TextFormat, PlayTimes) {
    const struct {
        int ms;
        const char* text;
    } cases[] = {
        {0, "0:00"},         {999, "0:01"},         {1499, "0:01"},
        {1500, "0:02"},      {180288, "3:00"},      {3599499, "59:59"},
        {3599500, "1:00:00"}, {36000000, "10:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPlayTime(c.ms), c.text) << c.ms;
}

// The unit changes above 1024 and not at it: 1024 KB stays in KB, 1025 KB becomes 1.0 MB, and MB
// to GB works alike. The text does not truncate as the cast to long does: 1023 bytes cast to 0 but
// read 1 KB. The last row is beyond a signed 32-bit size and must stay positive.
TEST(TextFormat, Sizes) {
    const struct {
        std::uint32_t bytes;
        long kb;
        const char* text;
    } cases[] = {
        {1023, 0, "1 KB"},
        {1048576, 1024, "1024 KB"},
        {1049600, 1025, "1.0 MB"},
        {1073741824, 1048576, "1024.0 MB"},
        {1074790400, 1049600, "1.0 GB"},
        {5463448, 5335, "5.2 MB"},
        {3000000000u, 2929687, "2.8 GB"},
    };
    for (const auto& c : cases) {
        const float kb = BytesToKB(c.bytes);
        EXPECT_EQ(long(kb), c.kb) << c.bytes;
        EXPECT_EQ(FormatSizeKB(kb), c.text) << c.bytes;
    }
}

// An article is skipped only when a space follows it, so Theatre keeps its first letters and sorts
// after Tea. A Day compares as Day, which puts Acorn before it, and A Z compares as Z, after AZ.
// Null equals the empty string, and leading or doubled spaces do not matter.
TEST(Compare, StringsSkipArticles) {
    const struct {
        const char *a, *b;
        int result;
    } cases[] = {
        {"The Zoo", "Zoo", 0},     {"the zoo", "ZOO", 0},  {"A Day", "Day", 0},
        {"Theatre", "Tea", 1},     {"A", "B", -1},         {"The  Zoo", "Zoo", 0},
        {"  Lead", "Lead", 0},     {nullptr, "", 0},       {nullptr, "a", -1},
        {"Acorn", "A Day", -1},    {"AZ", "A Z", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(STRCMP_NULLOK(c.a, c.b), c.result) << (c.a ? c.a : "null") << " / " << c.b;
    EXPECT_EQ(STRCMP_NULLOK_NOSKIP("The Zoo", "Zoo"), -1);
    EXPECT_EQ(STRCMP_NULLOK_NOSKIP(nullptr, ""), 0);
    // Case is still ignored here: by character code the lower case a would sort after A and give
    // 1.
    EXPECT_EQ(STRCMP_NULLOK_NOSKIP("abc", "ABD"), -1);
}

// Tracks belong to no database here, so TearDown frees them itself. The list holds bare pointers
// to songs and, declared first, is destroyed last, when the songs are already gone.
class Sorting : public ::testing::Test {
protected:
    struct Spec {
        const char* title;
        const char* artist;
        const char* album;
        int disc, track;
        std::int32_t size;
    };
    void Make(const std::vector<Spec>& specs) {
        for (const Spec& s : specs) {
            Itdb_Track* t = itdb_track_new();
            // The strings must come from GLib's allocator, because itdb_track_free releases them
            // with g_free; a literal stored here would break the teardown.
            t->title = g_strdup(s.title);
            t->artist = g_strdup(s.artist);
            t->album = g_strdup(s.album);
            t->disc_number = s.disc;
            t->track_number = s.track;
            t->size = s.size;
            tracks.push_back(t);
            auto song = std::make_unique<Song>();
            song->m_pTrack = t;
            song->m_strTitle = wxString::FromUTF8(s.title);
            // Has to come before the move: after it the local pointer is null, and the list would
            // get no song.
            list.Add(song.get());
            songs.push_back(std::move(song));
        }
    }
    // Reads the shown order from m_Items; tests that need the order added go to m_OrigItems
    // themselves.
    std::vector<std::string> Titles() const {
        std::vector<std::string> out;
        for (long i = 0; i < list.m_Items.count; i++)
            out.push_back(static_cast<Song*>(list.m_Items.Get(i))->m_pTrack->title);
        return out;
    }
    void TearDown() override {
        for (Itdb_Track* t : tracks)
            itdb_track_free(t);
    }
    iPlaylist list;
    std::vector<std::unique_ptr<Song>> songs;
    std::vector<Itdb_Track*> tracks;
};

TEST_F(Sorting, TitlesIgnoreArticles) {
    Make({{"The Zoo", "", "", 0, 0, 0}, {"Acorn", "", "", 0, 0, 0}, {"A Day", "", "", 0, 0, 0},
          {"Theatre", "", "", 0, 0, 0}, {"Tango", "", "", 0, 0, 0}});
    // Column 1 is the title, and the second argument picks the direction, 0 ascending and 1
    // descending. The keys compared are Acorn, Day, Tango, Theatre and Zoo.
    list.Sort(1, 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Acorn", "A Day", "Tango", "Theatre", "The Zoo"}));
    list.Sort(1, 1);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"The Zoo", "Theatre", "Tango", "A Day", "Acorn"}));
    // Sorting reorders the shown list only.
    EXPECT_STREQ(static_cast<Song*>(list.m_OrigItems.Get(0))->m_pTrack->title, "The Zoo");
}

// A playlist of a large library holds its members once until it is
// sorted; the sort then leaves the order added where it was.
TEST_F(Sorting, OrderAddedSharesTheShownListUntilSorted) {
    Make({{"The Zoo", "", "", 0, 0, 0}, {"Acorn", "", "", 0, 0, 0}, {"Tango", "", "", 0, 0, 0}});
    EXPECT_EQ(list.m_Items.items, list.m_OrigItems.items);
    EXPECT_EQ(list.m_OrigItems.count, 3);
    list.Sort(1, 0);
    EXPECT_NE(list.m_Items.items, list.m_OrigItems.items);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Acorn", "Tango", "The Zoo"}));
    const char* added[] = {"The Zoo", "Acorn", "Tango"};
    for (long i = 0; i < 3; i++)
        EXPECT_STREQ(static_cast<Song*>(list.m_OrigItems.Get(i))->m_pTrack->title, added[i]) << i;
    // A song added after the sort joins both lists at their ends.
    Make({{"Beta", "", "", 0, 0, 0}});
    EXPECT_STREQ(static_cast<Song*>(list.m_Items.Get(3))->m_pTrack->title, "Beta");
    EXPECT_STREQ(static_cast<Song*>(list.m_OrigItems.Get(3))->m_pTrack->title, "Beta");
}

TEST_F(Sorting, AlbumDescendingKeepsDiscAndTrackAscending) {
    Make({{"d2t1", "X", "Same", 2, 1, 0},
          {"d1t2", "X", "Same", 1, 2, 0},
          {"other", "X", "Other", 1, 1, 0},
          {"d1t1", "X", "Same", 1, 1, 0}});
    // Descending applies to the album alone, so Same comes before Other. Ties within an album
    // still go up by disc and track; reversing the whole comparison would put d2t1 first.
    list.Sort(2, 1);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"d1t1", "d1t2", "d2t1", "other"}));
}

TEST_F(Sorting, TieChainsAndSignedSizes) {
    Make({{"b", "Same", "Al", 1, 2, 3000},
          {"a", "Same", "Al", 1, 2, 100},
          {"huge", "Zed", "Al", 1, 1, std::int32_t(3000000000u)},
          {"c", "Same", "Al", 1, 1, 50}});
    list.Sort(0, 0);  // artist, album, disc, track, title
    // Zed puts huge last. Of the other three, c leads by its track number 1, and a and b tie down
    // to the track, so the title decides.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"c", "a", "b", "huge"}));
    list.Sort(10, 0);  // 3,000,000,000 bytes is negative as 32 bits: 0
    EXPECT_EQ(Titles().front(), "huge");
    SortOrder order{17, 0};
    // songs keeps the order of Make, whatever the sorts did to the list, so a is the song titled
    // "b" and b the one titled "a". That is why the title order gives 1 below.
    Song* a = songs[0].get();
    Song* b = songs[1].get();
    // Under order 17 these two are equal although their titles and sizes differ, so no tie chain
    // steps in.
    EXPECT_EQ(compareSongs(&a, &b, &order), 0);
    order = {1, 0};
    EXPECT_EQ(compareSongs(&a, &b, &order), 1);
    EXPECT_EQ(compareSongs(&a, &a, &order), 0);
}

TEST(Shuffle, MersenneTwisterFromTheDefaultSeed) {
    // The reference outputs of MT19937 seeded with 5489.
    const std::uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u,
                                      545404204u};
    // Drawn without seeding first, so these values hold only if nothing earlier in the process has
    // drawn from the generator or given it another seed.
    for (std::uint32_t value : expected)
        EXPECT_EQ(genrand_int32(), value);
    init_genrand(5489);
    // The 31-bit draw is the 32-bit one without its lowest bit: 3499211612 becomes 1749605806.
    EXPECT_EQ(genrand_int31(), 3499211612u >> 1);
    // Puts the generator, which is shared by the whole process, back to the start of its sequence
    // for whatever runs next.
    init_genrand(5489);
}

TEST(Shuffle, ListsAndPhotos) {
    init_genrand(5489);
    std::vector<int> values = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<void*> first;
    for (int& v : values)
        first.push_back(&v);
    // Copied before the first shuffle, so both start from the same order; reseeding in between is
    // what makes the results equal.
    std::vector<void*> second = first;
    ShuffleEntries(first.data(), int(first.size()));
    init_genrand(5489);
    ShuffleEntries(second.data(), int(second.size()));
    EXPECT_EQ(first, second);  // the same sequence every run
    void* one[] = {&values[0]};
    ShuffleEntries(one, 1);
    EXPECT_EQ(one[0], &values[0]);

    init_genrand(5489);
    int raw[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // The byte-wise shuffle must draw and swap just as the pointer one does: from the same seed
    // and count, each int lands where the pointer to its value did.
    randomizeList(raw, 8, sizeof(int));
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_EQ(raw[i], *static_cast<int*>(first[i]));
    randomizeList(raw, 8, 0);  // nothing

    PhotoAlbum album;
    Photo p[3];
    p[0].m_strName = "b"; p[0].m_nSizeKB = 5;
    p[1].m_strName = "a"; p[1].m_nSizeKB = 9;
    p[2].m_strName = "C"; p[2].m_nSizeKB = 1;
    for (Photo& photo : p)
        album.Add(&photo);
    album.Sort(1, 0);
    EXPECT_EQ(static_cast<Photo*>(album.m_Items.Get(0))->m_strName, "C");  // by character code
    // Column 10 is the size, here descending, so the 9 KB photo comes first.
    album.Sort(10, 1);
    EXPECT_EQ(static_cast<Photo*>(album.m_Items.Get(0))->m_nSizeKB, 9);
    Photo* x = &p[0];
    Photo* y = &p[1];
    SortOrder order{4, 1};
    // Order 4 finds these photos equal although name and size differ, and the descending flag does
    // not turn a tie into anything else.
    EXPECT_EQ(comparePhotos(&x, &y, &order), 0);
}
