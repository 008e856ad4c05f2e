// The photo database: photos and albums from built and real databases,
// decoding their thumbnails, the fresh-database fallback and album operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "pixel_test_util.h"
#include "db-artwork-parser.h"
#include "itdb_device.h"
#include "itdb_errors.h"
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

// Every variant of photodb_builder's albums device, built once.
const std::string& AlbumSet() {
    // Declared before the builder's result, whose initialiser needs the path. Both are set up at
    // the first call, so a run that uses none of these devices does not start the builder.
    static TempDir dir;  // removed at exit
    static const bool built = RunFixtureBuilder("photodb_builder.py", {"albums-set", dir.path()}) == 0;
    (void) built;
    return dir.path();
}

// photodb_builder's seed files (photodb-ok, photodb-be), built once.
const std::string& Seeds() {
    // A folder of its own, so that the seed files and the album devices are each built only when a
    // test asks for them.
    static TempDir dir;  // removed at exit
    static const bool built = RunFixtureBuilder("photodb_builder.py", {"seeds", dir.path()}) == 0;
    (void) built;
    return dir.path();
}

// The caller owns the returned database and frees it with itdb_photodb_free. Passing no error
// pointer is allowed, as the test for a missing folder checks.
Itdb_PhotoDB* Open(const std::string& root, GError** error = nullptr) {
    return itdb_photodb_parse(root.c_str(), error, nullptr, nullptr, nullptr, nullptr);
}

// Copies the pointers, not the objects, which stay with the database and die with it. Null entries
// are kept, so an index in the vector equals the position in the list. T must be the real element
// type, since the cast from void* is unchecked.
template <typename T>
std::vector<T*> Items(GList* list) {
    std::vector<T*> out;
    for (GList* l = list; l; l = l->next) out.push_back(static_cast<T*>(l->data));
    return out;
}

