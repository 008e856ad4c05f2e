// The music-database reader: real device databases, built fixtures of every
// record kind in both byte orders, the failure classification and damaged
// input (every prefix of a small database).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_playcounts.h"

using namespace harbex::test;

// The program's store-download reader, recorded.
struct PurchasedCall {
    // Kept only for comparing addresses after the call; the record owns none of the objects it
    // points to.
    Itdb_iTunesDB* itdb;
    void* connection;
    GHashTable* table;
    // The length of the track list at the moment of the call, so a test can tell that the tracks
    // were already loaded when the reader ran.
    guint tracks;
};
// A global, because RecordPurchased is registered as a plain function and has no object of its own
// to write to. Calls pile up here, so each test clears it before the open it wants to judge.
static std::vector<PurchasedCall> g_purchased;

// Registered through itdb_set_purchased_reader and then called from inside itdb_parse. It only
// appends to g_purchased and leaves the database as it found it.
static void RecordPurchased(Itdb_iTunesDB* itdb, gpointer connection,
                            GHashTable* playcounts) {
    g_purchased.push_back({itdb, connection, playcounts, g_list_length(itdb->tracks)});
}

namespace {

// Lets a DbPtr free the database on every way out of a test, including the early return of a
// failed ASSERT. unique_ptr does not call its deleter for a null pointer, so a failed open needs
// no special case.
struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// Owns the error of one open and clears it at the end of the scope. GLib wants the error pointer
// to be null before a call that may set it, so each open gets a fresh holder unless the one before
// it is known to have left no error.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

// The built fixtures, made once for the whole program.
const std::string& Fixtures() {
    // Stays for the rest of the program, so the paths handed out by Fixture remain valid in each
    // test. It must be declared before the builder line, which writes into it.
    static TempDir dir;
    // The comma expression drops whatever the builder call yields and stores true. What matters is
    // that a static initialiser runs once, so the script runs on the first request for a fixture
    // and not again.
    static bool built = (RunFixtureBuilder("itunesdb_fixtures.py", {dir.path()}), true);
    (void) built;
    return dir.path();
}

// Goes through Fixtures(), so whichever test asks first triggers the build and no test depends on
// another having run before it.
std::string Fixture(const std::string& name) { return Fixtures() + "/" + name; }

// library.itdb and the files made from it list a playlist member, track 99,
// that their track list lacks; the reader says so on each open.
void AllowMissingTrack99(harbex::test::GLogCapture& log) {
    log.Allow({"Itdb_Track ID '99' not found."});
}

// A database and an error can come back together: damage in the playlist part keeps the tracks and
// reports the error. Callers therefore check the pointer and err.error separately instead of
// taking one for the opposite of the other.
DbPtr ParseFile(const std::string& path, ErrorHolder& err) {
    return DbPtr(itdb_parse_file(path.c_str(), &err.error));
}

// g_list_nth_data returns null past the end and walks from the head each time. Tests assert the
// list length before they dereference the result, and long lists are walked link by link instead.
Itdb_Track* TrackAt(Itdb_iTunesDB* db, guint n) {
    return static_cast<Itdb_Track*>(g_list_nth_data(db->tracks, n));
}
Itdb_Playlist* PlaylistAt(GList* list, guint n) {
    return static_cast<Itdb_Playlist*>(g_list_nth_data(list, n));
}
// Reads the real member list, in order and with repeats kept. This can be shorter than item_count,
// which also counts stored entries that never became members.
std::vector<guint32> MemberIds(Itdb_Playlist* pl) {
    std::vector<guint32> ids;
    for (GList* gl = pl->members; gl; gl = gl->next)
        ids.push_back(static_cast<Itdb_Track*>(gl->data)->id);
    return ids;
}
// Building a std::string from a null pointer is undefined, so an unset text becomes a visible
// marker and the comparison fails with a readable message.
std::string Str(const gchar* s) { return s ? s : "<null>"; }

// ---- real databases ----------------------------------------------------------

class RealDatabase : public ::testing::Test {
protected:
    // Copies the device set into the test's own directory and opens it by mount point, the way a
    // program would. The null arguments leave out the identity strings and the store connection.
    DbPtr Open(const std::string& set) {
        CopyTree(SharedFixture("real/" + set), dir_.path());
        GError* error = nullptr;
        DbPtr db(itdb_parse(dir_.path().c_str(), &error, nullptr, nullptr, nullptr, nullptr,
                            nullptr));
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
        return db;
    }
    // gtest creates a new fixture object for each test, so the directory is never shared. It is
    // destroyed after the test body, when the local database is already gone.
    TempDir dir_;
};

TEST_F(RealDatabase, Version0cHasOneUnnamedMasterWithoutPositions) {
    DbPtr db = Open("itunesdb-v0c");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->version, 0x0cu);
    EXPECT_EQ(itdb_tracks_number(db.get()), 5375u);
    ASSERT_EQ(itdb_playlists_number(db.get()), 1u);
    Itdb_Track* first = TrackAt(db.get(), 0);
    EXPECT_EQ(first->id, 31337u);
    EXPECT_EQ(Str(first->title), "Glenn Miller-In The Mood");
    EXPECT_EQ(Str(first->album), "Best of Big Band Swing");
    EXPECT_EQ(Str(first->device_path), ":iPod_Control:Music:F23:RPDM.mp3");
    EXPECT_EQ(first->size, 3389239);
    EXPECT_EQ(first->length_ms, 212427);
    EXPECT_EQ(first->track_number, 13);
    EXPECT_TRUE(first->transferred);
    Itdb_Playlist* mpl = PlaylistAt(db->playlists, 0);
    EXPECT_TRUE(itdb_playlist_is_mpl(mpl));
    EXPECT_EQ(Str(mpl->name), "Master-PL");
    // The count stored in the playlist itself, kept as read even though the member list below
    // stays empty.
    EXPECT_EQ(mpl->item_count, 5375);
    // Entries without a position record do not become members.
    EXPECT_EQ(g_list_length(mpl->members), 0u);
    // 1234 is GLib's G_LITTLE_ENDIAN; 4321 is the big-endian counterpart used by the field tests.
    EXPECT_EQ(db->device->byte_order, 1234u);
    // The header is 104 bytes long: what lies past it is the next record.
    EXPECT_EQ(db->value_108, 0);
    EXPECT_EQ(db->priv->value_160, 0);
    EXPECT_EQ(db->priv->value_168, 0);
}

TEST_F(RealDatabase, Version4fHasCjkNamesAndSmartPlaylists) {
    DbPtr db = Open("itunesdb-v4f");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->version, 0x4fu);
    ASSERT_EQ(itdb_tracks_number(db.get()), 2u);
    Itdb_Playlist* mpl = PlaylistAt(db->playlists, 0);
    EXPECT_EQ(Str(mpl->name), "IPOD");
    // Ids in playlist order; the first member is then used to reach track 186 without relying on
    // the order of the track list.
    EXPECT_EQ(MemberIds(mpl), (std::vector<guint32>{186, 203}));
    Itdb_Track* t186 = static_cast<Itdb_Track*>(mpl->members->data);
    EXPECT_EQ(Str(t186->title), "終わりへ向かう始まりの歌");
    EXPECT_EQ(Str(t186->artist), "supercell");
    EXPECT_EQ(Str(t186->device_path), ":iPod_Control:Music:F01:IQZL.m4a");
    EXPECT_EQ(t186->size, 2865926);
    EXPECT_EQ(t186->length_ms, 129124);
    // These playlists are held in a list of their own and do not appear in db->playlists, so
    // itdb_playlists_number does not count them.
    GList* type5 = db->priv->type5_playlists;
    ASSERT_EQ(g_list_length(type5), 2u);
    EXPECT_EQ(Str(PlaylistAt(type5, 0)->name), "音樂");
    EXPECT_EQ(Str(PlaylistAt(type5, 1)->name), "書籍");
    EXPECT_TRUE(PlaylistAt(type5, 0)->is_spl);
}

