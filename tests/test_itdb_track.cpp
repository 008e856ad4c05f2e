// Track and chapter records: defaults on adding, positions, persistent ids,
// copies, the id tree, chapters and the unsupported thumbnail setters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"

using namespace harbex::test;

namespace {

// Exercises track records in memory, from their defaults through being added to a database to
// copying, lookup, removal and artwork clearing. DbPtr releases a database together with the
// tracks still in it, so a test frees by hand only the tracks that were refused, unlinked or not
// added. NewTrack supplies most tests with tracks, and itdb_track_add then fills in the fields
// left at zero. Several tests compare pointers as well as values, to prove that a copy shares
// nothing with its source.
struct DbDeleter {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
using DbPtr = std::unique_ptr<Itdb_iTunesDB, DbDeleter>;

// The default id of 1 is non-zero, so adding the track keeps it; tests that want a generated id
// pass 0.
Itdb_Track* NewTrack(const char* filetype, guint64 pid = 1) {
    Itdb_Track* t = itdb_track_new();
    t->filetype = filetype ? g_strdup(filetype) : nullptr;
    t->persistent_id = pid;
    return t;
}

// The artwork, chapter data and private parts exist from the start, so callers can reach through
// them without a null check. A persistent id of 0 stands for one that has not been assigned yet.
TEST(TrackNew, Defaults) {
    Itdb_Track* t = itdb_track_new();
    EXPECT_EQ(t->visible, 1u);
    ASSERT_NE(t->artwork, nullptr);
    ASSERT_NE(t->chapterdata, nullptr);
    EXPECT_EQ(t->chapterdata->chapters, nullptr);
    ASSERT_NE(t->priv, nullptr);
    EXPECT_EQ(t->title, nullptr);
    EXPECT_EQ(t->persistent_id, 0u);
    itdb_track_free(t);
}

// The expected results for one file type text. The last value applies only to a device that
// supports video; elsewhere the media type stays 0.
struct FiletypeCase {
    const char* filetype;
    guint16 flag;
    guint16 code;
    guint32 media_on_video_device;
};

// The words are tried in a fixed order and the first match decides, so a text that fits several
// groups depends on that order. Text that matches nothing, or no text at all, leaves flag and code
// at 0 but still gives media type 1 on the video device.
TEST(TrackDefaults, FiletypeWords) {
    const std::vector<FiletypeCase> cases = {
        {"MPEG audio file", 0xffff, 12, 1},
        {"MPEG-4 video file", 0xffff, 12, 1},    // MP3 words come first and hold "MPEG"
        {"MP4 video file", 0xffff, 51, 2},
        {"AAC audio file", 0xffff, 51, 1},
        {"AAC audio book", 1, 41, 1},
        {"Audible file", 0, 0, 1},
        {"QuickTime MOV", 0, 0, 2},
        {"m4v film", 0, 0, 2},
        {"WAV audio", 0, 0, 1},
        {nullptr, 0, 0, 1},
    };
    TempDir mount;
    MakeDirs(mount / "iPod_Control/Device");
    // The model line is what makes this device count as one with video, so it must be on disk
    // before the device is asked.
    WriteFile(mount / "iPod_Control/Device/SysInfo", "ModelNumStr: MA446\n");
    DbPtr plain(itdb_new());
    DbPtr video(itdb_new());
    itdb_set_mountpoint(video.get(), mount.path().c_str());
    // These two checks secure the premise of the loop: one database with video support and one
    // without.
    ASSERT_TRUE(itdb_device_supports_video(video->device));
    ASSERT_FALSE(itdb_device_supports_video(plain->device));
    for (const FiletypeCase& c : cases) {
        SCOPED_TRACE(c.filetype ? c.filetype : "(none)");
        Itdb_Track* t = NewTrack(c.filetype);
        itdb_track_add(plain.get(), t, -1);
        EXPECT_EQ(t->filetype_flag, c.flag);
        EXPECT_EQ(t->filetype_code, c.code);
        EXPECT_EQ(t->media_type, 0u);
        // A second track is needed because the first now belongs to the other database.
        Itdb_Track* v = NewTrack(c.filetype);
        itdb_track_add(video.get(), v, -1);
        EXPECT_EQ(v->media_type, c.media_on_video_device);
    }
    // Fields that are already set must survive the adding, so each gets a value the defaults would
    // not produce.
    Itdb_Track* kept = NewTrack("MPEG audio file");
    kept->filetype_flag = 7;
    kept->filetype_code = 8;
    kept->media_type = 0x40;
    kept->samplerate = 48000;
    itdb_track_add(video.get(), kept, -1);
    EXPECT_EQ(kept->filetype_flag, 7);
    EXPECT_EQ(kept->filetype_code, 8);
    EXPECT_EQ(kept->media_type, 0x40u);
    EXPECT_FLOAT_EQ(kept->samplerate_float, 48000.0f);
    EXPECT_EQ(kept->unplayed_mark, 1);
}

// Position -1 appends and any other position inserts there, so the list grows as a, then b a, then
// b a c, and finally b d a c. A non-zero id is kept even if another track has the same one, while
// 0 is replaced by a new id that differs from those in use.
TEST(TrackAdd, PositionsAndPersistentIds) {
    DbPtr db(itdb_new());
    Itdb_Track* a = NewTrack(nullptr, 0x55);
    Itdb_Track* b = NewTrack(nullptr, 0x55);
    Itdb_Track* c = NewTrack(nullptr, 0);
    Itdb_Track* d = NewTrack(nullptr, 0);
    itdb_track_add(db.get(), a, -1);
    itdb_track_add(db.get(), b, 0);
    itdb_track_add(db.get(), c, -1);
    itdb_track_add(db.get(), d, 1);
    std::vector<Itdb_Track*> order;
    for (GList* gl = db->tracks; gl; gl = gl->next)
        order.push_back(static_cast<Itdb_Track*>(gl->data));
    EXPECT_EQ(order, (std::vector<Itdb_Track*>{b, d, a, c}));
    EXPECT_EQ(a->persistent_id, 0x55u);
    EXPECT_EQ(b->persistent_id, 0x55u);
    EXPECT_EQ(a->persistent_id2, 0x55u);
    EXPECT_NE(c->persistent_id, 0u);
    EXPECT_NE(c->persistent_id, 0x55u);
    EXPECT_NE(c->persistent_id, d->persistent_id);
    EXPECT_EQ(c->persistent_id2, c->persistent_id);
    EXPECT_EQ(a->itdb, db.get());

    GLogCapture log;
    Itdb_Track* orphan = NewTrack(nullptr);
    // The track's own address serves merely as a non-null value.
    orphan->userdata = orphan;  // user data without a copy function is refused
    itdb_track_add(db.get(), orphan, -1);
    EXPECT_EQ(itdb_tracks_number(db.get()), 4u);
    EXPECT_TRUE(log.Contains({"userdata_duplicate"}));
    // The refused track still belongs to the test. Its user data is cleared first, so that freeing
    // it finds none to deal with.
    orphan->userdata = nullptr;
    itdb_track_free(orphan);
}

// The two lookups treat duplicates differently: building the tree lets a later track replace an
// earlier one with the same id, whereas itdb_track_by_id walks the list and stops at the first.
// The id 0xfffffff0 would be negative as a signed number, so it also tests that large ids are
// found.
TEST(TrackIdTree, LookupAndLaterDuplicatesWin) {
    DbPtr db(itdb_new());
    std::vector<Itdb_Track*> tracks;
    for (guint32 id : {7u, 0xfffffff0u, 3u, 7u}) {
        Itdb_Track* t = NewTrack(nullptr, id + 1);
        t->id = id;
        itdb_track_add(db.get(), t, -1);
        tracks.push_back(t);
    }
    GTree* tree = itdb_track_id_tree_create(db.get());
    EXPECT_EQ(itdb_track_id_tree_by_id(tree, 7), tracks[3]);
    EXPECT_EQ(itdb_track_id_tree_by_id(tree, 0xfffffff0u), tracks[1]);
    EXPECT_EQ(itdb_track_id_tree_by_id(tree, 4), nullptr);
    // The tree points at the tracks without owning them, so it is destroyed before any of them are
    // removed.
    itdb_track_id_tree_destroy(tree);
    EXPECT_EQ(itdb_track_by_id(db.get(), 7), tracks[0]);
    // Removing frees the track as well, so tracks[2] must not be used after this line. Unlinking,
    // further down, only detaches, and the caller then has to free the track.
    itdb_track_remove(tracks[2]);
    EXPECT_EQ(itdb_track_by_id(db.get(), 3), nullptr);
    itdb_track_unlink(tracks[1]);
    EXPECT_EQ(tracks[1]->itdb, nullptr);
    itdb_track_free(tracks[1]);
    EXPECT_EQ(itdb_tracks_number(db.get()), 2u);
}

// Sets a string, a number, a private field and a chapter, so each kind of copying is covered once.
TEST(TrackDuplicate, DeepCopy) {
    Itdb_Track* t = NewTrack("MPEG");
    t->title = g_strdup("Title");
    t->sort_tv_show = g_strdup("Show");
    t->size = 1234;
    t->priv->album_id = 9;
    itdb_chapterdata_add_chapter(t->chapterdata, 10, "One");
    Itdb_Track* copy = itdb_track_duplicate(t);
    // A copy starts outside any database, even if its source is in one.
    EXPECT_EQ(copy->itdb, nullptr);
    EXPECT_STREQ(copy->title, "Title");
    EXPECT_NE(copy->title, t->title);
    EXPECT_STREQ(copy->sort_tv_show, "Show");
    EXPECT_EQ(copy->size, 1234);
    EXPECT_NE(copy->priv, t->priv);
    EXPECT_EQ(copy->priv->album_id, 9u);
    ASSERT_NE(copy->chapterdata, t->chapterdata);
    ASSERT_EQ(g_list_length(copy->chapterdata->chapters), 1u);
    EXPECT_NE(copy->chapterdata->chapters->data, t->chapterdata->chapters->data);
    EXPECT_NE(copy->artwork, t->artwork);
    // Both are freed, so a string or structure shared between them would be released twice.
    itdb_track_free(t);
    itdb_track_free(copy);
}

// A start position of 0 is stored as 1, while 3000 is kept as it is. A missing title or missing
// chapter data makes the call return false and adds nothing, so the count stays at two.
TEST(Chapters, AddRemoveDuplicate) {
    Itdb_Chapterdata* cd = itdb_chapterdata_new();
    EXPECT_TRUE(itdb_chapterdata_add_chapter(cd, 0, "Start"));
    EXPECT_TRUE(itdb_chapterdata_add_chapter(cd, 3000, "Next"));
    GLogCapture log;
    EXPECT_FALSE(itdb_chapterdata_add_chapter(cd, 5, nullptr));
    EXPECT_FALSE(itdb_chapterdata_add_chapter(nullptr, 5, "x"));
    EXPECT_TRUE(log.Contains({"itdb_chapterdata_add_chapter", "chaptertitle"}));
    // The quotes matter, because the function name itself contains the word chapterdata and would
    // match without them.
    EXPECT_TRUE(log.Contains({"itdb_chapterdata_add_chapter", "'chapterdata'"}));
    ASSERT_EQ(g_list_length(cd->chapters), 2u);
    auto* first = static_cast<Itdb_Chapter*>(cd->chapters->data);
    EXPECT_EQ(first->startpos, 1u);
    EXPECT_STREQ(first->chaptertitle, "Start");
    cd->header_4 = 44;
    Itdb_Chapterdata* copy = itdb_chapterdata_duplicate(cd);
    EXPECT_EQ(copy->header_4, 44u);
    ASSERT_EQ(g_list_length(copy->chapters), 2u);
    EXPECT_EQ(static_cast<Itdb_Chapter*>(copy->chapters->next->data)->startpos, 3000u);
    // Frees the chapter too, so first is invalid from here on. The unlinked chapter below stays
    // alive and is freed by the test.
    itdb_chapterdata_remove_chapter(cd, first);
    ASSERT_EQ(g_list_length(cd->chapters), 1u);
    auto* next = static_cast<Itdb_Chapter*>(cd->chapters->data);
    itdb_chapterdata_unlink_chapter(cd, next);
    EXPECT_EQ(cd->chapters, nullptr);
    itdb_chapter_free(next);
    itdb_chapterdata_remove_chapters(copy);
    EXPECT_EQ(copy->chapters, nullptr);
    itdb_chapterdata_free(copy);
    itdb_chapterdata_free(cd);
}

TEST(Thumbnails, EverySetterFailsAndClears) {
    Itdb_Track* t = NewTrack(nullptr);
    const guchar bytes[] = {1, 2, 3};
    struct Setter { const char* what; std::function<gboolean()> call; };
    // The pixbuf is the bare address 1, so a setter that looked inside its argument would crash
    // instead of failing cleanly.
    const std::vector<Setter> setters = {
        {"file", [&] { return itdb_track_set_thumbnails(t, "/nonexistent.jpg"); }},
        {"data", [&] { return itdb_track_set_thumbnails_from_data(t, bytes, sizeof bytes); }},
        {"pixbuf", [&] { return itdb_track_set_thumbnails_from_pixbuf(t, reinterpret_cast<gpointer>(1)); }},
    };
    // The artwork fields are filled again in every round, so each setter has to clear them itself
    // and cannot profit from the one before.
    for (const Setter& s : setters) {
        SCOPED_TRACE(s.what);
        t->has_artwork = 1;
        t->artwork_count = 1;
        t->artwork_size = 100;
        t->mhii_link = 77;
        t->artwork->id = 5;
        EXPECT_FALSE(s.call());
        // Having no artwork is recorded as 2, not 0, and itdb_track_has_thumbnails must report it
        // as false.
        EXPECT_EQ(t->has_artwork, 2);
        EXPECT_EQ(t->artwork_count, 0);
        EXPECT_EQ(t->artwork_size, 0u);
        EXPECT_EQ(t->mhii_link, 0u);
        EXPECT_EQ(t->artwork->id, 0u);
    }
    EXPECT_FALSE(itdb_track_has_thumbnails(t));
    EXPECT_EQ(itdb_track_get_thumbnail(t, 10, 10), nullptr);
    itdb_track_free(t);
}

}  // namespace