// Gives the first thumbnail of that format, still owned by the photo, or null if there is none.
Itdb_Thumb_Ipod_Item* ItemOfFormat(Itdb_Artwork* photo, int format_id) {
    for (const GList* l = itdb_thumb_ipod_get_thumbs(photo->thumbnail); l; l = l->next) {
        auto* item = static_cast<Itdb_Thumb_Ipod_Item*>(l->data);
        // Thumbnails of an unknown format have a null format pointer, so it is tested before the
        // id is read.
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

// Parses the "ok" device afresh for each test, so a test may change the database freely. The
// capture is a member and thus in place before SetUp runs, which lets it see the messages of the
// parse itself. The two vectors borrow from db and are not to be used after TearDown.
class Albums : public ::testing::Test {
protected:
    void SetUp() override {
        db = Open(AlbumSet() + "/ok");
        // A fatal failure here makes the framework skip the test body, so the tests can use db
        // without checking it.
        ASSERT_NE(db, nullptr);
        photos = Items<Itdb_Artwork>(db->photos);
        albums = Items<Itdb_PhotoAlbum>(db->photoalbums);
    }
    void TearDown() override { itdb_photodb_free(db); }
    GLogCapture log;
    Itdb_PhotoDB* db = nullptr;
    std::vector<Itdb_Artwork*> photos;
    std::vector<Itdb_PhotoAlbum*> albums;
};

TEST_F(Albums, PhotosInFileOrder) {
    ASSERT_EQ(photos.size(), 4u);
    // The image size tells the two photos with id 11 apart: it is 2 for the first and 3 for the
    // second. The parser must keep both.
    const guint32 ids[] = {10, 11, 11, 12};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(photos[i]->id, ids[i]);
        EXPECT_EQ(photos[i]->image_size, i + 1);
        EXPECT_EQ(photos[i]->mhii_word3, 1);
        EXPECT_EQ(static_cast<gint64>(photos[i]->time_1), 1281403480);  // TZ=UTC
        EXPECT_EQ(static_cast<gint64>(photos[i]->time_2), 1281403480);
    }
    // The cast is needed because g_list_length takes a non-const list, though it only reads it.
    EXPECT_EQ(g_list_length(const_cast<GList*>(itdb_thumb_ipod_get_thumbs(photos[0]->thumbnail))), 2u);
}

TEST_F(Albums, MembersPointAtPhotos) {
    ASSERT_EQ(albums.size(), 3u);
    struct Expect {
        const char* name;
        int type;
        gint32 album_id, related_id;
        std::vector<int> members;  // index into photos, -1 for null
    };
    // Id 11 stands twice: members point at the later photo (index 2).
    const Expect expected[] = {
        {"Library", 1, 100, 0, {0, 2, 3}},
        // The later of two names, read past an mhod too short for a string;
        // 77 is no photo.
        {"Second", 2, 101, 100, {2, -1, 0}},
        {"Short", 2, 102, 0, {3, 0}},         // claims 5 members, holds 2
    };
    // In "Second" the unknown id 77 stays as a null member in its place, so the list has three
    // entries and 0 still comes third. Code that walks the members has to expect null.
    for (size_t i = 0; i < 3; i++) {
        const Expect& e = expected[i];
        Itdb_PhotoAlbum* a = albums[i];
        EXPECT_STREQ(a->name, e.name);
        EXPECT_EQ(a->album_type, e.type);
        EXPECT_EQ(a->album_id, e.album_id);
        EXPECT_EQ(a->related_id, e.related_id);
        // Each album points back to its database, which the album operations further down rely on
        // and keep up to date.
        EXPECT_EQ(a->photodb, db);
        std::vector<Itdb_Artwork*> members = Items<Itdb_Artwork>(a->members);
        ASSERT_EQ(members.size(), e.members.size()) << e.name;
        for (size_t m = 0; m < members.size(); m++)
            EXPECT_EQ(members[m], e.members[m] < 0 ? nullptr : photos[e.members[m]]) << e.name << m;
    }
    // The fixture gives each of these fields the number in its name, so two fields mixed up or
    // read from the wrong place show at once.
    Itdb_PhotoAlbum* trip = albums[1];
    EXPECT_EQ(trip->value_24, 24);
    EXPECT_EQ(trip->value_28, 28);
    EXPECT_EQ(trip->value_31, 31);
    EXPECT_EQ(trip->value_35, 35);
    EXPECT_EQ(trip->value_36, 36);
    EXPECT_EQ(trip->value_40, 40);
    EXPECT_EQ(trip->value_44, 44);
    EXPECT_EQ(trip->value_48, 48);
    EXPECT_EQ(trip->value_56, 56);
}

TEST_F(Albums, ThumbnailsDecodeFromTheirFolders) {
    struct Case {
        int photo, format;
        int width, height;
        Rgb at_origin, row_one;
    };
    // The third photo's picture shares a file with the first one's. A decoder that ignored the
    // offset would return red, the first slice, where green is expected. Width and height are
    // those of the decoded image.
    const Case cases[] = {
        {0, 1009, 42, 30, {248, 0, 0}, {248, 0, 0}},            // :Thumbs:F1009_1.ithmb
        {0, 1013, 220, 176, {0, 0, 248}, {0, 0, 248}},          // :F03:T101.ithmb, big-endian
        {1, 1019, 720, 480, {254, 254, 254}, {0, 0, 0}},        // UYVY, odd rows black
        {2, 1009, 42, 30, {0, 252, 0}, {0, 252, 0}},            // second slice of F1009_1
    };
    // Row 1 is checked as well as the origin because an error in the row length or row order may
    // leave the first pixel right. With the UYVY picture the two rows differ, white above black.
    for (const Case& c : cases) {
        Itdb_Thumb_Ipod_Item* item = ItemOfFormat(photos[c.photo], c.format);
        ASSERT_NE(item, nullptr) << c.format;
        gint32 status = 0;
        GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(db->device, item, &status);
        ASSERT_NE(image, nullptr) << c.format;
        EXPECT_EQ(gdk_pixbuf_get_width(image), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(image), c.height);
        EXPECT_EQ(PixelAt(image, 0, 0), c.at_origin) << c.format;
        EXPECT_EQ(PixelAt(image, 0, 1), c.row_one) << c.format;
        // Each decoded image is a reference of its own and has to be released here. The item is
        // borrowed from the photo and is not.
        g_object_unref(image);
    }
    // A photo whose thumbnail is listed but gives no image: the result is null and the reason
    // comes back through status, with the same code that the Photos2011 test expects.
    gint32 status = 0;
    EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(db->device, ItemOfFormat(photos[3], 1009), &status),
              nullptr);
    EXPECT_EQ(status, 2);
}