TEST_F(RealDatabase, Version73DeviceSet) {
    DbPtr db = Open("device-v73");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->version, 0x73u);
    EXPECT_EQ(db->value_108, 7200);
    ASSERT_EQ(itdb_tracks_number(db.get()), 142u);
    // The two counts add up to the 142 tracks asserted above, 139 + 3, so no track carries another
    // media type.
    int audio = 0, other = 0;
    for (GList* gl = db->tracks; gl; gl = gl->next) {
        auto* t = static_cast<Itdb_Track*>(gl->data);
        if (t->media_type == 1) ++audio;
        if (t->media_type == 4) ++other;
    }
    EXPECT_EQ(audio, 139);
    EXPECT_EQ(other, 3);
    Itdb_Track* first = TrackAt(db.get(), 0);
    EXPECT_EQ(first->id, 23255u);
    EXPECT_EQ(Str(first->title), "Stratosphere");
    EXPECT_EQ(Str(first->artist), "Digitalism");
    EXPECT_EQ(Str(first->album), "ILYD");
    EXPECT_EQ(Str(first->device_path), ":iPod_Control:Music:F12:SFEG.mp3");
    EXPECT_EQ(first->size, 5463448);
    EXPECT_EQ(first->length_ms, 180288);

    // Rows are in file order, since the loop pairs row i with playlist i.
    struct Expected { const char* name; guint members; bool podcasts; };
    const std::vector<Expected> playlists = {
        {"this is the name of the ipod", 142, false},
        {"00-mgmt-congratulations-2010-ftd", 9, false},
        {"00-mgmt-mgmt-2013", 10, false},
        {"Podcasts", 3, true},
    };
    // Fatal on purpose: with fewer playlists than rows, PlaylistAt would return null and the loop
    // would dereference it.
    ASSERT_EQ(itdb_playlists_number(db.get()), playlists.size());
    for (size_t i = 0; i < playlists.size(); ++i) {
        Itdb_Playlist* pl = PlaylistAt(db->playlists, i);
        SCOPED_TRACE(playlists[i].name);
        EXPECT_EQ(Str(pl->name), playlists[i].name);
        EXPECT_EQ(g_list_length(pl->members), playlists[i].members);
        EXPECT_EQ(itdb_playlist_is_podcasts(pl), playlists[i].podcasts);
    }
    EXPECT_TRUE(itdb_playlist_is_mpl(PlaylistAt(db->playlists, 0)));
    const std::vector<std::string> smart = {"Audiobooks", "Movies", "Music", "TV Shows"};
    GList* type5 = db->priv->type5_playlists;
    ASSERT_EQ(g_list_length(type5), smart.size());
    for (size_t i = 0; i < smart.size(); ++i)
        EXPECT_EQ(Str(PlaylistAt(type5, i)->name), smart[i]);
}

// ---- track fields ------------------------------------------------------------

struct FieldCase {
    // Used for SCOPED_TRACE, so a failure inside the loop names the field and not just two
    // numbers.
    const char* name;
    // Widens each field to 64 bits so that one table can hold them all. A signed field that came
    // out negative would be sign-extended into a huge number and fail the comparison.
    std::function<guint64(const Itdb_Track*)> get;
    guint64 value;       // as written by the fixture
    guint min_header;    // read only from this header length on
    guint64 fallback;    // value when the header is shorter
};

// Base of the times stored by the fixtures. Its top bit is set, so a reader that took the stored
// 32 bits as signed would arrive at a different time.
constexpr guint64 kMac = 0xC0000000u;
// Subtracted from a stored time to get the time the library hands out. For time_played, 0xC0000000
// + 88 is 3221225560, less 2082844800 gives 1138380760, while time_played_raw keeps 3221225560.
constexpr guint64 kEpoch = 2082844800u;
// Each use makes a small lambda that reads one field, so the table below stays one line per field.
// The macro is undefined right after the table because so short a name would clash easily.
#define F(field) [](const Itdb_Track* t) { return static_cast<guint64>(t->field); }

// Most values carry their own offset: size is 0x01000024 for offset 36, bpm is 0x100 + 122,
// checked is plain 120. A field read from the wrong place or with the wrong width or byte order
// then shows a value that tells where it came from. The third number is the shortest header
// holding the field: skip_count at offset 156 starts just past a 156-byte header, so it first
// appears with 244.
const std::vector<FieldCase>& FieldCases() {
    static const std::vector<FieldCase> cases = {
        {"id", F(id), 0x01000010, 156, 0},
        {"visible", F(visible), 0x01000014, 156, 0},
        {"filetype_marker", F(filetype_marker), 0x01000018, 156, 0},
        {"type1", F(type1), 28, 156, 0},
        {"type2", F(type2), 29, 156, 0},
        {"compilation", F(compilation), 30, 156, 0},
        {"rating", F(rating), 31, 156, 0},
        {"time_modified", F(time_modified), kMac + 32 - kEpoch, 156, 0},
        {"size", F(size), 0x01000024, 156, 0},
        {"length_ms", F(length_ms), 0x01000028, 156, 0},
        {"track_number", F(track_number), 0x0100002C, 156, 0},
        {"track_count", F(track_count), 0x01000030, 156, 0},
        {"year", F(year), 0x01000034, 156, 0},
        {"bitrate", F(bitrate), 0x01000038, 156, 0},
        {"samplerate", F(samplerate), 0xAC44, 156, 0},
        {"samplerate_low", F(samplerate_low), 0x0011, 156, 0},
        {"volume", F(volume), 0x01000040, 156, 0},
        {"start_ms", F(start_ms), 0x01000044, 156, 0},
        {"stop_ms", F(stop_ms), 0x01000048, 156, 0},
        {"soundcheck", F(soundcheck), 0x0100004C, 156, 0},
        {"play_count", F(play_count), 0x01000050, 156, 0},
        {"play_count2", F(play_count2), 0x01000054, 156, 0},
        {"time_played", F(time_played), kMac + 88 - kEpoch, 156, 0},
        {"time_played_raw", F(time_played_raw), kMac + 88, 156, 0},
        {"disc_number", F(disc_number), 0x0100005C, 156, 0},
        {"disc_count", F(disc_count), 0x01000060, 156, 0},
        {"drm_user_id", F(drm_user_id), 0x01000064, 156, 0},
        {"time_added", F(time_added), kMac + 104 - kEpoch, 156, 0},
        {"bookmark_ms", F(bookmark_ms), 0x0100006C, 156, 0},
        {"persistent_id", F(persistent_id), 0x0102030400000070ull, 156, 0},
        {"checked", F(checked), 120, 156, 0},
        {"app_rating", F(app_rating), 121, 156, 0},
        {"bpm", F(bpm), 0x100 + 122, 156, 0},
        {"artwork_count", F(artwork_count), 0x100 + 124, 156, 0},
        {"filetype_flag", F(filetype_flag), 0x100 + 126, 156, 0},
        {"artwork_size", F(artwork_size), 0x01000080, 156, 0},
        {"value_132", F(value_132), 0x01000084, 156, 0},
        {"time_released", F(time_released), kMac + 140 - kEpoch, 156, 0},
        {"filetype_code", F(filetype_code), 0x100 + 144, 156, 0},
        {"explicit_flag", F(explicit_flag), 0x100 + 146, 156, 0},
        {"value_148", F(value_148), 0x01000094, 156, 0},
        {"value_152", F(value_152), 0x01000098, 156, 0},
        {"skip_count", F(skip_count), 0x0100009C, 244, 0},
        {"last_skipped", F(last_skipped), kMac + 160 - kEpoch, 244, 0},
        {"has_artwork", F(has_artwork), 164, 244, 0},
        {"skip_when_shuffling", F(skip_when_shuffling), 165, 244, 0},
        {"remember_playback_position", F(remember_playback_position), 166, 244, 0},
        {"flag_167", F(flag_167), 167, 244, 0},
        // Without its own value the second id takes the first.
        {"persistent_id2", F(persistent_id2), 0x01020304000000A8ull, 244, 0x0102030400000070ull},
        {"lyrics_flag", F(lyrics_flag), 176, 244, 0},
        {"movie_flag", F(movie_flag), 177, 244, 0},
        {"unplayed_mark", F(unplayed_mark), 178, 244, 1},
        {"value_179", F(value_179), 179, 244, 0},
        {"value_180", F(value_180), 0x010000B4, 244, 0},
        {"pregap", F(pregap), 0x010000B8, 244, 0},
        {"sample_count", F(sample_count), 0x01020304000000BCull, 244, 0},
        {"value_196", F(value_196), 0x010000C4, 244, 0},
        {"postgap", F(postgap), 0x010000C8, 244, 0},
        {"value_204", F(value_204), 0x010000CC, 244, 0},
        {"media_type", F(media_type), 0x010000D0, 244, 0},
        {"season_number", F(season_number), 0x010000D4, 244, 0},
        {"episode_number", F(episode_number), 0x010000D8, 244, 0},
        {"value_220", F(value_220), 0x010000DC, 244, 0},
        {"value_224", F(value_224), 0x010000E0, 244, 0},
        {"value_228", F(value_228), 0x010000E4, 244, 0},
        {"value_232", F(value_232), 0x010000E8, 244, 0},
        {"value_236", F(value_236), 0x010000EC, 244, 0},
        {"value_240", F(value_240), 0x010000F0, 244, 0},
        {"value_244", F(value_244), 0x010000F4, 328, 0},
        {"gapless_data", F(gapless_data), 0x010000F8, 328, 0},
        {"value_252", F(value_252), 0x010000FC, 328, 0},
        {"gapless_track_flag", F(gapless_track_flag), 0x100 + 256, 328, 0},
        {"gapless_album_flag", F(gapless_album_flag), 0x100 + 258, 328, 0},
        {"mhii_link", F(mhii_link), 0x01000160, 388, 0},
    };
    return cases;
}
#undef F

