// Playlist records and smart-playlist rules: classification of fields and
// actions, evaluation, the limit walk, rule normalising and the smart
// playlists read from a database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_playlist.h"

using namespace harbex::test;

namespace {

// Frees the database through the library when a test leaves its scope, also after a failed ASSERT.
// Tracks and playlists added to the database go with it, so the tests free by hand only playlists
// that were never added.
struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// Copies the titles in member order, so a comparison checks the order as well as the selection. A
// playlist with no members has a null list and gives an empty vector. A track with a null title
// may not be a member here, because std::string can't be built from a null pointer.
std::vector<std::string> MemberTitles(Itdb_Playlist* pl) {
    std::vector<std::string> out;
    for (GList* gl = pl->members; gl; gl = gl->next)
        out.push_back(static_cast<Itdb_Track*>(gl->data)->title);
    return out;
}

// Builds a track with a title the database can free later and appends it, so the library's order
// is the order of the calls. The returned pointer stays owned by the database and is only for
// setting more fields.
Itdb_Track* AddTrack(Itdb_iTunesDB* db, const char* title, gint32 length_ms = 0) {
    Itdb_Track* t = itdb_track_new();
    t->title = g_strdup(title);
    t->length_ms = length_ms;
    // The length is taken before the track is added, so the first track gets id 1, the second 2,
    // and no track gets 0.
    t->persistent_id = g_list_length(db->tracks) + 1;
    itdb_track_add(db, t, -1);
    return t;
}

// ---- classification ------------------------------------------------------------

struct ActionCase {
    guint32 field;
    guint32 action;
    ItdbSPLActionType expected;
    // Tells two kinds of ITDB_SPLAT_UNKNOWN apart: the binary-and field with 0x00000800 returns it
    // silently, while an unlisted action or field also logs a message.
    bool warns;
};

class ActionTypes : public ::testing::TestWithParam<ActionCase> {};

// The rule is zeroed apart from field and action, so the classification can depend on nothing
// else. The capture is made just before the call and sees only this case's messages.
TEST_P(ActionTypes, ByFieldAndAction) {
    const ActionCase& c = GetParam();
    Itdb_SPLRule rule{};
    rule.field = c.field;
    rule.action = c.action;
    GLogCapture log;
    EXPECT_EQ(itdb_splr_get_action_type(&rule), c.expected);
    EXPECT_EQ(log.Contains({"Unknown action type"}), c.warns);
}

// A negated action is the plain one with 0x02000000 set: ends with is 0x01000008 and does not end
// with is 0x03000008. INVALID is for a known action that doesn't suit the field's type, UNKNOWN
// mostly for a field or action that isn't recognised at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ActionTypes,
    ::testing::Values(
        ActionCase{2, 0x01000002, ITDB_SPLAT_STRING, false},      // title contains
        ActionCase{71, 0x03000008, ITDB_SPLAT_STRING, false},     // album artist does not end with
        ActionCase{2, 0x00000010, ITDB_SPLAT_INVALID, false},     // title greater than
        ActionCase{2, 0x00000005, ITDB_SPLAT_UNKNOWN, true},      // not a known action
        ActionCase{5, 0x00000001, ITDB_SPLAT_INT, false},
        ActionCase{5, 0x02000040, ITDB_SPLAT_INT, false},
        ActionCase{22, 0x02000100, ITDB_SPLAT_RANGE_INT, false},
        ActionCase{22, 0x00000200, ITDB_SPLAT_INVALID, false},    // int in the last
        ActionCase{31, 0x00000001, ITDB_SPLAT_NONE, false},
        ActionCase{31, 0x12345678, ITDB_SPLAT_NONE, false},       // boolean: any action
        ActionCase{16, 0x00000040, ITDB_SPLAT_DATE, false},
        ActionCase{16, 0x00000100, ITDB_SPLAT_RANGE_DATE, false},
        ActionCase{23, 0x02000200, ITDB_SPLAT_INTHELAST, false},
        ActionCase{23, 0x01000002, ITDB_SPLAT_INVALID, false},
        ActionCase{40, 0x00000001, ITDB_SPLAT_PLAYLIST, false},
        ActionCase{40, 0x02000001, ITDB_SPLAT_PLAYLIST, false},
        ActionCase{40, 0x00000010, ITDB_SPLAT_INVALID, false},
        ActionCase{60, 0x00000400, ITDB_SPLAT_BINARY_AND, false},
        ActionCase{60, 0x02000400, ITDB_SPLAT_BINARY_AND, false},
        ActionCase{60, 0x00000800, ITDB_SPLAT_UNKNOWN, false},
        ActionCase{60, 0x02000800, ITDB_SPLAT_UNKNOWN, false},
        ActionCase{60, 0x00000001, ITDB_SPLAT_INVALID, false},
        ActionCase{1, 0x00000001, ITDB_SPLAT_UNKNOWN, true},      // field outside the table
        ActionCase{91, 0x01000002, ITDB_SPLAT_UNKNOWN, true},
        ActionCase{20, 0x00000001, ITDB_SPLAT_UNKNOWN, true}));   // unknown type inside 2..90

struct FieldCase {
    guint32 field;
    ItdbSPLFieldType expected;
};

