// Play statistics merged into tracks during an open ("Play Counts",
// "iTunesStats", "PlayCounts.plist"), on-the-go playlists and the
// store-download callback, on built device folders and a real device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_device.h"
#include "itdb_errors.h"
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"
#include "itdb_playlist.h"
#include "playcounts_fixtures.h"

using namespace harbex::test;

// The program's callback, recorded here. Like the store-download code it
// merges the table into a track of its own (persistent id 4098, 1 play).
namespace {
// The table's address is not kept, only whether there was one and its size, so the checks made
// after the open touch nothing that may be gone by then. The separate flag is needed because a
// size of 0 is recorded both for an empty table and for no table.
struct HookCall {
    Itdb_iTunesDB* itdb;
    gpointer connection;
    bool had_table;
    guint table_size;
    guint32 own_track_play_count;
};
// The reader is a plain function with no pointer to test state among its arguments, so its results
// have to go through a global. Tests must clear it before each open, or calls from an earlier case
// would be counted again.
std::vector<HookCall> g_hook_calls;

// The merge runs even with a null table, which it has to leave without effect: the track then
// stays at 1 play. With an entry of 2 plays for id 4098 it ends at 1 + 2 = 3, which is how the
// tests see that the table is usable inside the callback.
void RecordPurchased(Itdb_iTunesDB* itdb, gpointer connection, GHashTable* playcounts) {
    Itdb_Track* own = itdb_track_new();
    own->persistent_id = 4098;
    own->play_count = 1;
    itdb_track_merge_playcount(playcounts, own);
    // The count is copied here, before the track is freed below. The size is taken after the
    // merge, so an entry used up by merging would show as a smaller table.
    g_hook_calls.push_back({itdb, connection, playcounts != nullptr,
                            playcounts ? g_hash_table_size(playcounts) : 0u, own->play_count});
    itdb_track_free(own);
}
}  // namespace

namespace {

// Only the address matters: it is a non-null pointer that nothing else has, so the tests can check
// that the open hands the connection through unchanged.
int g_connection_object;
const gpointer kConnection = &g_connection_object;

// 3700000000 and 3600000000 as host times (TZ=UTC, no device Preferences).
constexpr guint32 kMac = 3700000000u;
// Mac times count from 1904 and host times from 1970, 2082844800 seconds apart: 3700000000 -
// 2082844800 = 1617155200. A device with its own time shift would give another value.
constexpr time_t kHost = 1617155200;

// Owns the database and the error of one open and releases both at the end of the scope, also when
// an ASSERT leaves the test early. Pass it by reference: a copy would hold the same two pointers
// and free them a second time.
struct Opened {
    Itdb_iTunesDB* itdb = nullptr;
    GError* error = nullptr;
    std::string mount;
    ~Opened() {
        itdb_free(itdb);
        g_clear_error(&error);
    }
    // Counts from 0 in list order. Past the end GLib returns null, which ExpectState catches, but
    // the database itself must be non-null, so the tests assert that first.
    Itdb_Track* track(guint n) const { return static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, n)); }
    // Gives an empty string when there is no error, so it can be streamed into a failure text or
    // searched without a null check.
    std::string message() const { return error ? error->message : ""; }
};

// Runs one open with the recording callback in place. It expects a fresh Opened, because the old
// pointers are overwritten without being freed and a GError location must hold null on entry.
void Open(const std::string& device, Opened& out, bool with_connection = true) {
    // Kept for the tests that compare whole messages, since those contain the path below this
    // folder.
    out.mount = DevicePath(device);
    g_hook_calls.clear();
    itdb_set_purchased_reader(&RecordPurchased);
    out.itdb = itdb_parse(out.mount.c_str(), &out.error, nullptr, nullptr, nullptr, nullptr,
                          with_connection ? kConnection : nullptr);
    // The callback is process-wide. Taking it out again keeps it from running in tests that call
    // itdb_parse directly.
    itdb_set_purchased_reader(nullptr);
}

// What the merge may change on a track.
struct State {
    // The tables below fill this struct by position, so the field order is part of their meaning
    // and a new field belongs at the end. For example {60, 80, 7, 2, 1, kHost, kMac, 1234, 3, 0}
    // reads: rating 60, app rating 80, 7 plays of which 2 recent, mark 1, both play times,
    // bookmark 1234, 3 skips, none recent.
    guint32 rating;
    // Takes over the old rating when a merge changes it: 60 merged onto 80 leaves rating 60 and
    // app rating 80.
    guint8 app_rating;
    guint32 play_count;
    // The plays added by this open alone, while play_count holds the sum: 5 plays and an entry of
    // 2 give 7 here above and 2 in this field.
    guint32 recent_play_count;
    // Merged plays turn a mark of 2 into 1; without plays the 2 stays. A built track that names no
    // mark is expected to read 1.
    guint8 unplayed_mark;
    time_t time_played;
    // The same moment as time_played but still in Mac time, so a wrong conversion can be told from
    // a wrong merge.
    guint32 time_played_raw;
    guint32 bookmark_ms;
    guint32 skip_count;
    guint32 recent_skip_count;
};

// The ASSERT leaves only this helper, not the calling test, so the caller goes on after a null
// track. The checks are EXPECTs so that one run shows every field that differs.
void ExpectState(const Itdb_Track* t, const State& s) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rating, s.rating);
    EXPECT_EQ(t->app_rating, s.app_rating);
    EXPECT_EQ(t->play_count, s.play_count);
    EXPECT_EQ(t->recent_play_count, s.recent_play_count);
    EXPECT_EQ(t->unplayed_mark, s.unplayed_mark);
    EXPECT_EQ(t->time_played, s.time_played);
    EXPECT_EQ(t->time_played_raw, s.time_played_raw);
    EXPECT_EQ(t->bookmark_ms, s.bookmark_ms);
    EXPECT_EQ(t->skip_count, s.skip_count);
    EXPECT_EQ(t->recent_skip_count, s.recent_skip_count);
}

