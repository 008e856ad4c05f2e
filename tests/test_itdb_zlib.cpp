// The compressed database: inflating single streams, the header checks of
// "iTunesCDB", opening a compressed device database, and the writer's deflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_errors.h"
#include "itdb_itunesdb.h"
#include "itdb_zlib.h"
#include "playcounts_fixtures.h"

using namespace harbex::test;

namespace {

// Builds the value byte by byte, so neither alignment nor host byte order matters. The top byte is
// widened to guint32 before the shift, since 0x80 << 24 would not fit a signed int. There is no
// bounds check: the caller must have at least four bytes from `at` on.
guint32 Le32(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (guint32(b[3]) << 24);
}

// A GLib-allocated copy of a file's bytes, with its length, to hand to the in-place functions as
// &data and &length. They may swap the block for another, so the destructor frees whatever data
// points to by then. Copying a Buffer would make two owners of one block.
struct Buffer {
    gchar* data = nullptr;
    gsize length = 0;
    // The extra byte is the string's terminating NUL. It keeps the allocation non-empty even for
    // an empty file, and it is left out of length.
    explicit Buffer(const std::string& bytes)
        : data(static_cast<gchar*>(g_memdup2(bytes.data(), bytes.size() + 1))), length(bytes.size()) {}
    ~Buffer() { g_free(data); }
    std::string str() const { return std::string(data, length); }
};

// ---------------------------------------------------------------------------

struct InflateCase {
    const char* stream;
    // False passes a null destination, which asks only for the inflated size.
    bool with_dest;
    gsize dest_size;
    int status;
    // Compared only when status is Z_OK or Z_BUF_ERROR; in the Z_DATA_ERROR rows it is not
    // checked.
    gsize produced;
};

// The "text" rows walk round the exact size of 35000: a larger buffer still reports 35000, while
// one that is a byte short gives Z_BUF_ERROR with all 34999 bytes filled.
TEST(ZlibInflate, StreamsAndLimits) {
    std::string folder = StreamsPath();
    const std::vector<InflateCase> cases = {
        {"text", false, 0, Z_OK, 35000},
        {"text", true, 35000, Z_OK, 35000},
        {"text", true, 40000, Z_OK, 35000},
        {"text", true, 34999, Z_BUF_ERROR, 34999},
        {"noise", false, 0, Z_OK, 40000},
        {"noise", true, 40000, Z_OK, 40000},
        {"dict", false, 0, Z_DATA_ERROR, 0},
        {"cut", false, 0, Z_DATA_ERROR, 35000},
        {"garbage", false, 0, Z_DATA_ERROR, 0},
        {"empty", false, 0, Z_DATA_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + (c.with_dest ? " into a buffer" : " counted"));
        std::string src = ReadFile(folder + "/" + c.stream);
        // One byte more than the size told to zlib_inflate. The last 'X' is a guard that must
        // survive the call, also when the stream is longer than the buffer.
        std::vector<gchar> dest(c.dest_size + 1, 'X');
        // Goes in as the room in dest and comes back as the number of bytes produced, so it has to
        // be set afresh for each case.
        gsize produced = c.dest_size;
        int status = zlib_inflate(c.with_dest ? dest.data() : nullptr, src.data(), src.size(), &produced);
        EXPECT_EQ(status, c.status);
        if (c.status == Z_OK || c.status == Z_BUF_ERROR) {
            EXPECT_EQ(produced, c.produced);
        }
        if (c.with_dest) {
            EXPECT_EQ(dest[c.dest_size], 'X') << "wrote past the buffer";
        }
    }
}

// A count stops at what the stream's size can hold (deflate gives at most
// 1032 bytes per byte), not at the 1 GiB ceiling whatever the file's size.
TEST(ZlibInflate, CountIsBoundedByTheFormatsRatio) {
    struct Case {
        gsize srclen;
        gsize limit;
    };
    // The two middle sizes sit on either side of the cap: 1040447 * 1032 = 1073741304 is 520 below
    // 1 GiB (1073741824), while 1040448 * 1032 = 1073742336 is above it and is clamped.
    const std::vector<Case> cases = {
        {0, 0},
        {1, 1032},
        {1000, 1032000},
        {1040447, 1073741304},            // the last size below the ceiling
        {1040448, gsize(1) << 30},        // the ceiling
        {gsize(1) << 40, gsize(1) << 30},  // no overflow
    };
    for (const auto& c : cases)
        EXPECT_EQ(zlib_inflate_limit(c.srclen), c.limit) << c.srclen;

    // Near the largest ratio a stream still inflates whole, counted or filled.
    std::string zeros = ReadFile(StreamsPath() + "/zeros");
    // Checks the fixture itself: it must be under 8389 bytes for 8 MiB of output, a ratio above
    // 1000. A less dense stream would stay far from the 1032 limit and prove nothing about it.
    ASSERT_LT(zeros.size() * 1000, gsize(8) << 20);
    gsize produced = 0;
    EXPECT_EQ(zlib_inflate(nullptr, zeros.data(), zeros.size(), &produced), Z_OK);
    EXPECT_EQ(produced, gsize(8) << 20);
    // Cut short of its end (where the last bytes come from) the stream is
    // refused, not counted on to the ceiling.
    produced = 0;
    EXPECT_EQ(zlib_inflate(nullptr, zeros.data(), zeros.size() - 4, &produced), Z_DATA_ERROR);
    // Only an upper bound, as the count reached when the error is found is not fixed by the test.
    EXPECT_LE(produced, gsize(8) << 20);
}

TEST(ZlibInflate, FillsTheBufferWithTheInflatedBytes) {
    std::string folder = StreamsPath();
    std::string src = ReadFile(folder + "/noise");
    std::string raw = ReadFile(folder + "/noise.raw");
    std::vector<gchar> dest(40000);
    gsize produced = dest.size();
    ASSERT_EQ(zlib_inflate(dest.data(), src.data(), src.size(), &produced), Z_OK);
    ASSERT_EQ(produced, 40000u);
    EXPECT_EQ(std::string(dest.data(), produced), raw);

    src = ReadFile(folder + "/text");
    // The previous call wrote its result here, so the capacity is put back before dest is used
    // again. Bytes after the first 35000 still belong to the noise stream and are not looked at.
    produced = dest.size();
    ASSERT_EQ(zlib_inflate(dest.data(), src.data(), src.size(), &produced), Z_OK);
    EXPECT_EQ(std::string(dest.data(), 14), "harbex harbex ");
    // "harbex " is 7 bytes and 35000 = 5000 * 7, so the last repeat starts at 34993. Checking both
    // ends shows that the output neither starts late nor stops early.
    EXPECT_EQ(std::string(dest.data() + 34993, 7), "harbex ");
}

// Broken preconditions must return an error value and log the failed condition, not crash. The log
// fragments quote the condition's source text, so rewording a check in the library breaks this
// test.
TEST(ZlibInflate, MisuseWarnsAndReturns) {
    std::string src = ReadFile(StreamsPath() + "/text");
    gchar dest[16];
    gsize produced = 5;
    GLogCapture log;
    EXPECT_EQ(zlib_inflate(dest, src.data(), src.size(), nullptr), Z_STREAM_ERROR);
    EXPECT_TRUE(log.Contains({"zlib_inflate", "destlen != NULL"}));
    // A null source is refused here because the length is 10; the logged condition lets null
    // through when the length is 0.
    EXPECT_EQ(zlib_inflate(dest, nullptr, 10, &produced), Z_STREAM_ERROR);
    EXPECT_TRUE(log.Contains({"zlib_inflate", "src != NULL || srclen == 0"}));
    EXPECT_FALSE(itdb_zlib_check_decompress_fimp(nullptr));
    EXPECT_TRUE(log.Contains({"itdb_zlib_check_decompress_fimp", "fimp != NULL"}));
}

// ---------------------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string database;
    bool ok;
    int code;                 // when !ok
    // For a successful case, null means that no warning about byte 0xa8 may be logged.
    const char* message;      // fragment of the error or of the warning
    int flag_after;           // byte 168 after a successful inflate
};