TEST(PhotoDatabase, FoundInOtherLetterCases) {
    GLogCapture log;
    Itdb_PhotoDB* db = Open(AlbumSet() + "/case");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(g_list_length(db->photos), 4u);
    EXPECT_EQ(g_list_length(db->photoalbums), 3u);
    // The folder is returned as spelled on disk, "PHOTOS", and the string belongs to the caller.
    gchar* thumbs = itdb_get_photos_thumb_dir((AlbumSet() + "/case").c_str());
    ASSERT_NE(thumbs, nullptr);
    EXPECT_EQ(std::string(thumbs), AlbumSet() + "/case/PHOTOS/Thumbs");
    g_free(thumbs);
    itdb_photodb_free(db);
}

TEST(PhotoDatabase, NothingToReadGivesAFreshDatabase) {
    // An absent, empty or damaged database is no error to the caller: the error stays unset and a
    // database with just the main album comes back. Only "bad-length" may log the length message,
    // since the comparison below also demands its absence for the other two. Hence a new capture
    // in each round.
    for (const char* variant : {"empty", "bad-length", "no-database"}) {
        GLogCapture log;
        GError* error = nullptr;
        Itdb_PhotoDB* db = Open(AlbumSet() + "/" + variant, &error);
        ASSERT_NE(db, nullptr) << variant;
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(db->photos, nullptr) << variant;
        ASSERT_EQ(g_list_length(db->photoalbums), 1u) << variant;
        auto* album = static_cast<Itdb_PhotoAlbum*>(db->photoalbums->data);
        // Name and type 1 are what a newly created database gives its first album. Albums created
        // later are of type 2.
        EXPECT_STREQ(album->name, "Photo Library");
        EXPECT_EQ(album->album_type, 1);
        EXPECT_EQ(album->photodb, db);
        ASSERT_NE(db->device, nullptr);
        EXPECT_STREQ(db->device->mountpoint, (AlbumSet() + "/" + variant).c_str());
        // A file whose length field disagrees with its size says so.
        EXPECT_EQ(log.Contains({"parse_mhfd", "total_len == ctx->total_len"}),
                  std::string(variant) == "bad-length")
            << variant;
        itdb_photodb_free(db);
    }
}