// Track 1: persistent id 4097, rating 80, 5 plays, 3 skips, unplayed mark 2.
// Track 2: persistent id 4098, rating 40, 1 play, bookmark 777.
const std::string kTwoTracks =
    R"("tracks": [{"id": 1, "persistent_id": 4097, "rating": 80, "play_count": 5, "skip_count": 3,
                   "unplayed_mark": 2},
                  {"id": 2, "persistent_id": 4098, "rating": 40, "play_count": 1, "bookmark_ms": 777}])";
// The expected values for a track that no entry reached. They must agree with the JSON of
// kTwoTracks, so change both together.
const State kTrack1Untouched = {80, 0, 5, 0, 2, 0, 0, 0, 3, 0};
const State kTrack2Untouched = {40, 0, 1, 0, 1, 0, 0, 777, 0, 0};

// Two tracks and the given side files.
std::string WithTwoTracks(const std::string& files) {
    // The comma is added only when there is something to follow it, since an empty argument would
    // otherwise leave broken JSON. The tables call this while globals are being initialised, in
    // the order of the file, so kTwoTracks has to stay defined above them.
    return DeviceJson("{" + kTwoTracks + (files.empty() ? "" : ", " + files) + "}");
}

// Fills every field with a value unlike the track's own, so the entry length alone decides which
// of them show up after the merge.
const std::string kFullEntry =
    R"({"play_count": 2, "time_played": 3700000000, "bookmark_ms": 1234, "rating": 60, "value_16": 9,
        "skip_count": 4, "last_skipped": 3700000100})";

// ---------------------------------------------------------------------------

struct EntryLengthCase {
    const char* name;
    std::string device;
    State track1;
};

// The options must not be empty, because a comma always follows them.
std::string PlayCountsWithFullEntry(const std::string& options) {
    return WithTwoTracks(R"("play_counts": {)" + options + R"(, "entries": [)" + kFullEntry + "]}");
}

// The same entry is cut at different lengths. From 12 bytes on, plays (5 + 2 = 7), play time and
// bookmark are merged. From 16 bytes on the rating counts too: 60 replaces 80, and 80 moves to the
// app rating. Skips need 28 bytes: 3 + 4 = 7 with 4 recent, while 24 bytes still leave 3 and 0.
// Longer entries or headers change nothing.
const std::vector<EntryLengthCase> kEntryLengthCases = {
    {"12: no rating, no skips", PlayCountsWithFullEntry(R"("entry_len": 12)"),
     {80, 0, 7, 2, 1, kHost, kMac, 1234, 3, 0}},
    {"16: rating", PlayCountsWithFullEntry(R"("entry_len": 16)"), {60, 80, 7, 2, 1, kHost, kMac, 1234, 3, 0}},
    {"20: rating", PlayCountsWithFullEntry(R"("entry_len": 20)"), {60, 80, 7, 2, 1, kHost, kMac, 1234, 3, 0}},
    {"24: no skips yet", PlayCountsWithFullEntry(R"("entry_len": 24)"), {60, 80, 7, 2, 1, kHost, kMac, 1234, 3, 0}},
    {"28: skips", PlayCountsWithFullEntry(R"("entry_len": 28)"), {60, 80, 7, 2, 1, kHost, kMac, 1234, 7, 4}},
    {"36: longer entries", PlayCountsWithFullEntry(R"("entry_len": 36)"), {60, 80, 7, 2, 1, kHost, kMac, 1234, 7, 4}},
    {"28, big-endian", PlayCountsWithFullEntry(R"("entry_len": 28, "big_endian": true)"),
     {60, 80, 7, 2, 1, kHost, kMac, 1234, 7, 4}},
    {"28, header of 120 bytes", PlayCountsWithFullEntry(R"("entry_len": 28, "header_len": 120)"),
     {60, 80, 7, 2, 1, kHost, kMac, 1234, 7, 4}},
};

TEST(PlayCounts, EntryLengths) {
    for (const auto& c : kEntryLengthCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each database is freed before the next device is opened.
        Opened db;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        EXPECT_EQ(db.error, nullptr) << db.message();
        ExpectState(db.track(0), c.track1);
        // The entry's last skip is never merged.
        EXPECT_EQ(db.track(0)->last_skipped, 0u);
        // Fewer entries than tracks: the second track gets no merge.
        ExpectState(db.track(1), kTrack2Untouched);
    }
}

struct MergeCase {
    const char* name;
    std::string device;
    State state;
};

// Both arguments are complete JSON objects, unlike the bare members that WithTwoTracks takes.
std::string OneTrackOneEntry(const std::string& track, const std::string& entry) {
    return DeviceJson(R"({"tracks": [)" + track + R"(], "play_counts": {"entries": [)" + entry + "]}}");
}