// Shared by the plain and the compressed databases, so their inflated bodies can be compared byte
// for byte. It must stay above the constants built from it, since those are initialized in order
// of definition.
const std::string kTracks = R"("tracks": [{"id": 7, "title": "Seven"}, {"id": 8}])";
const std::string kPlainTwin = DatabaseJson("{" + kTracks + "}");

// The options are joined on after a comma, so they must hold at least one JSON member.
std::string Compressed(const std::string& options) {
    return DatabaseJson(R"({"database": "iTunesCDB", )" + kTracks + ", " + options + "}");
}

// The flag is byte 168, so 169 is the smallest header that contains it and 168 is refused. Errors
// fall in three groups: a header too small for the flag, a header or total length that runs past
// the file (seek), and a body that does not inflate. An odd flag only warns, and just flag 1 is
// turned into 0.
const std::vector<HeaderCase> kHeaderCases = {
    {"flag 1, header 244", Compressed(R"("cdb_flag": 1)"), true, 0, nullptr, 0},
    {"header 169", Compressed(R"("cdb_header": 169)"), true, 0, nullptr, 0},
    {"header 168", Compressed(R"("cdb_header": 168)"), false, ITDB_FILE_ERROR_ITDB_CORRUPT,
     "Header is too small for iTunesCDB!\n", 0},
    {"header 40", Compressed(R"("cdb_header": 40)"), false, ITDB_FILE_ERROR_ITDB_CORRUPT,
     "Header is too small for iTunesCDB!\n", 0},
    {"flag 0", Compressed(R"("cdb_flag": 0)"), true, 0,
     "Unknown value for 0xa8 in header: should be 1 for uncompressed, is 0.", 0},
    {"flag 2", Compressed(R"("cdb_flag": 2)"), true, 0,
     "Unknown value for 0xa8 in header: should be 1 for uncompressed, is 2.", 2},
    {"body cut short", Compressed(R"("cdb_cut": 6)"), false, ITDB_FILE_ERROR_CORRUPT, "could not be decompressed", 0},
    {"empty stream", Compressed(R"("cdb_total": 244, "cdb_keep": 244)"), false, ITDB_FILE_ERROR_CORRUPT,
     "could not be decompressed", 0},
    {"total below header", Compressed(R"("cdb_total": 100)"), false, ITDB_FILE_ERROR_CORRUPT,
     "could not be decompressed", 0},
    {"total past the file", Compressed(R"("cdb_total": 100000)"), false, ITDB_FILE_ERROR_SEEK, "Illegal seek", 0},
    {"header past the file", Compressed(R"("cdb_header": 4000000, "cdb_keep": 300)"), false, ITDB_FILE_ERROR_SEEK,
     "Illegal seek", 0},
    {"file of 8 bytes", Compressed(R"("cdb_keep": 8)"), false, ITDB_FILE_ERROR_SEEK, "Illegal seek", 0},
    {"file of 170 bytes", Compressed(R"("cdb_keep": 170)"), false, ITDB_FILE_ERROR_SEEK, "Illegal seek", 0},
};

