// The database write path: round trips of the real device databases, files
// read back by an independent reader (tests/peers/itdb_peer.py) and by
// Python's sqlite3, signatures checked with a separate signer and with the
// openssl command line, and writes that fail part way through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "itdb_cp.h"
#include "itdb_device.h"
#include "itdb_hash58.h"
#include "itdb_hash72.h"
#include "itdb_itunesdb.h"
#include "itdb_itunesdb_write.h"
#include "itdb_shuffle.h"

using namespace harbex::test;
namespace fs = std::filesystem;

namespace {

// The hash72 key as hex digits, in the form the openssl command line takes. Signed::SetUp turns
// the same text into bytes for the library, so the library and openssl work with one key.
const char kKey72[] = "a0b1c2d3e4f5061728394a5b6c7d8e9f";
// The IV given to openssl when a signature is deciphered. It belongs to devices built with
// "--hashinfo own"; a device made with another option would need its own value.
const char kOwnIv[] = "5c5d5e5f606162636465666768696a6b";
// The device id written into SysInfo and handed to the fixture builders. The hash58 test passes it
// to the independent signer too, so the device and the signer must keep using the same text.
const char kFirewire[] = "000A27001A2B3C4D";

// Lets a unique_ptr release a database through the library's own function, so a test that leaves
// early at a failed ASSERT still frees it.
struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// Owns the GError a library call may set. It is passed by reference or through its error member; a
// copy would hold the same pointer and free it twice. Before the holder serves another call after
// a failure, the error must be cleared, because GLib expects the location to hold null.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string text() const { return error ? error->message : "<none>"; }
};

// Turns pairs of hex digits into bytes: "a0b1" gives 0xa0 and 0xb1. A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<unsigned char> Unhex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The status stays -1 when the program could not be started or did not exit normally, so it cannot
// be mistaken for an exit code.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs a program without a shell, so arguments need no quoting, and waits for its end while
// collecting both output streams. Failing to start it is reported as a test failure; judging the
// exit status is left to the caller.
RunResult Run(const std::vector<std::string>& args) {
    RunResult r;
    std::vector<char*> argv;
    // GLib wants writable char pointers, and they point into these strings. The copy must
    // therefore not be changed or go out of scope before the spawn call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      &err, &status, &error)) {
        ADD_FAILURE() << "cannot run " << args[0] << ": " << error->message;
        g_clear_error(&error);
        return r;
    }
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free(out);
    g_free(err);
    // A program ended by a signal has no exit code, so it is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What the independent reader made of a file, as key=value pairs; a failed