struct HeaderCase {
    const char* file;
    // Must agree with the length the fixture was built with, because it alone decides which rows
    // expect a stored value and which the fallback.
    guint header;
    bool big_endian;
};

// One test body for all header lengths and both byte orders; the parameter names the file and says
// what to expect of it.
class MhitFields : public ::testing::TestWithParam<HeaderCase> {};

// Runs the whole field table against a single-track file. The table is the same for little-endian
// and big-endian files, so any difference between the two must come from the reader.
TEST_P(MhitFields, EachFieldFromItsOffset) {
    const HeaderCase& hc = GetParam();
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture(hc.file), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    EXPECT_EQ(err.error, nullptr);
    EXPECT_EQ(db->device->byte_order, hc.big_endian ? 4321u : 1234u);
    ASSERT_EQ(itdb_tracks_number(db.get()), 1u);
    Itdb_Track* t = TrackAt(db.get(), 0);
    for (const FieldCase& fc : FieldCases()) {
        SCOPED_TRACE(fc.name);
        // With a 156-byte header unplayed_mark expects its fallback 1, with 244 bytes the stored
        // 178. value_244 still expects 0 at 244 bytes, because its four bytes begin exactly where
        // that header ends.
        EXPECT_EQ(fc.get(t), hc.header >= fc.min_header ? fc.value : fc.fallback);
    }
    // The stored float gives way to the integer sample rate.
    EXPECT_FLOAT_EQ(t->samplerate_float, 44100.0f);
    EXPECT_EQ(Str(t->title), "All fields");
    EXPECT_TRUE(t->transferred);
    ASSERT_EQ(itdb_playlists_number(db.get()), 1u);
    // The playlist entry finds the track by its full 32-bit id, so the entry and the track must
    // both be read in the right byte order to match.
    EXPECT_EQ(MemberIds(PlaylistAt(db->playlists, 0)), (std::vector<guint32>{0x01000010}));
}

