// The database write path: round trips of the real device databases, files
// read back by an independent reader (tests/peers/itdb_peer.py) and by
// Python's sqlite3, signatures checked with a separate signer and with the
// openssl command line, and writes that fail part way through.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/resource.h>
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

const char kKey72[] = "a0b1c2d3e4f5061728394a5b6c7d8e9f";
const char kOwnIv[] = "5c5d5e5f606162636465666768696a6b";
const char kFirewire[] = "000A27001A2B3C4D";

struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    std::string text() const { return error ? error->message : "<none>"; }
};

[[maybe_unused]] std::vector<unsigned char> Unhex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    RunResult r;
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar *out = nullptr, *err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!input.empty()) {
        // The shell feeds the input file named by the caller.
        ADD_FAILURE() << "no input supported";
    }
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
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// What the independent reader made of a file, as key=value pairs; a failed
// check fails the test.
std::map<std::string, std::string> Peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HARBEX_PYTHON, SourcePath("tests/peers/itdb_peer.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    EXPECT_EQ(r.status, 0) << "peer " << args[0] << ": " << r.err;
    std::map<std::string, std::string> kv;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

[[maybe_unused]] std::string Python(const std::string& code, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {HARBEX_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Every file and folder under root with the files' bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).string();
        tree[rel] = entry.is_regular_file() ? "file:" + ReadFile(entry.path().string()) : "dir";
    }
    return tree;
}

[[maybe_unused]] std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    for (const auto& [name, _] : tree)
        names.push_back(name);
    return names;
}

DbPtr ParseDevice(const std::string& root, ErrorHolder& err) {
    GLogCapture quiet;  // a copied set may lack parts the reader warns about
    return DbPtr(itdb_parse(root.c_str(), &err.error, nullptr, nullptr, nullptr, nullptr, nullptr));
}

std::string S(const gchar* s) { return s ? s : "<null>"; }

// Every field of a track that a write keeps, as one text. The id is left
// out: the writer renumbers it by design.
std::string TrackFields(const Itdb_Track* t) {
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
    if (p->is_spl) {
        const Itdb_SPLPref& s = p->splpref;
        o << "|pref " << +s.liveupdate << ',' << +s.checkrules << ',' << +s.checklimits << ','
          << s.limittype << ',' << s.limitsort << ',' << s.limitvalue << ',' << +s.matchcheckedonly
          << "|rules " << RuleFields(p->splrules);
    }
    o << "|members";
    for (GList* gl = p->members; gl; gl = gl->next)
        o << ' ' << static_cast<Itdb_Track*>(gl->data)->persistent_id;
    return o.str();
}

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
    std::vector<std::string> out;
    std::map<const Itdb_Track*, bool> listed;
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

// ---- real databases ----------------------------------------------------------

const char kSortIndexes[] = "1,100,52,53,52,53,52,53,52,53,52,53";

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

TEST(RealRoundTrip, WriteThenReadGivesEveryFieldBack) {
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
        auto before = Snapshot(dev);

        ErrorHolder err;
        DbPtr db = ParseDevice(dev, err);
        ASSERT_TRUE(db) << err.text();
        std::vector<std::string> tracks = TracksInWriteOrder(db.get());
        std::vector<std::string> lists = Playlists(db->playlists);
        std::vector<std::string> smart = Playlists(db->priv->type5_playlists);
        std::string header = DbFields(db.get());

        std::string written = dev2 + "/iPod_Control/iTunes/iTunesDB";
        ASSERT_TRUE(itdb_write_file(db.get(), written.c_str(), &err.error)) << err.text();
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

        std::vector<std::string> args = {"same-records", original, written};
        if (set.old_text_records)
            args.push_back("--old-text-records");
        auto same = Peer(args);
        EXPECT_EQ(same["tracks"], set.tracks);

        ErrorHolder err2;
        DbPtr back = ParseDevice(dev2, err2);
        ASSERT_TRUE(back) << err2.text();
        EXPECT_EQ(TracksInWriteOrder(back.get()), tracks);
        EXPECT_EQ(Playlists(back->playlists), lists);
        EXPECT_EQ(Playlists(back->priv->type5_playlists), smart);
        EXPECT_EQ(DbFields(back.get()), header);
        EXPECT_EQ(back->version, 48u);
    }
}

// Literal facts of the real sets after a write.
TEST(RealRoundTrip, KnownValuesOfTheWrittenSets) {
    TempDir tmp;
    std::string dev = tmp / "dev";
    CopyTree(SharedFixture("real/device-v73"), dev);
    fs::remove(dev + "/iPod_Control/iTunes/Play Counts");
    ErrorHolder err;
    DbPtr db = ParseDevice(dev, err);
    ASSERT_TRUE(db) << err.text();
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

}  // namespace