// In this file a rating of 4294967295, which is -1 in 32 bits, means that none is given, while 0
// is a real rating and replaces 60. Cases about plays or skips therefore pass -1, or the expected
// rating would be disturbed. An equal rating must not overwrite the app rating: 80 on 80 leaves 33
// there.
const std::vector<MergeCase> kMergeCases = {
    {"same rating keeps app rating",
     OneTrackOneEntry(R"({"id": 1, "rating": 80, "app_rating": 33, "play_count": 5})", R"({"rating": 80})"),
     {80, 33, 5, 0, 1, 0, 0, 0, 0, 0}},
    {"rating -1 changes nothing",
     OneTrackOneEntry(R"({"id": 1, "rating": 80, "app_rating": 33})", R"({"rating": 4294967295})"),
     {80, 33, 0, 0, 1, 0, 0, 0, 0, 0}},
    {"rating 0 in the file counts as given", OneTrackOneEntry(R"({"id": 1, "rating": 60})", R"({"rating": 0})"),
     {0, 60, 0, 0, 1, 0, 0, 0, 0, 0}},
    {"no plays keeps the mark, the play time and the bookmark",
     OneTrackOneEntry(R"({"id": 1, "play_count": 5, "unplayed_mark": 2, "time_played": 3600000000,
                          "bookmark_ms": 10})",
                      R"({"rating": 4294967295})"),
     {0, 0, 5, 0, 2, 1517155200, 3600000000u, 10, 0, 0}},
    {"two plays on five", OneTrackOneEntry(R"({"id": 1, "play_count": 5, "unplayed_mark": 2})",
                                           R"({"play_count": 2, "rating": 4294967295})"),
     {0, 0, 7, 2, 1, 0, 0, 0, 0, 0}},
    {"skips add up",
     OneTrackOneEntry(R"({"id": 1, "skip_count": 10})", R"({"skip_count": 3, "rating": 4294967295})"),
     {0, 0, 0, 0, 1, 0, 0, 0, 13, 3}},
};

TEST(PlayCounts, MergeRules) {
    for (const auto& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        ExpectState(db.track(0), c.state);
    }
}

// Entries belong to tracks by position. The first two give 5 + 1 = 6 and 1 + 2 = 3 plays; the 30
// and 40 have no track and must not land on another one.
const std::string kSurplus = WithTwoTracks(
    R"("play_counts": {"entries": [{"play_count": 1, "rating": 4294967295}, {"play_count": 2, "rating": 4294967295},
                                   {"play_count": 30}, {"play_count": 40}]})");

TEST(PlayCounts, SurplusEntriesAreDropped) {
    Opened db;
    Open(kSurplus, db);
    ASSERT_NE(db.itdb, nullptr) << db.message();
    EXPECT_EQ(db.track(0)->play_count, 6u);
    EXPECT_EQ(db.track(1)->play_count, 3u);
    // No track is made up for an entry without one.
    EXPECT_EQ(g_list_length(db.itdb->tracks), 2u);
}

// ---------------------------------------------------------------------------

struct PrecedenceCase {
    const char* name;
    std::string device;
    guint32 play_count;   // of track 1, which starts with 5
    guint32 bookmark_ms;  // of track 1
    bool table;           // the callback receives a table
};

// The three sources add different numbers to the 5 plays of track 1, so the sum tells which one
// was read: 7 for "Play Counts", 9 for "iTunesStats", 14 for the plist, and 5 for none. Keep the
// sums distinct when changing a count.
const std::string kPlist = R"("playcounts_plist": {"root": {"tracks": [{"persistentID": 4097, "playCount": 9}]}})";
const std::string kStats = R"("itunesstats": {"entries": [{"play_count": 4, "bookmark_ms": 66}]})";
const std::string kPc = R"("play_counts": {"entries": [{"play_count": 2, "rating": 4294967295}]})";

// A regular file that is found ends the search even if it is too short to hold anything: "Play
// Counts" of 95 bytes or "iTunesStats" of 5 leaves 5 plays although a plist lies beside it. A
// folder or a link of that name does not count as found, so the next source is tried. Only the
// rows in which the plist was read, with 14 plays, expect the callback to get a table.
const std::vector<PrecedenceCase> kPrecedenceCases = {
    {"Play Counts first", WithTwoTracks(kPc + ", " + kStats + ", " + kPlist), 7, 0, false},
    {"Play Counts of 95 bytes: none, the plist unread", WithTwoTracks(R"("play_counts": {"size": 95}, )" + kPlist),
     5, 0, false},
    {"Play Counts of 96 bytes without entries: none",
     WithTwoTracks(R"("play_counts": {"entries": []}, )" + kStats + ", " + kPlist), 5, 0, false},
    {"iTunesStats before the plist", WithTwoTracks(kStats + ", " + kPlist), 9, 66, false},
    {"iTunesStats of 5 bytes: none", WithTwoTracks(R"("itunesstats": {"size": 5}, )" + kPlist), 5, 0, false},
    {"iTunesStats of 6 bytes without entries", WithTwoTracks(R"("itunesstats": {"size": 6}, )" + kPlist), 5, 0,
     false},
    {"iTunesStats, 24-bit form for version 1",
     WithTwoTracks(
         R"("shadow_db_version": 1, "itunesstats": {"form": 24, "entries": [{"play_count": 4, "bookmark_ms": 66}]})"),
     9, 66, false},
    {"iTunesStats, 32-bit form for version 2", WithTwoTracks(R"("shadow_db_version": 2, )" + kStats), 9, 66, false},
    {"the plist alone", WithTwoTracks(kPlist), 14, 0, true},
    {"the plist alone, binary",
     WithTwoTracks(
         R"("playcounts_plist": {"format": "binary", "root": {"tracks": [{"persistentID": 4097, "playCount": 9}]}})"),
     14, 0, true},
    {"empty plist: none", WithTwoTracks(R"("playcounts_plist": {"raw": ""})"), 5, 0, false},
    {"no file", WithTwoTracks(""), 5, 0, false},
    {"names matched without regard to case",
     WithTwoTracks(kPc + R"(, "rename": {"Play Counts": "PLAY COUNTS"})"), 7, 0, false},
    {"a folder named Play Counts is no file", WithTwoTracks(R"("dirs": ["Play Counts"], )" + kStats), 9, 66, false},
    {"a link named Play Counts is not followed",
     WithTwoTracks(kPc + R"(, "rename": {"Play Counts": "elsewhere"}, "symlinks": {"Play Counts": "elsewhere"}, )" +
                   kPlist),
     14, 0, true},
};