// check fails the test.
std::map<std::string, std::string> Peer(const std::vector<std::string>& args) {
    // The reader runs as a program of its own and its output is split into a map. Tests look keys
    // up with operator[], which gives an empty text for a key that was not printed; an expected
    // value of "" therefore also holds when the key is absent.
    std::vector<std::string> argv = {HARBEX_PYTHON, SourcePath("tests/peers/itdb_peer.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    EXPECT_EQ(r.status, 0) << "peer " << args[0] << ": " << r.err;
    std::map<std::string, std::string> kv;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The split is at the first '=', so a value may contain further ones. Lines without '='
        // are passed over.
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// Runs the code with "-c", so the extra arguments arrive as sys.argv[1] onward. A script that ends
// with an error fails the test and shows its error output, but what it printed until then is still
// returned.
std::string Python(const std::string& code, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {HARBEX_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Every file and folder under root with the files' bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    // The "file:" prefix keeps an empty file apart from a folder, and a file whose content is the
    // word "dir" too. Keys are relative to the root, so snapshots of copies in different places
    // can be compared.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        tree[rel] = entry.is_regular_file() ? "file:" + ReadFile(entry.path().string()) : "dir";
    }
    return tree;
}

// The names come out sorted, because the map is. Comparing them apart from the bytes gives a short
// message when a file is left over or missing.
std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    for (const auto& [name, _] : tree)
        names.push_back(name);
    return names;
}

// Opens the database below a mount point. On failure the result is null and the reason is in err,
// so callers check the pointer before they use it.
DbPtr ParseDevice(const std::string& root, ErrorHolder& err) {
    GLogCapture quiet;  // a copied set may lack parts the reader warns about
    return DbPtr(itdb_parse(root.c_str(), &err.error, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// A missing text is shown as "<null>" and an empty one as "", so a round trip that turns one into
// the other is noticed.
std::string S(const gchar* s) { return s ? s : "<null>"; }

// Every field of a track that a write keeps, as one text. The id is left
// out: the writer renumbers it by design.
std::string TrackFields(const Itdb_Track* t) {
    // The unary plus makes the one-byte fields print as numbers; without it the stream would write
    // them as characters. A field that is not listed here is not compared by the round-trip tests,
    // so a new track field has to be added by hand.
    std::ostringstream o;
    o << S(t->title) << '|' << S(t->device_path) << '|' << S(t->album) << '|' << S(t->artist) << '|'
      << S(t->genre) << '|' << S(t->filetype) << '|' << S(t->comment) << '|' << S(t->category) << '|'
      << S(t->composer) << '|' << S(t->grouping) << '|' << S(t->description) << '|'
      << S(t->podcast_url) << '|' << S(t->podcast_rss) << '|' << S(t->subtitle) << '|'
      << S(t->tv_show) << '|' << S(t->tv_episode) << '|' << S(t->tv_network) << '|'
      << S(t->album_artist) << '|' << S(t->keywords) << '|' << S(t->sort_artist) << '|'
      << S(t->sort_title) << '|' << S(t->sort_album) << '|' << S(t->sort_album_artist) << '|'
      << S(t->sort_composer) << '|' << S(t->sort_tv_show) << '|' << t->size << '|' << t->length_ms
      << '|' << t->disc_number << '|' << t->disc_count << '|' << t->track_number << '|'
      << t->track_count << '|' << t->bitrate << '|' << t->samplerate << '|' << t->samplerate_low
      << '|' << t->year << '|' << t->volume << '|' << t->soundcheck << '|' << t->time_added << '|'
      << t->time_modified << '|' << t->time_played << '|' << t->time_played_raw << '|'
      << t->bookmark_ms << '|' << t->rating << '|' << t->play_count << '|' << t->play_count2 << '|'
      << t->recent_play_count << '|' << t->transferred << '|' << t->bpm << '|' << +t->app_rating
      << '|' << +t->type1 << '|' << +t->type2 << '|' << +t->compilation << '|' << t->start_ms << '|'
      << t->stop_ms << '|' << +t->checked << '|' << t->persistent_id << '|' << t->drm_user_id << '|'
      << t->visible << '|' << t->filetype_marker << '|' << t->artwork_count << '|'
      << t->artwork_size << '|' << t->samplerate_float << '|' << t->filetype_flag << '|'
      << t->value_132 << '|' << t->time_released << '|' << t->filetype_code << '|'
      << t->explicit_flag << '|' << t->value_148 << '|' << t->value_152 << '|' << t->skip_count
      << '|' << t->recent_skip_count << '|' << t->last_skipped << '|' << +t->has_artwork << '|'
      << +t->skip_when_shuffling << '|' << +t->remember_playback_position << '|' << +t->flag_167
      << '|' << t->persistent_id2 << '|' << +t->lyrics_flag << '|' << +t->movie_flag << '|'
      << +t->unplayed_mark << '|' << +t->value_179 << '|' << t->value_180 << '|' << t->pregap << '|'
      << t->sample_count << '|' << t->value_196 << '|' << t->postgap << '|' << t->value_204 << '|'
      << t->media_type << '|' << t->season_number << '|' << t->episode_number << '|'
      << t->value_220 << '|' << t->value_224 << '|' << t->value_228 << '|' << t->value_232 << '|'
      << t->value_236 << '|' << t->value_240 << '|' << t->value_244 << '|' << t->gapless_data << '|'
      << t->value_252 << '|' << t->gapless_track_flag << '|' << t->gapless_album_flag << '|'
      << t->mhii_link;
    // Chapters follow only when the track has chapter data, with the three header values first and
    // then each chapter as start and title.
    if (t->chapterdata) {
        o << "|chapters " << t->chapterdata->header_0 << ',' << t->chapterdata->header_4 << ','
          << t->chapterdata->header_8;
        for (GList* gl = t->chapterdata->chapters; gl; gl = gl->next) {
            auto* c = static_cast<Itdb_Chapter*>(gl->data);
            o << ',' << c->startpos << ':' << S(c->chaptertitle);
        }
    }
    return o.str();
}

// The smart rules as one text, in list order: first the two values of the whole set, then the
// fields of each rule after a semicolon. A changed order of rules counts as a difference.
std::string RuleFields(const Itdb_SPLRules& rules) {
    std::ostringstream o;
    o << rules.rules_value_4 << ',' << rules.match_operator;
    for (GList* gl = rules.rules; gl; gl = gl->next) {
        auto* r = static_cast<Itdb_SPLRule*>(gl->data);
        o << ";" << r->field << ',' << r->action << ',' << S(r->string) << ',' << r->fromvalue << ','
          << r->fromdate << ',' << r->fromunits << ',' << r->tovalue << ',' << r->todate << ','
          << r->tounits << ',' << r->rule_value_104 << ',' << r->rule_value_108 << ','
          << r->rule_value_112 << ',' << r->rule_value_116 << ',' << r->rule_value_120;
    }
    return o.str();
}

// Every playlist field a write keeps; members by their tracks' persistent
// ids, since track ids are renumbered.
std::string PlaylistFields(const Itdb_Playlist* p) {
    std::ostringstream o;
    o << S(p->name) << '|' << +p->type << '|' << +p->flag1 << '|' << +p->flag2 << '|' << +p->flag3
      << '|' << p->is_spl << '|' << p->timestamp << '|' << p->id << '|'
      << p->parent_id << '|' << p->sort_order << '|' << p->podcast_flag << '|'
      << p->priv->header_value_80;
    // Preferences and rules are compared only for a smart playlist. Since is_spl is itself part of
    // the text above, a playlist that loses its smart state still differs.
    if (p->is_spl) {
        const Itdb_SPLPref& s = p->splpref;
        o << "|pref " << +s.liveupdate << ',' << +s.checkrules << ',' << +s.checklimits << ','
          << s.limittype << ',' << s.limitsort << ',' << s.limitvalue << ',' << +s.matchcheckedonly
          << "|rules " << RuleFields(p->splrules);
    }
    o << "|members";
    // Members are listed in order and with repeats, so a moved or dropped member changes the text.
    // Each member must be a real track; a null one would be dereferenced here.
    for (GList* gl = p->members; gl; gl = gl->next)
        o << ' ' << static_cast<Itdb_Track*>(gl->data)->persistent_id;
    return o.str();
}

// The header values that are expected to come back unchanged. The version is left out because the
// writer sets it to 48; tests check it on its own.
std::string DbFields(const Itdb_iTunesDB* db) {
    const Itdb_iTunesDB_Private* p = db->priv;
    std::ostringstream o;
    o << db->id << '|' << db->value_108 << '|' << p->value_32 << '|' << p->value_34 << '|'
      << p->value_36 << '|' << p->value_70 << '|' << p->id2 << '|' << p->value_80 << '|'
      << p->value_84 << '|' << p->value_160 << '|' << p->value_162 << '|' << p->value_164 << '|'
      << p->value_166 << '|' << p->value_168 << '|' << S(p->genius_string);
    return o.str();
}

// Tracks in master-playlist order (the order a write puts them in), then
// the others.
std::vector<std::string> TracksInWriteOrder(Itdb_iTunesDB* db) {
    // Gives the order a write will produce, so the texts taken before a write can be compared with
    // those of the file read back. With tracks a, b, c and master members c, a, c the result is c,
    // a, b: a repeat counts at its first place, and tracks outside the master follow in list
    // order.
    std::vector<std::string> out;
    std::map<const Itdb_Track*, bool> listed;
    // The first playlist is taken as the master, so the database must have at least one.
    auto* mpl = static_cast<Itdb_Playlist*>(db->playlists->data);
    for (GList* gl = mpl->members; gl; gl = gl->next)
        if (!listed[static_cast<Itdb_Track*>(gl->data)]) {
            listed[static_cast<Itdb_Track*>(gl->data)] = true;
            out.push_back(TrackFields(static_cast<Itdb_Track*>(gl->data)));
        }
    for (GList* gl = db->tracks; gl; gl = gl->next)
        if (!listed[static_cast<Itdb_Track*>(gl->data)])
            out.push_back(TrackFields(static_cast<Itdb_Track*>(gl->data)));
    return out;
}

std::vector<std::string> Playlists(GList* list) {
    std::vector<std::string> out;
    for (GList* gl = list; gl; gl = gl->next)
        out.push_back(PlaylistFields(static_cast<Itdb_Playlist*>(gl->data)));
    return out;
}

// Every GLib message a test does not capture itself fails it. The model
// tables are built once, before the first test, where their own
// consistency warning is not this test program's concern.
class StrictLog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GLogCapture quiet;
        itdb_ipod_info_from_serial("XXXXXXXXXXX");
    }
    void TearDown() override {
        for (const auto& m : log_.messages())
            ADD_FAILURE() << "unexpected GLib message: " << m.text;
    }
    // As a member it listens from before the test body until TearDown, and gtest makes a new
    // fixture object for each test, so messages do not carry over from one test to the next.
    GLogCapture log_;
};

// ---- real databases ----------------------------------------------------------

using RealRoundTrip = StrictLog;

// The record types of a master playlist that has members: 1 and 100, then five pairs of 52 and 53,
// one pair for each sort order (title, artist, album, genre, composer).
const char kSortIndexes[] = "1,100,52,53,52,53,52,53,52,53,52,53";

// Expected values are kept as text because they are compared with what the independent reader
// prints. A null smart count stands for "0".
struct RealSet {
    const char* name;
    const char* drop;  // a file left out of the copy, or null
    const char* tracks;
    const char* first_title;
    const char* playlists;  // section 2
    const char* smart;      // section 5
    const char* mpl_mhods;  // the sort indexes only with members
    bool old_text_records;  // 0 at body offset 8 of the text records
};

// What survives a write: every track field but the id (renumbered from 52
// in master-playlist order), every playlist field but the item count
// (recounted from the members; itunesdb-v0c's master playlist declares
// 5375 entries without positions, which the reader cannot place), the
// header values but the version (48) and the number of sections (8).
const RealSet kRealSets[] = {
    {"itunesdb-v0c", nullptr, "5375", "Glenn Miller-In The Mood", "1", nullptr, "1,100", true},
    {"itunesdb-v4f", nullptr, "2", "終わりへ向かう始まりの歌", "1", "2", kSortIndexes, false},
    {"device-v73", "iPod_Control/iTunes/Play Counts", "142", "Stratosphere", "4", "4", kSortIndexes, false},
};

TEST_F(RealRoundTrip, WriteThenReadGivesEveryFieldBack) {
    for (const RealSet& set : kRealSets) {
        SCOPED_TRACE(set.name);
        TempDir tmp;
        std::string dev = tmp / "dev";
        CopyTree(SharedFixture(std::string("real/") + set.name), dev);
        if (set.drop)
            fs::remove(dev + "/" + set.drop);
        std::string original = dev + "/iPod_Control/iTunes/iTunesDB";
        // A second copy receives the written file, so the reread sees the
        // same device (time zone) as the first read.
        std::string dev2 = tmp / "dev2";
        CopyTree(dev, dev2);
        // Taken before the database is even read, so the comparison after the write shows that
        // neither reading nor writing touched the source device.
        auto before = Snapshot(dev);

        ErrorHolder err;
        DbPtr db = ParseDevice(dev, err);
        ASSERT_TRUE(db) << err.text();
        // The texts are gathered before the write, because writing reorders and renumbers the
        // tracks in memory.
        std::vector<std::string> tracks = TracksInWriteOrder(db.get());
        std::vector<std::string> lists = Playlists(db->playlists);
        std::vector<std::string> smart = Playlists(db->priv->type5_playlists);
        std::string header = DbFields(db.get());

        std::string written = dev2 + "/iPod_Control/iTunes/iTunesDB";
        ASSERT_TRUE(itdb_write_file(db.get(), written.c_str(), &err.error)) << err.text();
        // A successful write also changes the database in memory: it now names the written file,
        // has version 48, and its first track has id 52.
        EXPECT_EQ(S(db->filename), written);
        EXPECT_EQ(db->version, 48u);
        EXPECT_EQ(static_cast<Itdb_Track*>(db->tracks->data)->id, 52u);
        // Written to another file: the device's own files are untouched.
        EXPECT_EQ(Snapshot(dev), before);

        auto peer = Peer({"itunesdb", written});
        EXPECT_EQ(peer["mhbd.header_length"], "244");
        EXPECT_EQ(peer["mhbd.version"], "48");
        EXPECT_EQ(peer["sections"], "1,3,2,4,8,6,10,5");
        EXPECT_EQ(peer["tracks"], set.tracks);
        EXPECT_EQ(peer["track.0.id"], "52");
        EXPECT_EQ(peer["track.0.text1"], set.first_title);
        EXPECT_EQ(peer["mhsd2.playlists"], set.playlists);
        EXPECT_EQ(peer["mhsd5.playlists"], set.smart ? set.smart : "0");
        EXPECT_EQ(peer["mhsd2.pl.0.type"], "1");
        EXPECT_EQ(peer["mhsd2.pl.0.mhods"], set.mpl_mhods);

        // The independent reader also compares the original and the written file record by record,
        // so a mistake shared by the library's reader and writer does not go unseen. The flag
        // tells it about the one set whose text records differ at body offset 8.
        std::vector<std::string> args = {"same-records", original, written};
        if (set.old_text_records)
            args.push_back("--old-text-records");
        auto same = Peer(args);
        EXPECT_EQ(same["tracks"], set.tracks);

        ErrorHolder err2;
        DbPtr back = ParseDevice(dev2, err2);
        ASSERT_TRUE(back) << err2.text();
        // Both sides are in write order, so the track lists can be compared element by element
        // even where the original file listed its tracks differently.
        EXPECT_EQ(TracksInWriteOrder(back.get()), tracks);
        EXPECT_EQ(Playlists(back->playlists), lists);
        EXPECT_EQ(Playlists(back->priv->type5_playlists), smart);
        EXPECT_EQ(DbFields(back.get()), header);
        EXPECT_EQ(back->version, 48u);
    }
}

// A one-byte mutant of device-v73 that fuzzing found: the master
// playlist's first sort-index record (type 52, section 3) turned into
// type 50, which the reader takes as smart preferences. The write keeps
// the master's members and every playlist after it.
TEST_F(RealRoundTrip, MasterWithSmartPreferencesFromAMutant) {
    TempDir tmp;
    std::string dev = tmp / "dev";
    CopyTree(SharedFixture("real/device-v73"), dev);
    fs::remove(dev + "/iPod_Control/iTunes/Play Counts");
    const std::string original = dev + "/iPod_Control/iTunes/iTunesDB";
    std::string bytes = ReadFile(original);
    // The offsets hold only for this fixture. The two checks make sure that a record starts at
    // 162574 and that its type, 12 bytes further on, is 52, before that byte is turned into 50.
    ASSERT_EQ(bytes.substr(162574, 4), "mhod");
    ASSERT_EQ(bytes[162586], 52);
    bytes[162586] = 50;
    WriteFile(original, bytes);
    std::string dev2 = tmp / "dev2";
    CopyTree(dev, dev2);

    ErrorHolder err;
    DbPtr db = ParseDevice(dev, err);
    ASSERT_TRUE(db) << err.text();
    auto* mpl = static_cast<Itdb_Playlist*>(db->playlists->data);
    // Shows that the mutation took effect: the reader now sees a smart master playlist and still
    // finds its 142 members.
    ASSERT_TRUE(mpl->is_spl);
    EXPECT_EQ(g_list_length(mpl->members), 142u);
    ASSERT_EQ(g_list_length(db->playlists), 4u);

    std::string written = dev2 + "/iPod_Control/iTunes/iTunesDB";
    ASSERT_TRUE(itdb_write_file(db.get(), written.c_str(), &err.error)) << err.text();
    // Unlike the round trip above, the expected texts are taken after the write, so the file is
    // compared with the state the write left in memory.
    const std::vector<std::string> lists = Playlists(db->playlists);
    auto peer = Peer({"itunesdb", written});
    EXPECT_EQ(peer["mhsd2.playlists"], "4");
    // The writer makes the five index pairs anew, so the record lost to the mutation is back, and
    // the smart preferences (50) and rules (51) follow them.
    EXPECT_EQ(peer["mhsd2.pl.0.mhods"], std::string(kSortIndexes) + ",50,51");
    EXPECT_EQ(peer["mhsd3.pl.0.mhods"], std::string(kSortIndexes) + ",50,51");

    ErrorHolder err2;
    DbPtr back = ParseDevice(dev2, err2);
    ASSERT_TRUE(back) << err2.text();
    EXPECT_EQ(err2.error, nullptr) << err2.text();
    EXPECT_EQ(Playlists(back->playlists), lists);
}

// Literal facts of the real sets after a write.
TEST_F(RealRoundTrip, KnownValuesOfTheWrittenSets) {
    TempDir tmp;
    std::string dev = tmp / "dev";
    CopyTree(SharedFixture("real/device-v73"), dev);
    fs::remove(dev + "/iPod_Control/iTunes/Play Counts");
    ErrorHolder err;
    DbPtr db = ParseDevice(dev, err);
    ASSERT_TRUE(db) << err.text();
    // The target lies outside the device folder. The checks are against literal values, so they do
    // not depend on the library's own reader getting the fields right.
    std::string out = tmp / "iTunesDB";
    ASSERT_TRUE(itdb_write_file(db.get(), out.c_str(), &err.error)) << err.text();
    auto peer = Peer({"itunesdb", out});
    EXPECT_EQ(peer["mhbd.value_108"], "7200");
    EXPECT_EQ(peer["track.0.text4"], "Digitalism");
    EXPECT_EQ(peer["track.0.text2"], ":iPod_Control:Music:F12:SFEG.mp3");
    EXPECT_EQ(peer["track.0.size"], "5463448");
    EXPECT_EQ(peer["mhsd2.pl.0.name"], "this is the name of the ipod");
    EXPECT_EQ(peer["mhsd2.pl.0.items"], "142");
    EXPECT_EQ(peer["mhsd2.pl.1.name"], "00-mgmt-congratulations-2010-ftd");
    EXPECT_EQ(peer["mhsd2.pl.1.items"], "9");
    EXPECT_EQ(peer["mhsd5.pl.0.name"], "Audiobooks");
    EXPECT_EQ(peer["mhsd5.pl.0.items"], "0");
    // Section 3 groups the podcasts playlist's episodes by album.
    EXPECT_EQ(peer["mhsd3.playlists"], "4");
}

// ---- databases built in the test ---------------------------------------------

Itdb_Track* AddTrack(Itdb_iTunesDB* db, const char* title, const char* artist, const char* album,
                     guint64 pid) {
    // Makes a track and hands it to the database, which owns it from then on. The persistent id
    // also goes into the path and the size, so tracks can be told apart in the output: id 0x1111
    // gives T4369.mp3 and size 5369. Null texts stay null, while "" becomes an empty text. Its
    // strings are heap copies, so a test that replaces one must g_free the old one first.
    Itdb_Track* t = itdb_track_new();
    t->title = title ? g_strdup(title) : nullptr;
    t->artist = artist ? g_strdup(artist) : nullptr;
    t->album = album ? g_strdup(album) : nullptr;
    t->persistent_id = pid;
    t->device_path = g_strdup_printf(":iPod_Control:Music:F00:T%llu.mp3", (unsigned long long) pid);
    t->filetype = g_strdup("MPEG audio file");
    t->size = 1000 + (gint32) pid;
    t->length_ms = 2000;
    itdb_track_add(db, t, -1);
    return t;
}

Itdb_Playlist* AddPlaylist(Itdb_iTunesDB* db, const char* name, std::vector<Itdb_Track*> members,
                           bool mpl = false) {
    // The master flag is set before the playlist joins the database. Playlists are appended in
    // call order, so tests add the master first, the place where TracksInWriteOrder looks for it.
    // Members may repeat.
    Itdb_Playlist* pl = itdb_playlist_new(name, FALSE);
    if (mpl)
        itdb_playlist_set_mpl(pl);
    itdb_playlist_add(db, pl, -1);
    for (Itdb_Track* t : members)
        itdb_playlist_add_track(pl, t, -1);
    return pl;
}

// A database on a device folder (an iPod of the given SysInfo model).
struct Device {
    // The order of these members matters: root is built from tmp, and on destruction the database
    // goes first and the folder last.
    TempDir tmp;
    std::string root = tmp / "ipod";
    DbPtr db;

    explicit Device(const char* model = "xA002", bool big_endian = false) {
        MakeDirs(root + "/iPod_Control/iTunes");
        MakeDirs(root + "/iPod_Control/Music/F00");
        MakeDirs(root + "/iPod_Control/Device");
        // SysInfo has to be in place before the mount point is set, so that the device description
        // is there to be read. The model number then decides which files a write makes.
        WriteFile(root + "/iPod_Control/Device/SysInfo",
                  std::string("ModelNumStr: ") + model + "\nFirewireGuid: " + kFirewire + "\n");
        db.reset(itdb_new());
        GLogCapture quiet;
        itdb_set_mountpoint(db.get(), root.c_str());
        // Set after the mount point, so that the test's choice stands. The values are GLib's
        // byte-order constants, 4321 for big-endian and 1234 for little-endian.
        db->device->byte_order = big_endian ? 4321 : 1234;
    }
    std::string Itunes(const std::string& name) const { return root + "/iPod_Control/iTunes/" + name; }
};

using Writer = StrictLog;

TEST_F(Writer, MasterPlaylistOrderIdsAndAlbumEntries) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Device d("xA002", big);
        Itdb_iTunesDB* db = d.db.get();
        Itdb_Track* a = AddTrack(db, "Alpha", "Artist One", "Same Album", 101);
        Itdb_Track* b = AddTrack(db, "Beta", "Artist One", "Same Album", 102);
        Itdb_Track* c = AddTrack(db, "Gamma", "Artist Two", "Same Album", 103);
        Itdb_Track* extra = AddTrack(db, "", nullptr, nullptr, 104);
        c->album_artist = g_strdup("Various");
        b->composer = g_strdup("Composer");
        // With an empty title and file type and no path, artist or album, this track has no text
        // to write. It is also the one track outside the master playlist.
        g_free(extra->device_path);
        extra->device_path = nullptr;
        g_free(extra->filetype);
        extra->filetype = g_strdup("");
        AddPlaylist(db, "iPod", {c, a, b}, true);
        Itdb_Playlist* folder = AddPlaylist(db, "Folder", {});
        folder->parent_id = 0;
        Itdb_Playlist* child = AddPlaylist(db, "Child", {b});
        child->parent_id = folder->id;

        std::string path = d.Itunes("iTunesDB");
        ErrorHolder err;
        ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
        // The ids follow the master's order c, a, b from 52; the track outside it comes last with
        // 55.
        EXPECT_EQ(c->id, 52u);
        EXPECT_EQ(a->id, 53u);
        EXPECT_EQ(b->id, 54u);
        EXPECT_EQ(extra->id, 55u);

        auto peer = Peer({"itunesdb", path});
        EXPECT_EQ(peer["mhbd.byte_order"], big ? "big" : "little");
        EXPECT_EQ(peer["mhbd.unk12"], "1");
        EXPECT_EQ(peer["tracks"], "4");
        EXPECT_EQ(peer["track.0.text1"], "Gamma");
        EXPECT_EQ(peer["track.1.text1"], "Alpha");
        EXPECT_EQ(peer["track.2.text1"], "Beta");
        // An empty text is never written: the fourth track has no mhods.
        EXPECT_EQ(peer["track.3.mhods"], "");
        // The types are title, artist, album, file type, path and album artist, in the order in
        // which they are written.
        EXPECT_EQ(peer["track.0.mhods"], "1,4,3,6,2,22");
        // Same album, different album artists: two entries; same album and
        // artist without album artist: one. No album, no entry.
        EXPECT_EQ(peer["track.0.album_id"], "1");
        EXPECT_EQ(peer["track.1.album_id"], "2");
        EXPECT_EQ(peer["track.2.album_id"], "2");
        EXPECT_EQ(peer["track.3.album_id"], "0");
        // Artists are numbered from 1 as the tracks are written: Gamma comes first, so "Artist
        // Two" is 1 and "Artist One" is 2. An id of 0 means none, as for Gamma's composer.
        EXPECT_EQ(peer["track.0.artist_id"], "1");
        EXPECT_EQ(peer["track.1.artist_id"], "2");
        EXPECT_EQ(peer["track.2.composer_id"], "1");
        EXPECT_EQ(peer["track.0.composer_id"], "0");
        EXPECT_EQ(peer["mhla.count"], "2");
        EXPECT_EQ(peer["mhia.0.text201"], "Various");
        EXPECT_EQ(peer["mhia.1.text201"], "Artist One");
        EXPECT_EQ(peer["mhli.count"], "2");
        EXPECT_EQ(peer["mhii.1.text300"], "Artist One");
        EXPECT_EQ(peer["mhsd2.pl.0.members"], "52,53,54");
        EXPECT_EQ(peer["mhsd2.pl.2.members"], "54");
        // Folders survive: the parent id stands at offset 48.
        char parent[17];
        // The 64-bit id is compared as 16 hex digits with leading zeros, so the buffer needs 17
        // bytes with the ending null.
        g_snprintf(parent, sizeof parent, "%016llx", (unsigned long long) folder->id);
        EXPECT_EQ(peer["mhsd2.pl.2.parent_id"], parent);
        EXPECT_EQ(peer["sections"], "1,3,2,4,8,6,10,5");

        // Reading the file back without a device checks that the library's own reader finds the
        // folder link too.
        ErrorHolder err2;
        DbPtr back(itdb_parse_file(path.c_str(), &err2.error));
        ASSERT_TRUE(back) << err2.text();
        auto* back_child = static_cast<Itdb_Playlist*>(g_list_nth_data(back->playlists, 2));
        EXPECT_EQ(back_child->parent_id, folder->id);
    }
}

// The reorder looks links up in a table; its result is the literal walk's:
// from the last member to the first, each member's link (the first in the
// track list) moves to the front. A generated library with tracks listed
// twice and tracks not listed at all.
TEST_F(Writer, TrackOrderEqualsTheLiteralScan) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    // A generator of its own with a fixed seed gives the same library on each run. The 500 members
    // are drawn from the first 300 tracks, so repeats are certain and at least 100 tracks are not
    // listed.
    GRand* rand = g_rand_new_with_seed(5);
    std::vector<Itdb_Track*> tracks;
    for (int i = 0; i < 400; ++i)
        tracks.push_back(AddTrack(db, "t", "a", "b", 100 + i));
    std::vector<Itdb_Track*> members;
    for (int i = 0; i < 500; ++i)
        members.push_back(tracks[g_rand_int_range(rand, 0, 300)]);
    g_rand_free(rand);
    AddPlaylist(db, "iPod", members, true);

    // The expected order is worked out on a copy before the write, because the write reorders the
    // database's own list.
    GList* expected = g_list_copy(db->tracks);
    // With tracks a, b, c and members b, c, b the steps from the end give b a c, then c b a, then
    // b c a. The result is the order of first appearance, with unlisted tracks behind in their old
    // order.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        GList* link = g_list_find(expected, *it);
        expected = g_list_remove_link(expected, link);
        expected = g_list_concat(link, expected);
    }
    ErrorHolder err;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    std::vector<Itdb_Track*> want, got;
    for (GList* gl = expected; gl; gl = gl->next)
        want.push_back(static_cast<Itdb_Track*>(gl->data));
    for (GList* gl = db->tracks; gl; gl = gl->next)
        got.push_back(static_cast<Itdb_Track*>(gl->data));
    EXPECT_EQ(got, want);
    g_list_free(expected);
    // Ids must rise by one along the new order, without gaps, starting at 52.
    guint32 id = 52;
    for (Itdb_Track* t : got)
        EXPECT_EQ(t->id, id++);
}

