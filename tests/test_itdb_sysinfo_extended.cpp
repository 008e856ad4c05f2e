// SysInfoExtended properties and thumbnail formats: the mapped fields, the
// format lists (reversed, second key as fallback), pixel-format codes and
// the defaults that wrong value types leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "itdb_plist.h"
#include "itdb_sysinfo_extended.h"

using harbex::test::GLogCapture;
using harbex::test::ReadFile;
using harbex::test::RunFixtureBuilder;
using harbex::test::TempDir;

namespace {

// Lets a unique_ptr release the record through the library's own free function, so tests that stop
// early at a failed ASSERT still give the record back. A unique_ptr holding null does not run its
// deleter, which matters here because itdb_sysinfo_properties_free warns when given NULL (see
// NullArgumentsWarnNamingTheExpression).
struct PropsDeleter {
    void operator()(SysInfoIpodProperties* p) const { itdb_sysinfo_properties_free(p); }
};
using PropsPtr = std::unique_ptr<SysInfoIpodProperties, PropsDeleter>;

// Passes no GError, which affects the result: a dictionary that fails midway then yields the
// fields gathered so far instead of null, as the dict_that_fails case shows. A non-null result
// therefore does not prove that the whole text was read.
PropsPtr FromXml(const std::string& text) {
    return PropsPtr(itdb_sysinfo_extended_parse_mem(text.c_str(), text.size(), nullptr));
}

// Wraps bare key and value elements in a plist with a dictionary root, the only root that converts
// to properties. The body is inserted as it stands, so callers must supply matched pairs and
// already escaped XML.
std::string Doc(const std::string& dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
           dict_body + "</dict></plist>\n";
}

// Collects the ids in list order, so comparing with a vector checks order, count and content at
// once. A null GList is an empty list and gives an empty vector.
std::vector<int> FormatIds(const GList* list) {
    std::vector<int> ids;
    for (const GList* l = list; l; l = l->next)
        ids.push_back(static_cast<const Itdb_ArtworkFormat*>(l->data)->format_id);
    return ids;
}

// Returns the first format with this id, or nullptr if there is none. The pointer refers into the
// list, so it must not be used after the record that owns the list is freed.
const Itdb_ArtworkFormat* FormatById(const GList* list, int id) {
    for (const GList* l = list; l; l = l->next) {
        auto* f = static_cast<const Itdb_ArtworkFormat*>(l->data);
        if (f->format_id == id) return f;
    }
    return nullptr;
}

// Shares one set of generated files among the tests that read plists from disk. Path() goes
// through Dir(), so the first path asked for triggers the build and no test has to prepare
// anything.
class SysInfoFixtures : public ::testing::Test {
protected:
    // Built once per program; the folder goes when the program ends.
    static const TempDir& Dir() {
        // Function-local statics are initialized once, in this order: the folder has to exist
        // before the builder is given its path. The builder's result is kept in a static only so
        // that its call runs a single time.
        static TempDir dir;
        static const int built = RunFixtureBuilder("plist_builder.py", {dir.path()});
        (void)built;
        return dir;
    }
    static std::string Path(const std::string& name) { return Dir() / name; }
};

// The built description read from its XML file, its binary file and its XML
// text in memory gives the same record.
class SysInfoForms : public SysInfoFixtures, public ::testing::WithParamInterface<const char*> {};

// The parameter does double duty: "xml" and "bin" are file suffixes appended to
// "sysinfo_extended.", while "memory" loads the XML file's text and uses the in-memory entry
// point. All expectations below are shared, so a difference between the readers shows up as a
// failure of one form only.
TEST_P(SysInfoForms, FieldsAndFormats) {
    const std::string form = GetParam();
    PropsPtr props;
    if (form == "memory") {
        std::string text = ReadFile(Path("sysinfo_extended.xml"));
        props = PropsPtr(itdb_sysinfo_extended_parse_mem(text.c_str(), text.size(), nullptr));
    } else {
        props = PropsPtr(itdb_sysinfo_extended_parse(Path("sysinfo_extended." + form).c_str(), nullptr));
    }
    // This has to be an ASSERT, since everything after it reads through the pointer.
    ASSERT_TRUE(props);
    const SysInfoIpodProperties* p = props.get();

    EXPECT_STREQ(itdb_sysinfo_properties_get_serial_number(p), "5U8331ABCDE");
    EXPECT_STREQ(itdb_sysinfo_properties_get_firmware_version(p), "1.0.2");
    EXPECT_STREQ(itdb_sysinfo_properties_get_firewire_id(p), "000A27001B2C3D4E");
    EXPECT_EQ(itdb_sysinfo_properties_get_family_id(p), 15);
    EXPECT_EQ(itdb_sysinfo_properties_get_db_version(p), 4);
    EXPECT_EQ(itdb_sysinfo_properties_get_shadow_db_version(p), 2);
    // Getters and direct field reads are mixed on purpose of coverage: values with an accessor are
    // checked through it, the others straight from the struct.
    EXPECT_TRUE(itdb_sysinfo_properties_supports_sparse_artwork(p));
    EXPECT_TRUE(itdb_sysinfo_properties_supports_podcast(p));
    EXPECT_FALSE(itdb_sysinfo_properties_supports_sqlite(p));
    EXPECT_STREQ(p->build_id, "0x23338000");
    EXPECT_STREQ(p->connected_bus, "USB");
    EXPECT_EQ(p->max_transfer_speed, 480000);
    EXPECT_STREQ(p->product_type, "N33AP");
    EXPECT_STREQ(p->firewire_version, "0");
    EXPECT_STREQ(p->min_itunes_version, "8.0");
    EXPECT_TRUE(p->playlist_folders_supported);
    EXPECT_EQ(p->updater_family_id, 33);
    EXPECT_EQ(p->oem_id, 0);
    EXPECT_STREQ(p->language, "en");
    EXPECT_TRUE(p->voice_memos_supported);
    EXPECT_EQ(p->max_thumb_file_size, 1000000);
    EXPECT_EQ(p->ram, 64);
    EXPECT_STREQ(p->volume_format, "FAT32");
    // Keys the description lacks stay at their defaults.
    EXPECT_EQ(p->min_build_id, nullptr);
    EXPECT_FALSE(p->can_hibernate);
    EXPECT_EQ(p->max_tracks, 0);

    // Cover art: three formats, reversed; AlbumArt2 is not consulted.
    EXPECT_EQ(FormatIds(itdb_sysinfo_properties_get_cover_art_formats(p)),
              (std::vector<int>{1071, 1068, 1055}));
    // Photos: the string element and the unknown pixel format are left out.
    EXPECT_EQ(FormatIds(itdb_sysinfo_properties_get_photo_formats(p)),
              (std::vector<int>{1067, 1024}));
    // No ChapterImageSpecs: the second key counts.
    EXPECT_EQ(FormatIds(itdb_sysinfo_properties_get_chapter_image_formats(p)),
              (std::vector<int>{1073}));

    // The list is borrowed from the record, so it stays usable only while props is alive.
    const GList* covers = itdb_sysinfo_properties_get_cover_art_formats(p);
    const Itdb_ArtworkFormat* f1055 = FormatById(covers, 1055);
    ASSERT_TRUE(f1055);
    EXPECT_EQ(f1055->pixel_format, 4);
    EXPECT_EQ(f1055->render_width, 128);
    EXPECT_EQ(f1055->render_height, 128);
    EXPECT_EQ(f1055->display_width, 128);
    EXPECT_EQ(f1055->row_bytes_alignment, 4);  // AlignRowBytes, no alignment given
    // The colour is stored as four bytes with the most significant first, so these four lines
    // together stand for 0x00FF7F10.
    EXPECT_EQ(f1055->back_color[0], 0x00);
    EXPECT_EQ(f1055->back_color[1], 0xFF);
    EXPECT_EQ(f1055->back_color[2], 0x7F);
    EXPECT_EQ(f1055->back_color[3], 0x10);
    EXPECT_EQ(f1055->padding, 0);

    const Itdb_ArtworkFormat* f1068 = FormatById(covers, 1068);
    ASSERT_TRUE(f1068);
    EXPECT_EQ(f1068->pixel_format, 6);
    EXPECT_TRUE(f1068->interlaced);
    EXPECT_TRUE(f1068->crop);
    EXPECT_EQ(f1068->rotation, 90);
    EXPECT_EQ(f1068->color_adjustment, -3);
    // The value comes from decimal text, so it is compared with a tolerance of a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(f1068->gamma_adjustment, 2.2);
    EXPECT_EQ(f1068->associated_format, 1055);
    EXPECT_EQ(f1068->row_bytes_alignment, 16);  // given alignment wins
    EXPECT_EQ(f1068->display_width, 0);

    EXPECT_EQ(FormatById(covers, 1071)->pixel_format, 12);  // with PixelOrder

    const GList* photos = itdb_sysinfo_properties_get_photo_formats(p);
    EXPECT_EQ(FormatById(photos, 1024)->pixel_format, 8);
    EXPECT_EQ(FormatById(photos, 1067)->pixel_format, 2);
    EXPECT_EQ(FormatById(photos, 1067)->render_width, 720);
    EXPECT_EQ(FormatById(photos, 1067)->render_height, 480);

    const Itdb_ArtworkFormat* chapter =
        FormatById(itdb_sysinfo_properties_get_chapter_image_formats(p), 1073);
    ASSERT_TRUE(chapter);
    EXPECT_EQ(chapter->pixel_format, 1);
    // Twelve hex digits: the low 32 bits.
    EXPECT_EQ(chapter->back_color[0], 0x33);
    EXPECT_EQ(chapter->back_color[1], 0x44);
    EXPECT_EQ(chapter->back_color[2], 0x55);
    EXPECT_EQ(chapter->back_color[3], 0x66);
}

// These strings are also the parameters the test body branches on; a new entry other than "memory"
// needs a matching sysinfo_extended file from the builder.
INSTANTIATE_TEST_SUITE_P(Forms, SysInfoForms, ::testing::Values("xml", "bin", "memory"));

// Here the second cover-art key supplies the list, whereas in FieldsAndFormats it is ignored
// because the first key already gave formats. What decides is whether any usable format came out,
// not whether the first key is present. Both file forms must agree.
TEST_F(SysInfoFixtures, SecondKeyCountsWhenFirstYieldsNoFormat) {
    for (const char* name : {"unknown_cover.xml", "unknown_cover.bin"}) {
        SCOPED_TRACE(name);
        PropsPtr props(itdb_sysinfo_extended_parse(Path(name).c_str(), nullptr));
        ASSERT_TRUE(props);
        EXPECT_STREQ(itdb_sysinfo_properties_get_serial_number(props.get()), "FALLBACK");
        const GList* covers = itdb_sysinfo_properties_get_cover_art_formats(props.get());
        // Also reversed: the fallback list goes through the same order change as the first one.
        EXPECT_EQ(FormatIds(covers), (std::vector<int>{3002, 3001}));
        EXPECT_EQ(FormatById(covers, 3001)->pixel_format, 12);
        EXPECT_EQ(FormatById(covers, 3002)->pixel_format, 8);
        // With no usable photo formats the getter returns a null list, which is how GLib
        // represents an empty one.
        EXPECT_EQ(itdb_sysinfo_properties_get_photo_formats(props.get()), nullptr);
    }
}

// --- one image format ------------------------------------------------------

struct FormatCase {
    // Becomes the test's name through the generator lambda, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    const char* extra;  // entries of the format dictionary besides FormatId 7
    // False means that the format is dropped and the cover list stays null; the numbers after it
    // are then not compared.
    bool kept;
    int pixel_format;
    unsigned back_color;  // the four bytes, most significant first
    int row_bytes_alignment;
};

class ImageFormats : public ::testing::TestWithParam<FormatCase> {};

// Builds a document with a single cover format and varies only the entries beside FormatId. With
// no second key present, a dropped format leaves nothing to fall back on.
TEST_P(ImageFormats, OneFormatInAlbumArt) {
    const FormatCase& c = GetParam();
    // The explicit std::string is needed because two C strings cannot be joined with +; the
    // adjacent literals inside the parentheses are merged before that.
    PropsPtr props = FromXml(Doc(std::string("<key>AlbumArt</key><array><dict>"
                                             "<key>FormatId</key><integer>7</integer>") +
                                 c.extra + "</dict></array>"));
    ASSERT_TRUE(props);
    const GList* covers = props->artwork_formats;
    // Rows for dropped formats end here, since there is no node whose data could be read.
    if (!c.kept) {
        EXPECT_EQ(covers, nullptr);
        return;
    }
    ASSERT_EQ(FormatIds(covers), (std::vector<int>{7}));
    auto* f = static_cast<const Itdb_ArtworkFormat*>(covers->data);
    EXPECT_EQ(f->pixel_format, c.pixel_format);
    // Packs the bytes back into one number for comparison with the table: A1, B2, C3, D4 become
    // 0xA1B2C3D4. Each byte is cast to unsigned first, because a narrow type would be promoted to
    // signed int, and shifting 0xA1 left by 24 does not fit there.
    unsigned color = (unsigned(f->back_color[0]) << 24) | (unsigned(f->back_color[1]) << 16) |
                     (unsigned(f->back_color[2]) << 8) | unsigned(f->back_color[3]);
    EXPECT_EQ(color, c.back_color);
    EXPECT_EQ(f->row_bytes_alignment, c.row_bytes_alignment);
}

// Relies on the compiler joining adjacent literals, so the argument must be a string literal, not
// a variable. It also allows further entries to be written directly after the macro to form one
// longer literal.
#define PF(s) "<key>PixelFormat</key><string>" s "</string>"

// Pixel codes match case-sensitively, and a missing, unknown or non-string code drops the format.
// PixelOrder counts by presence alone: even a false value turns 8 into 12. Colours are read as one
// hex number, not byte by byte: FFA1B2C3D4 keeps its low 32 bits, and 00ff00zz stops at the z,
// giving 0x0000FF00, so the FF lands in the third byte. AlignRowBytes supplies 4 only when it is a
// true boolean and no RowBytesAlignment was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFormats,
    ::testing::Values(
        FormatCase{"uyvy", PF("32767579"), true, 1, 0, 0},
        FormatCase{"rgb565_be", PF("42353635"), true, 6, 0, 0},
        FormatCase{"rgb565_le", PF("4C353635"), true, 4, 0, 0},
        FormatCase{"i420", PF("79343230"), true, 2, 0, 0},
        FormatCase{"rgb555_without_order", PF("4C353535"), true, 8, 0, 0},
        FormatCase{"rgb555_with_order", PF("4C353535") "<key>PixelOrder</key><string>x</string>",
                   true, 12, 0, 0},
        FormatCase{"rgb555_order_of_any_kind", PF("4C353535") "<key>PixelOrder</key><false/>",
                   true, 12, 0, 0},
        FormatCase{"lowercase_code_unknown", PF("4c353635"), false, 0, 0, 0},
        FormatCase{"unknown_code", PF("41424344"), false, 0, 0, 0},
        FormatCase{"pixel_format_not_string", "<key>PixelFormat</key><integer>4</integer>", false,
                   0, 0, 0},
        FormatCase{"no_pixel_format", "", false, 0, 0, 0},
        FormatCase{"back_color", PF("4C353635") "<key>BackColor</key><string>A1B2C3D4</string>",
                   true, 4, 0xA1B2C3D4u, 0},
        FormatCase{"back_color_long", PF("4C353635") "<key>BackColor</key><string>FFA1B2C3D4</string>",
                   true, 4, 0xA1B2C3D4u, 0},
        FormatCase{"back_color_trailing_text",
                   PF("4C353635") "<key>BackColor</key><string>00ff00zz</string>", true, 4,
                   0x00FF00u, 0},
        FormatCase{"back_color_not_string",
                   PF("4C353635") "<key>BackColor</key><integer>255</integer>", true, 4, 0, 0},
        FormatCase{"align_row_bytes", PF("4C353635") "<key>AlignRowBytes</key><true/>", true, 4, 0,
                   4},
        FormatCase{"align_row_bytes_false", PF("4C353635") "<key>AlignRowBytes</key><false/>", true,
                   4, 0, 0},
        FormatCase{"align_with_given_alignment",
                   PF("4C353635") "<key>RowBytesAlignment</key><integer>16</integer>"
                                  "<key>AlignRowBytes</key><true/>",
                   true, 4, 0, 16},
        FormatCase{"align_not_boolean",
                   PF("4C353635") "<key>AlignRowBytes</key><integer>1</integer>", true, 4, 0, 0}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A dictionary under AlbumArt is not treated as a list of one, so AlbumArt2 is used and only id 2
// appears. The string under ImageSpecifications yields a null photo list, and the chapter list is
// null because neither a first nor a second key exists.
TEST(SysInfoFormats, ListKeyOfWrongTypeGivesNoListAndFallbackCounts) {
    PropsPtr props = FromXml(Doc(
        "<key>AlbumArt</key><dict><key>FormatId</key><integer>1</integer></dict>"
        "<key>AlbumArt2</key><array><dict><key>FormatId</key><integer>2</integer>"
        "<key>PixelFormat</key><string>4C353635</string></dict></array>"
        "<key>ImageSpecifications</key><string>none</string>"));
    ASSERT_TRUE(props);
    EXPECT_EQ(FormatIds(props->artwork_formats), (std::vector<int>{2}));
    EXPECT_EQ(props->photo_formats, nullptr);
    EXPECT_EQ(props->chapter_image_formats, nullptr);
}

// --- mapped fields with wrong types -----------------------------------------

struct FieldCase {
    const char* name;
    const char* entry;  // one key and its value
    // A null pointer means the field is expected to be NULL.
    const char* serial;
    int db_version;
    int family_id;
    bool podcasts;
};

class MappedFields : public ::testing::TestWithParam<FieldCase> {};

// Feeds in one entry, or a few, and checks the same four fields each time, so a row also shows
// that a rejected value leaves the other fields at their defaults.
TEST_P(MappedFields, TypesDecide) {
    const FieldCase& c = GetParam();
    // Must exist before the parse, because the message being checked is logged during it.
    GLogCapture log;
    PropsPtr props = FromXml(Doc(c.entry));
    ASSERT_TRUE(props);
    // Only text that is no integer at all is reported.
    EXPECT_EQ(log.Contains({"Couldn't parse value for DBVersion"}),
              std::string(c.name) == "bad_integer_text");
    if (c.serial)
        EXPECT_STREQ(props->serial_number, c.serial);
    else
        EXPECT_EQ(props->serial_number, nullptr);
    EXPECT_EQ(props->db_version, c.db_version);
    EXPECT_EQ(props->family_id, c.family_id);
    // The field is a gboolean, which is an int, so the expected bool is turned into TRUE or FALSE
    // before the comparison.
    EXPECT_EQ(props->podcasts_supported, c.podcasts ? TRUE : FALSE);
}

// A value of the wrong plist type is ignored without conversion, even when its text looks right,
// as with the string 4 for DBVersion. Integers are cut to 32 bits: 4294967301 is 2^32 + 5 and
// gives 5, while 2147483648 is 2^31 and turns into INT32_MIN. Hex text is accepted, so 0x10 gives
// 16. The text 4x is reported and leaves 0, yet the SerialNumber after it is still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappedFields,
    ::testing::Values(
        FieldCase{"db_version_as_string", "<key>DBVersion</key><string>4</string>", nullptr, 0, 0,
                  false},
        FieldCase{"db_version_as_real", "<key>DBVersion</key><real>4</real>", nullptr, 0, 0, false},
        FieldCase{"serial_as_integer", "<key>SerialNumber</key><integer>12</integer>", nullptr, 0,
                  0, false},
        FieldCase{"serial_as_data", "<key>SerialNumber</key><data>QUJD</data>", nullptr, 0, 0,
                  false},
        FieldCase{"podcasts_as_integer", "<key>PodcastsSupported</key><integer>1</integer>",
                  nullptr, 0, 0, false},
        FieldCase{"podcasts_as_string", "<key>PodcastsSupported</key><string>true</string>",
                  nullptr, 0, 0, false},
        FieldCase{"integer_beyond_32_bits", "<key>FamilyID</key><integer>4294967301</integer>",
                  nullptr, 0, 5, false},
        FieldCase{"integer_2_pow_31", "<key>FamilyID</key><integer>2147483648</integer>", nullptr,
                  0, INT32_MIN, false},
        FieldCase{"negative_integer", "<key>DBVersion</key><integer>-1</integer>", nullptr, -1, 0,
                  false},
        FieldCase{"hex_integer", "<key>DBVersion</key><integer>0x10</integer>", nullptr, 16, 0,
                  false},
        FieldCase{"bad_integer_text", "<key>DBVersion</key><integer>4x</integer>"
                                      "<key>SerialNumber</key><string>S</string>",
                  "S", 0, 0, false},
        FieldCase{"right_types", "<key>SerialNumber</key><string>ABC</string>"
                                 "<key>DBVersion</key><integer>3</integer>"
                                 "<key>FamilyID</key><integer>25</integer>"
                                 "<key>PodcastsSupported</key><true/>",
                  "ABC", 3, 25, true}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

// Each format pairs one gamma value with another field of the wrong type. The integer 2 is not
// widened to 2.0, the integer 1 does not set crop, and the string 90 does not set rotation; in
// each case the field keeps its zero default while the format itself is kept. The real 1.8 shows
// that the proper type does arrive.
TEST(SysInfoFields, GammaNeedsAReal) {
    PropsPtr props = FromXml(Doc(
        "<key>AlbumArt</key><array>"
        "<dict><key>FormatId</key><integer>1</integer><key>PixelFormat</key><string>4C353635</string>"
        "<key>GammaAdjustment</key><integer>2</integer><key>Crop</key><integer>1</integer></dict>"
        "<dict><key>FormatId</key><integer>2</integer><key>PixelFormat</key><string>4C353635</string>"
        "<key>GammaAdjustment</key><real>1.8</real><key>Rotation</key><string>90</string></dict>"
        "</array>"));
    ASSERT_TRUE(props);
    const Itdb_ArtworkFormat* f1 = FormatById(props->artwork_formats, 1);
    const Itdb_ArtworkFormat* f2 = FormatById(props->artwork_formats, 2);
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(f1->gamma_adjustment, 0.0);
    EXPECT_FALSE(f1->crop);
    EXPECT_DOUBLE_EQ(f2->gamma_adjustment, 1.8);
    EXPECT_EQ(f2->rotation, 0);
}

// --- failures and preconditions ---------------------------------------------

TEST(SysInfoFailures, InputThatGivesNoProperties) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the binary case contains NUL bytes; it is
        // built with the explicit length 16, which counts the 8 letters and digits plus 8 further
        // bytes.
        std::string text;
        // Set only for texts that parse but have an array or string as root. The others that fail
        // do so without reaching this check or, for the failing dictionary, with a root of the
        // right kind.
        bool warns;  // the root-is-not-a-dictionary warning
        // The two calls below differ in their result only where this is set.
        bool partial_without_error;  // a failed dictionary returns what it gathered
    };
    const std::vector<Case> cases = {
        {"array_root", "<plist><array><true/></array></plist>", true, false},
        {"string_root", "<plist><string>x</string></plist>", true, false},
        {"not_xml", "SerialNumber: 123", false, false},
        {"binary_text_in_memory", std::string("bplist00\xd0\x08\x00\x00\x00\x00\x00\x00", 16),
         false, false},
        {"empty_plist", "<plist/>", false, false},
        {"dict_that_fails",
         "<plist><dict><key>SerialNumber</key><string>S</string><key>A</key></dict></plist>", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so that a warning from one cannot satisfy the check of the
        // next. It spans both parse calls of its case.
        GLogCapture log;
        GError* error = nullptr;
        // Asking for an error makes the parse strict: the dictionary that ends in a key with no
        // value gives null here.
        SysInfoIpodProperties* p = itdb_sysinfo_extended_parse_mem(c.text.data(), c.text.size(), &error);
        EXPECT_EQ(p, nullptr);
        // The caller owns a GError it receives. It is freed only if set, since not every null
        // result is required to come with one.
        if (error) g_error_free(error);
        // The same bytes with no error pointer. For the failing dictionary this returns a record
        // holding the serial number read before the failure; the other texts still give null.
        PropsPtr quiet(itdb_sysinfo_extended_parse_mem(c.text.data(), c.text.size(), nullptr));
        if (c.partial_without_error) {
            ASSERT_TRUE(quiet);
            EXPECT_STREQ(quiet->serial_number, "S");
        } else {
            EXPECT_FALSE(quiet);
        }
        EXPECT_EQ(log.Contains({"G_VALUE_HOLDS (value, G_TYPE_HASH_TABLE)"}), c.warns);
    }
}

// The folder is new and nothing is written to it, so the name cannot exist.
TEST(SysInfoFailures, MissingFileGivesNothing) {
    TempDir dir;
    EXPECT_EQ(itdb_sysinfo_extended_parse((dir / "SysInfoExtended").c_str(), nullptr), nullptr);
}

// The precondition checks log the text of the failed expression and return a neutral value instead
// of crashing. The messages are matched literally, so renaming a parameter such as filename or
// xmlBuf changes what is expected here.
TEST(SysInfoFailures, NullArgumentsWarnNamingTheExpression) {
    GLogCapture log;
    EXPECT_EQ(itdb_sysinfo_extended_parse(nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.Contains({"filename != NULL"}));
    EXPECT_EQ(itdb_sysinfo_extended_parse_mem(nullptr, 0, nullptr), nullptr);
    EXPECT_TRUE(log.Contains({"xmlBuf != NULL"}));
    EXPECT_EQ(g_value_to_ipod_properties(nullptr), nullptr);
    EXPECT_TRUE(log.Contains({"G_VALUE_HOLDS (value, G_TYPE_HASH_TABLE)"}));

    // Starts the log afresh, so that the count below covers only the calls that take a record.
    log.Clear();
    EXPECT_EQ(itdb_sysinfo_properties_get_serial_number(nullptr), nullptr);
    EXPECT_EQ(itdb_sysinfo_properties_get_firmware_version(nullptr), nullptr);
    EXPECT_EQ(itdb_sysinfo_properties_get_firewire_id(nullptr), nullptr);
    EXPECT_EQ(itdb_sysinfo_properties_get_cover_art_formats(nullptr), nullptr);
    EXPECT_EQ(itdb_sysinfo_properties_get_photo_formats(nullptr), nullptr);
    EXPECT_EQ(itdb_sysinfo_properties_get_chapter_image_formats(nullptr), nullptr);
    EXPECT_FALSE(itdb_sysinfo_properties_supports_sparse_artwork(nullptr));
    EXPECT_FALSE(itdb_sysinfo_properties_supports_podcast(nullptr));
    EXPECT_FALSE(itdb_sysinfo_properties_supports_sqlite(nullptr));
    EXPECT_EQ(itdb_sysinfo_properties_get_family_id(nullptr), 0);
    EXPECT_EQ(itdb_sysinfo_properties_get_db_version(nullptr), 0);
    EXPECT_EQ(itdb_sysinfo_properties_get_shadow_db_version(nullptr), 0);
    itdb_sysinfo_properties_free(nullptr);
    // Messages are counted because Contains would be satisfied by a single one, and a function
    // that lost its check would go unnoticed.
    size_t warnings = 0;
    for (const auto& m : log.messages())
        if (m.text.find("props != NULL") != std::string::npos) warnings++;
    // Twelve getters plus the free function: freeing NULL is harmless but not silent.
    EXPECT_EQ(warnings, 13u);
    EXPECT_TRUE(log.Contains({"props != NULL"}));
}

// The conversion modifies the dictionary it is given. Of the five keys, SerialNumber, AlbumArt and
// AlbumArt2 are gone afterwards: the empty first array yields no format, so the second one is
// consulted and taken out as well. Code that needs the mapped entries from the tree has to read
// them before converting.
TEST(SysInfoConvert, MappedKeysAreTakenOutOfTheDictionary) {
    const std::string text = Doc(
        "<key>SerialNumber</key><string>S</string><key>Extra</key><true/>"
        "<key>AlbumArt</key><array/><key>AlbumArt2</key><array/>"
        "<key>ImageSpecifications</key><string>not a list</string>");
    GValue* root = itdb_plist_parse_xml(text.data(), text.size(), nullptr);
    ASSERT_NE(root, nullptr);
    SysInfoIpodProperties* p = g_value_to_ipod_properties(root);
    ASSERT_NE(p, nullptr);
    // Borrowed from the GValue without a copy or a new reference, so it is valid only until the
    // g_value_unset below.
    auto* dict = static_cast<GHashTable*>(g_value_get_boxed(root));
    // Unmapped keys, and a format key that holds no array, stay.
    EXPECT_EQ(g_hash_table_size(dict), 2u);
    EXPECT_NE(g_hash_table_lookup(dict, "Extra"), nullptr);
    EXPECT_NE(g_hash_table_lookup(dict, "ImageSpecifications"), nullptr);
    // The record and the parsed tree are released separately, as the conversion does not take over
    // the GValue. Unset lets go of the dictionary inside, and g_free then releases the GValue
    // itself, so unset has to come first.
    itdb_sysinfo_properties_free(p);
    g_value_unset(root);
    g_free(root);
}

TEST(SysInfoDump, PrintsMappedFieldsAndFormats) {
    PropsPtr props = FromXml(Doc(
        "<key>SerialNumber</key><string>ABC</string><key>DBVersion</key><integer>3</integer>"
        "<key>PodcastsSupported</key><true/>"
        "<key>AlbumArt</key><array><dict><key>FormatId</key><integer>1055</integer>"
        "<key>PixelFormat</key><string>4C353635</string>"
        "<key>GammaAdjustment</key><real>2.2</real></dict></array>"));
    ASSERT_TRUE(props);
    // Static because GPrintFunc is a plain function pointer: only a lambda without captures
    // converts to one, and such a lambda can still reach a static. The clear() that follows
    // matters when the test runs more than once in a process.
    static std::string printed;
    printed.clear();
    GPrintFunc previous = g_set_print_handler([](const gchar* text) { printed += text; });
    itdb_sysinfo_properties_dump(props.get());
    // The print handler is global to the process, so the former one is put back before any check
    // runs.
    g_set_print_handler(previous);
    // Each line is searched for separately, so the order of the output is not fixed by this test.
    // It also covers absent values: a missing string prints as (null) and a missing flag as false.
    // The gamma value 2.2 appears with six decimals.
    for (const char* line : {"BuildID: (null)\n", "SerialNumber: ABC\n", "DBVersion: 3\n",
                             "PodcastsSupported: true\n", "SQLiteDB: false\n",
                             "FormatId: 1055\n", "GammaAdjustment: 2.200000\n",
                             "PixelFormat: 4\n"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line;
    }
}

}  // namespace