TEST(FieldTypes, Table) {
    // The rows take samples of each type, both ends of the 2 to 90 range, the numbers just outside
    // it, and 15, which lies inside the range but has no type.
    const std::vector<FieldCase> cases = {
        {2, ITDB_SPLFT_STRING},  {9, ITDB_SPLFT_STRING},   {83, ITDB_SPLFT_STRING},
        {5, ITDB_SPLFT_INT},     {25, ITDB_SPLFT_INT},     {90, ITDB_SPLFT_INT},
        {31, ITDB_SPLFT_BOOLEAN}, {41, ITDB_SPLFT_BOOLEAN}, {10, ITDB_SPLFT_DATE},
        {69, ITDB_SPLFT_DATE},   {40, ITDB_SPLFT_PLAYLIST}, {60, ITDB_SPLFT_BINARY_AND},
        {0, ITDB_SPLFT_UNKNOWN}, {1, ITDB_SPLFT_UNKNOWN},   {15, ITDB_SPLFT_UNKNOWN},
        {91, ITDB_SPLFT_UNKNOWN}, {0xffffffff, ITDB_SPLFT_UNKNOWN},
    };
    for (const FieldCase& c : cases) {
        Itdb_SPLRule rule{};
        rule.field = c.field;
        EXPECT_EQ(itdb_splr_get_field_type(&rule), c.expected) << "field " << c.field;
    }
    // The capture starts after the loop, so the two messages looked for below come from the null
    // calls. The two functions answer null differently: the field type is UNKNOWN, the action type
    // INVALID.
    GLogCapture log;
    EXPECT_EQ(itdb_splr_get_field_type(nullptr), ITDB_SPLFT_UNKNOWN);
    EXPECT_EQ(itdb_splr_get_action_type(nullptr), ITDB_SPLAT_INVALID);
    EXPECT_TRUE(log.Contains({"itdb_splr_get_field_type", "splr != NULL"}));
    EXPECT_TRUE(log.Contains({"itdb_splr_get_action_type", "splr != NULL"}));
}

TEST(ActionKnown, TheTwentyTwoCodes) {
    // These are eleven base codes and the same eleven with 0x02000000 added, for example 0x10 and
    // 0x2000010, or 0x1000004 and 0x3000004.
    const std::vector<guint32> known = {
        0x1, 0x10, 0x40, 0x100, 0x200, 0x400, 0x800, 0x1000001, 0x1000002, 0x1000004, 0x1000008,
        0x2000001, 0x2000010, 0x2000040, 0x2000100, 0x2000200, 0x2000400, 0x2000800,
        0x3000001, 0x3000002, 0x3000004, 0x3000008};
    for (guint32 a : known)
        EXPECT_TRUE(itdb_spl_action_known(a)) << std::hex << a;
    // Near misses: no bits at all, a string code without its 0x01000000 bit, a bit that no code
    // uses, the string bit alone, the string bit joined to a numeric code, and a foreign high bit.
    // A check that tests single bits instead of whole codes would let some of them through.
    for (guint32 a : {0x0u, 0x2u, 0x20u, 0x1000000u, 0x1000010u, 0x3000010u, 0x4000001u})
        EXPECT_FALSE(itdb_spl_action_known(a)) << std::hex << a;
}

// ---- normalising -------------------------------------------------------------

struct ValidateCase {
    guint32 field, action;
    guint64 fromvalue, tovalue;
    gint64 fromdate, todate;
    guint64 fromunits, tounits;
};