TEST(PhotoDatabase, NoPhotosFolderIsAnError) {
    GError* error = nullptr;
    std::string root = AlbumSet() + "/no-photos";
    EXPECT_EQ(Open(root, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, ITDB_FILE_ERROR);
    EXPECT_EQ(error->code, ITDB_FILE_ERROR_NOTFOUND);
    // The path in the message is a typical place for the folder, not one that was found, hence the
    // "(or similar)".
    EXPECT_EQ(std::string(error->message),
              "Photos directory not found: '" + root + "/iPod_Control/Photos' (or similar).");
    // Besides freeing the error this resets the pointer to null. The call with a null mount point
    // needs that, because GLib expects an unset error on entry and the test then checks that it is
    // still unset.
    g_clear_error(&error);
    EXPECT_EQ(Open(root, nullptr), nullptr);

    GLogCapture log;
    // A null mount point counts as a mistake of the caller: it is logged as a failed precondition
    // and does not fill in the error, unlike the missing folder above.
    EXPECT_EQ(itdb_photodb_parse(nullptr, &error, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(log.Contains({"mountpoint"}));
}

TEST(PhotoDatabase, RecordsOfTheWrongKindAreDropped) {
    // An album list inside an ArtworkDB has no photo database to go to.
    std::string bytes = harbex::test::ReadFile(Seeds() + "/photodb-ok");
    Itdb_DB handle;
    // The handle claims to be a music database but has none behind it, so there is neither a photo
    // database for the albums nor a device.
    handle.db_type = DB_TYPE_ITUNES;
    handle.db.itdb = nullptr;
    // The value 1234 is GLib's G_LITTLE_ENDIAN. The string with the bytes and the handle both stay
    // in scope until the context has been destroyed.
    DBParseContext* ctx = db_parse_context_new(reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), 1234);
    ctx->db = &handle;
    GLogCapture log;
    // Without a database behind the handle there is no device either.
    log.Allow({"db_get_device", "db_get_itunesdb (db)"});
    // Converting the records' times and looking up their thumbnail formats both ask for a device,
    // so these messages are expected side effects.
    log.Allow({"device_time_mac_to_time_t", "device"});
    log.Allow({"Unexpected image type in mhni"});
    // Called directly, because itdb_photodb_parse would supply a photo database and the records
    // would have a place to go.
    parse_mhfd(ctx);
    EXPECT_TRUE(log.Contains({"photodb"}));
    db_parse_context_destroy(ctx);
}

TEST(PhotoDatabase, BigEndianFile) {
    std::string bytes = harbex::test::ReadFile(Seeds() + "/photodb-be");
    // Created without a mount point, so it has its one album but no device.
    Itdb_PhotoDB* db = itdb_photodb_create(nullptr);
    Itdb_DB handle;
    handle.db_type = DB_TYPE_PHOTO;
    handle.db.photodb = db;
    // The value 4321 is GLib's G_BIG_ENDIAN. Here the byte order is given by the caller and not
    // worked out from the file.
    DBParseContext* ctx = db_parse_context_new(reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), 4321);
    ctx->db = &handle;
    GLogCapture log;
    parse_mhfd(ctx);
    // The context can go before the checks, as the parsed photos and albums now hang on the
    // database.
    db_parse_context_destroy(ctx);
    // A database without a device knows no thumbnail format.
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1009"}));
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1013"}));
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1019"}));
    // The fresh database's own album stays first.
    ASSERT_EQ(g_list_length(db->photoalbums), 4u);
    // Index 2, not 1: the list is the fresh database's album, then "Library", "Second" and
    // "Short", four in all.
    EXPECT_STREQ(static_cast<Itdb_PhotoAlbum*>(g_list_nth_data(db->photoalbums, 2))->name, "Second");
    ASSERT_EQ(g_list_length(db->photos), 4u);
    // A small number shows the byte order well: 12 read the wrong way round would be 201326592.
    EXPECT_EQ(static_cast<Itdb_Artwork*>(g_list_nth_data(db->photos, 3))->id, 12u);
    EXPECT_EQ(static_cast<Itdb_Artwork*>(g_list_nth_data(db->photos, 3))->image_size, 4u);
    itdb_photodb_free(db);
}

TEST(PhotoDatabase, DisplayWidthWidensTheFrame) {
    GLogCapture log;
    Itdb_PhotoDB* db = Open(AlbumSet() + "/wide");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(g_list_length(db->photos), 2u);
    for (GList* l = db->photos; l; l = l->next) {
        Itdb_Thumb_Ipod_Item* item = ItemOfFormat(static_cast<Itdb_Artwork*>(l->data), 1019);
        ASSERT_NE(item, nullptr);
        // The format is stored 720 pixels wide but shown at 768, and the item must carry the
        // larger width.
        EXPECT_EQ(item->format->render_width, 768);
        gint32 status = 0;
        GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(db->device, item, &status);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(image), 768);
        // Columns 739 and 740 both lie beyond 720, so these pixels exist only if the decoder used
        // the widened frame. Checking the first and last of the 480 rows shows that the row length
        // holds to the end, as an error would shift the picture a little further with each row.
        EXPECT_EQ(PixelAt(image, 740, 0), (Rgb{248, 252, 248}));
        EXPECT_EQ(PixelAt(image, 740, 479), (Rgb{248, 252, 248}));
        EXPECT_EQ(PixelAt(image, 739, 1), (Rgb{0, 0, 0}));
        g_object_unref(image);
        // The item has a widened copy; the device's own format is unchanged.
        EXPECT_EQ(item->own_format, item->format);
        // The duplicate needs a widened format of its own. If both items shared one, freeing the
        // copy would leave the item with a dangling pointer.
        Itdb_Thumb_Ipod_Item* copy = itdb_thumb_ipod_item_duplicate(item);
        EXPECT_NE(copy->format, item->format);
        EXPECT_EQ(copy->format->render_width, 768);
        itdb_thumb_ipod_item_free(copy);
    }
    // The list is the caller's to free, but its elements belong to the device, so g_list_free
    // releases the links alone.
    GList* formats = itdb_device_get_photo_formats(db->device);
    const Itdb_ArtworkFormat* own = nullptr;
    for (GList* l = formats; l; l = l->next)
        if (static_cast<const Itdb_ArtworkFormat*>(l->data)->format_id == 1019)
            own = static_cast<const Itdb_ArtworkFormat*>(l->data);
    ASSERT_NE(own, nullptr);
    // The stored width is still 720 after the thumbnails were parsed and decoded, so the widening
    // was not written into the device's own table.
    EXPECT_EQ(own->render_width, 720);
    EXPECT_EQ(own->display_width, 768);
    g_list_free(formats);
    itdb_photodb_free(db);
}