// Sort indexes of the master playlist: positions in title, artist, album,
// genre and composer order and their letter ranges.
TEST_F(Writer, SortIndexesAndJumpTables) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* t0 = AddTrack(db, "beta", "The Band", "Bravo", 1);
    Itdb_Track* t1 = AddTrack(db, "Alpha", "Zed", "Alpha", 2);
    Itdb_Track* t2 = AddTrack(db, "alpha two", "Theatre", "Alpha", 3);
    Itdb_Track* t3 = AddTrack(db, "9 lives", nullptr, "Alpha", 4);
    Itdb_Track* t4 = AddTrack(db, "...Émile", "Zed", nullptr, 5);
    // Discs go before track numbers: t2 (1/1) precedes t1 (1/2), and t3 on disc 2 follows them
    // although its track number is the smallest possible.
    t1->disc_number = 1;
    t1->track_number = 2;
    t2->disc_number = 1;
    t2->track_number = 1;
    t3->disc_number = 2;
    t3->track_number = G_MININT32;  // a difference would overflow
    t0->genre = g_strdup("Rock");
    t1->genre = g_strdup("Pop");
    AddPlaylist(db, "iPod", {t0, t1, t2, t3, t4}, true);

    ErrorHolder err;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    auto peer = Peer({"itunesdb", d.Itunes("iTunesDB")});
    // A jump-table entry reads letter, first position, count: "A:2:2" says that positions 2 and 3
    // of the index belong to A. The entries follow one another without gaps, and the counts add up
    // to the five tracks.
    const std::string k = "mhsd2.pl.0.";
    // Titles by collation key (code point order in the tests' C.UTF-8
    // locale); "...Émile" files under its first letter, "9 lives" under 0.
    EXPECT_EQ(peer[k + "mhod52.3"], "4,3,1,2,0");
    EXPECT_EQ(peer[k + "mhod53.3"], "É:0:1,0:1:1,A:2:2,B:4:1");
    // Albums, then disc and track numbers: Alpha (1/1, 1/2, 2/min), Bravo,
    // and last the track without album (key "").
    EXPECT_EQ(peer[k + "mhod52.4"], "4,2,1,3,0");
    // Position 0 is t4, which has no album and counts under 0. Alpha fills positions 1 to 3, and
    // Bravo stands at 4.
    EXPECT_EQ(peer[k + "mhod53.4"], "0:0:1,A:1:3,B:4:1");
    // "The Band" is keyed "Band, The": letter B; "Theatre" keeps its T.
    // Equal artists go by album: the track without album first.
    EXPECT_EQ(peer[k + "mhod52.5"], "3,0,2,4,1");
    EXPECT_EQ(peer[k + "mhod53.5"], "0:0:1,B:1:1,T:2:1,Z:3:2");
    // The three tracks without a genre share the entry 0 at the front; Pop and Rock follow at
    // positions 3 and 4.
    EXPECT_EQ(peer[k + "mhod53.7"], "0:0:3,P:3:1,R:4:1");
    // No track has a composer, so a single entry covers all five positions.
    EXPECT_EQ(peer[k + "mhod53.18"], "0:0:5");
}

TEST_F(Writer, PodcastsFlatInSectionTwoGroupedInSectionThree) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* e1 = AddTrack(db, "Ep 1", "Host", "Show A", 11);
    Itdb_Track* e2 = AddTrack(db, "Ep 2", "Host", nullptr, 12);
    Itdb_Track* e3 = AddTrack(db, "Ep 3", "Host", "Show A", 13);
    for (Itdb_Track* t : {e1, e2, e3})
        t->media_type = ITDB_MEDIATYPE_PODCAST;
    AddPlaylist(db, "iPod", {e1, e2, e3}, true);
    Itdb_Playlist* pod = AddPlaylist(db, "Podcasts", {e1, e2, e3});
    itdb_playlist_set_podcasts(pod);
    // The Genius text is what adds section 9 at the end; the other databases in these tests are
    // written without that section.
    db->priv->genius_string = g_strdup("genius text");

    ErrorHolder err;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    auto peer = Peer({"itunesdb", d.Itunes("iTunesDB")});
    EXPECT_EQ(peer["sections"], "1,3,2,4,8,6,10,5,9");
    EXPECT_EQ(peer["genius"], "genius text");
    EXPECT_EQ(peer["mhsd2.pl.1.members"], "52,53,54");
    EXPECT_EQ(peer["mhsd2.pl.1.items"], "3");
    // Groups by album ("" for none) in order of first appearance; ids go on
    // after the last track's.
    EXPECT_EQ(peer["mhsd3.pl.1.members"], "GShow A,52,54,G,53");
    // The count includes the group entries: two groups and three episodes make 5, where section 2
    // counts only the three episodes.
    EXPECT_EQ(peer["mhsd3.pl.1.items"], "5");
}

// A master playlist with members that is also smart (a device's file can
// say so: one of its sort-index records read as smart preferences) keeps
// its sort indexes and its smart records, declares the mhods it holds, and
// reads back whole, with every playlist after it.
TEST_F(Writer, MasterThatIsAlsoSmartReadsBackWhole) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* a = AddTrack(db, "A", "X", "Album", 1);
    Itdb_Track* b = AddTrack(db, "B", "X", "Album", 2);
    Itdb_Track* c = AddTrack(db, "C", "Y", "Other", 3);
    Itdb_Playlist* mpl = AddPlaylist(db, "iPod", {c, a, b}, true);
    mpl->is_spl = TRUE;
    mpl->splpref.checkrules = 1;
    mpl->splpref.limitvalue = 25;
    Itdb_SPLRule* rule = itdb_splr_add_new(mpl, -1);
    rule->field = ITDB_SPLFIELD_SONG_NAME;
    rule->action = ITDB_SPLACTION_CONTAINS;
    // The new rule may already hold a string, so that one is released before another takes its
    // place.
    g_free(rule->string);
    rule->string = g_strdup("A");
    AddPlaylist(db, "After", {b, c});

    ErrorHolder err;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    const std::vector<std::string> written = Playlists(db->playlists);
    auto peer = Peer({"itunesdb", d.Itunes("iTunesDB")});
    // Sections 2 and 3 both hold the playlists, and the master must carry the same records and
    // members in each of them.
    for (const char* section : {"mhsd2", "mhsd3"}) {
        SCOPED_TRACE(section);
        const std::string k = std::string(section) + ".pl.";
        EXPECT_EQ(peer[k + "0.mhods"], "1,100,52,53,52,53,52,53,52,53,52,53,50,51");
        EXPECT_EQ(peer[k + "0.rules"], "2/1000002/2");
        EXPECT_EQ(peer[k + "0.members"], "52,53,54");
        // The master's order c, a, b gives c the id 52 and b the id 54, so the list {b, c} is
        // written as 54 and 52.
        EXPECT_EQ(peer[k + "1.members"], "54,52");
    }

    ErrorHolder again;
    DbPtr back = ParseDevice(d.root, again);
    ASSERT_TRUE(back) << again.text();
    EXPECT_EQ(again.error, nullptr) << again.text();
    EXPECT_EQ(Playlists(back->playlists), written);
}

TEST_F(Writer, WithoutMasterPlaylistIdsAreStillAssigned) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* a = AddTrack(db, "A", "X", "Album", 1);
    Itdb_Track* b = AddTrack(db, "B", "X", "Album", 2);
    AddPlaylist(db, "Not master", {b});
    ErrorHolder err;
    // The write warns once that there is no master playlist. Without this capture the fixture
    // would fail the test for that message.
    GLogCapture log;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.Contains({"mpl"}));
    // With no master to follow, the ids keep the order of the track list.
    EXPECT_EQ(a->id, 52u);
    EXPECT_EQ(b->id, 53u);
    auto peer = Peer({"itunesdb", d.Itunes("iTunesDB")});
    EXPECT_EQ(peer["track.0.album_id"], "1");
    EXPECT_EQ(peer["track.1.album_id"], "1");
    EXPECT_EQ(peer["mhsd2.pl.0.members"], "53");
}