TEST(PlayCounts, FilePrecedence) {
    for (const auto& c : kPrecedenceCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        EXPECT_EQ(db.error, nullptr) << db.message();
        EXPECT_EQ(db.track(0)->play_count, c.play_count);
        EXPECT_EQ(db.track(0)->bookmark_ms, c.bookmark_ms);
        // Asserted, not expected, because the next line indexes the vector and must not run on an
        // empty one.
        ASSERT_EQ(g_hook_calls.size(), 1u);
        EXPECT_EQ(g_hook_calls[0].had_table, c.table);
    }
}

// A device of two tracks and what each holds after the open.
struct TwoTrackCase {
    const char* name;
    std::string device;
    State track1;
    State track2;
};

// The form follows the device's database version: 1 goes with 24-bit values, while 2 or no version
// goes with 32-bit ones. The 40-byte case needs its second entry: only a reader that steps by the
// stated length gets 1 + 2 = 3 plays for track 2. A bookmark that the entry leaves out does not
// wipe the track's 777, even when plays are merged.
const std::vector<TwoTrackCase> kStatsCases = {
    {"32-bit: plays, play time, bookmark; skips never merged",
     WithTwoTracks(R"("itunesstats": {"entries": [{"play_count": 2, "bookmark_ms": 1234, "time_played": 3700000000,
                                                   "skipped": 9, "last_skipped": 3700000100}]})"),
     {80, 0, 7, 2, 1, kHost, kMac, 1234, 3, 0}, kTrack2Untouched},
    {"32-bit, entries of 40 bytes",
     WithTwoTracks(R"("itunesstats": {"entry_len": 40, "entries": [{"play_count": 1}, {"play_count": 2}]})"),
     {80, 0, 6, 1, 1, 0, 0, 0, 3, 0}, {40, 0, 3, 2, 1, 0, 0, 777, 0, 0}},
    {"24-bit: plays and bookmark",
     WithTwoTracks(R"("shadow_db_version": 1, "itunesstats": {"form": 24, "entry_len": 21,
                      "entries": [{"play_count": 3, "bookmark_ms": 99, "skipped": 4, "stats_value_6": 1},
                                  {"play_count": 1}]})"),
     {80, 0, 8, 3, 1, 0, 0, 99, 3, 0}, {40, 0, 2, 1, 1, 0, 0, 777, 0, 0}},
};

TEST(PlayCounts, ITunesStatsForms) {
    for (const auto& c : kStatsCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        // Skips in these files are read past: the first case gives 9, and the track keeps its 3
        // with none recent.
        ExpectState(db.track(0), c.track1);
        ExpectState(db.track(1), c.track2);
        EXPECT_EQ(db.track(0)->last_skipped, 0u) << "a last skip is never merged";
    }
}

// ---------------------------------------------------------------------------

std::string PlistTracks(const std::string& array) {
    // The argument is the whole value of the "tracks" key, brackets included, so a case can put
    // odd items in the array.
    return WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": )" + array + "}}");
}

// Plist entries find their track by persistent id, not by position. An entry for a repeated id
// replaces the earlier one instead of adding to it: 5 + 3 = 8, not 9. Counts keep their low 32
// bits, so 4294967298 - 4294967296 = 2 gives 7 plays. Unlike in "Play Counts", a rating of 0 means
// none. A play date is merged even without plays, as the row for id 4098 shows.
const std::vector<TwoTrackCase> kPlistCases = {
    {"repeated id: the later one holds",
     PlistTracks(R"([{"persistentID": 4097, "playCount": 1}, {"persistentID": 4097, "playCount": 3}])"),
     {80, 0, 8, 3, 1, 0, 0, 0, 3, 0}, kTrack2Untouched},
    {"dictionary without an id", PlistTracks(R"([{"playCount": 50, "userRating": 20}])"), kTrack1Untouched,
     kTrack2Untouched},
    {"id that is not an integer", PlistTracks(R"([{"persistentID": "4097", "playCount": 2}])"), kTrack1Untouched,
     kTrack2Untouched},
    {"values that are not integers count as 0",
     PlistTracks(R"([{"persistentID": 4097, "playCount": "3", "userRating": 60.0, "bookmarkTimeInMS": true}])"),
     kTrack1Untouched, kTrack2Untouched},
    {"rating 0 keeps the track's", PlistTracks(R"([{"persistentID": 4097, "userRating": 0, "playCount": 1}])"),
     {80, 0, 6, 1, 1, 0, 0, 0, 3, 0}, kTrack2Untouched},
    {"rating 60 on 80", PlistTracks(R"([{"persistentID": 4097, "userRating": 60}])"),
     {60, 80, 5, 0, 2, 0, 0, 0, 3, 0}, kTrack2Untouched},
    {"dates, skips and bookmark",
     PlistTracks(R"([{"persistentID": 4098, "playMacOSDate": 3700000000, "skipCount": 2, "skipMacOSDate": 3700000100,
                      "bookmarkTimeInMS": 5000, "playedState": 1}])"),
     kTrack1Untouched, {40, 0, 1, 0, 1, kHost, kMac, 5000, 2, 2}},
    {"values taken in their low 32 bits", PlistTracks(R"([{"persistentID": 4097, "playCount": 4294967298}])"),
     {80, 0, 7, 2, 1, 0, 0, 0, 3, 0}, kTrack2Untouched},
    {"items that are not dictionaries are passed over",
     PlistTracks(R"(["text", 7, {"persistentID": 4098, "playCount": 1}])"), kTrack1Untouched,
     {40, 0, 2, 1, 1, 0, 0, 777, 0, 0}},
    {"an id in no track", PlistTracks(R"([{"persistentID": 999, "playCount": 1}])"), kTrack1Untouched,
     kTrack2Untouched},
};