// --------------------------------------------------------- album operations

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        db = itdb_photodb_create(nullptr);
        master = static_cast<Itdb_PhotoAlbum*>(db->photoalbums->data);
        // The ids are out of order so that the largest, 9, is neither first nor last. A search for
        // the maximum that looked only at one end would fail.
        for (guint32 id : {5u, 9u, 7u}) {
            Itdb_Artwork* p = itdb_artwork_new();
            p->id = id;
            // A photo has to be put in both lists: the database's list holds it, and the master
            // album's members merely point to it. The position -1 appends.
            db->photos = g_list_append(db->photos, p);
            itdb_photodb_photoalbum_add_photo(db, master, p, -1);
        }
        photos = Items<Itdb_Artwork>(db->photos);
    }
    void TearDown() override { itdb_photodb_free(db); }
    Itdb_PhotoDB* db = nullptr;
    Itdb_PhotoAlbum* master = nullptr;
    std::vector<Itdb_Artwork*> photos;
};

TEST_F(Operations, CreateAtPositions) {
    // The order grows from master to master, End, then Front, master, End. Position 99 lies past
    // the end and so appends, just as -1 does.
    Itdb_PhotoAlbum* end = itdb_photodb_photoalbum_create(db, "End", -1);
    Itdb_PhotoAlbum* front = itdb_photodb_photoalbum_create(db, "Front", 0);
    Itdb_PhotoAlbum* past = itdb_photodb_photoalbum_create(db, "Past", 99);
    std::vector<Itdb_PhotoAlbum*> order = Items<Itdb_PhotoAlbum>(db->photoalbums);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], front);
    EXPECT_EQ(order[1], master);
    EXPECT_EQ(order[2], end);
    EXPECT_EQ(order[3], past);
    EXPECT_EQ(end->album_type, 2);
    EXPECT_EQ(itdb_photodb_photoalbum_by_name(db, "End"), end);
    // A null name gives the first album in the list, which is now "Front" and not the master
    // album. So this is the main album only as long as nothing is placed before it.
    EXPECT_EQ(itdb_photodb_photoalbum_by_name(db, nullptr), front);
    // Unlike file names, album names are compared with regard to case.
    EXPECT_EQ(itdb_photodb_photoalbum_by_name(db, "end"), nullptr);

    GLogCapture log;
    EXPECT_EQ(itdb_photodb_photoalbum_create(nullptr, "x", 0), nullptr);
    EXPECT_EQ(itdb_photodb_photoalbum_create(db, nullptr, 0), nullptr);
    EXPECT_TRUE(log.Contains({"db"}));
    EXPECT_TRUE(log.Contains({"albumname"}));
}