// A master playlist that lists a track the database does not hold fails
// the write before anything is written or changed.
TEST_F(Writer, BadMasterPlaylistMemberFailsBeforeAnything) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* a = AddTrack(db, "A", "X", "Album", 1);
    Itdb_Track* b = AddTrack(db, "B", "X", "Album", 2);
    Itdb_Playlist* mpl = AddPlaylist(db, "iPod", {b, a}, true);
    WriteFile(d.Itunes("iTunesDB"), "old database");
    WriteFile(d.Itunes("Play Counts"), "counts");
    // This track belongs to no database, so the test frees it itself at the end.
    Itdb_Track* stranger = itdb_track_new();
    for (bool null_member : {false, true}) {
        SCOPED_TRACE(null_member ? "null member" : "foreign track");
        mpl->members = g_list_append(mpl->members, null_member ? nullptr : stranger);
        // The snapshot is taken after the bad member is added in memory, and it includes the old
        // database and "Play Counts", so a write that had begun with either would show.
        auto before = Snapshot(d.root);
        ErrorHolder err;
        GLogCapture log;
        EXPECT_FALSE(itdb_write(db, &err.error));
        ASSERT_NE(err.error, nullptr);
        EXPECT_EQ(err.error->domain, ITDB_FILE_ERROR);
        EXPECT_EQ(err.error->code, ITDB_FILE_ERROR_ITDB_CORRUPT);
        EXPECT_TRUE(log.Contains({null_member ? "track" : "link"}));
        EXPECT_EQ(Snapshot(d.root), before);
        // The master lists b first, so a reorder that had started would have moved b to the front
        // of the track list.
        EXPECT_EQ(static_cast<Itdb_Track*>(db->tracks->data), a);  // order unchanged
        // Takes the bad member out again, so the second round fails because of its own bad member
        // and not the first one's.
        mpl->members = g_list_delete_link(mpl->members, g_list_last(mpl->members));
    }
    itdb_track_free(stranger);
}

// The device's play-count files go only with a write of its own database.
TEST_F(Writer, PlayCountFilesAndHousekeeping) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    AddPlaylist(db, "iPod", {AddTrack(db, "A", "X", "Album", 1)}, true);
    const std::vector<std::string> files = {"Play Counts", "iTunesStats", "PlayCounts.plist",
                                            "OTGPlaylistInfo", "iTunesShuffle"};
    for (const auto& f : files)
        WriteFile(d.Itunes(f), f);
    ErrorHolder err;
    // A write to another path leaves the device's count files in place, because the counts in them
    // still belong to the database on the device. The write to the device's own database below
    // then removes them.
    std::string other = d.tmp / "elsewhere.itdb";
    ASSERT_TRUE(itdb_write_file(db, other.c_str(), &err.error)) << err.text();
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(d.Itunes(f))) << f;

    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    for (const auto& f : files)
        EXPECT_FALSE(fs::exists(d.Itunes(f))) << f;
    // Within a full write not even the renamed copy of "Play Counts" remains, whereas the
    // housekeeping call further down leaves it.
    EXPECT_FALSE(fs::exists(d.Itunes("Play Counts.bak")));
    EXPECT_EQ(S(db->filename), d.Itunes("iTunesDB"));

    // The housekeeping alone renames "Play Counts".
    WriteFile(d.Itunes("Play Counts"), "again");
    ASSERT_TRUE(itdb_rename_files(d.root.c_str(), &err.error)) << err.text();
    EXPECT_EQ(ReadFile(d.Itunes("Play Counts.bak")), "again");
}

// A generated library that uses every kind of record the writer makes:
// texts in three scripts and outside the basic plane, sort texts, "The "
// artists, empty and missing texts, chapters, podcasts, a smart playlist,
// a folder, a master playlist with a repeat and tracks outside it. Every
// value, id and time is fixed, so the written bytes are too.
void FillGeneratedLibrary(Itdb_iTunesDB* db, int ntracks) {
    // The sums in GeneratedLibraryGivesFixedBytes depend on this function down to single values,
    // so a change to a text, a divisor or the order of calls needs new sums there. The divisors
    // differ so that the special cases overlap in many combinations. At least three tracks are
    // needed, as the child playlist takes tracks 1 and 2.
    static const char* const artists[] = {"The Band", "the who", "Zed", "Ärzte", "東京事変",
                                          "Theatre", "", nullptr, "🎵 Notes"};
    static const char* const genres[] = {"Rock", "Pop", "Jazz", nullptr, "Électro"};
    // Seeds GLib's global generator, so that values drawn from it while the library is filled
    // repeat from run to run. The two database ids are set outright.
    g_random_set_seed(21);
    db->id = 0x0102030405060708ull;
    db->priv->id2 = 0x1112131415161718ull;
    std::vector<Itdb_Track*> tracks;
    for (int i = 0; i < ntracks; ++i) {
        // The first matching rule wins: track 77, divisible by both 11 and 7, is titled "...Émile
        // 77".
        std::string title = (i % 11 == 0 ? "...Émile " : i % 7 == 0 ? "9 lives " : "Title ") + std::to_string(i);
        std::string album = "Album " + std::to_string(i % 23);
        Itdb_Track* t = AddTrack(db, i % 97 == 5 ? "" : title.c_str(), artists[i % 9], album.c_str(),
                                 0x5000 + (guint64) i);
        t->genre = genres[i % 5] ? g_strdup(genres[i % 5]) : nullptr;
        // Composers are numbered 1 to 3, and each fourth track has none, so tracks with and
        // without one are mixed in the composer index.
        if (i % 4)
            t->composer = g_strdup_printf("Composer %d", i % 4);
        if (i % 6 == 0)
            t->album_artist = g_strdup("Various Artists");
        if (i % 5 == 0) {
            t->sort_title = g_strdup_printf("sort %d", 1000 - i);
            t->sort_artist = g_strdup("Sorted Artist");
            t->sort_album = g_strdup("Sorted Album");
            t->sort_composer = g_strdup("Sorted Composer");
            t->sort_album_artist = g_strdup("Sorted Album Artist");
        }
        if (i % 8 == 0) {
            t->comment = g_strdup("comment ñ");
            t->grouping = g_strdup("grouping");
            t->description = g_strdup("a description");
            t->keywords = g_strdup("key words");
        }
        // Podcasts are picked before TV shows, so a track divisible by both 13 and 17, such as
        // 221, is a podcast.
        if (i % 13 == 0) {
            t->media_type = ITDB_MEDIATYPE_PODCAST;
            t->podcast_url = g_strdup_printf("http://example.org/pod/%d.mp3", i);
            t->podcast_rss = g_strdup("http://example.org/feed.rss");
            t->subtitle = g_strdup("sub");
        } else if (i % 17 == 0) {
            t->media_type = ITDB_MEDIATYPE_TVSHOW;
            t->tv_show = g_strdup("Series");
            t->tv_episode = g_strdup("Ep");
            t->tv_network = g_strdup("Net");
            t->sort_tv_show = g_strdup("Series, sorted");
        } else {
            t->media_type = ITDB_MEDIATYPE_AUDIO;
        }
        if (i % 19 == 0) {
            itdb_chapterdata_add_chapter(t->chapterdata, 0, "Start");
            itdb_chapterdata_add_chapter(t->chapterdata, 60000, "Middle ☺");
        }
        // Some tracks get the smallest possible number, so a comparison made by subtraction would
        // overflow and change the order.
        t->track_number = i % 29 == 3 ? G_MININT32 : i % 15;
        t->disc_number = i % 3;
        t->year = 1960 + i % 60;
        t->rating = (i % 6) * 20;
        t->play_count = (guint32) i * 3;
        t->time_added = 1300000000 + i;
        t->time_modified = 1300000500 + i;
        t->time_played = i % 2 ? 1400000000 + i : 0;
        t->time_released = 1200000000;
        t->bitrate = 128 + i % 192;
        t->samplerate = 44100;
        t->soundcheck = (guint32) i * 7;
        t->volume = i % 9 - 4;
        t->skip_when_shuffling = i % 10 == 0;
        t->mhii_link = (guint32) (i % 3 ? 0 : 100 + i);
        tracks.push_back(t);
    }
    // The master runs backward and leaves out the last two tracks: with 700 tracks it goes from
    // 697 down to 0 and then lists track 350 a second time. Tracks 698 and 699 are thus outside
    // it.
    std::vector<Itdb_Track*> master(tracks.rbegin() + 2, tracks.rend());
    master.push_back(tracks[ntracks / 2]);
    std::vector<Itdb_Playlist*> lists = {AddPlaylist(db, "iPod", master, true)};
    std::vector<Itdb_Track*> some, episodes;
    // With 700 tracks the step of 21 comes round after 100 members, so the 234 members repeat
    // tracks as well.
    for (int i = 0; i < ntracks; i += 3)
        some.push_back(tracks[(i * 7) % ntracks]);
    for (Itdb_Track* t : tracks)
        if (t->media_type == ITDB_MEDIATYPE_PODCAST)
            episodes.push_back(t);
    lists.push_back(AddPlaylist(db, "Some of them ♪", some));
    Itdb_Playlist* pod = AddPlaylist(db, "Podcasts", episodes);
    itdb_playlist_set_podcasts(pod);
    lists.push_back(pod);
    Itdb_Playlist* folder = AddPlaylist(db, "Folder", {});
    Itdb_Playlist* child = AddPlaylist(db, "", {tracks[1], tracks[2]});
    child->parent_id = folder->id;
    lists.push_back(folder);
    lists.push_back(child);
    // Made directly, because AddPlaylist creates plain playlists only. It gets one text rule and
    // one number rule, and its members are added by hand instead of by applying the rules.
    Itdb_Playlist* smart = itdb_playlist_new("Smart", TRUE);
    itdb_playlist_add(db, smart, -1);
    smart->splpref.liveupdate = 1;
    smart->splpref.checkrules = 1;
    smart->splpref.checklimits = 1;
    smart->splpref.limittype = 3;
    smart->splpref.limitsort = 2;
    smart->splpref.limitvalue = 25;
    Itdb_SPLRule* by_name = itdb_splr_add_new(smart, -1);
    by_name->field = ITDB_SPLFIELD_SONG_NAME;
    by_name->action = ITDB_SPLACTION_CONTAINS;
    g_free(by_name->string);
    by_name->string = g_strdup("Title ü");
    Itdb_SPLRule* by_year = itdb_splr_add_new(smart, -1);
    by_year->field = ITDB_SPLFIELD_YEAR;
    by_year->action = ITDB_SPLACTION_IS_GREATER_THAN;
    by_year->fromvalue = 1990;
    by_year->tovalue = 1990;
    for (int i = 0; i < 20; ++i)
        itdb_playlist_add_track(smart, tracks[i * 5 % ntracks], -1);
    lists.push_back(smart);
    // Fixed times go in last, over what the creation of the playlists may have set; a clock
    // reading would give other bytes on each run.
    for (size_t i = 0; i < lists.size(); ++i)
        lists[i]->timestamp = 1350000000 + (gint64) i;
    db->priv->genius_string = g_strdup("genius");
}

// The digest as lowercase hex, the form of the expected sums. GLib allocates the text, so it is
// copied and then freed.
std::string Sha256(const std::string& bytes) {
    gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    std::string out = sum;
    g_free(sum);
    return out;
}