TEST(PlayCounts, PlistEntries) {
    for (const auto& c : kPlistCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        EXPECT_EQ(db.error, nullptr) << db.message();
        ExpectState(db.track(0), c.track1);
        ExpectState(db.track(1), c.track2);
        EXPECT_EQ(db.track(1)->last_skipped, 0u) << "a last skip is never merged";
        ASSERT_EQ(g_hook_calls.size(), 1u);
        // The table exists as soon as the plist has a "tracks" array, even when no item in it was
        // usable or matched a track.
        EXPECT_TRUE(g_hook_calls[0].had_table);
    }
}

// Ids of 2^63 and above are stored as negative integers.
const std::string kTopBitIds = DeviceJson(
    R"({"tracks": [{"id": 1, "persistent_id": 18446744073709551615}, {"id": 2, "persistent_id": 9223372036854775808}],
        "playcounts_plist": {"root": {"tracks": [{"persistentID": -1, "playCount": 4},
                                                 {"persistentID": -9223372036854775808, "playCount": 6}]}}})");

// Read as 64 unsigned bits, -1 is 18446744073709551615 and -9223372036854775808 is
// 9223372036854775808, the ids of the two tracks. The tracks start without plays, so the counts 4
// and 6 come from the entries alone. A comparison that lost the upper half or the sign bit would
// miss them.
TEST(PlayCounts, PlistIdWithTheTopBitSet) {
    Opened db;
    Open(kTopBitIds, db);
    ASSERT_NE(db.itdb, nullptr) << db.message();
    EXPECT_EQ(db.track(0)->play_count, 4u);
    EXPECT_EQ(db.track(1)->play_count, 6u);
}

struct NoTracksCase {
    const char* name;
    std::string device;
    // Set when the root is not a dictionary. A dictionary that lacks a usable "tracks" array is
    // passed over silently.
    bool warning;
};

const std::vector<NoTracksCase> kNoTracksCases = {
    {"root is an array",
     WithTwoTracks(R"("playcounts_plist": {"root": [{"persistentID": 4097, "playCount": 1}]})"), true},
    {"root is a string", WithTwoTracks(R"("playcounts_plist": {"root": "tracks"})"), true},
    {"no tracks key",
     WithTwoTracks(R"("playcounts_plist": {"root": {"others": [{"persistentID": 4097, "playCount": 1}]}})"), false},
    {"tracks is not an array",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": {"persistentID": 4097, "playCount": 1}}})"), false},
};

// None of these plists fails the open; they count as no play counts at all, and the callback gets
// no table. That differs from an empty "tracks" array, which gives an empty table.
TEST(PlayCounts, PlistWithoutTracksGivesNoPlayCounts) {
    for (const auto& c : kNoTracksCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        // Has to exist before the open, since the message is logged during it.
        GLogCapture log;
        Open(c.device, db);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        EXPECT_EQ(db.error, nullptr) << db.message();
        ExpectState(db.track(0), kTrack1Untouched);
        // The text is the condition of the failed GLib check as written in the source, so
        // rewording that condition breaks this test.
        EXPECT_EQ(log.Contains({"G_VALUE_HOLDS (plist_data, G_TYPE_HASH_TABLE)"}), c.warning);
        ASSERT_EQ(g_hook_calls.size(), 1u);
        EXPECT_FALSE(g_hook_calls[0].had_table);
    }
}

// ---------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string device;
    // The error domain, chosen in the test below: an XML plist that cannot be parsed reports in
    // the device domain with code 0, all the other cases in the file domain.
    bool device_domain;  // else the file domain
    int code;
    // A fragment to be found anywhere in the message, because the full text holds a path that
    // differs from device to device.
    const char* message;
};

// The limits come in pairs with the cases above: 95 fails where 96 passes, 11 where 12 does. The
// header case is 140 bytes long, since a file below 96 bytes would count as absent. With count 3
// the missing entry lies at 96 + 2 * 28 = 152; the error appears although there are only two
// tracks, so surplus entries are read too. The vast entry length puts the second entry at 96 +
// 4294967295, which wraps to 95 in 32 bits, inside the file; a seek error is expected all the
// same.
const std::vector<FailureCase> kFailureCases = {
    {"Play Counts without its tag", WithTwoTracks(R"("play_counts": {"tag": "abcd", "entries": [{}]})"), false,
     ITDB_FILE_ERROR_CORRUPT, "Not a Play Counts file: '"},
    {"Play Counts header of 95", WithTwoTracks(R"("play_counts": {"header_len": 95, "size": 140})"), false,
     ITDB_FILE_ERROR_CORRUPT, "'): header length smaller than expected (95<96)."},
    {"Play Counts entries of 11", WithTwoTracks(R"("play_counts": {"entry_len": 11, "entries": [{}]})"), false,
     ITDB_FILE_ERROR_CORRUPT, "'): entry length smaller than expected (11<12)."},
    {"Play Counts entry past the end", WithTwoTracks(R"("play_counts": {"count": 3, "entries": [{}, {}]})"), false,
     ITDB_FILE_ERROR_SEEK, "Illegal seek to offset 152 (length 28) in file '"},
    {"Play Counts with a vast count", WithTwoTracks(R"("play_counts": {"count": 4294967295, "entries": [{}]})"),
     false, ITDB_FILE_ERROR_SEEK, "Illegal seek"},
    {"Play Counts with vast entries",
     WithTwoTracks(R"("play_counts": {"entry_len": 4294967295, "count": 2, "size": 200})"), false,
     ITDB_FILE_ERROR_SEEK, "Illegal seek"},
    {"iTunesStats entries of 31", WithTwoTracks(R"("itunesstats": {"entry_len": 31, "entries": [{}]})"), false,
     ITDB_FILE_ERROR_CORRUPT, "'): entry length smaller than expected (31<32)."},
    {"iTunesStats 24-bit entries of 17",
     WithTwoTracks(R"("shadow_db_version": 1, "itunesstats": {"form": 24, "entry_len": 17, "entries": [{}]})"),
     false, ITDB_FILE_ERROR_CORRUPT, "'): entry length smaller than expected (17<18)."},
    {"iTunesStats entry past the end", WithTwoTracks(R"("itunesstats": {"entries": [{}], "size": 30})"), false,
     ITDB_FILE_ERROR_SEEK, "Illegal seek"},
    {"plist that is not XML", WithTwoTracks(R"("playcounts_plist": {"raw": "<plist><dict><key>tracks</key>"})"),
     true, 0, "Error during XML parsing of in-memory data"},
    {"binary plist that cannot be read", WithTwoTracks(R"("playcounts_plist": {"raw": "bplist00 broken"})"), false,
     ITDB_FILE_ERROR_CORRUPT, "could not be read as a property list"},
};