TEST_F(Operations, RemovingPhotos) {
    Itdb_PhotoAlbum* trip = itdb_photodb_photoalbum_create(db, "Trip", -1);
    // The three calls leave the members as photos[1], then photos[0], photos[1], then photos[0],
    // photos[1], photos[1].
    itdb_photodb_photoalbum_add_photo(db, trip, photos[1], -1);
    itdb_photodb_photoalbum_add_photo(db, trip, photos[0], 0);
    itdb_photodb_photoalbum_add_photo(db, trip, photos[1], -1);  // listed twice

    // From an ordinary album: only that album loses it.
    itdb_photodb_remove_photo(db, trip, photos[0]);
    EXPECT_EQ(g_list_length(trip->members), 2u);
    EXPECT_EQ(g_list_length(db->photos), 3u);
    EXPECT_EQ(g_list_length(master->members), 3u);

    // From the master album: out of every album, and freed once.
    itdb_photodb_remove_photo(db, master, photos[1]);
    // Both entries of the photo listed twice are gone. One left behind would point at freed
    // memory, and so does photos[1] from here on.
    EXPECT_EQ(g_list_length(trip->members), 0u);
    EXPECT_EQ(g_list_length(master->members), 2u);
    EXPECT_EQ(g_list_length(db->photos), 2u);

    // With no album given the photo is removed from the whole database, as with the master album.
    itdb_photodb_remove_photo(db, nullptr, photos[2]);
    EXPECT_EQ(g_list_length(db->photos), 1u);
    EXPECT_EQ(g_list_length(master->members), 1u);
}

TEST_F(Operations, RemovingAnAlbum) {
    Itdb_PhotoAlbum* keep = itdb_photodb_photoalbum_create(db, "Keep", -1);
    itdb_photodb_photoalbum_add_photo(db, keep, photos[0], -1);
    // FALSE drops the album and leaves its photos in the database. The pointer keep is invalid
    // afterwards.
    itdb_photodb_photoalbum_remove(db, keep, FALSE);
    EXPECT_EQ(g_list_length(db->photoalbums), 1u);
    EXPECT_EQ(g_list_length(db->photos), 3u);

    Itdb_PhotoAlbum* drop = itdb_photodb_photoalbum_create(db, "Drop", -1);
    itdb_photodb_photoalbum_add_photo(db, drop, photos[0], -1);
    itdb_photodb_photoalbum_add_photo(db, drop, photos[2], -1);
    // Listing the same photo again checks that removing the album together with its photos frees
    // each photo once.
    itdb_photodb_photoalbum_add_photo(db, drop, photos[0], -1);
    // Parsing can leave null members for ids that match no photo, so removal has to cope with
    // them.
    drop->members = g_list_append(drop->members, nullptr);
    itdb_photodb_photoalbum_remove(db, drop, TRUE);
    EXPECT_EQ(g_list_length(db->photoalbums), 1u);
    ASSERT_EQ(g_list_length(db->photos), 1u);
    // Photos 5 and 7 were in the dropped album, so 9 remains. The master album shrinks with the
    // database, down to one member.
    EXPECT_EQ(static_cast<Itdb_Artwork*>(db->photos->data)->id, 9u);
    EXPECT_EQ(g_list_length(master->members), 1u);

    // A new album has no database. Adding it sets the back pointer, and unlinking clears the
    // pointer and takes the album off the list without freeing it, as the check that follows still
    // reads it.
    Itdb_PhotoAlbum* loose = itdb_photodb_photoalbum_new("Loose");
    EXPECT_EQ(loose->photodb, nullptr);
    itdb_photodb_photoalbum_add(db, loose, 0);
    EXPECT_EQ(loose->photodb, db);
    itdb_photodb_photoalbum_unlink(loose);
    EXPECT_EQ(loose->photodb, nullptr);
    EXPECT_EQ(g_list_length(db->photoalbums), 1u);
    // Once unlinked, the album is out of reach of the fixture's clean-up, so it is disposed of
    // here, with null as the database.
    itdb_photodb_photoalbum_remove(nullptr, loose, FALSE);
}