TEST(ZlibHeader, CompressedHeaderChecks) {
    std::string plain = ReadFile(DatabasePath(kPlainTwin));
    for (const auto& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        Buffer buf(ReadFile(DatabasePath(c.database)));
        // Taken before the call, which changes the buffer: it supplies the original header fields
        // and proves that a failure leaves the contents alone.
        std::string before = buf.str();
        GError* error = nullptr;
        GLogCapture log;
        gboolean ok = itdb_zlib_inflate_contents(&buf.data, &buf.length, "/dev/iTunesCDB", &error);
        ASSERT_EQ(bool(ok), c.ok) << (error ? error->message : "");
        if (c.ok) {
            ASSERT_EQ(error, nullptr);
            gsize h = Le32(before, 4);
            // The header keeps its own length and only the body grows. With a 169-byte header the
            // result is 169 plus the plain file's size less its 244-byte header.
            ASSERT_EQ(buf.length, h + (plain.size() - 244));
            EXPECT_EQ(buf.str().substr(h), plain.substr(244)) << "sections differ from the plain twin";
            EXPECT_EQ(int(guchar(buf.data[168])), c.flag_after);
            // The total length keeps the compressed value.
            EXPECT_EQ(Le32(buf.str(), 8), Le32(before, 8));
            // Checked both ways: a warning must appear when one is expected and must be absent
            // otherwise.
            EXPECT_EQ(log.Contains({"Unknown value for 0xa8"}), c.message != nullptr);
            if (c.message) {
                EXPECT_TRUE(log.Contains({c.message}));
            }
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain, ITDB_FILE_ERROR);
            EXPECT_EQ(error->code, c.code);
            EXPECT_NE(std::string(error->message).find(c.message), std::string::npos) << error->message;
            EXPECT_EQ(buf.str(), before) << "a failed inflate changed the contents";
            g_error_free(error);
        }
    }
}