// A bad statistics file gives no database, in contrast to a bad on-the-go file, which leaves a
// database and an error side by side.
TEST(PlayCounts, BadFilesFailTheOpen) {
    for (const auto& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        EXPECT_EQ(db.itdb, nullptr);
        ASSERT_NE(db.error, nullptr);
        EXPECT_EQ(db.error->domain, c.device_domain ? ITDB_DEVICE_ERROR : ITDB_FILE_ERROR);
        EXPECT_EQ(db.error->code, c.code);
        EXPECT_NE(db.message().find(c.message), std::string::npos) << db.message();
        // The callback must not run for an open that fails.
        EXPECT_TRUE(g_hook_calls.empty());
    }
}

const std::string kBigEndianNoTag = WithTwoTracks(R"("play_counts": {"tag": "abcd", "big_endian": true})");
const std::string kStatsShortEntry = WithTwoTracks(R"("itunesstats": {"entry_len": 20, "entries": [{}]})");

// Compares whole messages, so the path, the quotes and the numbers are all pinned. The tag is
// named in reading order even for a big-endian file.
TEST(PlayCounts, MessagesNameTheFile) {
    Opened db;
    Open(kBigEndianNoTag, db);
    ASSERT_EQ(db.itdb, nullptr);
    EXPECT_EQ(db.message(),
              "Not a Play Counts file: '" + db.mount + "/iPod_Control/iTunes/Play Counts' (missing mhdp header).");
    Opened stats;
    Open(kStatsShortEntry, stats);
    ASSERT_EQ(stats.itdb, nullptr);
    EXPECT_EQ(stats.message(), "iTunesStats file ('" + stats.mount +
                                   "/iPod_Control/iTunes/iTunesStats'): entry length smaller than expected (20<32).");
}

// ---------------------------------------------------------------------------

struct OtgCase {
    const char* name;
    std::string device;
    // The playlists expected after the master playlist, in list order. When an error is given,
    // this is what was built before it.
    std::vector<std::pair<std::string, std::vector<guint32>>> playlists;  // name, member ids
    const char* error;  // fragment, or null
};

// Ids start at 11 while entries count tracks from 0, so entry 2 must give id 13. A mix-up of index
// and id cannot pass unnoticed.
std::string FourTracksOtg(const std::string& otg) {
    return DeviceJson(R"({"tracks": [{"id": 11}, {"id": 12}, {"id": 13}, {"id": 14}], "otg": )" + otg + "}");
}

// The number in a name counts the files read, not the file suffix or the playlists made: an empty
// base file still makes the next one "OTG Playlist 2". Reading stops at the first gap, so _3
// without _2 is ignored. On a bad index the members before it stay and later ones are not added:
// 1, 4, 0 leaves only id 12, and a bad first entry leaves an empty playlist. A bad header leaves
// none. Count 5 with one entry fails at 20 + 4 = 24.
const std::vector<OtgCase> kOtgCases = {
    {"base, _1 and _3: two playlists",
     FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [0, 2]}, "OTGPlaylistInfo_1": {"entries": [3]},
                       "OTGPlaylistInfo_3": {"entries": [1]}})"),
     {{"OTG Playlist 1", {11, 13}}, {"OTG Playlist 2", {14}}},
     nullptr},
    {"_1 without the base file is not read", FourTracksOtg(R"({"OTGPlaylistInfo_1": {"entries": [3]}})"), {}, nullptr},
    {"an empty file makes no playlist but counts",
     FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": []}, "OTGPlaylistInfo_1": {"entries": [1, 1]}})"),
     {{"OTG Playlist 2", {12, 12}}},
     nullptr},
    {"big-endian", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [1, 0], "big_endian": true}})"),
     {{"OTG Playlist 1", {12, 11}}},
     nullptr},
    {"longer header and entries",
     FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [2, 3], "header_len": 32, "entry_len": 8}})"),
     {{"OTG Playlist 1", {13, 14}}},
     nullptr},
    {"index equal to the track count ends the files",
     FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [1, 4, 0]}, "OTGPlaylistInfo_1": {"entries": [0]}})"),
     {{"OTG Playlist 1", {12}}},
     "': reference to non-existent track (4)."},
    {"index far past the track count", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [2, 2000000000]}})"),
     {{"OTG Playlist 1", {13}}},
     "': reference to non-existent track (2000000000)."},
    {"missing tag", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [1], "tag": "mhyp"}})"), {},
     "Not a OTG playlist file: '"},
    {"header of 16", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [1], "header_len": 16}})"), {},
     "'): header length smaller than expected (16<20)."},
    {"entries of 3", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [1], "entry_len": 3}})"), {},
     "'): entry length smaller than expected (3<4)."},
    {"count past the end", FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [3], "count": 5}})"),
     {{"OTG Playlist 1", {14}}},
     "Illegal seek to offset 24 (length 4)"},
    {"an error in _1 stops before _2",
     FourTracksOtg(R"({"OTGPlaylistInfo": {"entries": [0]}, "OTGPlaylistInfo_1": {"entries": [9]},
                       "OTGPlaylistInfo_2": {"entries": [1]}})"),
     {{"OTG Playlist 1", {11}}, {"OTG Playlist 2", {}}},
     "reference to non-existent track (9)."},
};