TEST_F(Operations, IdsAndTheUnsupportedWriter) {
    // The maximum is taken over photos and albums together: 3 is below the photo id 9, while -1
    // read as unsigned exceeds every other id.
    master->album_id = 3;
    EXPECT_EQ(itdb_photodb_get_max_id(db), 9u);
    master->album_id = -1;  // compared unsigned
    EXPECT_EQ(itdb_photodb_get_max_id(db), 0xFFFFFFFFu);

    Itdb_PhotoAlbum* second = itdb_photodb_photoalbum_create(db, "Second", -1);
    itdb_photodb_photoalbum_add_photo(db, second, photos[0], -1);
    itdb_photodb_photoalbum_add_photo(db, second, photos[1], -1);
    Itdb_PhotoAlbum* third = itdb_photodb_photoalbum_create(db, "Third", -1);
    Itdb_PhotoAlbum* fourth = itdb_photodb_photoalbum_create(db, "Fourth", -1);
    GLogCapture log;
    // The write reports failure, yet by then the ids have been assigned anew. Ids remembered from
    // before a failed write are therefore stale.
    EXPECT_FALSE(itdb_photodb_write(db, nullptr));
    // Photos are numbered from 64 in list order, whatever their old ids were: 5, 9 and 7 become
    // 64, 65 and 66.
    EXPECT_EQ(photos[0]->id, 64u);
    EXPECT_EQ(photos[1]->id, 65u);
    EXPECT_EQ(photos[2]->id, 66u);
    struct Expect {
        Itdb_PhotoAlbum* album;
        gint32 album_id, related_id;
    };
    // Album ids run from 103 to 106 in list order and replace the -1 set above. The related ids do
    // not form a simple run, so they are spelled out for albums with three, two and no members.
    const Expect expected[] = {{master, 103, 100}, {second, 104, 101}, {third, 105, 104},
                               {fourth, 106, 105}};
    for (const Expect& e : expected) {
        EXPECT_EQ(e.album->album_id, e.album_id) << e.album->name;
        EXPECT_EQ(e.album->related_id, e.related_id) << e.album->name;
    }

    GError* error = nullptr;
    // Adding pictures is refused through the error, with null as the result. The file need not
    // exist for this check.
    EXPECT_EQ(itdb_photodb_add_photo(db, "/tmp/x.jpg", -1, 0, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message,
                 "Library compiled without gdk-pixbuf support. Picture support is disabled.");
    EXPECT_EQ(error->code, -1);
    g_clear_error(&error);
    const guchar data[] = {1};
    EXPECT_EQ(itdb_photodb_add_photo_from_data(db, data, 1, -1, 0, &error), nullptr);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    // A null file name is a failed precondition: it is logged and the error stays unset, which can
    // be seen only because the error was cleared before.
    EXPECT_EQ(itdb_photodb_add_photo(db, nullptr, -1, 0, &error), nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_TRUE(log.Contains({"filename"}));
}

TEST(PhotoDatabase, WritePathMakesThePhotosFolder) {
    TempDir dir;
    Itdb_PhotoDB* db = itdb_photodb_create(dir.path().c_str());
    // The mount point is empty, so the Photos folder is made as a side effect of asking for the
    // path. With no control folder present it lies directly under the mount point.
    gchar* path = itdb_photodb_get_path_for_writing(db);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir / "Photos/Photo Database");
    EXPECT_TRUE(g_file_test((dir / "Photos").c_str(), G_FILE_TEST_IS_DIR));
    g_free(path);
    itdb_photodb_free(db);

    // Without a mount point there is nowhere to write, so the path is null and no folder can be
    // made.
    db = itdb_photodb_create(nullptr);
    EXPECT_EQ(itdb_photodb_get_path_for_writing(db), nullptr);
    itdb_photodb_free(db);
}

// ------------------------------------------------------------- real sets

TEST(RealPhotos, Photos2010) {
    TempDir dir;
    // Works on a copy, because a SysInfo file is written into the tree and the shared fixture must
    // stay as it is.
    CopyTree(SharedFixture("real/photos-2010"), dir.path());
    // Its thumbnail formats are those of the touch and iPhone generations.
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    GLogCapture log;
    Itdb_PhotoDB* db = Open(dir.path());
    ASSERT_NE(db, nullptr);
    // The full-size originals are of no known format.
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1, "}));
    EXPECT_EQ(g_list_length(db->photos), 11u);
    ASSERT_EQ(g_list_length(db->photoalbums), 1u);
    auto* master = static_cast<Itdb_PhotoAlbum*>(db->photoalbums->data);
    EXPECT_EQ(master->album_type, 1);
    EXPECT_STREQ(master->name, "RaleighAtTexas");
    std::vector<Itdb_Artwork*> members = Items<Itdb_Artwork>(master->members);
    ASSERT_EQ(members.size(), 11u);
    // The ids run from 101 to 111 in the album's order. The null check comes first because an id
    // without a photo leaves a null member.
    for (size_t i = 0; i < members.size(); i++) {
        ASSERT_NE(members[i], nullptr);
        EXPECT_EQ(members[i]->id, 101u + i);
    }

    // Each photo: a full-size original of no known format, then four
    // thumbnails in T1nn.ithmb of a sub-folder of Thumbs.
    struct Size {
        int format, width, height;
    };
    const Size sizes[] = {{3004, 55, 55}, {3011, 75, 75}, {3008, 640, 480}, {3009, 160, 120}};
    GdkPixbuf* sample = nullptr;
    int decoded = 0;
    for (Itdb_Artwork* photo : members) {
        const GList* items = itdb_thumb_ipod_get_thumbs(photo->thumbnail);
        // Five entries make up one original and four thumbnails. The original has no format
        // pointer but is still kept in the list.
        EXPECT_EQ(g_list_length(const_cast<GList*>(items)), 5u);
        int without_format = 0;
        for (const GList* l = items; l; l = l->next)
            if (!static_cast<Itdb_Thumb_Ipod_Item*>(l->data)->format) without_format++;
        EXPECT_EQ(without_format, 1);
        for (const Size& s : sizes) {
            Itdb_Thumb_Ipod_Item* item = ItemOfFormat(photo, s.format);
            ASSERT_NE(item, nullptr) << s.format;
            gint32 status = 0;
            GdkPixbuf* image = itdb_thumb_ipod_item_to_pixbuf(db->device, item, &status);
            ASSERT_NE(image, nullptr) << photo->id << " " << s.format;
            EXPECT_EQ(gdk_pixbuf_get_width(image), s.width);
            EXPECT_EQ(gdk_pixbuf_get_height(image), s.height);
            decoded++;
            // The first 640 by 480 image is kept for the PNG, so its reference is released only
            // after saving. Every other image is released at once.
            if (!sample && s.format == 3008)
                sample = image;
            else
                g_object_unref(image);
        }
    }
    // 11 photos with 4 thumbnails each make 44.
    EXPECT_EQ(decoded, 44);
    ASSERT_NE(sample, nullptr);
    std::string png = OutputDir() + "/photos-2010-photo.png";
    GError* error = nullptr;
    // The NULL at the end closes the list of save options, which has a variable length. The error
    // is still null on success, so the message reads it only if it was set.
    EXPECT_TRUE(gdk_pixbuf_save(sample, png.c_str(), "png", &error, NULL))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(sample);
    itdb_photodb_free(db);
}

TEST(RealPhotos, Photos2011ParsesWithoutItsThumbnails) {
    TempDir dir;
    CopyTree(SharedFixture("real/photos-2011"), dir.path());
    // The same model line as in the 2010 test, so that format 3008 is recognised and a failure to
    // decode cannot be put down to an unknown format.
    WriteFile(dir / "iPod_Control/Device/SysInfo", "ModelNumStr: MA623\n");
    GLogCapture log;
    Itdb_PhotoDB* db = Open(dir.path());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(g_list_length(db->photos), 4u);
    ASSERT_EQ(g_list_length(db->photoalbums), 1u);
    auto* master = static_cast<Itdb_PhotoAlbum*>(db->photoalbums->data);
    EXPECT_EQ(master->album_type, 1);
    std::vector<Itdb_Artwork*> members = Items<Itdb_Artwork>(master->members);
    ASSERT_EQ(members.size(), 4u);
    for (Itdb_Artwork* photo : members) {
        ASSERT_NE(photo, nullptr);
        Itdb_Thumb_Ipod_Item* item = ItemOfFormat(photo, 3008);
        // The thumbnail record itself must be there with its format. Only then does the null image
        // with status 2 concern the picture data, and not a gap in the parsed database.
        ASSERT_NE(item, nullptr);
        gint32 status = 0;
        EXPECT_EQ(itdb_thumb_ipod_item_to_pixbuf(db->device, item, &status), nullptr);
        EXPECT_EQ(status, 2);
    }
    // The full-size originals are of no known format.
    EXPECT_TRUE(log.Contains({"Unexpected image type in mhni: 1, "}));
    itdb_photodb_free(db);
}

}  // namespace