const std::string kCut3 = DatabaseJson(R"({"database": "iTunesCDB", "cdb_cut": 3})");

// The data comes from the buffer, so the path need not exist; it has to turn up unchanged in the
// message.
TEST(ZlibHeader, UndecompressableNamesTheFile) {
    Buffer buf(ReadFile(DatabasePath(kCut3)));
    GError* error = nullptr;
    ASSERT_FALSE(itdb_zlib_inflate_contents(&buf.data, &buf.length, "/mnt/x/iTunesCDB", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "iTunesCDB '/mnt/x/iTunesCDB' could not be decompressed");
    g_error_free(error);
}

// ---------------------------------------------------------------------------

const std::string kThreeTracks = DatabaseJson(R"({"tracks": [{"id": 1}, {"id": 2}, {"id": 3}]})");
const std::string kSmallHeader = DatabaseJson(R"({"database": "iTunesCDB", "cdb_header": 168})");
const std::string kFlagged = DatabaseJson(R"({"database": "iTunesCDB", "cdb_flag": 1})");

// Round trip in one buffer. Compressing sets the flag to 1 and writes the new size at offset 8,
// while the first 8 bytes, which include the header length, stay as they were.
TEST(ZlibCompress, DeflatesAndInflatesBack) {
    std::string plain = ReadFile(DatabasePath(kThreeTracks));
    Buffer buf(plain);
    GError* error = nullptr;
    GLogCapture log;
    ASSERT_TRUE(itdb_zlib_compress_contents(&buf.data, &buf.length, &error));
    EXPECT_FALSE(log.Contains({"Unknown value for 0xa8"}));
    EXPECT_EQ(guchar(buf.data[168]), 1);
    EXPECT_EQ(Le32(buf.str(), 8), buf.length);
    EXPECT_LT(buf.length, plain.size());
    EXPECT_EQ(buf.str().substr(0, 8), plain.substr(0, 8));

    ASSERT_TRUE(itdb_zlib_inflate_contents(&buf.data, &buf.length, "x", &error));
    ASSERT_EQ(buf.length, plain.size());
    // Compared from the end of the header only, because inflating leaves the compressed total at
    // offset 8.
    EXPECT_EQ(buf.str().substr(244), plain.substr(244));
    EXPECT_EQ(guchar(buf.data[168]), 0);
}

TEST(ZlibCompress, RefusesASmallHeaderAndWarnsOfAFlag) {
    // A file whose header says 168 bytes.
    std::string small = ReadFile(DatabasePath(kSmallHeader));
    Buffer buf(small);
    GError* error = nullptr;
    ASSERT_FALSE(itdb_zlib_compress_contents(&buf.data, &buf.length, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, ITDB_FILE_ERROR_ITDB_CORRUPT);
    EXPECT_STREQ(error->message, "Header is too small for iTunesCDB!\n");
    EXPECT_EQ(buf.str(), small);
    // Frees the error and sets the pointer to null, as GLib requires before it is passed to
    // another call.
    g_clear_error(&error);

    // Compressing a file that already carries the flag warns and keeps it.
    std::string flagged = ReadFile(DatabasePath(kFlagged));
    Buffer again(flagged);
    GLogCapture log;
    ASSERT_TRUE(itdb_zlib_compress_contents(&again.data, &again.length, &error));
    // Compressing expects 0 in this byte and inflating expects 1, so the number in the message
    // tells which direction warned.
    EXPECT_TRUE(log.Contains({"Unknown value for 0xa8 in header: should be 0 for uncompressed, is 1."}));
    EXPECT_EQ(guchar(again.data[168]), 1);
}

// ---------------------------------------------------------------------------
// Opening a device whose database is compressed.

struct Opened {
    Itdb_iTunesDB* itdb = nullptr;
    GError* error = nullptr;
    ~Opened() {
        itdb_free(itdb);
        g_clear_error(&error);
    }
};

// Fills the caller's object instead of returning one, so a single Opened owns the pointers.
void Open(const std::string& mount, Opened& out) {
    out.itdb = itdb_parse(mount.c_str(), &out.error, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Each optional field is set on one track only, so the others show that it stays 0 when absent and
// does not leak from one record to the next.
const std::string kTwinTracks = R"("tracks": [{"id": 101, "title": "Alpha", "rating": 60, "play_count": 3},
                                               {"id": 102, "title": "Beta", "persistent_id": 77},
                                               {"id": 103, "title": "Gamma", "bookmark_ms": 4500}])";
const std::string kPlainDevice = DeviceJson("{" + kTwinTracks + "}");
const std::string kCompressedDevice = DeviceJson(R"({"database": "iTunesCDB", )" + kTwinTracks + "}");

TEST(ZlibOpen, CompressedTwinGivesTheSameRecords) {
    Opened plain, cdb;
    Open(DevicePath(kPlainDevice), plain);
    // Starts after the plain open, so it catches only messages from the compressed one.
    GLogCapture log;
    Open(DevicePath(kCompressedDevice), cdb);
    ASSERT_NE(plain.itdb, nullptr) << (plain.error ? plain.error->message : "");
    ASSERT_NE(cdb.itdb, nullptr) << (cdb.error ? cdb.error->message : "");
    EXPECT_EQ(cdb.error, nullptr);
    EXPECT_FALSE(log.Contains({"Unknown value for 0xa8"}));

    struct Expected {
        guint32 id;
        const char* title;
        guint32 rating;
        guint32 play_count;
        guint32 bookmark_ms;
    };
    const std::vector<Expected> expected = {
        {101, "Alpha", 60, 3, 0}, {102, "Beta", 0, 0, 0}, {103, "Gamma", 0, 0, 4500}};
    for (Opened* db : {&plain, &cdb}) {
        ASSERT_EQ(g_list_length(db->itdb->tracks), expected.size());
        size_t i = 0;
        for (GList* gl = db->itdb->tracks; gl; gl = gl->next, ++i) {
            auto* t = static_cast<Itdb_Track*>(gl->data);
            SCOPED_TRACE(expected[i].title);
            EXPECT_EQ(t->id, expected[i].id);
            EXPECT_STREQ(t->title, expected[i].title);
            EXPECT_EQ(t->rating, expected[i].rating);
            EXPECT_EQ(t->play_count, expected[i].play_count);
            EXPECT_EQ(t->bookmark_ms, expected[i].bookmark_ms);
        }
        // Checked apart from the table because only the second track is given a persistent id.
        EXPECT_EQ(static_cast<Itdb_Track*>(g_list_nth_data(db->itdb->tracks, 1))->persistent_id, 77u);
        ASSERT_EQ(g_list_length(db->itdb->playlists), 1u);
        auto* mpl = static_cast<Itdb_Playlist*>(db->itdb->playlists->data);
        EXPECT_EQ(g_list_length(mpl->members), 3u);
        EXPECT_EQ(db->itdb->id, G_GUINT64_CONSTANT(0x1122334455667788));
        // Inflating has cleared the flag from 1 to 0 by the time the header is read, so both
        // databases hold the same value here.
        EXPECT_EQ(db->itdb->priv->value_168, 0);
    }
}

// The two files differ in title and in number of tracks (one against two), so the result shows
// which was read and that they were not merged.
const std::string kBothFiles = DeviceJson(
    R"({"database": "iTunesCDB", "tracks": [{"id": 5, "title": "From CDB"}],
        "plain_tracks": [{"id": 6, "title": "From DB"}, {"id": 9}]})");

TEST(ZlibOpen, CompressedFileIsPreferredOverThePlainOne) {
    Opened db;
    Open(DevicePath(kBothFiles), db);
    ASSERT_NE(db.itdb, nullptr) << (db.error ? db.error->message : "");
    ASSERT_EQ(g_list_length(db.itdb->tracks), 1u);
    EXPECT_STREQ(static_cast<Itdb_Track*>(db.itdb->tracks->data)->title, "From CDB");
}

struct OpenFailure {
    const char* name;
    std::string device;
    int code;
    const char* message;
};

// The single track is what FlagWarnings counts after a successful open. As the options follow a
// comma, they cannot be empty.
std::string CompressedDevice(const std::string& options) {
    return DeviceJson(R"({"database": "iTunesCDB", "tracks": [{"id": 1}], )" + options + "}");
}

const std::vector<OpenFailure> kOpenFailures = {
    {"header 168", CompressedDevice(R"("cdb_header": 168)"), ITDB_FILE_ERROR_ITDB_CORRUPT,
     "Header is too small for iTunesCDB!\n"},
    {"body cut short", CompressedDevice(R"("cdb_cut": 4)"), ITDB_FILE_ERROR_CORRUPT, "could not be decompressed"},
    {"empty stream", CompressedDevice(R"("cdb_total": 244, "cdb_keep": 244)"), ITDB_FILE_ERROR_CORRUPT,
     "could not be decompressed"},
    {"total past the file", CompressedDevice(R"("cdb_total": 99999)"), ITDB_FILE_ERROR_SEEK, "Illegal seek"},
    {"header past the file", CompressedDevice(R"("cdb_header": 100000, "cdb_keep": 400)"), ITDB_FILE_ERROR_SEEK,
     "Illegal seek"},
};

// The inflate errors must reach the caller of itdb_parse with domain and code intact and with no
// database returned, even though the plain parser never gets usable data.
TEST(ZlibOpen, BadCompressedFilesFailTheOpen) {
    for (const auto& c : kOpenFailures) {
        SCOPED_TRACE(c.name);
        Opened db;
        Open(DevicePath(c.device), db);
        EXPECT_EQ(db.itdb, nullptr);
        ASSERT_NE(db.error, nullptr);
        EXPECT_EQ(db.error->domain, ITDB_FILE_ERROR);
        EXPECT_EQ(db.error->code, c.code);
        EXPECT_NE(std::string(db.error->message).find(c.message), std::string::npos) << db.error->message;
    }
}

// The same byte is checked twice during an open: by the inflate step, which expects 1, and then by
// the header reader, which expects 0.
struct FlagCase {
    int flag;
    std::string device;
    bool inflate_warning;
    bool header_warning;
};

// Flag 1 is cleared to 0 and passes both checks. Flag 0 trips the first check but suits the
// second. Flag 2 is left as it is, so it trips both.
const std::vector<FlagCase> kFlagCases = {
    {1, CompressedDevice(R"("cdb_flag": 1)"), false, false},
    {0, CompressedDevice(R"("cdb_flag": 0)"), true, false},
    {2, CompressedDevice(R"("cdb_flag": 2)"), true, true},
};

TEST(ZlibOpen, FlagWarnings) {
    for (const auto& c : kFlagCases) {
        SCOPED_TRACE(c.flag);
        // A new capture for each case, so a warning from one flag cannot satisfy the check for the
        // next.
        GLogCapture log;
        Opened db;
        Open(DevicePath(c.device), db);
        ASSERT_NE(db.itdb, nullptr) << (db.error ? db.error->message : "");
        EXPECT_EQ(log.Contains({"should be 1 for uncompressed, is " + std::to_string(c.flag)}), c.inflate_warning);
        EXPECT_EQ(log.Contains({"should be 0 for uncompressed, is 2"}), c.header_warning);
        // An unexpected flag is only worth a warning: the track must still load.
        EXPECT_EQ(g_list_length(db.itdb->tracks), 1u);
    }
}

}  // namespace