// The bytes of a fixed library stay what they were when the writer was
// first checked against the independent reader: a faster writer must not
// change a single one.
TEST_F(Writer, GeneratedLibraryGivesFixedBytes) {
    // The model chooses the format: the first two rows check an iTunesDB, the last two an
    // iTunesSD. The two byte orders have separate sums because the same values are stored
    // differently.
    struct Case {
        const char* name;
        const char* model;
        bool big_endian;
        const char* file;
        const char* sha256;
    };
    const std::vector<Case> cases = {
        {"little-endian", "xA002", false, "iTunesDB",
         "109d620de9eeb7ef83ed75096eab23516e99a7ba76a8e29a0218aa7344d93af2"},
        {"big-endian", "xA002", true, "iTunesDB",
         "c3347634d57c80647e6f6bf5e53a010701c11df0767f2d13bb766c5de6fd1929"},
        {"tagged shuffle", "xB867", false, "iTunesSD",
         "e42c158d140d126fe171e0cdcdb2ac17b250a844f2901209673618bc17b231cc"},
        {"fixed shuffle", "x9724", false, "iTunesSD",
         "09844873457ee6d392364e7c9c7590aafc99f9127576cca44af53ad8422008ca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d(c.model, c.big_endian);
        FillGeneratedLibrary(d.db.get(), 700);
        ErrorHolder err;
        ASSERT_TRUE(itdb_write(d.db.get(), &err.error)) << err.text();
        // The independent reader has to accept the file before its sum is compared, so a failure
        // shows whether the file is malformed or merely different.
        auto peer = Peer({std::string(c.file) == "iTunesSD" ? "shuffle" : "itunesdb", d.Itunes(c.file)});
        EXPECT_FALSE(peer.empty());
        EXPECT_EQ(Sha256(ReadFile(d.Itunes(c.file))), c.sha256);
    }
}

// ---- SQLite databases and signatures -----------------------------------------

class Signed : public StrictLog {
protected:
    // The key is state of the whole process and not of one database. It is set before each test
    // here and removed in TearDown, so that tests without a key are not affected.
    void SetUp() override {
        auto key = Unhex(kKey72);
        ASSERT_TRUE(itdb_hash72_set_key(key.data(), key.size()));
    }
    // The hash58 tables are cleared as well, since a test may have set them. StrictLog::TearDown
    // must still be called, because overriding it would otherwise drop the check for unexpected
    // GLib messages.
    void TearDown() override {
        itdb_hash72_set_key(nullptr, 0);
        itdb_hash58_set_tables(nullptr, 0, nullptr, 0, nullptr, 0);
        StrictLog::TearDown();
    }
    // A device folder of the signature fixture builder, opened.
    DbPtr OpenDevice(const std::vector<std::string>& options) {
        // The builder makes the device folder from the options, and the mount point is set only
        // then, so the library finds the description files. The database itself is new and empty.
        std::vector<std::string> args = {"device", root_};
        args.insert(args.end(), options.begin(), options.end());
        RunFixtureBuilder("hash_builder.py", args);
        DbPtr db(itdb_new());
        GLogCapture quiet;
        itdb_set_mountpoint(db.get(), root_.c_str());
        return db;
    }
    std::string Itunes(const std::string& name) const { return root_ + "/iPod_Control/iTunes/" + name; }
    // Declared before root_, which is built from it. The folder lasts as long as the fixture
    // object.
    TempDir tmp_;
    std::string root_ = tmp_ / "ipod";
};

// A library with one of each kind of row: a song with chapters and
// artwork, a second song of its album with artwork, a TV episode, and a
// store download whose path has no music folder.
void FillLibrary(Itdb_iTunesDB* db) {
    // The persistent ids reappear in the expected values: 0x0999, 0x1111 and 0x2222 are 2457, 4369
    // and 8738 in the file names. The second song has the lower id but comes later in the list, so
    // ordering by id and ordering by position give different results.
    Itdb_Track* song = AddTrack(db, "Song", "Artist", "Album", 0x1111);
    Itdb_Track* second = AddTrack(db, "Second", "Artist", "Album", 0x0999);
    Itdb_Track* show = AddTrack(db, "Episode", "Network", "Series", 0x2222);
    Itdb_Track* bought = AddTrack(db, "Bought", "Seller", nullptr, 0x3333);
    song->genre = g_strdup("Rock");
    second->genre = g_strdup("Rock");
    show->genre = g_strdup("Drama");
    song->composer = g_strdup("Writer");
    song->media_type = ITDB_MEDIATYPE_AUDIO;
    second->media_type = ITDB_MEDIATYPE_AUDIO;
    show->media_type = ITDB_MEDIATYPE_TVSHOW;
    show->chapterdata->chapters = nullptr;  // chapter data without chapters: no row
    show->tv_show = g_strdup("The Series");
    show->season_number = 2;
    show->episode_number = 5;
    // A non-zero link is what marks a track as having artwork. Both songs of the album have one,
    // so the writer must choose between them for the album row.
    song->mhii_link = 7;
    second->mhii_link = 8;
    song->filetype_marker = 0x4d503320;
    itdb_chapterdata_add_chapter(song->chapterdata, 1000, "Intro");
    // Without a music folder in its path this track gets no location row, and the write logs a
    // message that names the path. Tests that call this function must expect or capture that
    // message.
    g_free(bought->device_path);
    bought->device_path = g_strdup("/Purchases/x1.m4a");
    AddPlaylist(db, "iPod", {song, second, show, bought}, true);
    AddPlaylist(db, "Mix", {show});
}

// Prints one key=value line per fact. The album artwork is worked out again by an SQL update and
// compared with what the writer stored; the update is never committed, so the file stays as it
// was. The checksum file must hold a 46-byte signature, a 20-byte master digest and one SHA-1 for
// each full 1024-byte block of "Locations.itdb", the master being the SHA-1 of the joined block
// digests.
const char kTableCounts[] = R"PY(
import glob, os, sqlite3, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.itdb"))):
    db = sqlite3.connect(path)
    name = os.path.basename(path)
    print("%s.integrity=%s" % (name, db.execute("PRAGMA integrity_check").fetchone()[0]))
    for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
        print("%s.%s=%d" % (name, table, db.execute('SELECT COUNT(*) FROM "%s"' % table).fetchone()[0]))
lib = sqlite3.connect(os.path.join(sys.argv[1], "Library.itdb"))
print("locations=" + ",".join(r[0] for r in sqlite3.connect(os.path.join(sys.argv[1], "Locations.itdb")).execute("SELECT location FROM location ORDER BY location")))
print("titles=" + ",".join("%s:%d:%d" % r for r in lib.execute("SELECT title, title_order, is_song FROM item ORDER BY title_order")))
before = lib.execute("SELECT name, artwork_item_pid FROM album ORDER BY name").fetchall()
lib.execute("UPDATE album SET artwork_item_pid = (SELECT item.pid FROM item WHERE item.artwork_cache_id != 0 AND item.album_pid = album.pid LIMIT 1)")
after = lib.execute("SELECT name, artwork_item_pid FROM album ORDER BY name").fetchall()
print("artwork_as_sql=%d" % (before == after))
print("album_artwork=" + ",".join("%x" % (r[1] or 0) for r in before))
cbk = open(os.path.join(sys.argv[1], "Locations.itdb.cbk"), "rb").read()
loc = open(os.path.join(sys.argv[1], "Locations.itdb"), "rb").read()
import hashlib
blocks = [hashlib.sha1(loc[i:i + 1024]).digest() for i in range(0, len(loc) - len(loc) % 1024, 1024)]
print("cbk_size_ok=%d" % (len(cbk) == 46 + 20 + 20 * len(blocks)))
print("cbk_blocks_ok=%d" % (cbk[66:] == b"".join(blocks)))
print("cbk_master_ok=%d" % (cbk[46:66] == hashlib.sha1(b"".join(blocks)).digest()))
)PY";

