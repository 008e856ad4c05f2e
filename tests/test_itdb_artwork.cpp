// The artwork database: covers attached to tracks through the database open,
// malformed record trees, artwork records, and the real device-v73 set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pixel_test_util.h"
#include "db-artwork-parser.h"
#include "itdb_artwork.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "itdb_paths.h"
#include "itdb_photodb.h"
#include "itdb_thumb.h"

using harbex::test::CopyTree;
using harbex::test::GLogCapture;
using harbex::test::MakeDirs;
using harbex::test::PixelAt;
using harbex::test::Rgb;
using harbex::test::RunFixtureBuilder;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WriteFile;

namespace {

// Base of the tracks' persistent ids in the built set: its numbered tracks are kPid + 1 to kPid +
// 6, and an image belongs to a track when its dbid is that same value. The tests below name tracks
// by this offset, so "track 5" is kPid + 5.
constexpr guint64 kPid = 0x1111000000000000ull;

// Collects what the library prints to standard output.
class PrintCapture {
public:
    // GLib's print handler is a plain function without user data, so the handler finds its object
    // through the static current_. That pointer is set before the handler is installed because
    // Handler uses it unchecked. For the same reason only one capture may be alive at a time; a
    // second would take over current_ and leave it null when it ends.
    PrintCapture() {
        current_ = this;
        previous_ = g_set_print_handler(&PrintCapture::Handler);
    }
    // The old handler goes back first, so no print can reach Handler once current_ is null.
    ~PrintCapture() {
        g_set_print_handler(previous_);
        current_ = nullptr;
    }
    bool Contains(const std::string& text) const { return out_.find(text) != std::string::npos; }
    const std::string& text() const { return out_; }

private:
    static void Handler(const gchar* s) { current_->out_ += s; }
    static PrintCapture* current_;
    GPrintFunc previous_ = nullptr;
    std::string out_;
};
PrintCapture* PrintCapture::current_ = nullptr;

// Returns the first match, or null when no track has the id. The track stays owned by the database
// and must not be used after itdb_free.
Itdb_Track* TrackByPid(Itdb_iTunesDB* itdb, guint64 pid) {
    for (GList* l = itdb->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (t->persistent_id == pid) return t;
    }
    return nullptr;
}

// Both pointers must be set: an artwork record with a null thumbnail counts as no cover.
bool HasCover(const Itdb_Track* t) { return t->artwork && t->artwork->thumbnail; }

int CoverCount(Itdb_iTunesDB* itdb) {
    int n = 0;
    for (GList* l = itdb->tracks; l; l = l->next)
        if (HasCover(static_cast<Itdb_Track*>(l->data))) n++;
    return n;
}

// Returns the first item in list order with this format, still owned by the track's thumbnail.
// Items of a format the device does not know have a null format and are skipped, so they can't be
// found this way.
Itdb_Thumb_Ipod_Item* ItemOfFormat(const Itdb_Track* t, int format_id) {
    if (!HasCover(t)) return nullptr;
    for (const GList* l = itdb_thumb_ipod_get_thumbs(t->artwork->thumbnail); l; l = l->next) {
        auto* item = static_cast<Itdb_Thumb_Ipod_Item*>(l->data);
        if (item->format && item->format->format_id == format_id) return item;
    }
    return nullptr;
}

// Pictures of decoded images, to look at: in the build tree, never beside
// the sources or wherever the program was started.
std::string OutputDir() {
    const std::string dir = HARBEX_SCREENSHOT_DIR;
    MakeDirs(dir);
    return dir;
}

// A parse error is recorded as a test failure but does not stop the test, so callers still assert
// that the result is not null before using it. Covers are attached during this call, so a
// PrintCapture or GLogCapture must exist before it to see the messages. The caller frees the
// result with itdb_free.
Itdb_iTunesDB* Open(const std::string& root) {
    GError* error = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse(root.c_str(), &error, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return itdb;
}

// Every built device of artworkdb_builder's covers set, built once:
// <set>/<variant> for each variant, "be", "pad-67108864", "pad-67108865".
const std::string& CoverSet() {
    static TempDir dir;  // removed at exit
    // A function's static is initialised on the first call only, so the builder runs once per
    // process, and dir, declared above it, already exists by then. Tests share the resulting tree
    // and must not change it; those that need changes work on CopyOfCoverDevice.
    static const bool built = RunFixtureBuilder("artworkdb_builder.py", {"covers-set", dir.path()}) == 0;
    (void) built;
    return dir.path();
}

std::string CoverDevice(const std::string& variant) { return CoverSet() + "/" + variant; }

// Every device of the set holds an image of the unknown format 1099 and a
// data set of the unknown index 7; the reader says so on each open.
void AllowCoverSetWarnings(GLogCapture& log) {
    log.Allow({"Unexpected image type in mhni: 1099"});
    log.Allow({"Unexpected mhsd index: 7"});
}

// A copy of one built device, for tests that change it.
std::string CopyOfCoverDevice(const TempDir& dir, const std::string& variant) {
    CopyTree(CoverDevice(variant), dir.path());
    return dir.path();
}

// Owns the database of one test: a test stores the result of Build in itdb and TearDown frees it,
// even when an assertion ends the test early. TearDown runs after the test body's locals are gone,
// so the captures have ended by the time the database is freed.
class Covers : public ::testing::Test {
protected:
    Itdb_iTunesDB* Build(const std::string& variant = "ok") { return Open(CoverDevice(variant)); }
    void TearDown() override {
        if (itdb) itdb_free(itdb);
    }
    Itdb_iTunesDB* itdb = nullptr;
};

// Checks track 1 field by field, then all six tracks against a table, then the marks and messages
// left behind by links and images that match nothing. The log warnings are asserted at the end
// here, so AllowCoverSetWarnings is not called.
TEST_F(Covers, TracksGetTheirCovers) {
    PrintCapture out;
    GLogCapture log;
    itdb = Build();
    ASSERT_NE(itdb, nullptr);

    Itdb_Track* t1 = TrackByPid(itdb, kPid + 1);
    ASSERT_NE(t1, nullptr);
    ASSERT_TRUE(HasCover(t1));
    EXPECT_EQ(t1->artwork->id, 100u);
    EXPECT_EQ(t1->artwork->dbid, kPid + 1);
    EXPECT_EQ(t1->artwork->mhii_word1, 1);
    EXPECT_EQ(t1->artwork->mhii_word2, 2);
    EXPECT_EQ(t1->artwork->mhii_word3, 3);
    EXPECT_EQ(t1->artwork->image_size, 5000u);
    EXPECT_EQ(static_cast<gint64>(t1->artwork->time_1), 1281403480);  // TZ=UTC
    EXPECT_EQ(static_cast<gint64>(t1->artwork->time_2), 0);

    // Items stand in reverse file order: the 200x200 item first.
    const GList* items = itdb_thumb_ipod_get_thumbs(t1->artwork->thumbnail);
    ASSERT_EQ(g_list_length(const_cast<GList*>(items)), 2u);
    auto* first = static_cast<Itdb_Thumb_Ipod_Item*>(items->data);
    auto* second = static_cast<Itdb_Thumb_Ipod_Item*>(items->next->data);
    ASSERT_NE(first->format, nullptr);
    ASSERT_NE(second->format, nullptr);
    EXPECT_EQ(first->format->format_id, 1029);
    EXPECT_EQ(second->format->format_id, 1028);
    EXPECT_STREQ(first->filename, ":F1029_1.ithmb");
    EXPECT_STREQ(second->filename, ":F1028_1.ithmb");
    EXPECT_EQ(second->offset, 0u);
    // One frame is 100 x 100 pixels of 2 bytes each, which makes 20000 bytes. With offset 0 this
    // is the first frame in its file.
    EXPECT_EQ(second->size, 20000u);
    EXPECT_EQ(second->width, 100);
    EXPECT_EQ(second->height, 100);

    struct Expect {
        guint64 pid;
        guint32 id;        // 0: no cover
        guint32 image_size;
        Rgb colour;        // of the 1028 thumbnail
    };
    // The colours are 5-6-5 values widened to 8 bits by a shift: full red or blue is 31 << 3 =
    // 248, and full green is 63 << 2 = 252. That is why no channel reaches 255.
    const Expect expected[] = {
        {kPid + 1, 100, 5000, {248, 0, 0}},
        {kPid + 2, 101, 5001, {0, 252, 0}},    // by dbid, mhii_link 0
        {kPid + 3, 0, 0, {0, 0, 0}},           // mhii_link names no image
        {kPid + 4, 103, 0, {248, 0, 0}},
        {kPid + 5, 102, 7001, {0, 0, 248}},    // the earlier of two images 102
        {kPid + 6, 0, 0, {0, 0, 0}},
    };
    for (const Expect& e : expected) {
        Itdb_Track* t = TrackByPid(itdb, e.pid);
        ASSERT_NE(t, nullptr);
        // For rows with id 0 the size and colour are placeholders, so the row ends after the check
        // that there is no cover.
        if (e.id == 0) {
            EXPECT_FALSE(HasCover(t)) << std::hex << e.pid;
            continue;
        }
        ASSERT_TRUE(HasCover(t)) << std::hex << e.pid;
        EXPECT_EQ(t->artwork->id, e.id);
        EXPECT_EQ(t->artwork->image_size, e.image_size);
        // Only the 1028 item is decoded, since the set has no file for the 1029 items;
        // MissingThumbnailFileFailsCleanly covers those.
        Itdb_Thumb_Ipod_Item* item = ItemOfFormat(t, 1028);
        ASSERT_NE(item, nullptr);
        gint32 status = 0;
        GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(itdb->device, item, &status);
        ASSERT_NE(image, nullptr) << e.id;
        EXPECT_EQ(gdk_pixbuf_get_width(image), 100);
        EXPECT_EQ(gdk_pixbuf_get_height(image), 100);
        EXPECT_EQ(PixelAt(image, 50, 50), e.colour) << e.id;
        g_object_unref(image);
    }

    // A link to no image clears the track's artwork marks.
    Itdb_Track* t3 = TrackByPid(itdb, kPid + 3);
    // The cleared state of has_artwork is 2, not 0. Track 6 below also ends up without a cover but
    // keeps its 1, because it never had a link to fail.
    EXPECT_EQ(t3->has_artwork, 2);
    EXPECT_EQ(t3->artwork_count, 0);
    EXPECT_EQ(t3->artwork_size, 0u);
    EXPECT_EQ(t3->mhii_link, 0u);
    // Without a link nothing is cleared.
    EXPECT_EQ(TrackByPid(itdb, kPid + 6)->has_artwork, 1);

    // Images whose dbid names no track are reported.
    EXPECT_TRUE(out.Contains("Could not find corresponding track (dbid: 30583) for artwork entry."));
    // 30583 and 30584 are 0x7777 and 0x7778. They lack the high digits of kPid, so no track
    // matches them.
    EXPECT_TRUE(out.Contains("(dbid: 30584)"));
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1099, offset: 40000"}));
    EXPECT_TRUE(log.Contains({"Unexpected mhsd index: 7"}));
}

// An item of an unknown format keeps its place, size and file name, so its raw bytes can still be
// read; only the conversion to a picture needs the format and fails.
TEST_F(Covers, UnknownFormatItemsAreKeptButNotDecodable) {
    GLogCapture log;
    AllowCoverSetWarnings(log);
    itdb = Build();
    ASSERT_NE(itdb, nullptr);
    Itdb_Track* t4 = TrackByPid(itdb, kPid + 4);
    ASSERT_TRUE(HasCover(t4));
    Itdb_Thumb_Ipod_Item* unknown = nullptr;
    for (const GList* l = itdb_thumb_ipod_get_thumbs(t4->artwork->thumbnail); l; l = l->next) {
        auto* item = static_cast<Itdb_Thumb_Ipod_Item*>(l->data);
        if (!item->format) unknown = item;
    }
    ASSERT_NE(unknown, nullptr);
    // Offset 40000 is two frames of 20000 bytes into the 1028 file, so this item points at the
    // third frame.
    EXPECT_EQ(unknown->offset, 40000u);
    // Reading the bytes works from the item's file name, offset and size without a format. The
    // buffer belongs to the caller and is released with g_free.
    guchar* bytes = get_pixel_data(itdb->device, unknown);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x1F);  // blue 5-6-5, little-endian
    EXPECT_EQ(bytes[1], 0x00);
    g_free(bytes);
    gint32 status = 0;
    EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(itdb->device, unknown, &status), nullptr);
    // Status 1 says that the format is unknown, while status 2 in the tests below says that the
    // pixel bytes could not be read.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(log.Contains({"no image info available", "':F1028_1.ithmb'"}));
}