TEST(Validate, ByActionType) {
    struct Row {
        const char* what;
        guint32 field, action;
        ValidateCase expected;
    };
    // All six values differ and none is 0 or 1, so the result shows what happened to each. A
    // tovalue of 5 was copied from fromvalue, a 9 was left alone, and a 0 or 1 was reset.
    const ValidateCase start = {0, 0, 5, 9, -3, 4, 7, 8};
    // Plain comparisons get tovalue copied from fromvalue, dates of 0 and units of 1. A range
    // keeps its own upper value 9. In the last keeps both dates and its fromunits of 7, but has
    // both values replaced by the fixed marker. Text and boolean rules have all six cleared, and a
    // pair that can't be classified is left untouched.
    const std::vector<Row> rows = {
        {"string", 2, 0x1000002, {2, 0x1000002, 0, 0, 0, 0, 0, 0}},
        {"none", 31, 0x1, {31, 0x1, 0, 0, 0, 0, 0, 0}},
        {"int", 5, 0x10, {5, 0x10, 5, 5, 0, 0, 1, 1}},
        {"date", 16, 0x40, {16, 0x40, 5, 5, 0, 0, 1, 1}},
        {"playlist", 40, 0x1, {40, 0x1, 5, 5, 0, 0, 1, 1}},
        {"binary and", 60, 0x400, {60, 0x400, 5, 5, 0, 0, 1, 1}},
        {"range", 22, 0x100, {22, 0x100, 5, 9, 0, 0, 1, 1}},
        {"in the last", 23, 0x200, {23, 0x200, 0x2dae2dae2dae2daeull, 0x2dae2dae2dae2daeull, -3, 4, 7, 1}},
        {"invalid stays", 2, 0x10, {2, 0x10, 5, 9, -3, 4, 7, 8}},
        {"unknown stays", 1, 0x1, {1, 0x1, 5, 9, -3, 4, 7, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Itdb_SPLRule r{};
        r.field = row.field;
        r.action = row.action;
        r.fromvalue = start.fromvalue;
        r.tovalue = start.tovalue;
        r.fromdate = start.fromdate;
        r.todate = start.todate;
        r.fromunits = start.fromunits;
        r.tounits = start.tounits;
        // A new capture for each row keeps the message of one row from satisfying the check of
        // another.
        GLogCapture log;
        itdb_splr_validate(&r);
        EXPECT_EQ(r.fromvalue, row.expected.fromvalue);
        EXPECT_EQ(r.tovalue, row.expected.tovalue);
        EXPECT_EQ(r.fromdate, row.expected.fromdate);
        EXPECT_EQ(r.todate, row.expected.todate);
        EXPECT_EQ(r.fromunits, row.expected.fromunits);
        EXPECT_EQ(r.tounits, row.expected.tounits);
        // An invalid pair and an unknown one are reported; the others pass.
        const std::string what = row.what;
        EXPECT_EQ(log.Contains({"itdb_splr_validate", "assertion 'FALSE'"}), what == "invalid stays");
        // Both messages must be there: one from the classification, naming the action 1 of this
        // row, and one from the validation that then gives up.
        EXPECT_EQ(log.Contains({"itdb_splr_validate", "at != ITDB_SPLAT_UNKNOWN"}) &&
                      log.Contains({"Unknown action type 1"}),
                  what == "unknown stays");
    }
}

// ---- evaluation ----------------------------------------------------------------

class Eval : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so no test sees changes made by another. The
    // database owns the tracks and the playlist, and the raw pointers stay valid until db_ is
    // destroyed with the fixture.
    void SetUp() override {
        db_.reset(itdb_new());
        track_ = AddTrack(db_.get(), "Café Song");
        track_->artist = g_strdup("The ARTIST");
        track_->bitrate = 192;
        track_->compilation = 1;
        // Two bits are set, so a binary-and rule with 0x20 has to match on an overlap and not on
        // equality.
        track_->media_type = 0x22;
        // The ages of three and ten days lie on either side of the seven-day boundary used in the
        // date tests, with days to spare, so the seconds a test takes can't change a result.
        track_->time_added = time(nullptr) - 3 * 86400;
        track_->time_played = time(nullptr) - 10 * 86400;
        other_ = AddTrack(db_.get(), "Other");
        pl_ = itdb_playlist_new("Has it", FALSE);
        // The id is given before the playlist is added, so that rules can name it; adding replaces
        // only an id of 0.
        pl_->id = 0x4242;
        itdb_playlist_add(db_.get(), pl_, -1);
        itdb_playlist_add_track(pl_, track_, -1);
    }
    // Builds a rule on the stack and evaluates it against track_. The upper date and upper units
    // stay 0.
    bool Eval1(guint32 field, guint32 action, guint64 from, guint64 to = 0, const char* text = nullptr,
               gint64 fromdate = 0, guint64 fromunits = 0) {
        Itdb_SPLRule r{};
        r.field = field;
        r.action = action;
        r.fromvalue = from;
        r.tovalue = to;
        r.fromdate = fromdate;
        r.fromunits = fromunits;
        // The rule only borrows the text. It is never handed to a function that frees rules, so a
        // string literal is fine here and the cast merely fits the field's type.
        r.string = const_cast<gchar*>(text);
        return itdb_splr_eval(&r, track_);
    }
    DbPtr db_;
    Itdb_Track* track_ = nullptr;
    Itdb_Track* other_ = nullptr;
    Itdb_Playlist* pl_ = nullptr;
};

TEST_F(Eval, Table) {
    struct Row {
        const char* what;
        guint32 field, action;
        guint64 from, to;
        const char* text;
        bool expected;
    };
    // With a bitrate of 192, the range 200 to 100 matches because the bounds may come in either
    // order, and 192 to 300 matches because a bound counts as inside. 192 is not greater than 500,
    // yet that row is false, as integers have no such action. The boolean row matches with a value
    // of 0, so the track's flag decides alone. A playlist id that isn't found and a text that is
    // missing both give false.
    const std::vector<Row> rows = {
        {"int is", 5, 0x1, 192, 0, nullptr, true},
        {"int is not", 5, 0x2000001, 192, 0, nullptr, false},
        {"int greater", 5, 0x10, 191, 0, nullptr, true},
        {"int less", 5, 0x40, 192, 0, nullptr, false},
        {"range either order", 5, 0x100, 200, 100, nullptr, true},
        {"range bound inclusive", 5, 0x100, 192, 300, nullptr, true},
        {"not in range", 5, 0x2000100, 100, 150, nullptr, true},
        {"int has no 'not greater'", 5, 0x2000010, 500, 0, nullptr, false},
        {"boolean is", 31, 0x1, 0, 0, nullptr, true},
        {"boolean is not", 31, 0x2000001, 0, 0, nullptr, false},
        {"binary and", 60, 0x400, 0x20, 0, nullptr, true},
        {"not binary and", 60, 0x2000400, 0x20, 0, nullptr, false},
        {"playlist member", 40, 0x1, 0x4242, 0, nullptr, true},
        {"playlist not member", 40, 0x2000001, 0x4242, 0, nullptr, false},
        {"no such playlist", 40, 0x1, 0x9999, 0, nullptr, false},
        {"text is, case folded", 4, 0x1000001, 0, 0, "the artist", true},
        {"text contains", 2, 0x1000002, 0, 0, "CAFÉ", true},
        {"text does not contain", 2, 0x3000002, 0, 0, "café", false},
        {"text starts with", 4, 0x1000004, 0, 0, "the", true},
        {"text ends with", 4, 0x1000008, 0, 0, "tist", true},
        {"text does not end with", 4, 0x3000008, 0, 0, "the", true},
        {"missing track text", 3, 0x1000002, 0, 0, "x", false},
        {"missing rule text", 4, 0x1000002, 0, 0, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Eval1(row.field, row.action, row.from, row.to, row.text), row.expected);
    }
}

TEST_F(Eval, DatesAndInTheLastCountSignedUnitsBackFromNow) {
    // played ten days ago, added three days ago
    const guint64 week_ago = static_cast<guint64>(time(nullptr) - 7 * 86400);
    struct Row {
        const char* what;
        guint32 field, action;
        guint64 from;
        gint64 count;
        guint64 units;
        bool expected;
    };
    // The window starts at now plus count times units: -7 times 86400 is 604800 seconds back,
    // which takes in the track's adding three days ago but not its playing ten days ago. -2 times
    // a week reaches fourteen days back and takes in both. Products that don't fit a signed 64-bit
    // number must act as the far past or far future, not wrap round. Dates, unlike integers, do
    // accept not greater and not less.
    const std::vector<Row> rows = {
        {"played in the last 7 days", 23, 0x200, 0, -7, 86400, false},
        {"played not in the last 7 days", 23, 0x2000200, 0, -7, 86400, true},
        {"added in the last 7 days", 16, 0x200, 0, -7, 86400, true},
        {"added not in the last 7 days", 16, 0x2000200, 0, -7, 86400, false},
        {"played in the last 2 weeks", 23, 0x200, 0, -2, 7 * 86400, true},
        {"a count too large to multiply reaches back to any time", 23, 0x200, 0, G_MININT64 / 2, 86400, true},
        {"units beyond the signed range", 23, 0x2000200, 0, -1, G_MAXUINT64, false},
        {"a count far ahead reaches nothing", 16, 0x200, 0, G_MAXINT64 / 2, 86400, false},
        {"date after", 16, 0x10, week_ago, 0, 0, true},
        {"date not greater", 16, 0x2000010, week_ago, 0, 0, false},
        {"date not less", 16, 0x2000040, week_ago, 0, 0, true},
        {"date before", 23, 0x40, week_ago, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Eval1(row.field, row.action, row.from, 0, nullptr, row.count, row.units), row.expected);
    }
}

// Evaluating a field that has no value on the track must end in a logged critical message and a
// false result, not in a match.
TEST_F(Eval, FieldWithoutTrackValueIsCritical) {
    GLogCapture log;
    EXPECT_FALSE(Eval1(54, 0x1000002, 0, 0, "x"));
    EXPECT_TRUE(log.Contains({"should not be reached"}));
}

// ---- update and the limit walk --------------------------------------------------

TEST(SplUpdate, LimitWalkSkipsWhatWouldPassTheLimit) {
    DbPtr db(itdb_new());
    AddTrack(db.get(), "fifty", 50 * 60000);
    AddTrack(db.get(), "fifty again", 50 * 60000);
    AddTrack(db.get(), "thirty", 30 * 60000);
    AddTrack(db.get(), "ten", 10 * 60000);
    Itdb_Playlist* spl = itdb_playlist_new("Two hours", TRUE);
    itdb_playlist_add(db.get(), spl, -1);
    // Without this, the rule that every new smart playlist starts with would take part and choose
    // among the tracks before the limit does.
    spl->splpref.checkrules = 0;
    spl->splpref.checklimits = 1;
    spl->splpref.limittype = ITDB_LIMITTYPE_HOURS;
    // Two hours are 120 minutes. The two fifties make 100, thirty would make 130 and is passed
    // over, and ten brings the sum to 110. The walk goes on after a track that doesn't fit.
    spl->splpref.limitvalue = 2;
    spl->splpref.limitsort = 0x7f;  // keeps the library's order
    GLogCapture log;
    itdb_spl_update(spl);
    EXPECT_EQ(MemberTitles(spl), (std::vector<std::string>{"fifty", "fifty again", "ten"}));
    // A limited update leaves item_count at 0 although there are three members. The update without
    // limits in RulesAndMatchOperator does set the count.
    EXPECT_EQ(spl->item_count, 0);
    EXPECT_TRUE(log.Contains({"default of switch (spl->splpref.limitsort)"}));

    struct Sort { guint32 sort; std::vector<std::string> expected; };
    const std::vector<Sort> sorts = {
        {ITDB_LIMITSORT_SONG_NAME, {"fifty", "fifty again", "ten"}},
        {ITDB_LIMITSORT_MOST_OFTEN_PLAYED, {"ten", "fifty", "fifty again"}},
        {ITDB_LIMITSORT_LEAST_OFTEN_PLAYED, {"fifty", "fifty again", "ten"}},
    };
    // Only the track titled ten gets plays; the others share a count of 0 and keep the library's
    // order among themselves. Most played first gives 10, 60 and 110 minutes, and thirty would
    // make 140.
    static_cast<Itdb_Track*>(g_list_nth_data(db->tracks, 3))->play_count = 9;
    for (const Sort& s : sorts) {
        spl->splpref.limitsort = s.sort;
        // Each update replaces the members of the one before, so the same playlist serves for all
        // the orders.
        itdb_spl_update(spl);
        EXPECT_EQ(MemberTitles(spl), s.expected) << std::hex << s.sort;
    }
}

// Four tracks in title order a, b, c, d: 30, 40, 20 and 0 minutes; 512,
// 700, 300 and 0 MB. Each row: the unit, the limit, the order, the members.
TEST(SplUpdate, LimitUnitsAndOrders) {
    DbPtr db(itdb_new());
    struct Track { const char* title; gint32 minutes, mb; guint32 rating; time_t added, played; const char* album; };
    const std::vector<Track> tracks = {
        {"a", 30, 512, 60, 100, 5, "Zeta"},
        {"b", 40, 700, 20, 300, 1, "alpha"},
        {"c", 20, 300, 100, 200, 3, "Beta"},
        {"d", 0, 0, 40, 50, 7, "beta"},
    };
    for (const Track& t : tracks) {
        Itdb_Track* tr = AddTrack(db.get(), t.title, t.minutes * 60000);
        // The product is worked out in 32-bit signed arithmetic. The largest here, 700 MB, is
        // 734003200 and fits; a row of 2048 MB or more would overflow.
        tr->size = t.mb * 1048576;
        tr->rating = t.rating;
        tr->time_added = t.added;
        tr->time_played = t.played;
        tr->album = g_strdup(t.album);
    }
    Itdb_Playlist* spl = itdb_playlist_new("Limited", TRUE);
    itdb_playlist_add(db.get(), spl, -1);
    spl->splpref.checkrules = 0;
    spl->splpref.checklimits = 1;
    struct Row {
        const char* what;
        guint32 type, value, sort;
        std::vector<std::string> expected;
        const char* warning;
    };
    // With 60 minutes, a makes 30, b would make 70 and is skipped, c makes 50 and d adds nothing.
    // With 70, a and b reach the limit exactly and the walk stops, so even d is left out. For 1300
    // MB, a and b make 1212 and c would make 1512. In byte order capitals come before small
    // letters, so the albums run Beta, Zeta, alpha, beta. An order that isn't known leaves the
    // library's order.
    const std::vector<Row> rows = {
        {"minutes: b would pass, d of no length still fits", ITDB_LIMITTYPE_MINUTES, 60, ITDB_LIMITSORT_SONG_NAME, {"a", "c", "d"}, nullptr},
        {"minutes: the walk ends when the limit is reached", ITDB_LIMITTYPE_MINUTES, 70, ITDB_LIMITSORT_SONG_NAME, {"a", "b"}, nullptr},
        {"megabytes", ITDB_LIMITTYPE_MB, 1300, ITDB_LIMITSORT_SONG_NAME, {"a", "b", "d"}, nullptr},
        {"songs", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_SONG_NAME, {"a", "b"}, nullptr},
        {"hours", ITDB_LIMITTYPE_HOURS, 1, ITDB_LIMITSORT_SONG_NAME, {"a", "c", "d"}, nullptr},
        {"gigabytes", ITDB_LIMITTYPE_GB, 2, ITDB_LIMITSORT_SONG_NAME, {"a", "b", "c", "d"}, nullptr},
        {"unknown unit counts nothing", 9, 1, ITDB_LIMITSORT_SONG_NAME, {"a", "b", "c", "d"}, "default of switch (spl->splpref.limittype)"},
        {"a limit of 0 keeps nothing", ITDB_LIMITTYPE_SONGS, 0, ITDB_LIMITSORT_SONG_NAME, {}, nullptr},
        {"album in byte order", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_ALBUM, {"c", "a"}, nullptr},
        {"most recently added", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_MOST_RECENTLY_ADDED, {"b", "c"}, nullptr},
        {"least recently added", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_LEAST_RECENTLY_ADDED, {"d", "a"}, nullptr},
        {"most recently played", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_MOST_RECENTLY_PLAYED, {"d", "a"}, nullptr},
        {"least recently played", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_LEAST_RECENTLY_PLAYED, {"b", "c"}, nullptr},
        {"highest rating", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_HIGHEST_RATING, {"c", "a"}, nullptr},
        {"lowest rating", ITDB_LIMITTYPE_SONGS, 2, ITDB_LIMITSORT_LOWEST_RATING, {"b", "d"}, nullptr},
        {"title with the reverse bit is not an order", ITDB_LIMITTYPE_SONGS, 3, 0x80000003, {"a", "b", "c"}, "default of switch (spl->splpref.limitsort)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        spl->splpref.limittype = row.type;
        spl->splpref.limitvalue = row.value;
        spl->splpref.limitsort = row.sort;
        GLogCapture log;
        itdb_spl_update(spl);
        EXPECT_EQ(MemberTitles(spl), row.expected);
        EXPECT_EQ(spl->item_count, 0);
        // Only the presence of an expected message is checked; a row with a null warning makes no
        // claim that the log is empty.
        if (row.warning) {
            EXPECT_TRUE(log.Contains({row.warning}));
        }
    }
    // A random order keeps a share of the tracks within the limit.
    spl->splpref.limittype = ITDB_LIMITTYPE_SONGS;
    // Which three of the four tracks are kept differs from run to run, so only their number can be
    // checked.
    spl->splpref.limitvalue = 3;
    spl->splpref.limitsort = ITDB_LIMITSORT_RANDOM;
    itdb_spl_update(spl);
    EXPECT_EQ(MemberTitles(spl).size(), 3u);
}

TEST(SplUpdate, RulesAndMatchOperator) {
    DbPtr db(itdb_new());
    AddTrack(db.get(), "Alpha")->rating = 80;
    AddTrack(db.get(), "Beta")->rating = 20;
    AddTrack(db.get(), "Alphabet")->rating = 20;
    Itdb_Playlist* spl = itdb_playlist_new("Rules", TRUE);
    itdb_playlist_add(db.get(), spl, -1);
    // A new smart playlist already holds one rule, which is changed in place. Adding two new rules
    // instead would leave the default one in the list, and it would take part in the match.
    Itdb_SPLRule* r1 = static_cast<Itdb_SPLRule*>(spl->splrules.rules->data);
    r1->field = 2;
    r1->action = 0x1000004;
    // The text has to be allocated with GLib because the playlist's rule owns it and frees it
    // along with the database.
    r1->string = g_strdup("alpha");
    Itdb_SPLRule* r2 = itdb_splr_add_new(spl, -1);
    r2->field = 25;
    r2->action = 0x10;
    r2->fromvalue = 40;
    // Alpha and Alphabet start with the text once case is folded, and only Alpha has a rating
    // above 40. Both rules together therefore leave Alpha, and either one alone is enough to add
    // Alphabet below.
    itdb_spl_update(spl);
    EXPECT_EQ(MemberTitles(spl), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(spl->item_count, 1);
    spl->splrules.match_operator = ITDB_SPLMATCH_OR;
    itdb_spl_update(spl);
    EXPECT_EQ(MemberTitles(spl), (std::vector<std::string>{"Alpha", "Alphabet"}));
    // An operator that is neither AND nor OR matches no track at all.
    spl->splrules.match_operator = 7;
    itdb_spl_update(spl);
    EXPECT_EQ(spl->members, nullptr);
    spl->splrules.match_operator = ITDB_SPLMATCH_AND;
    spl->splpref.matchcheckedonly = 1;
    // In this field 1 means the track is not ticked. Alpha is the only track that passes both
    // rules, so taking it out of the ticked ones leaves the playlist empty.
    static_cast<Itdb_Track*>(db->tracks->data)->checked = 1;
    itdb_spl_update(spl);
    EXPECT_EQ(spl->members, nullptr);
}

// Playlist rules see the first playlist of the id in the list's order, and
// the playlist being updated as empty, as a walk of the lists does.
TEST(SplUpdate, PlaylistRulesTakeTheFirstPlaylistOfTheId) {
    DbPtr db(itdb_new());
    Itdb_Track* a = AddTrack(db.get(), "A");
    Itdb_Track* b = AddTrack(db.get(), "B");
    AddTrack(db.get(), "C");
    // Both playlists carry the id 77 but hold different tracks, so the members chosen show which
    // of the two the rule looked at.
    Itdb_Playlist* first = itdb_playlist_new("First", FALSE);
    first->id = 77;
    itdb_playlist_add(db.get(), first, -1);
    itdb_playlist_add_track(first, a, -1);
    Itdb_Playlist* second = itdb_playlist_new("Second", FALSE);
    second->id = 77;
    itdb_playlist_add(db.get(), second, -1);
    itdb_playlist_add_track(second, b, -1);

    struct Case {
        guint64 id;
        guint32 action;
        std::vector<std::string> expected;
    };
    Itdb_Playlist* spl = itdb_playlist_new("Smart", TRUE);
    spl->id = 99;
    itdb_playlist_add(db.get(), spl, -1);
    // B is in the second playlist of the id 77 and still counts as not a member, because only the
    // first is consulted. For 99 the update clears the playlist before it evaluates the rules, so
    // no track is a member and all three pass.
    const std::vector<Case> cases = {
        {77, ITDB_SPLACTION_IS_INT, {"A"}},
        {77, ITDB_SPLACTION_IS_NOT_INT, {"B", "C"}},
        {12345, ITDB_SPLACTION_IS_INT, {}},      // no such playlist
        {12345, ITDB_SPLACTION_IS_NOT_INT, {}},  // nor its opposite
        {99, ITDB_SPLACTION_IS_NOT_INT, {"A", "B", "C"}},  // itself, emptied
    };
    for (const auto& c : cases) {
        Itdb_SPLRule* r = static_cast<Itdb_SPLRule*>(spl->splrules.rules->data);
        r->field = ITDB_SPLFIELD_PLAYLIST;
        r->action = c.action;
        r->fromvalue = c.id;
        itdb_spl_update(spl);
        EXPECT_EQ(MemberTitles(spl), c.expected) << c.id << " " << c.action;
        // The single-rule evaluation agrees with the update.
        if (c.id != 99)
            for (GList* gl = db->tracks; gl; gl = gl->next) {
                Itdb_Track* t = static_cast<Itdb_Track*>(gl->data);
                bool in = std::find(c.expected.begin(), c.expected.end(), t->title) !=
                          c.expected.end();
                EXPECT_EQ(itdb_splr_eval(r, t) != FALSE, in) << t->title;
            }
    }
}

// Membership of a large playlist is not found by walking it per track: 60,000
// tracks against a 60,000-member playlist took seconds.
TEST(SplUpdate, PlaylistRulesOverALargePlaylistAreLinear) {
    DbPtr db(itdb_new());
    const int n = 60000;
    Itdb_Playlist* big = itdb_playlist_new("Big", FALSE);
    big->id = 500;
    itdb_playlist_add(db.get(), big, -1);
    std::vector<Itdb_Track*> tracks;
    // The lists are built by prepending and then put in order. Appending walks to the end of a
    // GList each time, which for 60,000 entries would make the setup itself quadratic.
    GList* members = nullptr;
    for (int i = 0; i < n; ++i) {
        Itdb_Track* t = itdb_track_new();
        t->title = g_strdup_printf("T%d", i);
        t->persistent_id = i + 1;
        // The track doesn't go through itdb_track_add, so its link to the database, through which
        // a rule can find playlists, is set by hand.
        t->itdb = db.get();
        tracks.push_back(t);
        // Members are every track but the last; added newest first.
        if (i < n - 1)
            members = g_list_prepend(members, t);
    }
    // Going backwards while prepending leaves the library in the order T0 to T59999. From here on
    // the database owns the tracks.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
        db->tracks = g_list_prepend(db->tracks, *it);
    big->members = g_list_reverse(members);

    Itdb_Playlist* spl = itdb_playlist_new("NotInBig", TRUE);
    itdb_playlist_add(db.get(), spl, -1);
    Itdb_SPLRule* r1 = static_cast<Itdb_SPLRule*>(spl->splrules.rules->data);
    r1->field = ITDB_SPLFIELD_PLAYLIST;
    r1->action = ITDB_SPLACTION_IS_NOT_INT;
    r1->fromvalue = 500;
    // The second rule repeats the first, so the result stays the same while the membership
    // question is asked twice for each track.
    Itdb_SPLRule* r2 = itdb_splr_add_new(spl, -1);
    r2->field = ITDB_SPLFIELD_PLAYLIST;
    r2->action = ITDB_SPLACTION_IS_NOT_INT;
    r2->fromvalue = 500;
    // Taken after the setup, so that only the update is measured.
    const double start = harbex::test::CpuSeconds();
    itdb_spl_update(spl);
    const double seconds = harbex::test::CpuSeconds() - start;
    EXPECT_EQ(MemberTitles(spl), (std::vector<std::string>{"T59999"}));
    // Finding each track by walking the playlist would take about 1.8 billion steps for one rule,
    // 60,000 times an average of 30,000, far beyond this bound. The bound is wide enough not to
    // depend on small differences in speed.
    EXPECT_LT(seconds, 1.0);
}

// ---- records ---------------------------------------------------------------------

TEST(PlaylistNew, SmartDefaults) {
    // This playlist is never added to a database, so the test has to free it, its copy and the
    // plain one itself.
    Itdb_Playlist* spl = itdb_playlist_new("S", TRUE);
    EXPECT_TRUE(spl->is_spl);
    EXPECT_EQ(spl->sort_order, 1u);
    EXPECT_NE(spl->timestamp, 0);
    EXPECT_EQ(spl->splpref.liveupdate, 1);
    EXPECT_EQ(spl->splpref.checkrules, 1);
    EXPECT_EQ(spl->splpref.checklimits, 0);
    EXPECT_EQ(spl->splpref.limittype, 4u);
    EXPECT_EQ(spl->splpref.limitsort, 2u);
    EXPECT_EQ(spl->splpref.limitvalue, 2u);
    EXPECT_EQ(spl->splrules.match_operator, 0u);
    ASSERT_EQ(g_list_length(spl->splrules.rules), 1u);
    auto* r = static_cast<Itdb_SPLRule*>(spl->splrules.rules->data);
    // The first rule is artist contains, with no text yet. A missing rule text matches nothing, so
    // an untouched smart playlist stays empty.
    EXPECT_EQ(r->field, 4u);
    EXPECT_EQ(r->action, 0x1000002u);
    EXPECT_EQ(r->string, nullptr);
    Itdb_Playlist* copy = itdb_playlist_duplicate(spl);
    // The copy has no id of its own until it is added to a database, which gives it a new one. Its
    // rules are copies too, otherwise freeing both playlists would free the same rules twice.
    EXPECT_EQ(copy->id, 0u);
    EXPECT_NE(copy->splrules.rules->data, spl->splrules.rules->data);
    itdb_playlist_free(copy);
    itdb_playlist_free(spl);
    Itdb_Playlist* plain = itdb_playlist_new(nullptr, FALSE);
    EXPECT_EQ(plain->splrules.rules, nullptr);
    EXPECT_EQ(plain->name, nullptr);
    itdb_playlist_free(plain);
}

TEST(PlaylistAdd, IdsPositionsAndKinds) {
    DbPtr db(itdb_new());
    Itdb_Playlist* a = itdb_playlist_new("a", FALSE);
    Itdb_Playlist* b = itdb_playlist_new("b", FALSE);
    Itdb_Playlist* c = itdb_playlist_new("c", FALSE);
    c->id = 77;
    Itdb_Playlist* d = itdb_playlist_new("d", FALSE);
    d->id = 77;
    itdb_playlist_add(db.get(), a, -1);
    // Position 0 puts b before a, so the order becomes b, a, c, d. A negative position appends,
    // and so does 99, which lies past the end.
    itdb_playlist_add(db.get(), b, 0);
    itdb_playlist_add(db.get(), c, -1);
    itdb_playlist_add(db.get(), d, 99);
    EXPECT_NE(a->id, 0u);
    EXPECT_NE(b->id, 0u);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(c->id, 77u);
    EXPECT_EQ(d->id, 77u);  // a given id is kept, even a duplicate
    EXPECT_EQ(itdb_playlist_by_nr(db.get(), 0), b);
    EXPECT_EQ(itdb_playlist_by_nr(db.get(), 3), d);
    // With two playlists of the same id, the lookup returns the one that comes first in the list.
    EXPECT_EQ(itdb_playlist_by_id(db.get(), 77), c);
    EXPECT_EQ(itdb_playlist_by_name(db.get(), const_cast<gchar*>("a")), a);

    Itdb_Track* t1 = AddTrack(db.get(), "1");
    Itdb_Track* t2 = AddTrack(db.get(), "2");
    Itdb_Track* t3 = AddTrack(db.get(), "3");
    // Adding 1 and then 2 at position 0 gives 2, 1, and -1 puts 3 at the end.
    itdb_playlist_add_track(a, t1, 0);
    itdb_playlist_add_track(a, t2, 0);
    itdb_playlist_add_track(a, t3, -1);
    EXPECT_EQ(MemberTitles(a), (std::vector<std::string>{"2", "1", "3"}));
    // Adding members doesn't touch item_count, so it can't be used to tell how many there are.
    EXPECT_EQ(a->item_count, 0);
    EXPECT_EQ(itdb_playlist_contain_track_number(t1), 1u);

    // Only the exact value 1 counts in either field: a type of 2 isn't the master playlist, and a
    // podcast flag of 2 isn't the podcasts playlist.
    struct Kind { guint8 type; guint32 podcast; bool mpl, podcasts; };
    for (const Kind& k : std::vector<Kind>{{1, 0, true, false}, {2, 0, false, false},
                                          {0, 1, false, true}, {0, 2, false, false}}) {
        a->type = k.type;
        a->podcast_flag = k.podcast;
        EXPECT_EQ(itdb_playlist_is_mpl(a), k.mpl);
        EXPECT_EQ(itdb_playlist_is_podcasts(a), k.podcasts);
    }
    GLogCapture log;
    EXPECT_FALSE(itdb_playlist_is_mpl(nullptr));
    EXPECT_TRUE(log.Contains({"pl"}));
}

// ---- smart playlists read from a file ------------------------------------------

class SmartFile : public ::testing::TestWithParam<const char*> {};

TEST_P(SmartFile, PreferencesAndRules) {
    // Static, so that the directory and the files in it are shared by the runs for both parameters
    // within one process.
    static TempDir fixtures;
    // The builder runs once, in the initialiser of the static. The comma operator drops its result
    // and stores true, so a failed build only shows when the file is parsed below.
    static bool built = (RunFixtureBuilder("itunesdb_fixtures.py", {fixtures.path()}), true);
    (void) built;
    const TempDir* dir = &fixtures;
    // Has to exist before the parse, since the messages checked at the end are logged while the
    // file is read.
    GLogCapture log;
    GError* error = nullptr;
    DbPtr db(itdb_parse_file((dir->path() + "/" + GetParam()).c_str(), &error));
    ASSERT_TRUE(db) << (error ? error->message : "");
    EXPECT_EQ(error, nullptr);
    // An ASSERT and not an EXPECT, because the next lines use the second playlist without a null
    // check. The category playlist isn't counted here, as it is kept in a list of its own.
    ASSERT_EQ(itdb_playlists_number(db.get()), 2u);
    auto* spl = static_cast<Itdb_Playlist*>(g_list_nth_data(db->playlists, 1));
    EXPECT_TRUE(spl->is_spl);
    EXPECT_EQ(spl->splpref.liveupdate, 1);
    EXPECT_EQ(spl->splpref.checklimits, 1);
    EXPECT_EQ(spl->splpref.limittype, 3u);
    EXPECT_EQ(spl->splpref.limitsort, 0x80000014u);
    EXPECT_EQ(spl->splpref.limitvalue, 25u);
    EXPECT_EQ(spl->splpref.matchcheckedonly, 1);
    EXPECT_EQ(spl->splrules.rules_value_4, 7u);
    EXPECT_EQ(spl->splrules.match_operator, 1u);
    // Guards the lookups below: g_list_nth_data returns null past the end, and rule(0) to rule(5)
    // are dereferenced at once.
    ASSERT_EQ(g_list_length(spl->splrules.rules), 6u);
    auto rule = [&](guint n) { return static_cast<Itdb_SPLRule*>(g_list_nth_data(spl->splrules.rules, n)); };
    EXPECT_STREQ(rule(0)->string, "Ärt");
    // Device times count seconds from 1904 and host times from 1970, which is 2082844800 seconds
    // later. The stored value is above the signed 32-bit range, so it must be read as unsigned; it
    // comes out as 1138380772.
    EXPECT_EQ(rule(1)->fromvalue, 0xC0000000ull + 100 - 2082844800ull);  // device time to host time
    EXPECT_EQ(rule(2)->fromvalue, 0x2dae2dae2dae2daeull);                 // in the last: as stored
    EXPECT_EQ(rule(2)->fromdate, -7);
    EXPECT_EQ(rule(2)->fromunits, 86400u);
    EXPECT_EQ(rule(3)->fromvalue, 3u);
    EXPECT_EQ(rule(3)->tovalue, 9u);
    EXPECT_EQ(rule(3)->rule_value_104, 104u);
    EXPECT_EQ(rule(3)->rule_value_120, 120u);
    // The rule with the unknown action is kept and not dropped, and the rule after it is still
    // read correctly. The log gives the action in decimal, and 0x7777 is 30583.
    EXPECT_EQ(rule(4)->action, 0x7777u);
    EXPECT_TRUE(log.Contains({"Unknown action type 30583"}));
    EXPECT_EQ(rule(5)->fromvalue, 2000u);
    EXPECT_TRUE(log.Contains({"Unknown smart rule action at"}));
    EXPECT_TRUE(log.Contains({"Length of smart playlist rule field (60) not as expected"}));
    // Playlists of this kind are held apart from db->playlists, in the private part of the
    // database.
    GList* type5 = db->priv->type5_playlists;
    ASSERT_EQ(g_list_length(type5), 1u);
    EXPECT_STREQ(static_cast<Itdb_Playlist*>(type5->data)->name, "Category");
    EXPECT_TRUE(static_cast<Itdb_Playlist*>(type5->data)->is_spl);
}

// Both files must give the same values, so a field read without regard to the byte order fails for
// one of the two.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SmartFile, ::testing::Values("smart_le.itdb", "smart_be.itdb"));

}  // namespace