// Splits script output in the same way as Peer does: at the first '=', with other lines passed
// over and a repeated key keeping its last value.
std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> kv;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// The loop variable is unsigned so that bytes from 0x80 up do not become negative and index
// outside the digits: 0xa0 gives "a0".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The hash72 signature at offset in file, deciphered with the openssl
// command line: the SHA-1 it signs, as hex.
std::string OpensslSignedDigest(const std::string& file, size_t offset, const std::string& dir) {
    // The 46 bytes are a 2-byte mark (01 00), 12 random bytes and 32 enciphered bytes. Deciphered,
    // those 32 hold the 20-byte SHA-1 followed by the same 12 random bytes, which is checked here
    // to show that the key and IV fit.
    std::string sig = ReadFile(file).substr(offset, 46);
    EXPECT_EQ(Hex(sig.substr(0, 2)), "0100");
    WriteFile(dir + "/cipher.bin", sig.substr(14, 32));
    // The 32 bytes are exactly two AES blocks without padding, so openssl must be told not to look
    // for any; otherwise it would reject or shorten the result.
    RunResult r = Run({"openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", kKey72, "-iv", kOwnIv,
                       "-in", dir + "/cipher.bin", "-out", dir + "/plain.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string plain = ReadFile(dir + "/plain.bin");
    EXPECT_EQ(Hex(plain.substr(20, 12)), Hex(sig.substr(2, 12)));  // the random part
    return Hex(plain.substr(0, 20));
}

// With "-r" the digest stands at the start of the line, so its 40 hex digits can be cut off the
// front.
std::string OpensslSha1(const std::string& bytes, const std::string& dir) {
    WriteFile(dir + "/digest.bin", bytes);
    RunResult r = Run({"openssl", "dgst", "-sha1", "-r", dir + "/digest.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 40);
}

TEST_F(Signed, SqliteDeviceGetsCompressedDatabaseAndSideFiles) {
    DbPtr db = OpenDevice({"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "own",
                           "--dbversion", "4", "--sqlite", "1"});
    FillLibrary(db.get());
    ErrorHolder err;
    GLogCapture log;
    ASSERT_TRUE(itdb_write(db.get(), &err.error)) << err.text();
    // One message is expected, about the store download that has no music folder. Any further
    // message fails the test.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.Contains({"/Purchases/x1.m4a"}));

    // On this device the data is in "iTunesCDB", compressed, while "iTunesDB" is left as an empty
    // file.
    EXPECT_EQ(ReadFile(Itunes("iTunesDB")), "");
    auto peer = Peer({"itunesdb", Itunes("iTunesCDB")});
    EXPECT_EQ(peer["mhbd.compressed"], "1");
    EXPECT_EQ(peer["mhbd.unk12"], "2");
    EXPECT_EQ(peer["mhbd.scheme48"], "2");
    EXPECT_EQ(peer["tracks"], "4");

    // The signature deciphers to the SHA-1 of the file with its id and both
    // signature fields zeroed.
    std::string cdb = ReadFile(Itunes("iTunesCDB"));
    std::string zeroed = cdb;
    // Three ranges are cleared before hashing: 8 bytes of id from 24, 20 bytes from 88 and 46
    // bytes from 114. The signature cannot cover itself, so it has to be taken out to get the
    // digest that was signed.
    std::fill(zeroed.begin() + 24, zeroed.begin() + 32, '\0');
    std::fill(zeroed.begin() + 88, zeroed.begin() + 108, '\0');
    std::fill(zeroed.begin() + 114, zeroed.begin() + 160, '\0');
    EXPECT_EQ(OpensslSignedDigest(Itunes("iTunesCDB"), 114, tmp_.path()), OpensslSha1(zeroed, tmp_.path()));

    std::string itlp = Itunes("iTunes Library.itlp");
    auto kv = KeyValues(Python(kTableCounts, {itlp}));
    // The counts follow from FillLibrary: five container rows are the master's four members and
    // one in "Mix", three locations leave out the store download, and two genres are "Rock",
    // shared by two songs, and "Drama". Title orders go up in steps of 100, and the TV episode is
    // the one item that is not a song.
    const std::map<std::string, std::string> expected = {
        {"Dynamic.itdb.integrity", "ok"}, {"Dynamic.itdb.item_stats", "4"},
        {"Dynamic.itdb.container_ui", "2"}, {"Dynamic.itdb.rental_info", "0"},
        {"Extras.itdb.integrity", "ok"}, {"Extras.itdb.chapter", "1"}, {"Extras.itdb.lyrics", "0"},
        {"Extras.itdb.db_schema_upgrade_info", "1"}, {"Genius.itdb.integrity", "ok"},
        {"Genius.itdb.genius_config", "0"}, {"Genius.itdb.genius_metadata", "0"},
        {"Library.itdb.integrity", "ok"}, {"Library.itdb.item", "4"},
        {"Library.itdb.avformat_info", "4"}, {"Library.itdb.video_info", "1"},
        {"Library.itdb.genre_map", "2"}, {"Library.itdb.item_to_container", "5"},
        {"Library.itdb.container", "2"}, {"Library.itdb.album", "2"}, {"Library.itdb.artist", "3"},
        {"Library.itdb.composer", "1"}, {"Library.itdb.version_info", "1"},
        {"Library.itdb.db_info", "1"}, {"Locations.itdb.integrity", "ok"},
        {"Locations.itdb.location", "3"}, {"Locations.itdb.base_location", "1"},
        {"locations", "F00/T2457.mp3,F00/T4369.mp3,F00/T8738.mp3"},
        {"titles", "Bought:100:1,Episode:200:0,Second:300:1,Song:400:1"},
        {"artwork_as_sql", "1"}, {"album_artwork", "999,0"},
        {"cbk_size_ok", "1"}, {"cbk_blocks_ok", "1"}, {"cbk_master_ok", "1"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(kv[key], value) << key;
    // The checksum file's header signs its master digest.
    std::string cbk = ReadFile(itlp + "/Locations.itdb.cbk");
    // In the checksum file the signature stands at offset 0 and covers the master digest that
    // follows it at offset 46.
    EXPECT_EQ(OpensslSignedDigest(itlp + "/Locations.itdb.cbk", 0, tmp_.path()), Hex(cbk.substr(46, 20)));
    // Nothing is left behind: no temporary files beside the device's.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// The device's "Extras.itdb" and "Genius.itdb" hold rows the writer does not
// make (lyrics, Genius data): they survive a write; only the chapter rows
// are the writer's.
TEST_F(Signed, SqliteWriteKeepsTheDevicesLyricsAndGeniusRows) {
    DbPtr db = OpenDevice({"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "own",
                           "--dbversion", "4", "--sqlite", "1"});
    FillLibrary(db.get());
    const std::string itlp = Itunes("iTunes Library.itlp");
    MakeDirs(itlp);
    // Sets up the databases as a device might have left them. The lyrics rows carry the ids of two
    // songs from FillLibrary (2457 and 4369), while chapter row 77 belongs to no track of the
    // library.
    Python(R"PY(
import os, sqlite3, sys
extras = sqlite3.connect(os.path.join(sys.argv[1], "Extras.itdb"))
extras.executescript("""
CREATE TABLE chapter (item_pid INTEGER NOT NULL, data BLOB, PRIMARY KEY (item_pid));
CREATE TABLE lyrics (item_pid INTEGER NOT NULL, checksum INTEGER, lyrics TEXT, PRIMARY KEY (item_pid));
CREATE TABLE db_schema_upgrade_info (user_version INTEGER, device_version INTEGER);
INSERT INTO db_schema_upgrade_info VALUES (8, 19);
INSERT INTO chapter VALUES (77, x'0102');
INSERT INTO lyrics VALUES (2457, 11, 'First line');
INSERT INTO lyrics VALUES (4369, 12, 'Second song');
""")
extras.commit()
genius = sqlite3.connect(os.path.join(sys.argv[1], "Genius.itdb"))
genius.executescript("""
CREATE TABLE genius_metadata (genius_id INTEGER NOT NULL, version INTEGER, data BLOB, PRIMARY KEY (genius_id));
CREATE TABLE genius_similarities (genius_id INTEGER NOT NULL, version INTEGER, data BLOB, PRIMARY KEY (genius_id));
CREATE TABLE genius_config (id INTEGER NOT NULL, version INTEGER, default_num_results INTEGER DEFAULT 0, min_num_results INTEGER DEFAULT 0, data BLOB, PRIMARY KEY (id), UNIQUE (version));
INSERT INTO genius_metadata VALUES (5, 1, x'aa');
INSERT INTO genius_similarities VALUES (5, 1, x'bb');
INSERT INTO genius_config VALUES (1, 3, 25, 10, x'cc');
""")
genius.commit()
)PY",
           {itlp});

    ErrorHolder err;
    GLogCapture log;
    ASSERT_TRUE(itdb_write(db.get(), &err.error)) << err.text();
    EXPECT_TRUE(log.Contains({"/Purchases/x1.m4a"}));

    // Reads the rows back after the write, with blobs printed as hex so that they can be compared
    // as text.
    const std::string rows = Python(R"PY(
import os, sqlite3, sys
extras = sqlite3.connect(os.path.join(sys.argv[1], "Extras.itdb"))
print("lyrics=" + ";".join("%d,%d,%s" % r for r in extras.execute("SELECT * FROM lyrics ORDER BY item_pid")))
print("chapters=%d" % extras.execute("SELECT COUNT(*) FROM chapter").fetchone()[0])
print("old_chapter=%d" % extras.execute("SELECT COUNT(*) FROM chapter WHERE item_pid = 77").fetchone()[0])
print("upgrade=" + ";".join("%d,%d" % r for r in extras.execute("SELECT * FROM db_schema_upgrade_info")))
genius = sqlite3.connect(os.path.join(sys.argv[1], "Genius.itdb"))
for table in ("genius_metadata", "genius_similarities", "genius_config"):
    print("%s=%s" % (table, ";".join(",".join(str(v if not isinstance(v, bytes) else v.hex()) for v in r)
                                     for r in genius.execute("SELECT * FROM " + table))))
)PY",
                                    {itlp});
    const auto kv = KeyValues(rows);
    // Here at() is used, so a key the script did not print throws instead of comparing as an empty
    // text.
    EXPECT_EQ(kv.at("lyrics"), "2457,11,First line;4369,12,Second song");
    EXPECT_EQ(kv.at("chapters"), "1");
    // Chapter rows are replaced and not added to: the old row 77 is gone, and the one row left is
    // that of the song with a chapter.
    EXPECT_EQ(kv.at("old_chapter"), "0");
    EXPECT_EQ(kv.at("upgrade"), "8,19");
    EXPECT_EQ(kv.at("genius_metadata"), "5,1,aa");
    EXPECT_EQ(kv.at("genius_similarities"), "5,1,bb");
    EXPECT_EQ(kv.at("genius_config"), "1,3,25,10,cc");

    // A link in the device's place is not followed: the write fails.
    const std::string outside = tmp_ / "outside.itdb";
    fs::copy_file(itlp + "/Extras.itdb", outside);
    fs::remove(itlp + "/Extras.itdb");
    fs::create_symlink(outside, itlp + "/Extras.itdb");
    const std::string before = ReadFile(outside);
    ErrorHolder linked;
    GLogCapture quiet;
    EXPECT_FALSE(itdb_write(db.get(), &linked.error));
    EXPECT_NE(linked.text().find("an error occurred during Extras.itdb generation"), std::string::npos)
        << linked.text();
    EXPECT_EQ(ReadFile(outside), before);
}

TEST_F(Signed, Hash58EqualsTheIndependentSigner) {
    std::string tables = tmp_ / "tables.bin";
    RunFixtureBuilder("hash_builder.py", {"hash58-tables", tables});
    std::string t = ReadFile(tables);
    // The builder writes the three tables one after another: 256 + 256 + 18 = 530 bytes. The size
    // check comes first because the next call points into this buffer at fixed offsets.
    ASSERT_EQ(t.size(), 530u);
    const auto* b = reinterpret_cast<const guchar*>(t.data());
    ASSERT_TRUE(itdb_hash58_set_tables(b, 256, b + 256, 256, b + 512, 18));
    DbPtr db = OpenDevice({"--model", "xA978", "--firewire", kFirewire});
    FillLibrary(db.get());
    ErrorHolder err;
    GLogCapture quiet_store_download;
    ASSERT_TRUE(itdb_write(db.get(), &err.error)) << err.text();
    std::string resigned = tmp_ / "resigned";
    // The separate signer signs the file the library wrote. Equal signatures show that both
    // compute the same value, and equal files show that signing changes nothing else.
    RunFixtureBuilder("hash_builder.py", {"hash58-sign", Itunes("iTunesDB"), tables, kFirewire, resigned});
    std::string written = ReadFile(Itunes("iTunesDB"));
    // The 20 signature bytes are compared first, since a mismatch in them gives a much shorter
    // message than one in the whole file.
    EXPECT_EQ(Hex(written.substr(88, 20)), Hex(ReadFile(resigned).substr(88, 20)));
    EXPECT_EQ(written, ReadFile(resigned));
    EXPECT_EQ(Peer({"itunesdb", Itunes("iTunesDB")})["mhbd.scheme48"], "1");
}

// Without the configured keys nothing is signed and nothing on the device
// changes.
TEST_F(Signed, WithoutKeysTheWriteFailsAndTheDeviceStaysAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> device;
    };
    const Case cases[] = {
        {"hash58", {"--model", "xA978", "--firewire", kFirewire}},
        {"hash72 with SQLite", {"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "own",
                                "--dbversion", "4", "--sqlite", "1"}},
    };
    // SetUp has just set the key, so it is taken away again. The hash58 tables are not set in this
    // test, and TearDown clears them after tests that do.
    itdb_hash72_set_key(nullptr, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        DbPtr db = OpenDevice(c.device);
        FillLibrary(db.get());
        // Old files are in place before the snapshot, so the test shows that a refused write
        // neither replaces the database nor removes the play counts.
        WriteFile(Itunes("iTunesDB"), "the old database");
        WriteFile(Itunes("Play Counts"), "counts");
        auto before = Snapshot(root_);
        ErrorHolder err;
        EXPECT_FALSE(itdb_write(db.get(), &err.error));
        ASSERT_NE(err.error, nullptr);
        EXPECT_EQ(Snapshot(root_), before);
    }
}

// ---- shuffle databases --------------------------------------------------------

using Shuffle = StrictLog;

// The fixed-record format reproduces a real shuffle's iTunesSD record by
// record: a database made from the real records' fields is written back to
// the same bytes. Real shuffles hold 1 at entry offset 555 for a track that
// plays in shuffle mode (all 59 records), that is the inverse of
// skip_when_shuffling.
TEST_F(Shuffle, FixedFormatReproducesTheRealRecords) {
    // The independent reader supplies the fields and raw bytes of each real record. The test
    // builds tracks from those fields, has the library write them, and compares the raw records
    // that come out.
    std::string real = SharedFixture("real/shuffle/iTunesSD-2024");
    auto ref = Peer({"shuffle", real});
    ASSERT_EQ(ref["format"], "fixed");
    ASSERT_EQ(ref["tracks"], "59");
    EXPECT_EQ(ref["version"], "010800");

    Device d("x9724");
    Itdb_iTunesDB* db = d.db.get();
    std::vector<Itdb_Track*> tracks;
    for (int i = 0; i < 59; ++i) {
        std::string k = "track." + std::to_string(i) + ".";
        Itdb_Track* t = AddTrack(db, "t", nullptr, nullptr, 1000 + i);
        g_free(t->device_path);
        // The reader reports the path with slashes, while tracks hold device paths with colons, so
        // it is converted first and the writer must turn it back.
        t->device_path = g_strdup(ref[k + "path"].c_str());
        g_strdelimit(t->device_path, "/", ':');
        g_free(t->filetype);
        t->filetype = g_strdup(ref[k + "filetype"] == "2" ? "AAC audio file" : "MPEG audio file");
        // The file stores start and stop in units of 256 ms, so a stored 10 becomes 2560 ms here
        // and 10 again in the written record.
        t->start_ms = std::stoul(ref[k + "start"]) * 256;
        t->stop_ms = std::stoul(ref[k + "stop"]) * 256;
        // (volume * 201 + 51255) / 511 gives the stored 0 for -255.
        ASSERT_EQ(ref[k + "volume"], "0");
        t->volume = -255;
        t->skip_when_shuffling = ref[k + "shuffle"] == "1" ? 0 : 1;
        t->remember_playback_position = static_cast<guint8>(std::stoi(ref[k + "bookmark"]));
        tracks.push_back(t);
    }
    AddPlaylist(db, "iPod", tracks, true);
    ErrorHolder err;
    ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
    auto ours = Peer({"shuffle", d.Itunes("iTunesSD")});
    EXPECT_EQ(ours["tracks"], "59");
    // The header's version differs from the real file's 010800, which is why records are compared
    // one by one instead of the files as a whole.
    EXPECT_EQ(ours["version"], "010600");
    for (int i = 0; i < 59; ++i) {
        std::string k = "track." + std::to_string(i) + ".raw";
        EXPECT_EQ(ours[k], ref[k]) << k;
    }
    // An 18-byte header and 59 records of 558 bytes each give 32940 bytes, so nothing may follow
    // the last record.
    EXPECT_EQ(fs::file_size(d.Itunes("iTunesSD")), 18u + 558u * 59u);
}

TEST_F(Shuffle, FixedFormatFieldRules) {
    Device d("x9724");
    Itdb_iTunesDB* db = d.db.get();
    Itdb_Track* quiet = AddTrack(db, "a", nullptr, nullptr, 1);
    Itdb_Track* loud = AddTrack(db, "b", nullptr, nullptr, 2);
    Itdb_Track* wav = AddTrack(db, "c", nullptr, nullptr, 3);
    // By the volume formula 0 gives 51255 / 511 = 100 and 255 gives 102510 / 511 = 200, both cut
    // to whole numbers.
    quiet->volume = 0;
    loud->volume = 255;
    g_free(wav->filetype);
    // The type code is found from words inside the description, so these texts are not real type
    // names on purpose.
    wav->filetype = g_strdup("a wav file");
    g_free(loud->filetype);
    loud->filetype = g_strdup("some MP4 thing");
    std::string long_name(300, 'x');
    g_free(wav->device_path);
    wav->device_path = g_strdup((":iPod_Control:" + long_name).c_str());
    ErrorHolder err;
    std::string out = d.tmp / "iTunesSD";
    // No playlist is added in this test, so the warning about the missing master is expected. The
    // writer is called directly here, not through itdb_write.
    GLogCapture log;  // no master playlist
    ASSERT_TRUE(itdb_shuffle_write_file(db, out.c_str(), &err.error)) << err.text();
    EXPECT_TRUE(log.Contains({"prepare_itdb_for_write", "mpl"}));
    auto peer = Peer({"shuffle", out});
    EXPECT_EQ(peer["track.0.volume"], "100");
    EXPECT_EQ(peer["track.1.volume"], "200");
    EXPECT_EQ(peer["track.0.filetype"], "1");
    EXPECT_EQ(peer["track.1.filetype"], "2");
    EXPECT_EQ(peer["track.2.filetype"], "4");
    // Cut to 261 UTF-16 units.
    EXPECT_EQ(peer["track.2.path"], ("/iPod_Control/" + long_name).substr(0, 261));
}

TEST_F(Shuffle, TaggedFormatBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Device d("xB867", big);
        Itdb_iTunesDB* db = d.db.get();
        Itdb_Track* song = AddTrack(db, "Song", "Artist", "Album", 10);
        Itdb_Track* pod = AddTrack(db, "Episode", "Host", "Show", 11);
        Itdb_Track* book = AddTrack(db, "Chapter", "Reader", "Book", 12);
        // A second track with the first one's persistent id: a member
        // lookup finds the first in the track list, as a scan would.
        Itdb_Track* twin = AddTrack(db, "Twin", "Artist", "Album", 10);
        pod->media_type = ITDB_MEDIATYPE_PODCAST;
        book->media_type = ITDB_MEDIATYPE_AUDIOBOOK;
        song->volume = -20;
        song->skip_when_shuffling = 1;
        std::string long_path = ":iPod_Control:" + std::string(300, 'y');
        g_free(book->device_path);
        book->device_path = g_strdup(long_path.c_str());
        AddPlaylist(db, "iPod", {song, pod, book, twin}, true);
        AddPlaylist(db, "Empty", {});
        Itdb_Playlist* podcasts = AddPlaylist(db, "Podcasts", {pod});
        itdb_playlist_set_podcasts(podcasts);
        AddPlaylist(db, "Books", {book});
        AddPlaylist(db, "Mixed", {twin, pod});
        ErrorHolder err;
        ASSERT_TRUE(itdb_write(db, &err.error)) << err.text();
        auto peer = Peer({"shuffle", d.Itunes("iTunesSD")});
        EXPECT_EQ(peer["format"], "tagged");
        EXPECT_EQ(peer["tracks"], "4");
        EXPECT_EQ(peer["music_tracks"], "2");
        EXPECT_EQ(peer["playlists"], "4");  // the empty one is left out
        EXPECT_EQ(peer["hphs.counts"], "3,1,3");
        // This format keeps the signed volume as it is, unlike the fixed one, which scales it. The
        // shuffle flag is again the inverse of skip_when_shuffling.
        EXPECT_EQ(peer["track.0.volume"], "-20");
        EXPECT_EQ(peer["track.0.shuffle"], "0");
        EXPECT_EQ(peer["track.1.shuffle"], "1");
        EXPECT_EQ(peer["track.0.album_id"], "1");
        EXPECT_EQ(peer["track.2.artist_id"], "3");
        // The path is cut to 256 characters, fewer than the 261 of the fixed format.
        EXPECT_EQ(peer["track.2.path"], ("/iPod_Control/" + std::string(300, 'y')).substr(0, 256));
        EXPECT_EQ(peer["playlist.0.kind"], "1");
        EXPECT_EQ(peer["playlist.0.members"], "0,1,2,0");
        EXPECT_EQ(peer["playlist.0.music"], "2");
        EXPECT_EQ(peer["playlist.1.kind"], "3");
        EXPECT_EQ(peer["playlist.1.music"], "0");
        // "Books" gets no special flag from the test, so its kind 4 can only come from its one
        // member being an audiobook. The podcast list is flagged and has kind 3, an ordinary list
        // kind 2 and the master kind 1.
        EXPECT_EQ(peer["playlist.2.kind"], "4");
        EXPECT_EQ(peer["playlist.3.kind"], "2");
        EXPECT_EQ(peer["playlist.3.members"], "0,1");
        EXPECT_EQ(peer["playlist.3.music"], "1");
    }
}

// ---- failures part way through --------------------------------------------

// A write in a child process whose files may not grow past limit bytes:
// whatever step the limit stops, the device keeps its old files byte for
// byte and no temporary file is left.
class Injected : public Signed {
protected:
    // The device of the case, with a library and old files of its own.
    DbPtr Prepare(const std::vector<std::string>& device, bool big_endian) {
        // Starts from an empty folder each time, because an earlier case or a complete write has
        // changed the files. With 300 tracks the database is large enough for a size limit to stop
        // the write at different places.
        fs::remove_all(root_);
        DbPtr db = OpenDevice(device);
        db->device->byte_order = big_endian ? 4321 : 1234;
        std::vector<Itdb_Track*> tracks;
        for (int i = 0; i < 300; ++i) {
            std::string n = "Track " + std::to_string(i);
            tracks.push_back(AddTrack(db.get(), n.c_str(), ("Artist " + std::to_string(i % 7)).c_str(),
                                      ("Album " + std::to_string(i % 13)).c_str(), 5000 + i));
        }
        AddPlaylist(db.get(), "iPod", tracks, true);
        AddPlaylist(db.get(), "Some", {tracks[3], tracks[1]});
        // Old contents are put under names that a write could replace or remove, so damage to one
        // of them shows in the snapshot, even where the device in question does not use that file.
        for (const char* f : {"iTunesDB", "iTunesCDB", "iTunesSD", "Play Counts", "OTGPlaylistInfo"})
            WriteFile(Itunes(f), std::string("old ") + f);
        MakeDirs(Itunes("iTunes Library.itlp"));
        WriteFile(Itunes("iTunes Library.itlp/Library.itdb"), "old library");
        return db;
    }

    // 0 when the child's write succeeded, 1 when it failed.
    static int WriteLimited(Itdb_iTunesDB* db, rlim_t limit) {
        // The write happens in a child, so the size limit ends with that process and the database
        // in the parent's memory stays as it was.
        pid_t pid = fork();
        if (pid == 0) {
            // Going over the limit raises SIGXFSZ, which would kill the child. With the signal
            // ignored the write call returns an error instead, and the library's own handling of
            // failures is what gets tested.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            GLogCapture quiet;
            GError* error = nullptr;
            gboolean ok = itdb_write(db, &error);
            // Leaves without running destructors or exit handlers; otherwise the child could
            // remove the temporary folder the parent still needs, or report test results of its
            // own.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as 100 and more, so a crash is not taken for the expected
        // failure, which is 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
};

TEST_F(Injected, OldFilesStayAndNoTemporaryFilesRemain) {
    struct Case {
        const char* name;
        std::vector<std::string> device;
        bool big_endian;
        const char* database;
    };
    const std::vector<Case> cases = {
        {"little-endian", {"--model", "xA002"}, false, "iTunesDB"},
        {"big-endian", {"--model", "xA002"}, true, "iTunesDB"},
        {"SQLite, hash72", {"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "own",
                            "--dbversion", "4", "--sqlite", "1"}, false, "iTunesCDB"},
        {"shuffle", {"--model", "xB867"}, false, "iTunesDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sizes of a complete write, from a first child without limit.
        DbPtr db = Prepare(c.device, c.big_endian);
        ASSERT_EQ(WriteLimited(db.get(), RLIM_INFINITY), 0);
        // The limits are derived from the size of a complete write. The check below makes sure
        // that 600 bytes, half the file and the whole file are far apart.
        rlim_t full = fs::file_size(Itunes(c.database));
        ASSERT_GT(full, 20000u);
        // The limits reach from no room at all to a single missing byte, so the failure comes at
        // the start, early, in the middle and at the very end of the database file.
        for (rlim_t limit : {rlim_t(0), rlim_t(600), full / 2, full - 1}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            // Prepared anew for each limit, since the run without limit replaced the old files.
            db = Prepare(c.device, c.big_endian);
            auto before = Snapshot(root_);
            EXPECT_EQ(WriteLimited(db.get(), limit), 1);
            EXPECT_EQ(Names(Snapshot(root_)), Names(before));
            EXPECT_EQ(Snapshot(root_), before);
        }
    }
}

// ---- one way to put a file in place -----------------------------------------

// Every file the library puts in place (a database, a copied file, SysInfo,
// HashInfo, a SQLite side file) is written under a temporary name beside it
// and renamed over it: a rewritten file keeps its mode, a new one gets 0666
// less the umask, a link in the target's place is replaced and the file it
// led to is left alone, and a write that fails leaves the old file and no
// temporary.
class OneWrite : public Signed {
protected:
    // One way of putting a file in place. The prepare function runs first and must leave the
    // target's folder in existence; the write function then works on the state that prepare stored
    // in the fixture and returns whether it succeeded.
    struct Caller {
        const char* name;
        // Makes the case's device and returns the target.
        std::function<std::string()> prepare;
        std::function<bool()> write;
        // Names the write may add beside the target.
        std::set<std::string> also;
    };

    // A device of the signature fixture builder with a small library.
    void OpenLibrary(const std::vector<std::string>& device) {
        // Empties the device folder and builds it again, so nothing from the previous row remains.
        // The database is replaced along with it, since it refers to that folder.
        fs::remove_all(root_);
        db_ = OpenDevice(device);
        db_->device->byte_order = 1234;
        std::vector<Itdb_Track*> tracks;
        for (int i = 0; i < 3; ++i)
            tracks.push_back(AddTrack(db_.get(), ("Track " + std::to_string(i)).c_str(), "Artist",
                                      "Album", 7000 + i));
        AddPlaylist(db_.get(), "iPod", tracks, true);
    }

    // 1 when the write failed in a child whose files may not grow at all.
    int WriteWithoutRoom(const Caller& c) {
        // Works as WriteLimited does but for any caller, with a limit of 0, so that not even the
        // first byte of a new file can be written. The child again ends with _exit, and a signal
        // counts as 100 and more.
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {0, 0};
            setrlimit(RLIMIT_FSIZE, &rl);
            GLogCapture quiet;
            _exit(c.write() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    // Names directly in the folder, without going deeper. Names with a leading dot are included,
    // so temporary files are seen.
    static std::set<std::string> Entries(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    // Uses lstat, so that a link is reported as a link and not as the file it leads to. A missing
    // path gives 0, which fails the check for a regular file.
    static mode_t LinkMode(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    // These carry state from a case's prepare function to its write function: the opened database,
    // the file to copy, and the bytes that HashInfo is taken from.
    DbPtr db_;
    std::string source_;
    std::string bytes_;
};

TEST_F(OneWrite, ModeKeptLinkReplacedOldFileKeptOnFailure) {
    const std::vector<Caller> callers = {
        {"database",
         [this] {
             OpenLibrary({"--model", "xA002"});
             return Itunes("iTunesDB");
         },
         [this] {
             GError* e = nullptr;
             const gboolean ok = itdb_write_file(db_.get(), Itunes("iTunesDB").c_str(), &e);
             g_clear_error(&e);
             return ok == TRUE;
         },
         {}},
        {"copy",
         [this] {
             source_ = tmp_ / "source.mp3";
             WriteFile(source_, std::string(100000, 'x'));
             MakeDirs(tmp_ / "copies");
             return tmp_ / "copies/dest.mp3";
         },
         [this] {
             GError* e = nullptr;
             const gboolean ok = itdb_cp(source_.c_str(), (tmp_ / "copies/dest.mp3").c_str(), &e);
             g_clear_error(&e);
             return ok == TRUE;
         },
         {}},
        {"SysInfo",
         [this] {
             OpenLibrary({"--model", "xA002"});
             // Sets a value in the device description first, so the write has content to put into
             // SysInfo.
             itdb_device_set_sysinfo(db_->device, "ModelNumStr", "xA002");
             return root_ + "/iPod_Control/Device/SysInfo";
         },
         [this] {
             GError* e = nullptr;
             const gboolean ok = itdb_device_write_sysinfo(db_->device, &e);
             g_clear_error(&e);
             return ok == TRUE;
         },
         {}},
        {"HashInfo",
         [this] {
             OpenLibrary({"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "short"});
             // The hash information is taken from a signed database with a 244-byte header, made
             // by the builder. Its bytes stay in the fixture so that the write function need not
             // read the file.
             const std::string db = tmp_ / "244.bin";
             RunFixtureBuilder("hash_builder.py", {"database", db, "--length", "244"});
             bytes_ = ReadFile(db);
             return root_ + "/iPod_Control/Device/HashInfo";
         },
         [this] {
             // The library function takes a writable buffer, so each call gets a copy of its own
             // and the stored bytes stay unchanged.
             std::string db = bytes_;
             return itdb_hash72_extract_hash_info(db_->device, reinterpret_cast<guchar*>(db.data()),
                                                  db.size()) == TRUE;
         },
         {}},
        {"SQLite side file",
         [this] {
             OpenLibrary({"--model", "xC027", "--firewire", kFirewire, "--hashinfo", "own", "--dbversion",
                            "4", "--sqlite", "1"});
             MakeDirs(Itunes("iTunes Library.itlp"));
             return Itunes("iTunes Library.itlp/Library.itdb");
         },
         [this] {
             GError* e = nullptr;
             const gboolean ok = itdb_write(db_.get(), &e);
             g_clear_error(&e);
             return ok == TRUE;
         },
         {"Dynamic.itdb", "Extras.itdb", "Genius.itdb", "Locations.itdb", "Locations.itdb.cbk"}},
    };
    enum class Before { Nothing, Mode0640, Link };
    struct Row {
        const char* name;
        Before before;
        bool room;  // false: the write finds no room at all
    };
    const Row rows[] = {
        {"new file", Before::Nothing, true},
        {"a file of mode 0640", Before::Mode0640, true},
        {"a link to a file elsewhere", Before::Link, true},
        {"no room for the new file", Before::Mode0640, false},
    };
    // A umask that a fixed mode of the temporary file would not give.
    struct Umask {
        // With umask 002 a new file must get 0666 less 002, which is 0664. A temporary file made
        // with 0600 or 0644 and simply renamed would show. The umask belongs to the whole process,
        // so the destructor puts the old one back.
        mode_t saved = umask(002);
        ~Umask() { umask(saved); }
    } umask_002;
    for (const Caller& c : callers) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            // Clears the whole temporary folder and makes it again under the same name, so each
            // row starts from nothing, including the victim file and the copy source.
            fs::remove_all(tmp_.path());
            fs::create_directories(tmp_.path());
            const std::string target = c.prepare();
            const std::string folder = fs::path(target).parent_path().string();
            const std::string victim = tmp_ / "victim";
            // The prepare step may already have made the target, as the builder does for SysInfo.
            // Removing it gives the rows the same start; a missing target is no error here.
            fs::remove(target);
            if (r.before == Before::Mode0640) {
                WriteFile(target, "old");
                ASSERT_EQ(chmod(target.c_str(), 0640), 0);
            } else if (r.before == Before::Link) {
                WriteFile(victim, "outside");
                ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
            }
            // Taken after the old file or link is in place, so what appears beyond it was added by
            // the write.
            const std::set<std::string> before = Entries(folder);
            if (!r.room) {
                // A failed write must leave the old content and its mode 0640 in place, and no new
                // name in the folder. The remaining checks are for writes that succeed, so the row
                // ends here.
                EXPECT_EQ(WriteWithoutRoom(c), 1);
                EXPECT_EQ(ReadFile(target), "old");
                EXPECT_EQ(LinkMode(target) & 07777, 0640u);
                EXPECT_EQ(Entries(folder), before);
                continue;
            }
            ASSERT_TRUE(c.write());
            const mode_t mode = LinkMode(target);
            // True only if a regular file now stands where the link was, because LinkMode does not
            // follow links.
            EXPECT_TRUE(S_ISREG(mode));
            // The old file's 0640 is kept even though the umask would allow more. A new file, and
            // one that replaces a link, gets 0664.
            EXPECT_EQ(mode & 07777, r.before == Before::Mode0640 ? 0640u : 0664u);
            EXPECT_NE(ReadFile(target), "old");
            if (r.before == Before::Link) {
                EXPECT_EQ(ReadFile(victim), "outside");
            }
            // Names present before, the target and the listed companions are allowed; any other
            // name is a temporary file that was not cleaned up.
            std::set<std::string> allowed = before;
            allowed.insert(fs::path(target).filename().string());
            allowed.insert(c.also.begin(), c.also.end());
            for (const std::string& name : Entries(folder))
                EXPECT_TRUE(allowed.count(name)) << "left behind: " << name;
        }
    }
}

// ---- copying to the device and preparing one ----------------------------------

using Copy = StrictLog;

// A temporary left by a writer that was killed goes at the next write into
// its folder; a live writer's, and the other writer's kind, stay.
TEST_F(Copy, ItdbCpRemovesOnlyItsDeadTemporaries) {
    TempDir tmp;
    // This child exits at once and is waited for, so its process id no longer belongs to a running
    // process when the copy starts.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    int status = 0;
    waitpid(dead, &status, 0);
    // This child sleeps until it is killed, so its id stays that of a live process during the
    // copy.
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    const std::string hex = "-00000000deadbeef";
    // A temporary's name is made of a prefix, the writer's process id and 16 hex digits. Only this
    // one matches fully and has a dead writer; the kept names each differ in one point, by a live
    // process, the test's own process, another prefix or too short an ending.
    const std::string gone = ".itdb-part-" + std::to_string(dead) + hex;
    const std::vector<std::string> kept = {
        ".itdb-part-" + std::to_string(live) + hex,
        ".itdb-part-" + std::to_string(getpid()) + hex,
        ".hbx-part-" + std::to_string(dead) + hex,  // the C++ layers' own
        ".itdb-part-" + std::to_string(dead) + "-short",
    };
    WriteFile(tmp / gone, "left");
    for (const auto& name : kept)
        WriteFile(tmp / name, "left");
    WriteFile(tmp / "source.bin", "bytes");
    ErrorHolder err;
    EXPECT_TRUE(itdb_cp((tmp / "source.bin").c_str(), (tmp / "dest.bin").c_str(), &err.error)) << err.text();
    // The child is ended before the files are checked. The copy above uses EXPECT for the same
    // reason: an ASSERT would return early and leave the child waiting.
    kill(live, SIGKILL);
    waitpid(live, &status, 0);
    EXPECT_FALSE(fs::exists(tmp / gone));
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(tmp / name)) << name;
}

TEST_F(Copy, ItdbCpWritesWholeFilesOnly) {
    TempDir tmp;
    std::string src = tmp / "source.bin", dst = tmp / "dest.bin";
    std::string data(100000, 'x');
    WriteFile(src, data);
    ErrorHolder err;
    ASSERT_TRUE(itdb_cp(src.c_str(), dst.c_str(), &err.error)) << err.text();
    EXPECT_EQ(ReadFile(dst), data);

    EXPECT_FALSE(itdb_cp((tmp / "missing").c_str(), (tmp / "never").c_str(), &err.error));
    EXPECT_NE(err.text().find("for reading"), std::string::npos) << err.text();
    EXPECT_FALSE(fs::exists(tmp / "never"));
    // The holder still has the error of the previous call, and GLib needs the location to be null
    // before another error is stored there.
    g_clear_error(&err.error);
    EXPECT_FALSE(itdb_cp(src.c_str(), (tmp / "no/such/folder/x").c_str(), &err.error));
    EXPECT_NE(err.text().find("for writing"), std::string::npos) << err.text();

    // A copy that cannot complete leaves the old destination.
    WriteFile(dst, "old");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // With room for 4096 of the 100000 bytes the copy starts and then fails part way, unlike
        // the earlier cases, which fail on opening a file.
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        GError* e = nullptr;
        _exit(itdb_cp(src.c_str(), dst.c_str(), &e) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(ReadFile(dst), "old");
    // The folder holds just the source and the old destination, so the partly written temporary is
    // gone, and the failed copies above have made nothing here either.
    EXPECT_EQ(Names(Snapshot(tmp.path())), (std::vector<std::string>{"dest.bin", "source.bin"}));
}

TEST_F(Copy, TrackToIpodNamesFinalizesAndSkips) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    std::string folder = d.tmp / "Some.Folder";
    MakeDirs(folder);
    // The marker is the extension in capitals, padded with spaces to four characters: ".m4v" gives
    // "M4V ", which is 0x4d345620. A file without extension gives four spaces.
    struct Case {
        const char* source;
        const char* extension;
        guint32 marker;
    };
    const Case cases[] = {
        {"Song.Remix.MP3", ".mp3", 0x4d503320},  // "MP3 "
        {"noextension", "", 0x20202020},          // the folder's dot does not count
        {"clip.m4v", ".m4v", 0x4d345620},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string src = folder + "/" + c.source;
        WriteFile(src, std::string("audio of ") + c.source);
        Itdb_Track* t = itdb_track_new();
        itdb_track_add(db, t, -1);
        // The random draws are known for a seed: the first name is taken (in
        // another letter case), so the next number is used.
        g_random_set_seed(7);
        gint32 r = g_random_int_range(0, 899999);
        char taken[64];
        g_snprintf(taken, sizeof taken, "TRELVON%06d%s", r, c.extension);
        std::string upper = taken;
        for (auto& ch : upper)
            ch = static_cast<char>(g_ascii_toupper(ch));
        WriteFile(d.root + "/iPod_Control/Music/F00/" + upper, "present");
        // The same seed again, so that the copy draws the number r that the test has just used for
        // the taken name. It must then move on to r + 1; r is at most 899998, so the result still
        // fits six digits.
        g_random_set_seed(7);
        ErrorHolder err;
        ASSERT_TRUE(itdb_cp_track_to_ipod(t, src.c_str(), &err.error)) << err.text();
        char expected[96];
        g_snprintf(expected, sizeof expected, ":iPod_Control:Music:F00:trelvon%06d%s", r + 1, c.extension);
        EXPECT_EQ(S(t->device_path), expected);
        EXPECT_EQ(t->filetype_marker, c.marker);
        EXPECT_TRUE(t->transferred);
        EXPECT_EQ(t->size, static_cast<gint32>(strlen("audio of ") + strlen(c.source)));
        // The caller owns the returned path and must free it with g_free.
        gchar* on_ipod = itdb_filename_on_ipod(t);
        ASSERT_NE(on_ipod, nullptr);
        EXPECT_EQ(ReadFile(on_ipod), std::string("audio of ") + c.source);
        g_free(on_ipod);
        // Transferred already: nothing is copied again.
        ASSERT_TRUE(itdb_cp_track_to_ipod(t, (d.tmp / "missing").c_str(), &err.error));
    }
}

TEST_F(Copy, DevicePathsStayUnderTheMountPoint) {
    Device d;
    Itdb_iTunesDB* db = d.db.get();
    WriteFile(d.root + "/iPod_Control/Music/F00/ABCD.mp3", "x");
    // This file lies beside the device folder, and both the path with ".." and the one through the
    // link lead to it. Since it exists, a null result comes from where it lies and not from a
    // missing file.
    WriteFile(d.tmp / "outside.mp3", "secret");
    fs::create_symlink(d.tmp.path(), d.root + "/iPod_Control/Music/link");
    struct Case {
        const char* device_path;
        bool found;
    };
    const Case cases[] = {
        {":IPOD_CONTROL:music:f00:abcd.MP3", true},  // letter case differs
        {":iPod_Control:Music:F00:ABCD.mp3", true},
        {":iPod_Control:..:..:outside.mp3", false},
        {":iPod_Control:Music:link:outside.mp3", false},
        {":iPod_Control:Music:F00:missing.mp3", false},
        {"", false},
    };
    Itdb_Track* t = itdb_track_new();
    itdb_track_add(db, t, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device_path);
        // The track is used again for each case, so the old path is freed before the next one is
        // set. A null path on the first round is fine for g_free.
        g_free(t->device_path);
        t->device_path = g_strdup(c.device_path);
        gchar* path = itdb_filename_on_ipod(t);
        EXPECT_EQ(path != nullptr, c.found);
        if (path) {
            EXPECT_EQ(ReadFile(path), "x");
        }
        g_free(path);
    }

    // The finalisation accepts only a file below the mount point.
    std::string sibling = d.root + "2";
    MakeDirs(sibling);
    WriteFile(sibling + "/x.mp3", "y");
    const std::string file = d.root + "/iPod_Control/Music/F00/ABCD.mp3";
    // With "/" as the mount point the device path is the whole path with colons for slashes. The
    // table below keeps a pointer to this text, so it must stay alive and unchanged until the loop
    // ends.
    std::string fromSlash = file;
    std::replace(fromSlash.begin(), fromSlash.end(), '/', ':');
    struct Final {
        const char* label;
        std::string mountpoint, dest;
        const char* device_path;  // null: refused
    };
    const std::vector<Final> finals = {
        {"below", d.root, file, ":iPod_Control:Music:F00:ABCD.mp3"},
        {"mount point with a final slash", d.root + "/", file, ":iPod_Control:Music:F00:ABCD.mp3"},
        {"mount point /", "/", file, fromSlash.c_str()},
        {"a sibling folder", d.root, sibling + "/x.mp3", nullptr},
        {"climbs out", d.root, d.root + "/iPod_Control/../../outside.mp3", nullptr},
        {"the mount point itself", d.root, d.root + "/", nullptr},
    };
    for (const Final& c : finals) {
        SCOPED_TRACE(c.label);
        ErrorHolder err;
        // Without a track of its own to fill, the function makes a new one and gives it to the
        // caller, who frees it. A refused destination gives null and an error, and no track is
        // left to free.
        Itdb_Track* made = itdb_cp_finalize(nullptr, c.mountpoint.c_str(), c.dest.c_str(), &err.error);
        if (!c.device_path) {
            EXPECT_EQ(made, nullptr);
            EXPECT_NE(err.text().find("does not appear to be on the iPod"), std::string::npos) << err.text();
            continue;
        }
        EXPECT_NE(made, nullptr) << err.text();
        if (!made)
            continue;
        EXPECT_EQ(S(made->device_path), c.device_path);
        EXPECT_EQ(made->size, 1);
        itdb_track_free(made);
    }
}

TEST_F(Copy, InitIpodPreparesFoldersAndAnEmptyDatabase) {
    struct Case {
        const char* name;
        const char* model;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The model decides the layout: the video model gets 50 music folders, F00 to F49, and the
    // shuffle model three, F00 to F02. The first absent folder marks the upper end. The shuffle
    // also gets an iTunesSD but no calendar or notes folder.
    const Case cases[] = {
        {"video", "xA002",
         {"iPod_Control/Music/F49", "iPod_Control/Artwork", "iPod_Control/iTunes/iTunesDB",
          "iPod_Control/Device/SysInfo", "Calendars", "Contacts", "Notes", "Photos/Thumbs"},
         {"iPod_Control/Music/F50", "iPod_Control/iTunes/iTunesSD"}},
        {"shuffle", "x9724",
         {"iPod_Control/Music/F02", "iPod_Control/iTunes/iTunesDB", "iPod_Control/iTunes/iTunesSD"},
         {"iPod_Control/Music/F03", "Calendars", "Notes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        std::string mp = tmp / "mount";
        MakeDirs(mp);
        ErrorHolder err;
        {
            GLogCapture quiet;  // a new device has no description to read yet
            ASSERT_TRUE(itdb_init_ipod(mp.c_str(), c.model, "My iPod", &err.error)) << err.text();
        }
        for (const auto& p : c.present)
            EXPECT_TRUE(fs::exists(mp + "/" + p)) << p;
        for (const auto& p : c.absent)
            EXPECT_FALSE(fs::exists(mp + "/" + p)) << p;
        auto peer = Peer({"itunesdb", mp + "/iPod_Control/iTunes/iTunesDB"});
        EXPECT_EQ(peer["tracks"], "0");
        EXPECT_EQ(peer["mhsd2.pl.0.name"], "My iPod");
        // The new master playlist has no members, so the sort-index records are left out and only
        // types 1 and 100 remain.
        EXPECT_EQ(peer["mhsd2.pl.0.mhods"], "1,100");

        // A second preparation leaves the database alone.
        std::string db = ReadFile(mp + "/iPod_Control/iTunes/iTunesDB");
        {
            GLogCapture quiet;
            // The other name makes a rewrite visible: if the database were made again, its master
            // playlist would be called "Other" and the bytes would differ.
            ASSERT_TRUE(itdb_init_ipod(mp.c_str(), c.model, "Other", &err.error)) << err.text();
        }
        EXPECT_EQ(ReadFile(mp + "/iPod_Control/iTunes/iTunesDB"), db);
    }
}

}  // namespace