// The item itself is sound, with a known format and a file name, but the file it names is not on
// the device. The notice goes to standard output and not to the log, hence the PrintCapture.
TEST_F(Covers, MissingThumbnailFileFailsCleanly) {
    GLogCapture log;
    AllowCoverSetWarnings(log);
    PrintCapture out;
    itdb = Build();
    ASSERT_NE(itdb, nullptr);
    Itdb_Thumb_Ipod_Item* item = ItemOfFormat(TrackByPid(itdb, kPid + 1), 1029);
    ASSERT_NE(item, nullptr);
    gint32 status = 0;
    EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(itdb->device, item, &status), nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.Contains("Could not find on iPod: ':F1029_1.ithmb'"));
}

TEST(DuplicateIds, TheImageEarlierInTheFileIsKept) {
    // Track 5 links to image 102, which stands twice: sizes 7001 and 7002.
    struct Case {
        const char* variant;
        guint32 image_size;
    };
    // In "reversed" the record with size 7002 stands first and wins, which shows that position in
    // the file decides and not the size or the order of the tracks. The big-endian set has the
    // same order as "ok" and so gives 7001 again.
    const Case cases[] = {{"ok", 7001}, {"reversed", 7002}, {"be", 7001}};
    for (const Case& c : cases) {
        GLogCapture log;
        AllowCoverSetWarnings(log);
        PrintCapture out;
        Itdb_iTunesDB* itdb = Open(CoverDevice(c.variant));
        ASSERT_NE(itdb, nullptr);
        // Tracks 1, 2, 4 and 5 have covers; track 3 links to a missing image and track 6 has none.
        // This 4 is the full count in the other tests on this set too.
        EXPECT_EQ(CoverCount(itdb), 4) << c.variant;
        Itdb_Track* t5 = TrackByPid(itdb, kPid + 5);
        ASSERT_TRUE(HasCover(t5)) << c.variant;
        EXPECT_EQ(t5->artwork->id, 102u);
        EXPECT_EQ(t5->artwork->image_size, c.image_size) << c.variant;
        EXPECT_EQ(TrackByPid(itdb, kPid + 1)->artwork->id, 100u) << c.variant;
        itdb_free(itdb);
    }
}