INSTANTIATE_TEST_SUITE_P(
    HeaderLengths, MhitFields,
    ::testing::Values(HeaderCase{"mhit_le_156.itdb", 156, false}, HeaderCase{"mhit_le_244.itdb", 244, false},
                      HeaderCase{"mhit_le_328.itdb", 328, false}, HeaderCase{"mhit_le_388.itdb", 388, false},
                      HeaderCase{"mhit_be_156.itdb", 156, true}, HeaderCase{"mhit_be_244.itdb", 244, true},
                      HeaderCase{"mhit_be_328.itdb", 328, true}, HeaderCase{"mhit_be_388.itdb", 388, true}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in a parameter name, so the extension
        // is cut off: mhit_le_156.itdb becomes mhit_le_156.
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// ---- string objects ----------------------------------------------------------

TEST(StringMhods, EncodingsAndRefusedText) {
    // Has to be in place before the open, because the messages checked at the end are logged while
    // the file is being read.
    GLogCapture log;
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("strings.itdb"), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    Itdb_Track* t = TrackAt(db.get(), 0);
    // A null expectation means the field must stay unset, which is how text that was refused shows
    // up.
    struct Case { const char* what; const gchar* got; const char* expected; };
    const std::vector<Case> cases = {
        {"UTF-16, encoding 1", t->title, "Tïtle ✓"},
        {"UTF-8, encoding 2", t->album, "Albüm"},
        {"UTF-16, encoding 0", t->artist, "Ärtist"},
        {"invalid UTF-8 is not taken", t->genre, nullptr},
        {"cut inside a surrogate pair keeps the complete part", t->filetype, "ab"},
        {"odd byte count keeps the complete part", t->comment, "ab"},
        {"lone surrogate is not taken", t->composer, nullptr},
        {"a later object of the same type replaces", t->grouping, "second"},
        {"refused length", t->description, nullptr},
        {"type 15 whole body", t->podcast_url, "http://example.com/feed.xml"},
        {"type 16 whole body", t->podcast_rss, "http://example.com/rss"},
        {"after unknown types", t->sort_title, "Sort title"},
        {"sort_tv_show", t->sort_tv_show, "Sort show"},
        {"CJK album artist", t->album_artist, "歌手"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the raw pointer when nothing is expected, so an empty string in place of no
        // text would fail as well.
        if (c.expected)
            EXPECT_EQ(Str(c.got), c.expected);
        else
            EXPECT_EQ(c.got, nullptr);
    }
    // An unknown type is reported but does not stop the track: the sort title stored after it is
    // still read.
    EXPECT_TRUE(log.Contains({"Encountered unknown MHOD type (200)"}));
    // Type 102 passes without this message, so the warning is not simply given for whatever type
    // brings no text to the track.
    EXPECT_FALSE(log.Contains({"Encountered unknown MHOD type (102)"}));
    // The text of the check that turned down the oversized length. The refusal costs only that one
    // description; the rest of the track and the database are kept.
    EXPECT_TRUE(log.Contains({"len < G_MAXUINT - 2"}));
}

// ---- chapters ----------------------------------------------------------------

class Chapters : public ::testing::TestWithParam<const char*> {};

// Both files must give the same chapters, whatever the byte order of the database around them. The
// four tracks cover a full chapter list and three cases that end without chapters.
TEST_P(Chapters, AtomsInTheOtherByteOrder) {
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture(GetParam()), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    ASSERT_EQ(itdb_tracks_number(db.get()), 4u);
    Itdb_Chapterdata* cd = TrackAt(db.get(), 0)->chapterdata;
    ASSERT_EQ(g_list_length(cd->chapters), 3u);
    struct Ch { guint32 start; const char* title; };
    const std::vector<Ch> expected = {{1, "Intro"}, {5000, "Zweiter Teil"}, {9000, "終"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        auto* ch = static_cast<Itdb_Chapter*>(g_list_nth_data(cd->chapters, i));
        EXPECT_EQ(ch->startpos, expected[i].start);
        EXPECT_EQ(Str(ch->chaptertitle), expected[i].title);
    }
    // No chapters here, yet the three header numbers are kept, so an empty list does not mean the
    // chapter data was thrown away.
    Itdb_Chapterdata* one = TrackAt(db.get(), 1)->chapterdata;
    EXPECT_EQ(one->chapters, nullptr);
    EXPECT_EQ(one->header_0, 1u);
    EXPECT_EQ(one->header_4, 2u);
    EXPECT_EQ(one->header_8, 3u);
    // The chapter data object exists even when nothing was found; only its list is null.
    EXPECT_EQ(TrackAt(db.get(), 2)->chapterdata->chapters, nullptr);
    // The header is kept on this track too: its third value comes back as 9 although no chapter
    // was read.
    Itdb_Chapterdata* nosean = TrackAt(db.get(), 3)->chapterdata;
    EXPECT_EQ(nosean->chapters, nullptr);
    EXPECT_EQ(nosean->header_8, 9u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Chapters, ::testing::Values("chapters_le.itdb", "chapters_be.itdb"));

// ---- playlists ---------------------------------------------------------------

class Library : public ::testing::TestWithParam<const char*> {};

// Reads the same library in both byte orders and checks how stored entries turn into members, and
// which names playlists without one are given.
TEST_P(Library, EntryOrderAndDefaultNames) {
    GLogCapture log;
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture(GetParam()), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    EXPECT_EQ(err.error, nullptr);
    ASSERT_EQ(itdb_playlists_number(db.get()), 4u);
    Itdb_Playlist* mpl = PlaylistAt(db->playlists, 0);
    EXPECT_EQ(Str(mpl->name), "Master-PL");
    // The first playlist holds the four tracks of the library, which the later checks use as the
    // set of known ids.
    EXPECT_EQ(MemberIds(mpl), (std::vector<guint32>{10, 11, 12, 13}));
    Itdb_Playlist* ordered = PlaylistAt(db->playlists, 1);
    EXPECT_EQ(Str(ordered->name), "Ordered");
    // Counts what is stored, not what was taken: three members, one entry without a position and
    // one naming track 99 make five.
    EXPECT_EQ(ordered->item_count, 5);
    // Ascending position, equal positions in file order; the entry without a
    // position and the unknown track are left out.
    EXPECT_EQ(MemberIds(ordered), (std::vector<guint32>{10, 13, 12}));
    EXPECT_TRUE(log.Contains({"Itdb_Track ID '99' not found."}));
    Itdb_Playlist* podcasts = PlaylistAt(db->playlists, 2);
    EXPECT_EQ(Str(podcasts->name), "Podcasts");
    EXPECT_EQ(MemberIds(podcasts), (std::vector<guint32>{11}));
    EXPECT_FALSE(log.Contains({"Itdb_Track ID '98' not found."}));
    // A playlist with no name of its own gets this default; the first playlist gets Master-PL
    // instead.
    EXPECT_EQ(Str(PlaylistAt(db->playlists, 3)->name), "Playlist");
    EXPECT_EQ(PlaylistAt(db->playlists, 3)->id, 0x54u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Library, ::testing::Values("library.itdb", "library_be.itdb"));

// Runs one set of rows on a little-endian and a big-endian file, each with one playlist that has a
// full header and one that has a shorter one.
class PlaylistFields : public ::testing::TestWithParam<const char*> {};

TEST_P(PlaylistFields, EachFieldFromItsOffset) {
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture(GetParam()), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    EXPECT_EQ(err.error, nullptr);
    ASSERT_EQ(itdb_playlists_number(db.get()), 2u);
    Itdb_Playlist* full = PlaylistAt(db->playlists, 0);
    // Its header ends before the last field of the table, which must then stay at 0 instead of
    // picking up bytes of the record that follows.
    Itdb_Playlist* shorter = PlaylistAt(db->playlists, 1);
    // Both numbers are unsigned 64 bits wide. The signed fields need their explicit casts in the
    // rows, because brace initialisation rejects an implicit change from signed to unsigned.
    struct Row { const char* what; guint64 got, expected; };
    const std::vector<Row> rows = {
        {"type", full->type, 1},
        {"flag1", full->flag1, 0x21},
        {"flag2", full->flag2, 0x22},
        {"flag3", full->flag3, 0x23},
        {"timestamp", static_cast<guint64>(full->timestamp), kMac + 24 - kEpoch},
        {"id", full->id, 0x0102030400000028ull},
        {"podcast_flag", full->podcast_flag, 0x012A},
        {"sort_order", full->sort_order, 0x0100002C},
        {"parent_id", full->parent_id, 0x0102030400000030ull},
        {"header_value_80", full->priv->header_value_80, 0x0150},
        {"item_count", static_cast<guint64>(full->item_count), 2},
        {"is_spl", static_cast<guint64>(full->is_spl), 0},
        {"short header: id", shorter->id, 0x0102030400000029ull},
        {"short header: parent_id", shorter->parent_id, 0x0102030400000030ull},
        {"short header: header_value_80 not read", shorter->priv->header_value_80, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.got, row.expected);
    }
    EXPECT_EQ(Str(full->name), "Master-PL");
    EXPECT_EQ(MemberIds(full), (std::vector<guint32>{10, 11}));
    EXPECT_EQ(Str(shorter->name), "Short");
    EXPECT_EQ(MemberIds(shorter), (std::vector<guint32>{12}));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, PlaylistFields, ::testing::Values("mhyp_le.itdb", "mhyp_be.itdb"));

// A plain TEST may share the name Library with the parameterised suite, since gtest registers the
// latter under its prefix as ByteOrders/Library.
TEST(Library, HeaderValuesAndGenius) {
    GLogCapture log;
    AllowMissingTrack99(log);
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("library.itdb"), err);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->version, 0x19u);
    EXPECT_EQ(db->id, 0x1122334455667788ull);
    EXPECT_EQ(db->value_108, 7200);
    EXPECT_EQ(db->priv->value_32, 3);
    EXPECT_EQ(db->priv->id2, 0x99u);
    // A negative number shows that the stored value keeps its sign.
    EXPECT_EQ(db->priv->value_160, -2);
    EXPECT_EQ(Str(db->priv->genius_string), "genius text");
}

// With no section of type three the playlists come from the type two section. The tracks must not
// be affected by which of the two was used.
TEST(Library, TypeTwoSectionWhenNoTypeThree) {
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("library_type2_only.itdb"), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    ASSERT_EQ(itdb_playlists_number(db.get()), 1u);
    EXPECT_EQ(Str(PlaylistAt(db->playlists, 0)->name), "Two");
    EXPECT_EQ(itdb_tracks_number(db.get()), 4u);
}

// Two tracks carry the same id and a third has no persistent id. Both tracks with the shared id
// stay in the track list; only the lookup from the playlist has to pick one of them.
TEST(Library, SharedIdsAndAMissingPersistentId) {
    GLogCapture log;
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("shared_ids.itdb"), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    ASSERT_EQ(itdb_tracks_number(db.get()), 3u);
    Itdb_Track* first = TrackAt(db.get(), 0);
    Itdb_Track* unnumbered = TrackAt(db.get(), 1);
    Itdb_Track* second = TrackAt(db.get(), 2);
    EXPECT_EQ(Str(first->title), "First twenty");
    EXPECT_EQ(Str(second->title), "Second twenty");
    // Of two tracks with one id, the later one is the member.
    Itdb_Playlist* mpl = PlaylistAt(db->playlists, 0);
    ASSERT_EQ(itdb_playlist_tracks_number(mpl), 2u);
    EXPECT_EQ(g_list_nth_data(mpl->members, 0), second);
    EXPECT_EQ(g_list_nth_data(mpl->members, 1), unnumbered);
    // The reader fills in a missing persistent id. The value is not fixed, so the test only rules
    // out 0 and the ids 0xB0 and 0xB2.
    EXPECT_NE(unnumbered->persistent_id, 0u);
    EXPECT_NE(unnumbered->persistent_id, 0xB0u);
    EXPECT_NE(unnumbered->persistent_id, 0xB2u);
    // The second id must follow the one just made up; a copy taken before that would have been
    // left at 0.
    EXPECT_EQ(unnumbered->persistent_id2, unnumbered->persistent_id);
}

// The records of a parsed database are each the caller's to remove, copy,
// add to and free one by one, also after the database is gone.
TEST(Library, ParsedRecordsLiveOnTheirOwn) {
    GLogCapture log;
    AllowMissingTrack99(log);
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("library.itdb"), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    ASSERT_EQ(itdb_tracks_number(db.get()), 4u);
    Itdb_Track* t10 = TrackAt(db.get(), 0);
    Itdb_Track* t11 = TrackAt(db.get(), 1);
    Itdb_Track* t12 = TrackAt(db.get(), 2);
    Itdb_Track* t13 = TrackAt(db.get(), 3);
    // Playlists hold bare pointers to tracks, so a track has to leave each playlist before it is
    // freed or a dangling member would stay behind. Calling this for playlists that do not contain
    // the track is fine.
    auto drop_from_playlists = [&](Itdb_Track* t) {
        for (GList* gl = db->playlists; gl; gl = gl->next)
            itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(gl->data), t);
    };

    // Removed from the database, then freed on its own.
    drop_from_playlists(t12);
    // Takes the track out of the list and hands it to the caller, who now has to free it; the
    // cleared itdb pointer shows it belongs to no database.
    itdb_track_unlink(t12);
    EXPECT_EQ(t12->itdb, nullptr);
    itdb_track_free(t12);
    // Removed and freed in one call.
    drop_from_playlists(t10);
    // Does the unlinking and freeing in one step, so t10 must not be touched after this line.
    itdb_track_remove(t10);

    // A copy owns its texts, chapters and artwork.
    Itdb_Track* copy = itdb_track_duplicate(t13);
    EXPECT_EQ(Str(copy->title), "Thirteen");
    // Comparing addresses, not contents: a shared pointer here would be freed twice, once with the
    // copy and once with the original.
    EXPECT_NE(copy->title, t13->title);
    EXPECT_NE(copy->artwork, t13->artwork);
    EXPECT_NE(copy->chapterdata, t13->chapterdata);
    // The copy was never added to the database, so nobody else would free it.
    itdb_track_free(copy);

    // A track of the caller joins the list and a playlist.
    Itdb_Track* added = itdb_track_new();
    added->id = 40;
    // Allocated with GLib because the track frees its texts itself; a string literal would not do
    // here.
    added->title = g_strdup("Added");
    added->persistent_id = 0xC0;
    // The position -1 appends. From here on the database owns the track and frees it with the
    // others.
    itdb_track_add(db.get(), added, -1);
    Itdb_Playlist* mpl = PlaylistAt(db->playlists, 0);
    itdb_playlist_add_track(mpl, added, -1);
    // The master started as 10, 11, 12, 13; tracks 10 and 12 were dropped above and 40 joined at
    // the end.
    EXPECT_EQ(MemberIds(mpl), (std::vector<guint32>{11, 13, 40}));
    // This playlist was 10, 13, 12, so only 13 is left once 10 and 12 are gone.
    EXPECT_EQ(MemberIds(PlaylistAt(db->playlists, 1)), (std::vector<guint32>{13}));

    // A text replaced by the caller is freed with the track; so is one
    // replaced again, and a text taken away is never freed twice.
    itdb_track_replace_text(t13, &t13->album, g_strdup("Replaced"));
    EXPECT_EQ(Str(t13->album), "Replaced");
    // The function gets the address of the field, so it can let go of the old text and store the
    // new one in a single step. That matters because a text from the parse may be shared with
    // other tracks and cannot just be freed.
    itdb_track_replace_text(t13, &t13->album, g_strdup("Replaced again"));
    itdb_track_replace_text(t13, &t13->title, nullptr);
    EXPECT_EQ(Str(t13->album), "Replaced again");
    EXPECT_EQ(t13->title, nullptr);

    // One track outlives the database.
    drop_from_playlists(t11);
    // Must come before the reset below, which frees whatever is still in the track list.
    itdb_track_unlink(t11);
    std::vector<guint32> left;
    for (GList* gl = db->tracks; gl; gl = gl->next)
        left.push_back(static_cast<Itdb_Track*>(gl->data)->id);
    EXPECT_EQ(left, (std::vector<guint32>{13, 40}));
    // Frees tracks 13 and 40, the second of which the caller made, together with the replaced
    // texts.
    db.reset();
    EXPECT_EQ(Str(t11->title), "Eleven");
    itdb_track_free(t11);
}

// A text that repeats across the tracks of one parse (an album, an artist,
// a file type) is held once; each track can still replace, outlive and free
// its own.
TEST(Library, RepeatedTextsAreHeldOncePerParse) {
    // Four tracks repeat their album, artist, genre, file type and composer. Sharing is checked by
    // address, ownership by freeing the tracks in different ways and reading the texts that
    // remain.
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("repeated_texts.itdb"), err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    ASSERT_EQ(itdb_tracks_number(db.get()), 4u);
    Itdb_Track* t1 = TrackAt(db.get(), 0);
    Itdb_Track* t2 = TrackAt(db.get(), 1);
    Itdb_Track* t3 = TrackAt(db.get(), 2);
    Itdb_Track* t4 = TrackAt(db.get(), 3);
    struct Field {
        const char* name;
        // A pointer to member lets one loop look at the same field of several tracks.
        gchar* Itdb_Track::*member;
        const char* value;
    };
    const Field shared[] = {
        {"album", &Itdb_Track::album, "Common Album"},
        {"artist", &Itdb_Track::artist, "Common Artist"},
        {"genre", &Itdb_Track::genre, "Rock"},
        {"filetype", &Itdb_Track::filetype, "MPEG audio file"},
        {"composer", &Itdb_Track::composer, "Common Composer"},
    };
    for (const Field& f : shared) {
        EXPECT_EQ(Str(t1->*f.member), f.value) << f.name;
        // EXPECT_EQ on two gchar pointers compares the addresses, so equal text in two separate
        // allocations would fail here.
        EXPECT_EQ(t1->*f.member, t2->*f.member) << f.name;
        // Read from UTF-8 rather than UTF-16: the same value, the same text.
        EXPECT_EQ(t1->*f.member, t3->*f.member) << f.name;
    }
    // Sharing works per text and not per track: the fourth track shares the artist although its
    // album differs.
    EXPECT_EQ(t4->artist, t1->artist);
    EXPECT_EQ(Str(t4->album), "Other Album");
    // Titles and paths are each track's own, even when equal.
    EXPECT_EQ(Str(t2->title), "Same title");
    // Both tracks have a title of their own at different addresses, so a title is not looked up
    // among the shared texts.
    EXPECT_NE(t1->title, t2->title);
    EXPECT_EQ(Str(t2->device_path), ":F00:B.mp3");
    // 4000 times five characters gives 20000 bytes, a check that a long text comes back whole.
    std::string longText;
    for (int i = 0; i < 4000; i++)
        longText += "long ";
    EXPECT_EQ(Str(t3->description), longText);

    // A second parse holds texts of its own.
    ErrorHolder err2;
    DbPtr other = ParseFile(Fixture("repeated_texts.itdb"), err2);
    ASSERT_TRUE(other);
    // Sharing stops at the parse: the same file opened twice gives two separate copies, so freeing
    // one database cannot pull texts from under the other.
    EXPECT_NE(TrackAt(other.get(), 0)->album, t1->album);
    other.reset();
    EXPECT_EQ(Str(t1->album), "Common Album");

    // Replacing one track's text leaves the others'.
    itdb_track_replace_text(t1, &t1->album, g_strdup("Own Album"));
    // Only this track's pointer moved. Writing into the shared text instead would have changed the
    // album of the second track as well.
    EXPECT_EQ(Str(t1->album), "Own Album");
    EXPECT_EQ(Str(t2->album), "Common Album");
    // Tracks freed one by one, one after the database: each text stays
    // readable to the last track holding it (the sanitizer sees the rest).
    for (GList* gl = db->playlists; gl; gl = gl->next) {
        // Both tracks leave the playlists before either is freed, for the same reason as in the
        // test above.
        itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(gl->data), t1);
        itdb_playlist_remove_track(static_cast<Itdb_Playlist*>(gl->data), t3);
    }
    // Gives up the holds of the first track only; the artist it shared must still be readable
    // through the second.
    itdb_track_remove(t1);
    EXPECT_EQ(Str(t2->artist), "Common Artist");
    // Makes the caller the owner, so the reset on the next line leaves this track and its texts
    // alive.
    itdb_track_unlink(t3);
    db.reset();
    EXPECT_EQ(Str(t3->album), "Common Album");
    EXPECT_EQ(Str(t3->description), longText);
    // The last holder of the common texts goes here, after the database and the other three
    // tracks.
    itdb_track_free(t3);
}

// ---- failure classification --------------------------------------------------

struct FailureCase {
    const char* file;
    // Errors in the track part leave nothing to return. Errors in the playlist part keep the
    // tracks and the playlists that were read.
    bool opens;          // a database comes back
    // When it is -1, the open must leave the error pointer null; otherwise both the domain and the
    // code are checked.
    int code;            // expected error code, -1 none
    // Only a part of the message is compared, so rows can leave out offsets that depend on how the
    // fixture was laid out.
    const char* fragment;
    // The two counts are looked at only when a database comes back; rows that fail to open carry
    // zeros.
    guint tracks;
    guint playlists;
};

// Each row is one damaged file. The prefix of its name repeats the outcome: fail_ gives no
// database, keep_ gives one.
class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, Classified) {
    const FailureCase& fc = GetParam();
    GLogCapture log;
    AllowMissingTrack99(log);
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture(fc.file), err);
    EXPECT_EQ(db != nullptr, fc.opens);
    // Fewer tracks read than the playlists name; more declared than stored.
    const std::string file = fc.file;
    // Comparing two booleans checks both directions at once: the messages must appear for this one
    // file and must be absent for each of the others. Here the track list declares two tracks, so
    // entries for 12 and 13 find nothing.
    EXPECT_EQ(log.Contains({"Itdb_Track ID '12' not found."}) &&
                  log.Contains({"Itdb_Track ID '13' not found."}),
              file == "keep_fewer_tracks_declared.itdb");
    EXPECT_EQ(log.Contains({"number of tracks (mhit hunks) inconsistent"}),
              file == "keep_more_tracks_declared.itdb");
    if (fc.code < 0) {
        // gtest evaluates the streamed message only when the comparison fails, and then the error
        // is not null, so reading its message is fine.
        EXPECT_EQ(err.error, nullptr) << err.error->message;
    } else {
        ASSERT_NE(err.error, nullptr);
        EXPECT_EQ(err.error->domain, ITDB_FILE_ERROR);
        EXPECT_EQ(err.error->code, fc.code);
        EXPECT_NE(std::string(err.error->message).find(fc.fragment), std::string::npos)
            << err.error->message;
    }
    if (db) {
        EXPECT_EQ(itdb_tracks_number(db.get()), fc.tracks);
        EXPECT_EQ(itdb_playlists_number(db.get()), fc.playlists);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Failures,
    ::testing::Values(
        FailureCase{"fail_not_mhbd.itdb", false, ITDB_FILE_ERROR_CORRUPT, "(missing mhdb header)", 0, 0},
        FailureCase{"fail_short.itdb", false, ITDB_FILE_ERROR_SEEK, "Illegal seek to offset 0 (length 4)", 0, 0},
        FailureCase{"fail_header_31.itdb", false, ITDB_FILE_ERROR_CORRUPT, "smaller than expected (31<32)", 0, 0},
        FailureCase{"fail_section_tag.itdb", false, ITDB_FILE_ERROR_CORRUPT, "mhsd expected at", 0, 0},
        FailureCase{"fail_no_tracks.itdb", false, ITDB_FILE_ERROR_CORRUPT, "Could not find tracklist", 0, 0},
        FailureCase{"fail_no_playlists.itdb", false, ITDB_FILE_ERROR_CORRUPT, "Could not find playlists", 0, 0},
        FailureCase{"fail_mhit_150.itdb", false, ITDB_FILE_ERROR_CORRUPT, "(150 < 156)", 0, 0},
        FailureCase{"fail_cut_in_track.itdb", false, ITDB_FILE_ERROR_SEEK, "Illegal seek", 0, 0},
        FailureCase{"fail_no_mhlt.itdb", false, ITDB_FILE_ERROR_CORRUPT, "no section 'mhlt'", 0, 0},
        FailureCase{"fail_missing_mhod.itdb", false, ITDB_FILE_ERROR_SEEK, "Illegal seek", 0, 0},
        FailureCase{"keep_no_mhlp.itdb", true, ITDB_FILE_ERROR_CORRUPT, "no section 'mhlp' found in section 'mhsd'", 4, 0},
        FailureCase{"keep_mhyp_40.itdb", true, ITDB_FILE_ERROR_CORRUPT, "(40 < 48)", 4, 1},
        FailureCase{"keep_mhip_missing.itdb", true, ITDB_FILE_ERROR_CORRUPT, "number of mhip sections inconsistent", 4, 2},
        FailureCase{"keep_cut_in_playlists.itdb", true, ITDB_FILE_ERROR_SEEK, "Illegal seek to offset", 4, 2},
        FailureCase{"keep_more_tracks_declared.itdb", true, -1, "", 4, 4},
        FailureCase{"keep_fewer_tracks_declared.itdb", true, -1, "", 2, 4},
        FailureCase{"keep_genius_past_end.itdb", true, -1, "", 4, 4}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// Tells the harmless kinds of damage apart by what they leave behind: a log message in one case, a
// missing text in the other. Neither sets an error.
TEST(Failures, WarningsThatKeepTheDatabase) {
    GLogCapture log;
    AllowMissingTrack99(log);
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("keep_more_tracks_declared.itdb"), err);
    ASSERT_TRUE(db);
    EXPECT_TRUE(log.Contains({"number of tracks (mhit hunks) inconsistent"}));
    // The same error holder may be used again only because the open before it succeeded without
    // setting an error.
    DbPtr genius = ParseFile(Fixture("keep_genius_past_end.itdb"), err);
    ASSERT_TRUE(genius);
    // The text lies past the end of the file, so it is left unset while the rest of the database
    // is kept.
    EXPECT_EQ(genius->priv->genius_string, nullptr);
}

// The failure to open is passed on in GLib's own domain, so a caller can tell a missing file from
// one that is there but damaged.
TEST(Failures, MissingFileIsGLibsError) {
    ErrorHolder err;
    DbPtr db = ParseFile(Fixture("no such file"), err);
    EXPECT_FALSE(db);
    ASSERT_NE(err.error, nullptr);
    EXPECT_EQ(err.error->domain, G_FILE_ERROR);
    EXPECT_EQ(err.error->code, G_FILE_ERROR_NOENT);
}

// An on-the-go file that is not one keeps the open with its error; an
// earlier error of the playlist section stays the one handed back.
TEST(Failures, FirstErrorStays) {
    // In the first row the library itself reads without error, so the on-the-go error comes
    // through. In the second the playlist error is already set and must not be overwritten, which
    // GLib would forbid anyway.
    struct Case { const char* file; const char* fragment; guint playlists; };
    const std::vector<Case> cases = {
        {"library.itdb", "(missing mhpo header)", 4},
        {"keep_mhyp_40.itdb", "(40 < 48)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // The on-the-go file is picked up from the folder of the database, so both go into one
        // directory of their own.
        WriteFile(dir / "iTunesDB", ReadFile(Fixture(c.file)));
        // Twenty-four bytes of x cannot start with the mhpo tag, so the file is turned down at its
        // header.
        WriteFile(dir / "OTGPlaylistInfo", std::string(24, 'x'));
        GLogCapture log;
        AllowMissingTrack99(log);
        ErrorHolder err;
        DbPtr db(itdb_parse_file((dir / "iTunesDB").c_str(), &err.error));
        ASSERT_TRUE(db);
        ASSERT_NE(err.error, nullptr);
        // Both rows expect the same code, so only the message below shows which of the two errors
        // was handed back.
        EXPECT_EQ(err.error->code, ITDB_FILE_ERROR_CORRUPT);
        EXPECT_NE(std::string(err.error->message).find(c.fragment), std::string::npos) << err.error->message;
        EXPECT_EQ(itdb_tracks_number(db.get()), 4u);
        EXPECT_EQ(itdb_playlists_number(db.get()), c.playlists);
    }
}

// ---- finding the database ----------------------------------------------------

struct MountCase {
    const char* dir;
    const char* title;   // title of the first track, or null when the open fails
};

class Discovery : public ::testing::TestWithParam<MountCase> {};

TEST_P(Discovery, ControlFolderAndFile) {
    TempDir mount;
    CopyTree(Fixture(GetParam().dir), mount.path());
    GError* error = nullptr;
    DbPtr db(itdb_parse(mount.path().c_str(), &error, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (GetParam().title) {
        ASSERT_TRUE(db) << (error ? error->message : "");
        // The title is what tells the candidate files apart: in both_dev the open must land on the
        // file whose first track is called From CDB.
        EXPECT_EQ(Str(TrackAt(db.get(), 0)->title), GetParam().title);
        EXPECT_EQ(Str(db->device->mountpoint), mount.path());
    } else {
        EXPECT_FALSE(db);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ITDB_FILE_ERROR_NOTFOUND);
        // The whole message is compared here, including the mount point exactly as the caller gave
        // it.
        EXPECT_EQ(std::string(error->message),
                  "Couldn't find an iPod database on " + mount.path() + ".");
    }
    g_clear_error(&error);
}

// Three mounts that must be found by different routes, and one without a database that must end in
// the not-found error.
INSTANTIATE_TEST_SUITE_P(Mounts, Discovery,
                         ::testing::Values(MountCase{"both_dev", "From CDB"},
                                           MountCase{"caps_dev", "From DB"},
                                           MountCase{"ios_dev", "From DB"},
                                           MountCase{"empty_dev", nullptr}));

// A database name that is not a regular file is refused at once: a FIFO
// would block the open, a device node would never end, and a link is not
// followed out of the mount point at all.
TEST(Discovery, OnlyARegularFileIsRead) {
    struct Case {
        const char* what;
        // Creates the odd entry at the given path. A failing ASSERT in there returns only from the
        // lambda; it marks the test as failed but does not end the loop.
        std::function<void(const std::string&)> make;
        GQuark domain;
        int code;
        const char* message_part;
    };
    // The outcomes differ. A link is not accepted as a database at all, so the search finds
    // nothing; the FIFO and the folder are found by name and then refused with GLib's error naming
    // the file.
    const std::vector<Case> cases = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, G_FILE_ERROR,
         G_FILE_ERROR_INVAL, "iTunesDB"},
        {"link to a device node", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         ITDB_FILE_ERROR, ITDB_FILE_ERROR_NOTFOUND, "Couldn't find an iPod database"},
        {"folder", [](const std::string& p) { ASSERT_EQ(g_mkdir(p.c_str(), 0700), 0); }, G_FILE_ERROR,
         G_FILE_ERROR_ISDIR, "iTunesDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir mount;
        MakeDirs(mount / "iPod_Control/iTunes");
        c.make(mount / "iPod_Control/iTunes/iTunesDB");
        ErrorHolder err;
        // The alarm's default action ends the process, which no assertion could do while the open
        // is stuck. It is set anew for each case.
        alarm(static_cast<unsigned>(Scaled(20)));  // a blocked open ends the test program instead of hanging it
        DbPtr db(itdb_parse(mount.path().c_str(), &err.error, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Cancels the pending alarm; left running, it would kill whichever later test happened to
        // be executing.
        alarm(0);
        EXPECT_FALSE(db);
        ASSERT_NE(err.error, nullptr);
        EXPECT_EQ(err.error->domain, c.domain);
        EXPECT_EQ(err.error->code, c.code);
        EXPECT_NE(std::string(err.error->message).find(c.message_part), std::string::npos) << err.error->message;
    }
}

// The device keeps the pointers it is given, so the caller has to keep the strings alive for as
// long as the database is in use.
TEST(Discovery, IdentityStringsAreKeptNotCopied) {
    TempDir mount;
    CopyTree(Fixture("ios_dev"), mount.path());
    // Static storage outlives the database. Distinct arrays also give each string one known
    // address for the checks below.
    static const char serial[] = "SERIAL1", model[] = "MODEL1";
    GError* error = nullptr;
    DbPtr db(itdb_parse(mount.path().c_str(), &error, serial, model, "xiPhone1", nullptr, nullptr));
    ASSERT_TRUE(db);
    // Compares addresses, so a copy with the same text would fail.
    EXPECT_EQ(db->device->serial_number, serial);
    EXPECT_EQ(db->device->model_number, model);
    g_clear_error(&error);
}

// The reader must run whenever there is a connection, even if the playlist part ended in an error,
// and must not run without one. The open's own error has to survive the call.
TEST(Purchased, CalledWithTheConnectionAlsoAfterAPlaylistError) {
    struct Case { const char* file; bool connection; int code; };
    const std::vector<Case> cases = {
        {"library.itdb", true, -1},
        {"library.itdb", false, -1},
        {"keep_mhyp_40.itdb", true, ITDB_FILE_ERROR_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir mount;
        MakeDirs(mount / "iPod_Control/iTunes");
        WriteFile(mount / "iPod_Control/iTunes/iTunesDB", ReadFile(Fixture(c.file)));
        // The records are shared across the rows, so without this the count of one below would
        // fail from the second recorded call on.
        g_purchased.clear();
        // A made-up address that is only passed through and compared, never dereferenced.
        void* connection = c.connection ? reinterpret_cast<void*>(0x1234) : nullptr;
        GLogCapture log;
        AllowMissingTrack99(log);
        ErrorHolder err;
        itdb_set_purchased_reader(&RecordPurchased);
        DbPtr db(itdb_parse(mount.path().c_str(), &err.error, nullptr, nullptr, nullptr, nullptr,
                            connection));
        // Taken back before the first assertion, so a failing row cannot leave the reader
        // registered for later tests.
        itdb_set_purchased_reader(nullptr);
        ASSERT_TRUE(db);
        EXPECT_EQ(err.error ? err.error->code : -1, c.code);
        if (!c.connection) {
            EXPECT_TRUE(g_purchased.empty());
            continue;
        }
        ASSERT_EQ(g_purchased.size(), 1u);
        // The reader sees the very object the caller receives, not an interim one.
        EXPECT_EQ(g_purchased[0].itdb, db.get());
        EXPECT_EQ(g_purchased[0].connection, connection);
        EXPECT_EQ(g_purchased[0].table, nullptr);  // no play counts
        // All four tracks were in the list when the call was made, so the reader runs after the
        // track part has been read.
        EXPECT_EQ(g_purchased[0].tracks, 4u);
    }
}

// Nothing is called unless the program registered it; what it registered is
// what the library calls.
TEST(RegisteredFunctions, StoreDownloadReaderOnlyWhenRegistered) {
    GLogCapture log;
    AllowMissingTrack99(log);
    TempDir mount;
    MakeDirs(mount / "iPod_Control/iTunes");
    WriteFile(mount / "iPod_Control/iTunes/iTunesDB", ReadFile(Fixture("library.itdb")));
    void* connection = reinterpret_cast<void*>(0x1234);
    g_purchased.clear();
    {
        // A connection alone is not enough: with no reader registered this open must not record
        // anything. That relies on each earlier test having taken its reader back.
        ErrorHolder err;
        DbPtr db(itdb_parse(mount.path().c_str(), &err.error, nullptr, nullptr, nullptr, nullptr,
                            connection));
        ASSERT_TRUE(db) << (err.error ? err.error->message : "");
        EXPECT_TRUE(g_purchased.empty());
    }
    itdb_set_purchased_reader(&RecordPurchased);
    // The getter returns the same function that was set, which shows what the next open will use.
    EXPECT_EQ(itdb_get_purchased_reader(), &RecordPurchased);
    ErrorHolder err;
    DbPtr db(itdb_parse(mount.path().c_str(), &err.error, nullptr, nullptr, nullptr, nullptr,
                        connection));
    // The registration is global to the program, so it is undone before anything can end the test
    // early.
    itdb_set_purchased_reader(nullptr);
    ASSERT_TRUE(db);
    ASSERT_EQ(g_purchased.size(), 1u);
    EXPECT_EQ(g_purchased[0].itdb, db.get());
}

// ---- damaged input -----------------------------------------------------------

TEST(Truncation, EveryPrefixEndsInADatabaseOrAnError) {
    // A list of one, so another small fixture can be added by name. Each costs one open per byte,
    // which is why it should stay small.
    for (const char* name : {"sweep.itdb"}) {
        const std::string whole = ReadFile(Fixture(name));
        TempDir dir;
        const std::string path = dir / "cut";
        GLogCapture log;  // the warnings of damaged files are expected
        // Starts with the empty file and stops one byte short of the whole, so each length tried
        // really is a cut file.
        for (size_t len = 0; len < whole.size(); ++len) {
            WriteFile(path, whole.substr(0, len));
            // Made inside the loop, so each open starts with a null error.
            ErrorHolder err;
            DbPtr db = ParseFile(path, err);
            // A database, an error or both are all accepted. Only returning nothing with no reason
            // given is a failure, and the length in the message tells where to look.
            ASSERT_TRUE(db || err.error) << name << " cut at " << len;
        }
    }
}

TEST(LargeFile, ReadWholeLikeASmallOne) {
    TempDir dir;
    const std::string path = dir / "iTunesDB";
    RunFixtureBuilder("itunesdb_builder.py",
                      {"bench", path, "--tracks", "5000", "--playlists", "2", "--entries", "10"});
    // Makes sure the builder really made a file over 4 MiB; a smaller one would let the test pass
    // without trying what it is for.
    ASSERT_GT(ReadFile(path).size(), 4u * 1024 * 1024);
    ErrorHolder err;
    DbPtr db = ParseFile(path, err);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    EXPECT_EQ(itdb_tracks_number(db.get()), 5000u);
    // The two playlists asked for plus the master, which is why the last one is at index 2.
    EXPECT_EQ(itdb_playlists_number(db.get()), 3u);
    EXPECT_EQ(g_list_length(PlaylistAt(db->playlists, 0)->members), 5000u);
    EXPECT_EQ(g_list_length(PlaylistAt(db->playlists, 2)->members), 10u);
    EXPECT_EQ(Str(TrackAt(db.get(), 0)->device_path), ":iPod_Control:Music:F00:T000000.mp3");
    // The last track is checked as well as the first, since text lost towards the end of a large
    // file would not show in the counts.
    EXPECT_EQ(Str(TrackAt(db.get(), 4999)->device_path), ":iPod_Control:Music:F49:T004999.mp3");
    EXPECT_EQ(Str(TrackAt(db.get(), 4999)->filetype), "MPEG audio file");
}

// A file over the largest database is refused before a byte of it is read
// (sparse here: reading it whole would take a gigabyte).
TEST(LargeFile, OverTheLargestDatabaseIsRefusedUnread) {
    TempDir dir;
    const std::string path = dir / "iTunesDB";
    WriteFile(path, "");
    // Sets the size to 1073741825 bytes, one more than 1 GiB, without writing data. The one is
    // widened to off_t first so that the arithmetic is done in the type of a file size.
    ASSERT_EQ(truncate(path.c_str(), (off_t(1) << 30) + 1), 0);
    ErrorHolder err;
    DbPtr db = ParseFile(path, err);
    EXPECT_FALSE(db);
    ASSERT_NE(err.error, nullptr);
    // The refusal uses GLib's file error domain and not the library's own, since the contents were
    // never looked at.
    EXPECT_EQ(err.error->domain, G_FILE_ERROR);
    EXPECT_NE(std::string(err.error->message).find("File too large"), std::string::npos) << err.error->message;
}

// Shapes whose open once took time quadratic in their size (each playlist and
// each on-the-go entry walked the whole list): each opens in well under a
// second of processor time now, and took over ten before.
double SecondsSince(double start) { return CpuSeconds() - start; }

// Checks the time of the open and also that the quick path still gives right results: order, ids
// that do not repeat and the link back to the database.
TEST(Scale, EightyThousandEmptyPlaylists) {
    TempDir dir;
    const std::string path = dir / "iTunesDB";
    RunFixtureBuilder("scale_shapes.py", {"playlists", "80000", path});
    // Taken after the builder has finished. Processor time does not grow while other programs hold
    // the machine, so the limit holds on a busy one too.
    const double start = CpuSeconds();
    ErrorHolder err;
    DbPtr db = ParseFile(path, err);
    const double seconds = SecondsSince(start);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    // Lies well between the two speeds named above, so a slow machine passes and a return to
    // quadratic work does not.
    EXPECT_LT(seconds, 4.0);
    // The 80000 playlists that were asked for plus the master at the front.
    ASSERT_EQ(itdb_playlists_number(db.get()), 80001u);
    EXPECT_EQ(Str(PlaylistAt(db->playlists, 0)->name), "iPod");
    // In file order; the playlists stored with id 0 were each given a free one.
    guint i = 0;
    // Keys are pointers to 64-bit ids inside the playlists themselves. Nothing is copied, so the
    // table has to go before the database does.
    GHashTable* ids = g_hash_table_new(g_int64_hash, g_int64_equal);
    // Skips the master so that i matches the number in the name. Follows the links, because
    // calling PlaylistAt for each index would make the test itself quadratic.
    for (GList* gl = db->playlists->next; gl; gl = gl->next, ++i) {
        Itdb_Playlist* pl = static_cast<Itdb_Playlist*>(gl->data);
        ASSERT_EQ(Str(pl->name), "P" + std::to_string(i));
        // Even playlists keep their stored id, such as 1004 for P4. The odd ones were stored with
        // 0 and may get any id that is not taken.
        if (i % 2 == 0) {
            ASSERT_EQ(pl->id, 1000u + i);
        }
        ASSERT_NE(pl->id, 0u);
        // g_hash_table_add returns false when an equal key is already there, so a single call both
        // records the id and detects a repeat.
        ASSERT_TRUE(g_hash_table_add(ids, &pl->id)) << "repeated id at " << i;
        ASSERT_EQ(pl->itdb, db.get());
    }
    g_hash_table_destroy(ids);
    // With the master at index 0 the last playlist is at 80000, and the end of the chain must be
    // that same one.
    EXPECT_EQ(g_list_last(db->playlists)->data, PlaylistAt(db->playlists, 80000));
}

// A single on-the-go playlist over a library of four tracks, so nearly all the work of the open
// lies in adding members.
TEST(Scale, OnTheGoFileOfNinetySixThousandEntries) {
    TempDir mount;
    RunFixtureBuilder("scale_shapes.py", {"otg", "96000", mount.path()});
    const double start = CpuSeconds();
    ErrorHolder err;
    DbPtr db(itdb_parse(mount.path().c_str(), &err.error, nullptr, nullptr, nullptr, nullptr,
                        nullptr));
    const double seconds = SecondsSince(start);
    ASSERT_TRUE(db) << (err.error ? err.error->message : "");
    EXPECT_EQ(err.error, nullptr);
    EXPECT_LT(seconds, 4.0);
    ASSERT_EQ(itdb_playlists_number(db.get()), 2u);
    Itdb_Playlist* otg = PlaylistAt(db->playlists, 1);
    EXPECT_EQ(Str(otg->name), "OTG Playlist 1");
    std::vector<guint32> ids = MemberIds(otg);
    ASSERT_EQ(ids.size(), 96000u);
    EXPECT_EQ(std::vector<guint32>(ids.begin(), ids.begin() + 5),
              (std::vector<guint32>{10, 11, 12, 13, 10}));
    // The ids go round in fours, and 96000 is a whole number of rounds, so the last entry is the
    // fourth track.
    EXPECT_EQ(ids.back(), 13u);
    EXPECT_EQ(static_cast<Itdb_Track*>(g_list_last(otg->members)->data)->itdb, db.get());
}

TEST(ParseFile, NoMountPointNoIdentity) {
    ErrorHolder err;
    DbPtr db;
    {
        // Ends with the inner block, before the second capture is created, so the later check sees
        // only the messages of the call with the null name.
        GLogCapture log;
        AllowMissingTrack99(log);
        db = ParseFile(Fixture("library.itdb"), err);
    }
    ASSERT_TRUE(db);
    // Only a file name was given, so there is no device folder to learn anything from and the
    // device fields stay unset.
    EXPECT_EQ(db->device->mountpoint, nullptr);
    EXPECT_EQ(db->device->serial_number, nullptr);
    EXPECT_EQ(db->device->sysinfo_key, nullptr);
    Itdb_Track* t = TrackAt(db.get(), 0);
    // The track still has an artwork object, only without a thumbnail, so code working on a parsed
    // track can rely on the object being there.
    ASSERT_NE(t->artwork, nullptr);
    EXPECT_EQ(t->artwork->thumbnail, nullptr);
    EXPECT_EQ(Str(db->filename), Fixture("library.itdb"));
    GLogCapture log;
    // A null name is turned down with a logged check and a null result. The error pointer may be
    // null too, as is usual with GLib.
    EXPECT_EQ(itdb_parse_file(nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.Contains({"filename"}));
}

TEST(Free, NullIsIgnored) {
    // Called directly, because a DbPtr holding null would skip its deleter and never reach the
    // function.
    itdb_free(nullptr);
    // The checks below pin the starting values of a database made from scratch rather than read
    // from a file.
    DbPtr db(itdb_new());
    EXPECT_EQ(db->version, 0x13u);
    EXPECT_EQ(db->priv->value_32, 1);
    EXPECT_EQ(db->priv->value_70, 0x656e);
    // The id is chosen when the database is made, so only its not being zero can be tested.
    EXPECT_NE(db->id, 0u);
}

}  // namespace