TEST(OnTheGo, FilesAndNumbering) {
    for (const auto& c : kOtgCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db);
        // The database is required in every case, with or without an error: a caller cannot take a
        // set error as a sign that the open failed.
        ASSERT_NE(db.itdb, nullptr) << db.message();
        if (c.error) {
            ASSERT_NE(db.error, nullptr);
            EXPECT_EQ(db.error->domain, ITDB_FILE_ERROR);
            EXPECT_NE(db.message().find(c.error), std::string::npos) << db.message();
        } else {
            EXPECT_EQ(db.error, nullptr) << db.message();
        }
        // The master playlist comes first, then the on-the-go playlists.
        ASSERT_EQ(g_list_length(db.itdb->playlists), 1 + c.playlists.size());
        EXPECT_TRUE(itdb_playlist_is_mpl(static_cast<Itdb_Playlist*>(db.itdb->playlists->data)));
        size_t i = 0;
        // The length was asserted just before, so the index stays inside the expected list.
        for (GList* gl = db.itdb->playlists->next; gl; gl = gl->next, ++i) {
            auto* pl = static_cast<Itdb_Playlist*>(gl->data);
            EXPECT_EQ(pl->name, c.playlists[i].first);
            EXPECT_FALSE(pl->is_spl);
            std::vector<guint32> ids;
            for (GList* m = pl->members; m; m = m->next)
                ids.push_back(static_cast<Itdb_Track*>(m->data)->id);
            // Compares order and repeats as well, since an on-the-go list may hold the same track
            // twice.
            EXPECT_EQ(ids, c.playlists[i].second);
        }
        // The open succeeded, so the callback ran, error or not.
        EXPECT_EQ(g_hook_calls.size(), 1u);
    }
}

// With two tracks the valid indexes are 0 and 1, so 2 is the smallest one that must be refused.
const std::string kOtgPastEnd =
    DeviceJson(R"({"tracks": [{"id": 1}, {"id": 2}], "otg": {"OTGPlaylistInfo": {"entries": [2]}}})");

TEST(OnTheGo, ReferenceMessageNamesFileAndIndex) {
    Opened db;
    Open(kOtgPastEnd, db);
    ASSERT_NE(db.itdb, nullptr);
    EXPECT_EQ(db.message(), "OTG playlist file '" + db.mount +
                                "/iPod_Control/iTunes/OTGPlaylistInfo': reference to non-existent track (2).");
    EXPECT_EQ(db.error->code, ITDB_FILE_ERROR_CORRUPT);
}

// ---------------------------------------------------------------------------

struct HookCase {
    const char* name;
    std::string device;
    bool connection;
    // Either 0 or 1. With 0 the three fields after it are not looked at.
    size_t calls;
    bool table;
    guint table_size;
    guint32 own_track_play_count;  // the callback's own track starts at 1 play
    const char* error;             // fragment of the error the open hands back, or null
};

// The table handed over holds every id of the plist, also 5000, which no track has, hence size 2.
// Merging into the library's own track 4098 does not use up its entry: the callback's track still
// gets 1 + 2 = 3 plays. "Play Counts" entries go to tracks by position and give no table, so there
// the track stays at 1. The last two rows carry an error from later reading, yet the open returns
// a database and the callback runs.
const std::vector<HookCase> kHookCases = {
    {"no connection (disk-mode iPod)",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": [{"persistentID": 4098, "playCount": 2}]}})"), false, 0,
     false, 0, 0, nullptr},
    {"Play Counts: no table", WithTwoTracks(R"("play_counts": {"entries": [{"play_count": 2}]})"), true, 1, false, 0,
     1, nullptr},
    {"no play counts: no table", WithTwoTracks(""), true, 1, false, 0, 1, nullptr},
    {"the plist: the table",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": [{"persistentID": 4098, "playCount": 2},
                                                               {"persistentID": 5000, "playCount": 7}]}})"),
     true, 1, true, 2, 3, nullptr},
    {"the plist with an empty array: an empty table",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": []}})"), true, 1, true, 0, 1, nullptr},
    {"an on-the-go error: still called",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": [{"persistentID": 4098, "playCount": 2}]}},
                      "otg": {"OTGPlaylistInfo": {"entries": [7]}})"),
     true, 1, true, 1, 3, "reference to non-existent track (7)."},
    {"a playlist error: still called",
     WithTwoTracks(R"("playcounts_plist": {"root": {"tracks": [{"persistentID": 4098, "playCount": 2}]}},
                      "mhyp_header": 40)"),
     true, 1, true, 1, 3, "header length of 'mhyp' smaller than expected (40 < 48)"},
};