TEST_F(Covers, BigEndianDatabases) {
    GLogCapture log;
    AllowCoverSetWarnings(log);
    itdb = Build("be");
    ASSERT_NE(itdb, nullptr);
    // 4321 is GLib's G_BIG_ENDIAN; a little-endian database would give 1234.
    EXPECT_EQ(itdb->device->byte_order, 4321u);
    EXPECT_EQ(CoverCount(itdb), 4);
    Itdb_Track* t5 = TrackByPid(itdb, kPid + 5);
    ASSERT_TRUE(HasCover(t5));
    EXPECT_EQ(t5->artwork->id, 102u);
    EXPECT_EQ(t5->artwork->image_size, 7001u);
    // The first item is the 1029 one here as well, since items stand in reverse file order
    // whatever the byte order.
    EXPECT_STREQ(static_cast<Itdb_Thumb_Ipod_Item*>(
                     itdb_thumb_ipod_get_thumbs(t5->artwork->thumbnail)->data)->filename,
                 ":F1029_1.ithmb");
}

struct MalformedCase {
    const char* variant;
    int covers;           // tracks with a cover afterwards
    int items_of_first;   // items of track 1's cover (-1: no cover)
    const char* message;  // expected in the log or on standard output, or null
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// Opens one damaged variant at a time. The track database must still open; the number of covers
// and the items left on track 1 show how much of the artwork the damage took with it.
TEST_P(Malformed, EndsTheRecordNotTheProgram) {
    const MalformedCase& c = GetParam();
    PrintCapture out;
    GLogCapture log;
    AllowCoverSetWarnings(log);
    Itdb_iTunesDB* itdb = Open(CoverDevice(c.variant));
    ASSERT_NE(itdb, nullptr);
    EXPECT_EQ(CoverCount(itdb), c.covers) << c.variant;
    Itdb_Track* t1 = TrackByPid(itdb, kPid + 1);
    if (c.items_of_first < 0) {
        EXPECT_FALSE(HasCover(t1));
    } else {
        ASSERT_TRUE(HasCover(t1));
        EXPECT_EQ(g_list_length(const_cast<GList*>(itdb_thumb_ipod_get_thumbs(t1->artwork->thumbnail))),
                  static_cast<guint>(c.items_of_first));
    }
    // The message may come through the log or through standard output, so either capture is
    // enough. A null message means that the text is not checked.
    if (c.message) {
        EXPECT_TRUE(log.Contains({c.message}) || out.Contains(c.message)) << c.variant;
    }
    itdb_free(itdb);
}

// The "ok" row gives the undamaged counts, 4 covers and 2 items, to compare with. Damage at the
// top of the tree loses everything (0, -1). A bad image record ends the list there: track 1 keeps
// its cover and the other three are lost (1, 2). A bad thumbnail record costs one item only (4,
// 1), and counts that are too large in the inner lists cost nothing.
INSTANTIATE_TEST_SUITE_P(
    Variants, Malformed,
    ::testing::Values(
        MalformedCase{"ok", 4, 2, nullptr},
        MalformedCase{"mhfd-len-plus-one", 0, -1, "total_len == ctx->total_len"},
        MalformedCase{"dataset-count-too-big", 0, -1, nullptr},
        MalformedCase{"mhii-total-below-header", 1, 2, nullptr},
        MalformedCase{"mhni-header-beyond-span", 4, 1, nullptr},
        MalformedCase{"mhod-count-huge", 4, 2, nullptr},
        MalformedCase{"list-count-huge", 4, 2, nullptr},
        MalformedCase{"truncated-string", 4, 2, nullptr}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so
        // "mhod-count-huge" becomes "mhod_count_huge".
        std::string name = info.param.variant;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

// Track 2 keeps its cover and its 1028 item, but the item's file name is null. Decoding then stops
// at the check for a name in get_pixel_data and returns status 2, the same as for a missing file.
TEST(MalformedNames, TextBeyondItsRecordLeavesTheItemWithoutName) {
    GLogCapture log;
    AllowCoverSetWarnings(log);
    PrintCapture out;
    Itdb_iTunesDB* itdb = Open(CoverDevice("truncated-string"));
    ASSERT_NE(itdb, nullptr);
    Itdb_Track* t2 = TrackByPid(itdb, kPid + 2);
    ASSERT_TRUE(HasCover(t2));
    Itdb_Thumb_Ipod_Item* item = ItemOfFormat(t2, 1028);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->filename, nullptr);
    gint32 status = 0;
    EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(itdb->device, item, &status), nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(log.Contains({"get_pixel_data", "item->filename"}));
    itdb_free(itdb);
}

struct SizeCase {
    int size;
    int covers;
};

TEST(FileSize, LargerThan64MiBIsNotRead) {
    // 64 x 1024 x 1024 is 67108864. A file of exactly that size is still read and gives all 4
    // covers; one byte more gives none, though the tracks still load.
    const SizeCase cases[] = {{67108864, 4}, {67108865, 0}};
    for (const SizeCase& c : cases) {
        GLogCapture log;
        AllowCoverSetWarnings(log);
        PrintCapture out;
        Itdb_iTunesDB* itdb = Open(CoverDevice("pad-" + std::to_string(c.size)));
        ASSERT_NE(itdb, nullptr);
        EXPECT_EQ(CoverCount(itdb), c.covers) << c.size;
        itdb_free(itdb);
    }
}

TEST(ArtworkFolder, CreatedOnlyForCoverArtDevices) {
    struct Case {
        const char* model;
        bool created;
    };
    const Case cases[] = {{"MA446", true}, {"M9724", false}};  // a video iPod, a shuffle
    for (const Case& c : cases) {
        TempDir dir;
        CopyOfCoverDevice(dir, "ok");
        std::string artwork = dir / "iPod_Control/Artwork";
        // The folder has to be gone before the open, so that a folder found afterwards can only
        // have been created by it.
        ASSERT_EQ(system(("rm -rf '" + artwork + "'").c_str()), 0);
        // The model number in SysInfo decides which device the library takes this to be, so it
        // must be written before the open.
        WriteFile(dir / "iPod_Control/Device/SysInfo", std::string("ModelNumStr: ") + c.model + "\n");
        // No warnings are allowed here: the artwork database was removed with its folder, so its
        // unknown records are never read.
        GLogCapture log;
        PrintCapture out;
        Itdb_iTunesDB* itdb = Open(dir.path());
        ASSERT_NE(itdb, nullptr);
        struct stat st;
        bool exists = stat(artwork.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        EXPECT_EQ(exists, c.created) << c.model;
        EXPECT_EQ(CoverCount(itdb), 0);
        // Both cases end in -1, since neither a newly created empty folder nor a missing one holds
        // an ArtworkDB.
        EXPECT_EQ(ipod_parse_artwork_db(itdb), -1);
        itdb_free(itdb);
    }
}

TEST(ArtworkFolder, FoundInAnyLetterCase) {
    TempDir dir;
    CopyOfCoverDevice(dir, "ok");
    // The file is renamed first because its path uses the folder's old name, which the next step
    // changes.
    ASSERT_EQ(rename((dir / "iPod_Control/Artwork/ArtworkDB").c_str(),
                     (dir / "iPod_Control/Artwork/artworkdb").c_str()), 0);
    ASSERT_EQ(rename((dir / "iPod_Control/Artwork").c_str(), (dir / "iPod_Control/ARTWORK").c_str()), 0);
    GLogCapture log;
    AllowCoverSetWarnings(log);
    PrintCapture out;
    Itdb_iTunesDB* itdb = Open(dir.path());
    ASSERT_NE(itdb, nullptr);
    EXPECT_EQ(CoverCount(itdb), 4);
    itdb_free(itdb);
}

TEST(ArtworkFolder, ADatabaseThatIsNotAFileIsNotOpened) {
    TempDir dir;
    CopyOfCoverDevice(dir, "ok");
    std::string db = dir / "iPod_Control/Artwork/ArtworkDB";
    ASSERT_EQ(unlink(db.c_str()), 0);
    // If the reader did open the pipe, the test would hang waiting for a writer instead of failing
    // on a count.
    ASSERT_EQ(mkfifo(db.c_str(), 0666), 0);  // opening it would block
    GLogCapture log;
    PrintCapture out;
    Itdb_iTunesDB* itdb = Open(dir.path());
    ASSERT_NE(itdb, nullptr);
    EXPECT_EQ(CoverCount(itdb), 0);
    itdb_free(itdb);
}

// ---------------------------------------------------------------- records

TEST(ArtworkRecords, DuplicateIsDeepAndRemoveClears) {
    static int destroyed = 0;
    Itdb_Artwork* a = itdb_artwork_new();
    EXPECT_EQ(a->thumbnail, nullptr);
    a->id = 7;
    a->dbid = 99;
    a->image_size = 1234;
    a->thumbnail = itdb_thumb_ipod_new();
    Itdb_Thumb_Ipod_Item* item = itdb_thumb_ipod_item_new(nullptr);
    item->filename = g_strdup(":F1_1.ithmb");
    item->size = 10;
    // From here the thumbnail owns the item and its g_strdup'ed name, so freeing the record below
    // releases them.
    itdb_thumb_ipod_add(a->thumbnail, item);

    Itdb_Artwork* b = itdb_artwork_duplicate(a);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->thumbnail, a->thumbnail);
    EXPECT_EQ(b->id, 7u);
    EXPECT_EQ(b->dbid, 99u);
    auto* copied = static_cast<Itdb_Thumb_Ipod_Item*>(itdb_thumb_ipod_get_thumbs(b->thumbnail)->data);
    EXPECT_NE(copied, item);
    EXPECT_STREQ(copied->filename, ":F1_1.ithmb");
    EXPECT_EQ(copied->size, 10u);

    // Clearing drops the thumbnail, the image id and the size, but keeps dbid, the value that ties
    // the record to its track.
    itdb_artwork_remove_thumbnails(b);
    EXPECT_EQ(b->thumbnail, nullptr);
    EXPECT_EQ(b->id, 0u);
    EXPECT_EQ(b->image_size, 0u);
    EXPECT_EQ(b->dbid, 99u);

    // The destroy hook is set after the duplicate was made, so only a has it; freeing both records
    // must therefore count exactly 1.
    a->userdata = &destroyed;
    a->userdata_destroy = [](gpointer p) { (*static_cast<int*>(p))++; };
    itdb_artwork_free(a);
    itdb_artwork_free(b);
    EXPECT_EQ(destroyed, 1);
}

TEST(ArtworkRecords, ThumbnailSettersAreNotSupported) {
    Itdb_Artwork* a = itdb_artwork_new();
    GError* error = nullptr;
    EXPECT_FALSE(itdb_artwork_set_thumbnail(a, "/tmp/x.jpg", 0, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, -1);
    // The error must be cleared and null again before the next call, as GLib does not allow one
    // error to be set over another.
    g_clear_error(&error);
    const guchar data[] = {1, 2, 3};
    EXPECT_FALSE(itdb_artwork_set_thumbnail_from_data(a, data, sizeof data, 0, &error));
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(a->thumbnail, nullptr);
    itdb_artwork_free(a);
}

TEST(ArtworkRecords, WritersDoNotExist) {
    EXPECT_EQ(ipod_write_artwork_db(nullptr), -1);
    EXPECT_EQ(ipod_write_photo_db(nullptr), -1);
}

// ------------------------------------------------------------ real device

TEST(RealDevice, DeviceV73Covers) {
    // Works on a copy because the SysInfo written below must not end up in the shared fixture.
    TempDir dir;
    CopyTree(SharedFixture("real/device-v73"), dir.path());
    // No device description came with the set; its formats are the video iPod's.
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA446\n");
    PrintCapture out;
    GLogCapture log;
    Itdb_iTunesDB* itdb = Open(dir.path());
    ASSERT_NE(itdb, nullptr);
    EXPECT_EQ(g_list_length(itdb->tracks), 142u);
    EXPECT_EQ(CoverCount(itdb), 120);
    // No such message means that every image in the database found its track.
    EXPECT_FALSE(out.Contains("Could not find corresponding track"));

    std::set<guint32> ids;
    int decoded = 0, missing = 0, square = 0, cropped = 0;
    // Keeps the reference to the first decoded picture for the PNG at the end; the others are
    // released inside the loop.
    GdkPixbuf* sample = nullptr;
    for (GList* l = itdb->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        if (!HasCover(t)) continue;
        ids.insert(t->artwork->id);
        EXPECT_EQ(t->artwork->dbid, t->persistent_id);
        if (t->artwork->id == 100) {
            EXPECT_EQ(t->artwork->image_size, 54050u);
        }
        EXPECT_EQ(g_list_length(const_cast<GList*>(itdb_thumb_ipod_get_thumbs(t->artwork->thumbnail))), 2u);
        Itdb_Thumb_Ipod_Item* small = ItemOfFormat(t, 1028);
        Itdb_Thumb_Ipod_Item* large = ItemOfFormat(t, 1029);
        ASSERT_NE(small, nullptr);
        ASSERT_NE(large, nullptr);
        gint32 status = 0;
        GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(itdb->device, small, &status);
        ASSERT_NE(image, nullptr) << t->artwork->id;
        // The stored frame is the format's 100 x 100; 11 covers sit 4 rows
        // down in it with a height of 95, which crops them to 100 x 91.
        if (gdk_pixbuf_get_width(image) == 100 && gdk_pixbuf_get_height(image) == 100) square++;
        // The record's height of 95 less the 4 rows of offset leaves 91.
        if (gdk_pixbuf_get_width(image) == 100 && gdk_pixbuf_get_height(image) == 91) cropped++;
        guchar* bytes = get_pixel_data(itdb->device, small);
        ASSERT_NE(bytes, nullptr);
        // Converts the stored bytes by the format alone, without the item's own offset and height,
        // so the full 100 x 100 frame comes out even for the cropped covers.
        GdkPixbuf* frame = itdb_thumb_pixels_to_pixbuf(small->format, bytes, small->size, nullptr);
        g_free(bytes);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(frame), 100);
        EXPECT_EQ(gdk_pixbuf_get_height(frame), 100);
        g_object_unref(frame);
        decoded++;
        if (!sample)
            sample = image;
        else
            g_object_unref(image);
        // Reset so that the 2 checked below comes from this call. The set has no file for the 1029
        // format, so each large item fails this way.
        status = 0;
        EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(itdb->device, large, &status), nullptr);
        EXPECT_EQ(status, 2);
        missing++;
    }
    // As many different ids as covers: no two tracks share an image.
    EXPECT_EQ(ids.size(), 120u);
    EXPECT_EQ(ids.count(100), 1u);
    EXPECT_EQ(decoded, 120);
    // 109 full and 11 cropped pictures add up to the 120 decoded, so no other size occurs.
    EXPECT_EQ(square, 109);
    EXPECT_EQ(cropped, 11);
    EXPECT_EQ(missing, 120);
    EXPECT_TRUE(out.Contains("Could not find on iPod: ':F1029_1.ithmb'"));

    // The image list itself, read through a photo handle that keeps every
    // image instead of attaching it.
    Itdb_PhotoDB* images = itdb_photodb_create(nullptr);
    Itdb_DB handle;
    // The type tells the parser which member of the handle's union to use, so it must agree with
    // the photodb set next. The handle must also outlive the context that points to it.
    handle.db_type = DB_TYPE_PHOTO;
    handle.db.photodb = images;
    DBParseContext* ctx =
        db_parse_context_new_from_file((dir / "iPod_Control/Artwork/ArtworkDB").c_str(), &handle);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->total_len, 72944);
    parse_mhfd(ctx);
    // The photos belong to the photo database and not to the context, so they can still be counted
    // after the context is gone.
    db_parse_context_destroy(ctx);
    EXPECT_EQ(g_list_length(images->photos), 120u);
    // Without a device no format is known.
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1028"}));
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1029"}));
    itdb_photodb_free(images);

    Itdb_Track* first = static_cast<Itdb_Track*>(itdb->tracks->data);
    EXPECT_STREQ(first->title, "Stratosphere");

    ASSERT_NE(sample, nullptr);
    std::string png = OutputDir() + "/device-v73-cover.png";
    GError* error = nullptr;
    // The final NULL ends the variable list of option keys and values, which is empty here.
    EXPECT_TRUE(gdk_pixbuf_save(sample, png.c_str(), "png", &error, NULL))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(sample);
    itdb_free(itdb);
}

}  // namespace