TEST(StoreDownloadHook, CalledExactlyWhenAConnectionIsGiven) {
    for (const auto& c : kHookCases) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(c.device, db, c.connection);
        ASSERT_NE(db.itdb, nullptr) << db.message();
        if (c.error) {
            // If no error was set the message is empty and the search fails, so a missing error
            // shows up without a null access.
            EXPECT_NE(db.message().find(c.error), std::string::npos) << db.message();
        } else {
            EXPECT_EQ(db.error, nullptr) << db.message();
        }
        ASSERT_EQ(g_hook_calls.size(), c.calls);
        // Without a call there is no record to index, so the remaining checks must be skipped.
        if (c.calls == 0)
            continue;
        // The callback sees the very database that the caller gets back, not a temporary one.
        EXPECT_EQ(g_hook_calls[0].itdb, db.itdb);
        EXPECT_EQ(g_hook_calls[0].connection, kConnection);
        EXPECT_EQ(g_hook_calls[0].had_table, c.table);
        EXPECT_EQ(g_hook_calls[0].table_size, c.table_size);
        EXPECT_EQ(g_hook_calls[0].own_track_play_count, c.own_track_play_count);
    }
}

// Calls the merge directly, without an open, for the inputs that a callback may pass on: no table,
// a table without the track's id, and no track. Each has to return without changing anything.
TEST(StoreDownloadHook, MergeIgnoresNullTableAndUnknownTrack) {
    Itdb_Track* track = itdb_track_new();
    track->persistent_id = 1;
    track->play_count = 4;
    track->rating = 20;
    itdb_track_merge_playcount(nullptr, track);
    // Keys are pointers to 64-bit ids, compared by value, and the table frees both keys and
    // values. Anything added here would have to be allocated with GLib.
    GHashTable* table = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
    itdb_track_merge_playcount(table, track);
    itdb_track_merge_playcount(table, nullptr);
    EXPECT_EQ(track->play_count, 4u);
    EXPECT_EQ(track->rating, 20u);
    EXPECT_EQ(track->recent_play_count, 0u);
    g_hash_table_destroy(table);
    itdb_track_free(track);
}

// ---------------------------------------------------------------------------
// The real device set: 142 tracks, a "Play Counts" file of 142 28-byte
// entries (read by hand with xxd), device Preferences giving a shift of 3600 s.

TEST(RealDevice, V73PlayCountsMerged) {
    TempDir dir;
    // The open works on a copy, so the shared fixture stays as it is for other tests.
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // Needed because this test does not go through Open, and an earlier test may have left a
    // record that would fail the check for no calls.
    g_hook_calls.clear();
    GError* error = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse(dir.path().c_str(), &error, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(itdb, nullptr) << (error ? error->message : "");
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(g_hook_calls.empty());
    ASSERT_EQ(g_list_length(itdb->tracks), 142u);

    // The play time of entry 120 shows the device shift at work: 3776883979 - 2082844800 =
    // 1694039179, less 3600 gives 1694035579, while the raw field keeps the Mac time. It is also
    // the one listed track whose mark is 1, since it alone has a merged play.
    struct Expected {
        guint index;
        guint32 id;
        const char* title;
        State state;
    };
    // Entry 120: 1 play at Mac time 3776883979; 66, 114, 115: ratings 20, 80,
    // 100; 139, 140: bookmarks. Every entry's rating field is given (0 for most).
    const std::vector<Expected> expected = {
        {0, 23255, "Stratosphere", {0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {66, 23894, "Waters Of Nazareth", {20, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {114, 24091, "I Found A Whistle", {80, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {115, 24095, "Siberian Breaks", {100, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
        {120, 24116, "Little Dark Age", {0, 0, 1, 1, 1, 1694035579, 3776883979u, 0, 0, 0}},
        {139, 26314, "Can You Start a YouTube Channel in 2023? With Cleo Abram", {0, 0, 0, 0, 2, 0, 0, 2999730, 0, 0}},
        {140, 26422, "LG Didn't Have to Go THIS Hard!", {0, 0, 0, 0, 2, 0, 0, 52404, 0, 0}},
    };
    // The id and title are checked before the state, so a shifted index shows up as the wrong
    // track and not as a wrong merge.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.title);
        auto* t = static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, e.index));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->id, e.id);
        EXPECT_STREQ(t->title, e.title);
        ExpectState(t, e.state);
    }
    itdb_free(itdb);
}

// The real description of a shuffle (2nd generation), whose serial is padded
// with blanks and which names no ShadowDBVersion, beside a built database:
// the model alone tells that its "iTunesStats" has the 24-bit form.
const std::string kShuffleStats = WithTwoTracks(
    R"("itunesstats": {"form": 24, "entries": [{"play_count": 3, "bookmark_ms": 99}, {"play_count": 2}]})");

// The sums are 5 + 3 = 8 and 1 + 2 = 3 plays, with the second track keeping its bookmark of 777.
// They come out only if the entries are read in the short form.
TEST(RealDevice, Shuffle2gDescriptionReadsTheShortStats) {
    TempDir dir;
    CopyTree(DevicePath(kShuffleStats), dir.path());
    // Goes into the same folder as the built device, so the open finds the real description
    // together with the built database and statistics.
    CopyTree(SharedFixture("real/sysinfo-shuffle-2g"), dir.path());
    g_hook_calls.clear();
    GError* error = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse(dir.path().c_str(), &error, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(itdb, nullptr) << (error ? error->message : "");
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(itdb->device);
    // Model and generation are checked ahead of the tracks: if the device is not recognised, these
    // lines say so before the wrong counts do.
    EXPECT_STREQ(info->model_number, "A949");
    EXPECT_EQ(info->ipod_generation, ITDB_IPOD_GENERATION_SHUFFLE_2);
    ASSERT_EQ(g_list_length(itdb->tracks), 2u);
    ExpectState(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, 0)), {80, 0, 8, 3, 1, 0, 0, 99, 3, 0});
    ExpectState(static_cast<Itdb_Track*>(g_list_nth_data(itdb->tracks, 1)), {40, 0, 3, 2, 1, 0, 0, 777, 0, 0});
    itdb_free(itdb);
}

}  // namespace
