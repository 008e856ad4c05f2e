// The iTunes library reader: iTunes' folders through the user-defaults
// stand-in and the alias resolver, the real library files, the reader's
// edge cases, and the match of device songs against a large library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <plist/plist.h>

#include "AliasResolver.h"
#include "CiTunesXml.h"
#include "PathCleanup.h"
#include "Records.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "itdb_itunesdb.h"
#include "itunes_xml_reference.h"

#include <sys/stat.h>

using harbex::test::MakeDirs;
using harbex::test::ReadFile;
using harbex::test::RunFixtureBuilder;
using harbex::test::SharedFixture;
using harbex::test::TempDir;
using harbex::test::WriteFile;
using harbex::test::CompareRecords;
using harbex::test::ReferenceLibraryRecords;
using harbex::test::ReturnsDespiteFifo;

namespace {

// Record texts are passed here as well as wxString values, so their type must convert to wxString
// for these calls to compile. The result holds UTF-8 bytes, which lets expectations compare it
// directly with plain literals.
std::string U(const wxString& s) {
    return std::string(s.utf8_str());
}

// A domain file written with libplist, in XML or binary form.
void WriteDomain(const std::string& folder, const std::string& domain, plist_t dict, bool binary) {
    char* data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(dict, &data, &length);
    else
        plist_to_xml(dict, &data, &length);
    MakeDirs(folder);
    // The length is passed along because the binary form may hold zero bytes, at which a plain C
    // string would end.
    WriteFile(folder + "/" + domain + ".plist", std::string(data, length));
    free(data);
    plist_free(dict);
}

// Builds a dictionary with an unrelated string ahead of the wanted key, so a lookup has to go by
// key and not take the first entry. The alias is stored as a data node, not as a string. The
// caller owns the result; the tests hand it to WriteDomain, which frees it.
plist_t AliasDomain(const std::string& key, const std::string& aliasData) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "other", plist_new_string("x"));
    plist_dict_set_item(dict, key.c_str(), plist_new_data(aliasData.data(), aliasData.size()));
    return dict;
}

// Sets HOME for the reader's fallbacks while it exists.
class Home {
public:
    // Declare it after the TempDir whose path it is given: locals are destroyed in reverse order,
    // so HOME is put back before that folder goes away. It changes the environment of the whole
    // process, so no two tests may rely on it at once in one process.
    explicit Home(const std::string& path) {
        const char* old = std::getenv("HOME");
        // The value is copied before setenv runs, since the pointer getenv returned may no longer
        // be valid once the variable has been changed.
        m_old = old ? old : "";
        setenv("HOME", path.c_str(), 1);
    }
    ~Home() { setenv("HOME", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// Both arguments go into the text unescaped, so a caller must write an ampersand as a reference
// such as &#38;. The tracks text lands inside the Tracks dictionary and must therefore be a run of
// key and dict pairs; left empty, it gives a well-formed library without songs.
std::string LibraryXml(const std::string& musicFolder, const std::string& tracks = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>Music Folder</key><string>" + musicFolder + "</string>\n"
           "<key>Tracks</key>\n<dict>\n" + tracks + "</dict>\n</dict>\n</plist>\n";
}

}  // namespace

TEST(Platform, AliasData) {
    const struct {
        std::string data;
        const char* path;  // null: not resolved
    } cases[] = {
        {"/home/me/Music/iTunes", "/home/me/Music/iTunes"},
        {"/home/me/Music/iTunes/", "/home/me/Music/iTunes"},
        {"file:///home/me/My%20Music/", "/home/me/My Music"},
        {"file://localhost/home/me/Caf%C3%A9", "/home/me/Café"},
        {std::string("/home/me\0", 9), "/home/me"},
        {"relative/path", nullptr},
        {"/home/me\nevil", nullptr},
        {"", nullptr},
        {"\xff\xfe binary alias record", nullptr},
    };
    for (const auto& c : cases) {
        // The bytes are taken from begin to end so that the zero byte of the fifth case goes
        // along: its nine bytes are the eight of /home/me and the terminator, which the resolver
        // has to drop.
        auto path = harbex::platform::ResolveAlias(std::vector<unsigned char>(c.data.begin(), c.data.end()));
        if (c.path) {
            // Asserted, not merely expected, because the next line dereferences the optional.
            ASSERT_TRUE(path.has_value()) << c.data;
            EXPECT_EQ(*path, c.path);
        } else {
            EXPECT_FALSE(path.has_value()) << c.data;
        }
    }
}

TEST(Platform, DomainsInBothForms) {
    TempDir dir;
    // Both passes write d.plist in the same folder, and the domain object is built only after the
    // write, so each pass reads the form it has just written.
    for (bool binary : {false, true}) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "b", plist_new_string("second"));
        plist_dict_set_item(dict, "a", plist_new_string("first"));
        plist_t paths = plist_new_array();
        plist_array_append_item(paths, plist_new_string("/one"));
        // An integer among the strings: StringArray has to leave it out and still return /one and
        // /two in order.
        plist_array_append_item(paths, plist_new_uint(3));
        plist_array_append_item(paths, plist_new_string("/two"));
        plist_dict_set_item(dict, "list", paths);
        WriteDomain(dir.path(), "d", dict, binary);
        harbex::platform::UserDefaultsDomain domain(dir.path(), "d");
        ASSERT_TRUE(domain.Loaded()) << binary;
        // The keys are expected in the order they were inserted, b before a, not sorted. The alias
        // lookup depends on such an order when it speaks of the first matching key.
        EXPECT_EQ(domain.Keys(), (std::vector<std::string>{"b", "a", "list"}));
        EXPECT_EQ(domain.String("a").value_or(""), "first");
        // Asking for a value under the wrong type gives no value instead of a conversion: an array
        // is not a string, and the string under "a" is not data.
        EXPECT_FALSE(domain.String("list").has_value());
        EXPECT_FALSE(domain.Data("a").has_value());
        EXPECT_EQ(domain.StringArray("list"), (std::vector<std::string>{"/one", "/two"}));
    }
    WriteFile(dir / "broken.plist", "not a property list");
    // A file that does not parse and a file that does not exist look the same to the caller: the
    // domain is simply not loaded.
    EXPECT_FALSE(harbex::platform::UserDefaultsDomain(dir.path(), "broken").Loaded());
    EXPECT_FALSE(harbex::platform::UserDefaultsDomain(dir.path(), "missing").Loaded());
}

TEST(Folders, AliasKeyThenMusicFolderThenHome) {
    TempDir home, defaults, elsewhere;
    // From here on the steps build on each other: every write to the defaults folder changes what
    // the next lookup finds, so their order cannot be changed freely.
    Home fake(home.path());
    const wxString folder = wxString::FromUTF8(defaults.path().c_str());
    // No defaults and no ~/Music/iTunes: that folder all the same, not made.
    EXPECT_EQ(GetiTunesMediaFolder(folder), home / "Music/iTunes");
    // The lookup only names the folder. Were it to create ~/Music/iTunes as a side effect, this
    // check on the parent folder would catch it.
    EXPECT_FALSE(std::filesystem::exists(home / "Music"));
    MakeDirs(home / "Music/iTunes");
    EXPECT_EQ(GetiTunesMediaFolder(folder), home / "Music/iTunes");
    // The first alis:...iTunes Library Location key names another folder.
    WriteDomain(defaults.path(), "com.apple.iTunes",
                AliasDomain("alis:11345:iTunes Library Location", elsewhere.path()), true);
    // ~/Music/iTunes exists by now, so this also shows that a resolved alias wins over the folder
    // under HOME.
    EXPECT_EQ(GetiTunesMediaFolder(folder), elsewhere.path());
    // An alias that does not resolve falls back.
    WriteDomain(defaults.path(), "com.apple.iTunes",
                AliasDomain("alis:1:iTunes Library Location", "not a path"), false);
    EXPECT_EQ(GetiTunesMediaFolder(folder), home / "Music/iTunes");

    // Only com.apple.iTunes has been written so far. The recent library path comes from
    // com.apple.iApps, so it is still empty.
    EXPECT_EQ(GetiTunesLibPath(folder), "");
    plist_t iapps = plist_new_dict();
    plist_t recent = plist_new_array();
    plist_array_append_item(recent, plist_new_string("~/Music/iTunes/iTunes Library.xml"));
    plist_dict_set_item(iapps, "iTunesRecentDatabasePaths", recent);
    WriteDomain(defaults.path(), "com.apple.iApps", iapps, false);
    // The entry comes back as stored, with its "~" unexpanded. Whoever opens the file has to
    // replace it, as the media folder lookup does.
    EXPECT_EQ(GetiTunesLibPath(folder), "~/Music/iTunes/iTunes Library.xml");
}

// iTunes' settings files, read at every start: one crafted to cost far more
// to read than its size is refused at once, logged with its path, and
// counts as absent, so the folders fall back as without it.
TEST(Folders, RefusedSettingsFilesCountAsAbsent) {
    const std::string fixtures = harbex::test::BuiltFixtures("plist_builder.py").path();
    // Each crafted file stands in for both settings domains at once, so both lookups below have to
    // refuse it on their own and log their own line.
    for (const char* file : {"doubling.bin", "deep50000.xml", "deep100000.xml", "deep50000.bin",
                             "references_wide.bin"}) {
        SCOPED_TRACE(file);
        TempDir home, defaults;
        Home fake(home.path());
        const wxString folder = wxString::FromUTF8(defaults.path().c_str());
        const std::string crafted = ReadFile(fixtures + "/" + file);
        WriteFile(defaults / "com.apple.iTunes.plist", crafted);
        WriteFile(defaults / "com.apple.iApps.plist", crafted);
        const double start = harbex::test::CpuSeconds();
        // The capture spans both lookups and must be closed by GetCapturedStderr in the same pass,
        // because googletest allows only one capture of stderr at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetiTunesMediaFolder(folder), home / "Music/iTunes");
        EXPECT_EQ(GetiTunesLibPath(folder), "");
        const std::string log = testing::internal::GetCapturedStderr();
        // One limit covers both lookups together. It is set far above what a prompt refusal takes,
        // so only a reader that really works through the crafted contents should exceed it.
        EXPECT_LT(harbex::test::CpuSeconds() - start, 2.0);
        EXPECT_NE(log.find("Property list " + defaults.path() + "/com.apple.iTunes.plist not read: "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Property list " + defaults.path() + "/com.apple.iApps.plist not read: "),
                  std::string::npos)
            << log;
    }
}

TEST(Folders, MediaFolderFromTheLibraryFile) {
    TempDir home, defaults;
    Home fake(home.path());
    MakeDirs(home / "Music/iTunes");
    const std::string itunes = home / "Music/iTunes";
    const struct {
        std::string value;
        bool musicExists;
        std::string expected;  // relative to the iTunes folder when it starts with '+'
    } cases[] = {
        {"file://localhost/Users/me/Music/iTunes/iTunes%20Media/", false,
         "/Users/me/Music/iTunes/iTunes Media/"},
        {"file://localhost/Users/me/Tom%20&#38;%20Jerry/", false, "/Users/me/Tom & Jerry/"},
        {"file://localhost/Users/me/Caf%C3%A9", false, "/Users/me/Café"},
        {"file:///Users/me/Music/iTunes/iTunes%20Media/", false, "+iTunes Media"},
        {"file:///Users/me/Music/iTunes/iTunes%20Media/", true, "+iTunes Music"},
        {"file://localhost/", false, "+iTunes Media"},  // shorter than two characters
    };
    for (const auto& c : cases) {
        WriteFile(itunes + "/iTunes Music Library.xml", LibraryXml(c.value));
        if (c.musicExists)
            MakeDirs(itunes + "/iTunes Music");
        // A new reader for each case, so that no folder found by an earlier pass can remain and
        // satisfy the expectation.
        CiTunesXml reader;
        reader.m_strDefaultsFolder = wxString::FromUTF8(defaults.path().c_str());
        reader.InitDir();
        EXPECT_EQ(U(reader.m_strITunesFolder), itunes + "/");
        // A leading '+' is this table's own mark and never part of a path: "+iTunes Media" becomes
        // the iTunes folder, a slash and "iTunes Media".
        const std::string expected =
            c.expected[0] == '+' ? itunes + "/" + c.expected.substr(1) : c.expected;
        EXPECT_EQ(U(reader.m_strMediaFolder), expected) << c.value;
        // Undoes the folder made for the fifth case. If it stayed, the sixth would find "iTunes
        // Music" and not fall back to "iTunes Media" as expected. In the other cases there is
        // nothing to remove and the failure is ignored.
        rmdir((itunes + "/iTunes Music").c_str());
    }

    // The recent-file entry is read for the media folder only, with "~"
    // taken as the documents folder's parent.
    WriteFile(itunes + "/iTunes Music Library.xml", LibraryXml("file:///no"));
    WriteFile(itunes + "/iTunes Library.xml",
              LibraryXml("file://localhost/from/recent/",
                         "<key>1</key><dict><key>Track ID</key><integer>1</integer></dict>"));
    // With the first file name gone, "iTunes Library.xml" is the only library file left in the
    // folder, and it is also the one the recent-file entry points to.
    remove((itunes + "/iTunes Music Library.xml").c_str());
    MakeDirs(defaults.path());
    plist_t iapps = plist_new_dict();
    plist_t recent = plist_new_array();
    plist_array_append_item(recent, plist_new_string("~/Music/iTunes/iTunes Library.xml"));
    plist_dict_set_item(iapps, "iTunesRecentDatabasePaths", recent);
    WriteDomain(defaults.path(), "com.apple.iApps", iapps, true);
    CiTunesXml reader;
    reader.m_strDefaultsFolder = wxString::FromUTF8(defaults.path().c_str());
    // InitDir, used above, settles the folders only; Init reads the tracks as well, which is why a
    // record count can be checked here.
    EXPECT_TRUE(reader.Init());
    EXPECT_EQ(U(reader.m_strMediaFolder), "/from/recent/");
    EXPECT_EQ(reader.m_lib.GetCount(), 1u);
}

TEST(Reader, RealLibraryFiles) {
    // The table holds what each real export must give: the number of records, the media folder,
    // the IDs of the first and last record, the first record's name and local path, and how many
    // records have no track number. A Windows path keeps the slash before its drive letter, as in
    // /C:/Users.
    const struct {
        const char* file;
        size_t tracks;
        std::string media;
        long long firstId, lastId;
        const char* firstName;
        int noTrackNumber;
        std::string firstLocal;
    } cases[] = {
        {"mac-10.1.1.xml", 55, "/Users/cervantes_vive/Music/iTunes/iTunes Music/", 107, 434,
         "3 A.M. [Explicit]", 34,
         "/Users/cervantes_vive/Music/iTunes/iTunes Music/Eminem/3 A.M. [Explicit]/01 3 A.M. [Explicit].mp3"},
        {"windows-10.1.1.xml", 6, "/C:/Users/Administrator/Music/iTunes/iTunes Media/", 159, 176,
         "Run This Town [Jay-Z, Rihanna, & Kanye West] (Explicit Album Version)", 0,
         "/C:/Users/Administrator/Music/Jay-Z/Run This Town [Jay-Z, Rihanna, & Kanye West] [Explicit]/"
         "01 Run This Town [Jay-Z, Rihanna, & Kanye West] (Explicit Album Version).mp3"},
        {"windows-12.10.xml", 1169, "/C:/Users/Adam/Music/iTunes/iTunes Media/", 1450, 11343,
         "Feels (AWAY Remix)", 1062,
         "/C:/Users/Adam/Documents/Adam's Music/Kiiara - Feels (AWAY Remix).mp3"},
    };
    for (const auto& c : cases) {
        TempDir home, defaults;
        Home fake(home.path());
        MakeDirs(home / "Music/iTunes");
        WriteFile(home / "Music/iTunes/iTunes Music Library.xml",
                  ReadFile(SharedFixture(std::string("real/itunes-xml/") + c.file)));
        CiTunesXml reader;
        reader.m_strDefaultsFolder = wxString::FromUTF8(defaults.path().c_str());
        ASSERT_TRUE(reader.Init()) << c.file;
        // Asserted because the lines below index the first and last record, which is only valid
        // with the expected count.
        ASSERT_EQ(reader.m_lib.GetCount(), c.tracks) << c.file;
        EXPECT_EQ(U(reader.m_strMediaFolder), c.media);
        const CLibSongInfo& first = reader.m_lib[0];
        EXPECT_EQ(first.m_nTrackID, c.firstId);
        EXPECT_EQ(U(first.m_strName), c.firstName);
        EXPECT_EQ(U(first.m_strLocalPath), c.firstLocal);
        EXPECT_EQ(reader.m_lib[c.tracks - 1].m_nTrackID, c.lastId);
        // A record without a track number holds -1, and each such comparison adds one. In the
        // first file 34 of the 55 records must have none, so a reader that put 0 there instead
        // would be noticed.
        int without = 0;
        for (size_t i = 0; i < reader.m_lib.GetCount(); i++)
            without += reader.m_lib[i].m_nTrackNumber == -1;
        EXPECT_EQ(without, c.noTrackNumber) << c.file;
    }
}

TEST(Reader, MacFirstAndLastRecords) {
    TempDir home;
    Home fake(home.path());
    MakeDirs(home / "Music/iTunes");
    WriteFile(home / "Music/iTunes/iTunes Music Library.xml",
              ReadFile(SharedFixture("real/itunes-xml/mac-10.1.1.xml")));
    CiTunesXml reader;
    // This folder is never created, so there are no settings to read and the library has to be
    // found through HOME.
    reader.m_strDefaultsFolder = wxString::FromUTF8((home / "none").c_str());
    ASSERT_TRUE(reader.Init());
    const CLibSongInfo& first = reader.m_lib[0];
    EXPECT_EQ(U(first.m_strArtist), "Eminem");
    EXPECT_EQ(U(first.m_strGenre), "Rap & Hip-Hop");
    EXPECT_EQ(first.m_nSize, 10313034);
    EXPECT_EQ(first.m_nTotalTime, 320287);
    EXPECT_EQ(first.m_nBitRate, 256);
    EXPECT_EQ(first.m_nTrackNumber, 1);
    EXPECT_EQ(first.m_nDiscNumber, 1);
    EXPECT_EQ(first.m_nYear, 2009);
    // The last of the 55 records lacks an artist and a track number. A missing text reads as empty
    // and a missing number as -1, and nothing may carry over from the record before it.
    const CLibSongInfo& last = reader.m_lib[54];
    EXPECT_EQ(U(last.m_strName), "Enano-2011-01-03");
    EXPECT_EQ(U(last.m_strArtist), "");
    EXPECT_EQ(last.m_nSize, 5258766);
    EXPECT_EQ(last.m_nTotalTime, 44244);
    EXPECT_EQ(last.m_nTrackNumber, -1);
    EXPECT_EQ(last.m_nBitRate, 128);
}

TEST(Reader, EdgeCases) {
    TempDir folder;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"itunes", folder.path()}), 0);
    CiTunesXml reader;
    // Setting the folder directly skips InitDir, so neither HOME nor the settings play a part. The
    // trailing slash belongs to the value, just as InitDir leaves it.
    reader.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
    ASSERT_TRUE(reader.LoadLibrary());
    ASSERT_EQ(reader.m_lib.GetCount(), 7u);
    // Sizes keep their low 32 bits: 5000000000 less 4294967296 is 705032704, which is what the
    // first record must hold. A size that is missing or is not written as an integer stays at -1.
    const struct {
        size_t index;
        long long id;
        const char* name;
        const char* local;
        const char* location;
        std::int32_t size;
    } cases[] = {
        {0, 1, "Café & Co", "/Users/me/Music/A B/Café.mp3",
         "file://localhost/Users/me/Music/A%20B/Caf%C3%A9.mp3", std::int32_t(5000000000LL & 0xFFFFFFFF)},
        {1, 2, "blank", "/Users/me/Music/withspace.mp3", "file://localhost/Users/me/Music/withspace.mp3", -1},
        {2, 3, "", "/Users/me/no host.mp3", "file:///Users/me/no%20host.mp3", -1},  // Size as string: ignored
        {3, 4, "", "", "file://localhost/Users/me/../etc/passwd", -1},
        {4, 5, "", "", "file://localhost/Users/me/%0Aline.mp3", -1},
        // The next dictionary's keys before its "Track ID" land here.
        {5, 6, "lost", "", "relative/path.mp3", -1},
        {6, 7, "merged", "", "", -1},
    };
    // The location is kept as written even when no local path can be made from it. The records
    // with "..", with an escaped line break (%0A) and with a relative path all have an empty local
    // path beside their unchanged location.
    for (const auto& c : cases) {
        const CLibSongInfo& r = reader.m_lib[c.index];
        EXPECT_EQ(r.m_nTrackID, c.id);
        EXPECT_EQ(U(r.m_strName), c.name) << c.id;
        EXPECT_EQ(U(r.m_strLocalPath), c.local) << c.id;
        EXPECT_EQ(U(r.m_strLocation), c.location) << c.id;
        EXPECT_EQ(r.m_nSize, c.size) << c.id;
    }
    // Numbers are stored as read, without a range check: a negative year stays negative, and a
    // disc number of 0 is distinct from the -1 of a missing one.
    EXPECT_EQ(reader.m_lib[5].m_nYear, -3);
    EXPECT_EQ(reader.m_lib[5].m_nDiscNumber, 0);
    // Keys before "Track ID" are lost; a dictionary without one merges.
    EXPECT_EQ(U(reader.m_lib[6].m_strArtist), "kept");
    EXPECT_EQ(U(reader.m_lib[6].m_strGenre), "G");
}

TEST(Reader, HostileFiles) {
    TempDir folder;
    const std::string file = folder / "iTunes Music Library.xml";
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
    EXPECT_FALSE(reader.LoadLibrary());  // neither name exists
    // Entities are not expanded and no external document is fetched.
    WriteFile(file,
              "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
              "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"
              "<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
              "<key>Track ID</key><integer>1</integer><key>Name</key><string>&a;&ext;x</string>"
              "</dict></dict></dict></plist>");
    ASSERT_TRUE(reader.LoadLibrary());
    ASSERT_EQ(reader.m_lib.GetCount(), 1u);
    // Both entity references vanish and only the literal x remains, so neither the declared text
    // nor the contents of the external file reach the record.
    EXPECT_EQ(U(reader.m_lib[0].m_strName), "x");
    // Nested entities that would grow the document are refused whole.
    CiTunesXml laughs;
    // Each later step uses a fresh reader on the same folder, so records loaded by an earlier step
    // cannot hide a failure.
    laughs.m_strITunesFolder = reader.m_strITunesFolder;
    WriteFile(file,
              "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>\n"
              "<plist><dict><key>Tracks</key><dict><key>1</key><dict>"
              "<key>Track ID</key><integer>1</integer><key>Name</key><string>&c;</string>"
              "</dict></dict></dict></plist>");
    // The result is not checked, since what matters is that no expanded text ends up in a name.
    // Expanded, &c; would be 8 times 10 times 10, that is 800 characters.
    laughs.LoadLibrary();
    for (size_t i = 0; i < laughs.m_lib.GetCount(); i++)
        EXPECT_EQ(U(laughs.m_lib[i].m_strName), "");
    CiTunesXml broken;
    broken.m_strITunesFolder = reader.m_strITunesFolder;
    WriteFile(file, "<plist><dict><key>Tracks</key><dict>");
    EXPECT_FALSE(broken.LoadLibrary());
    EXPECT_EQ(broken.m_lib.GetCount(), 0u);
    // Only regular files are read.
    remove(file.c_str());
    // The file has to be removed first because the folder takes its exact name. Opening a folder
    // for reading can succeed on some systems, so the reader has to look at the kind of file and
    // not only at whether it opens.
    MakeDirs(file);
    CiTunesXml folderInstead;
    folderInstead.m_strITunesFolder = reader.m_strITunesFolder;
    EXPECT_FALSE(folderInstead.LoadLibrary());
}

TEST(Helpers, DecodingAndCleanup) {
    // Escapes are decoded to bytes and the bytes read as UTF-8, so %C3%A9 becomes the single
    // character é. Hex digits count in either case, and a percent sign without two characters
    // after it stays as it is.
    const struct {
        const char* in;
        const char* out;
    } hex[] = {
        {"/Users/me/iTunes%20Media/", "/Users/me/iTunes Media/"},
        {"Caf%C3%A9", "Café"},
        {"%41%4a%4A", "AJJ"},
        {"100%", "100%"},
        {"%2", "%2"},
        {"", ""},
        {"%zz", "\xEF\xBF\xBD"},  // no valid octet: a replacement character
    };
    for (const auto& c : hex)
        EXPECT_EQ(U(CalcHex(wxString::FromUTF8(c.in))), c.out) << c.in;
    EXPECT_EQ(HexToNum(L'7'), 7);
    EXPECT_EQ(HexToNum(L'f'), 15);
    // A character that is no hex digit gives 0 and not an error, so the result alone does not tell
    // it from the digit 0.
    EXPECT_EQ(HexToNum(L'G'), 0);

    // A writable array, because the cleanup changes the text in place. It returns how many
    // characters it replaced: nine reserved ones between a and b plus the control character after
    // b make 10. The space and the final dot are left alone, and the length does not change.
    wchar_t name[] = L"a\"*/:<>?\\|b\x01 c.";
    EXPECT_EQ(MyPathCleanupSpec(name), 10u);
    EXPECT_EQ(std::wstring(name), L"a_________b_ c.");
    EXPECT_EQ(MyPathCleanupSpec(nullptr), 0u);

    // Eight base64 characters decode to 8 / 4 * 3 = 6 bytes, and the reported length counts the
    // one that comes from the "=" padding. The buffer therefore needs six bytes, while only the
    // first five are compared with the text.
    unsigned char out[6];
    int n = 0;
    EXPECT_TRUE(DecryptBase64("aGVsbG8=", 8, out, &n));
    EXPECT_EQ(n, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "hello");
    EXPECT_FALSE(DecryptBase64(nullptr, 0, out, &n));
}

class Match : public ::testing::Test {
protected:
    // A song and its track from the fields of one songs.tsv line.
    Song* Make(const std::vector<std::string>& f) {
        // The fixture owns this track and releases it in TearDown; the song only points to it.
        // Allocation with itdb_track_new is what itdb_track_free expects.
        Itdb_Track* t = itdb_track_new();
        // Read as a 64-bit number and then cut to 32 bits, the same way the reader stores a
        // record's size, so that sizes beyond that range still compare equal on both sides.
        t->size = std::int32_t(std::stoll(f[4]));
        t->length_ms = std::stoi(f[5]);
        t->bitrate = std::stoi(f[6]);
        t->track_number = std::stoi(f[7]);
        t->disc_number = std::stoi(f[8]);
        tracks.push_back(t);
        auto song = std::make_unique<Song>();
        song->m_strTitle = wxString::FromUTF8(f[0].c_str());
        song->m_strArtist = wxString::FromUTF8(f[1].c_str());
        song->m_strAlbum = wxString::FromUTF8(f[2].c_str());
        song->m_strGenre = wxString::FromUTF8(f[3].c_str());
        song->m_pTrack = t;
        // The songs are held by pointer, so an address returned earlier stays valid when the
        // vector grows. The tests rely on this when they go back to songs[0].
        songs.push_back(std::move(song));
        return songs.back().get();
    }
    void TearDown() override {
        for (Itdb_Track* t : tracks)
            itdb_track_free(t);
    }
    std::vector<std::unique_ptr<Song>> songs;
    std::vector<Itdb_Track*> tracks;
};

TEST_F(Match, RulesOfTheMatch) {
    TempDir folder;
    // All records share the same four texts, so only the extra fields decide which of them a song
    // can match.
    auto rec = [](int id, const std::string& extra) {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" +
               std::to_string(id) + "</integer><key>Name</key><string>N</string>"
               "<key>Artist</key><string>A</string><key>Album</key><string>B</string>"
               "<key>Genre</key><string>G</string>" + extra + "</dict>";
    };
    const std::string size = "<key>Size</key><integer>4096</integer>";
    WriteFile(folder / "iTunes Library.xml",
              LibraryXml("file:///x",
                         rec(1, "") +                                                      // 0 no size
                         rec(2, size + "<key>Track Number</key><integer>0</integer>") +   // 1 never
                         rec(3, size + "<key>Track Number</key><integer>5</integer>") +   // 2
                         rec(4, size + "<key>Bit Rate</key><integer>128</integer>") +     // 3
                         rec(5, size) +                                                    // 4 any
                         rec(6, size)));                                                   // 5 duplicate
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
    ASSERT_TRUE(reader.LoadLibrary());
    // The size must be present and equal; a track number or bit rate counts only if the record has
    // one, and the lowest fitting index wins. With bit rate 256 and track 7, index 0 has no size,
    // 1 has track 0, 2 wants track 5 and 3 wants 128, so 4 is the first that fits.
    const struct {
        std::vector<std::string> song;
        long index;
    } cases[] = {
        {{"N", "A", "B", "G", "4096", "1000", "256", "5", "1"}, 2},
        {{"N", "A", "B", "G", "4096", "1000", "128", "7", "1"}, 3},
        {{"N", "A", "B", "G", "4096", "1000", "256", "7", "1"}, 4},  // lower of two equal ones
        {{"n", "A", "B", "G", "4096", "1000", "256", "5", "1"}, -1},  // case-sensitive
        {{"N", "A", "B", "G", "4097", "1000", "256", "5", "1"}, -1},
        {{"N", "A", "B", "", "4096", "1000", "256", "5", "1"}, -1},
    };
    for (const auto& c : cases) {
        Song* song = Make(c.song);
        EXPECT_EQ(reader.GetIndexBySong(song), c.index) << c.song[6] << " " << c.song[7];
        // The scan and the index are two ways to the same answer, so any change to the matching
        // rules has to be made in both.
        EXPECT_EQ(reader.GetIndexBySongScan(song), c.index);
    }
    CiTunesXml empty;
    // A reader without records answers -1 instead of failing, and so does a null song.
    EXPECT_EQ(empty.GetIndexBySong(songs[0].get()), -1);
    EXPECT_EQ(empty.GetIndexBySong(nullptr), -1);
}

// Records keep their texts as UTF-8 and songs as wide strings: the index
// and the scan must agree on texts of every UTF-8 length, on a text given
// by character references, and on texts that differ in one code point or
// one code point's length.
TEST_F(Match, TextsBeyondAsciiMatchAcrossForms) {
    TempDir folder;
    auto rec = [](int id, const std::string& name, const std::string& album) {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" +
               std::to_string(id) + "</integer><key>Name</key><string>" + name +
               "</string><key>Artist</key><string>\xE6\x9D\xB1\xE4\xBA\xAC</string>"
               "<key>Album</key><string>" + album + "</string><key>Genre</key><string>"
               "Caf\xC3\xA9</string><key>Size</key><integer>4096</integer></dict>";
    };
    // The literals are split before the "e" because a hex escape takes in every hex digit that
    // follows: "\x9Fe" would be read as one escape that is too large, not as a byte and a letter.
    WriteFile(folder / "iTunes Library.xml",
              LibraryXml("file:///x",
                         rec(1, "Gr\xC3\xB6\xC3\x9F" "e", "\xF0\x9D\x84\x9E Suite") +  // 0
                         rec(2, "&#x1D11E;&#38;&#xE9;", "A") +                                 // 1
                         rec(3, "\xC3\xA9", "A")));                                            // 2
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
    ASSERT_TRUE(reader.LoadLibrary());
    const char* const kArtist = "\xE6\x9D\xB1\xE4\xBA\xAC";
    const char* const kGenre = "Caf\xC3\xA9";
    // The second song is written in plain UTF-8, while its record is given by the references
    // &#x1D11E;, &#38; and &#xE9;. They must match, so the comparison works on the decoded text
    // and not on the file's spelling.
    const struct {
        const char* name;
        const char* album;
        long index;
    } cases[] = {
        {"Gr\xC3\xB6\xC3\x9F" "e", "\xF0\x9D\x84\x9E Suite", 0},
        {"\xF0\x9D\x84\x9E&\xC3\xA9", "A", 1},
        {"\xC3\xA9", "A", 2},
        {"Gr\xC3\xB6\xC3\x9F", "\xF0\x9D\x84\x9E Suite", -1},        // one code point short
        {"Gro\xC3\x9F" "e", "\xF0\x9D\x84\x9E Suite", -1},             // another code point
        {"Gr\xC3\xB6\xC3\x9F" "e", "\xF0\x9D\x84\x9F Suite", -1},    // last byte of four
        {"\xF0\x9D\x84\x9E&\xC3\xA9x", "A", -1},                       // one code point more
        {"e", "A", -1},                                                  // two bytes against one
    };
    for (const auto& c : cases) {
        // The records carry a size but no bit rate, track or disc number, so the trailing ones in
        // the song cannot rule out a match and only the texts decide.
        Song* song = Make({c.name, kArtist, c.album, kGenre, "4096", "1", "1", "1", "1"});
        EXPECT_EQ(reader.GetIndexBySong(song), c.index) << c.name;
        EXPECT_EQ(reader.GetIndexBySongScan(song), c.index) << c.name;
    }
}

TEST_F(Match, FiftyThousandSongsAgainstFiftyThousandRecords) {
    TempDir folder;
    ASSERT_EQ(RunFixtureBuilder("library_fixtures.py", {"matching", folder.path(), "--records", "50000"}), 0);
    CiTunesXml reader;
    reader.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
    ASSERT_TRUE(reader.LoadLibrary());
    ASSERT_EQ(reader.m_lib.GetCount(), 51000u);
    std::ifstream in(folder / "songs.tsv");
    std::string line;
    long matched = 0, lines = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            f.push_back(field);
        // Make reads up to the ninth field and the expected index is the tenth, so a line of any
        // other shape has to stop the test before it is used.
        ASSERT_EQ(f.size(), 10u);
        Song* song = Make(f);
        const long index = reader.GetIndexBySong(song);
        // The last column gives the expected index, -1 for a song with no record. The assertion
        // ends the test at the first mismatch, which keeps a general failure from printing
        // thousands of messages.
        ASSERT_EQ(index, std::stol(f[9])) << line;
        if (lines % 500 == 0) {  // the literal scan on a sample
            EXPECT_EQ(reader.GetIndexBySongScan(song), index);
        }
        matched += index >= 0;
        lines++;
    }
    // The totals make sure the loop really ran over the whole file: if songs.tsv could not be
    // opened, no line would be read and every check inside the loop would be skipped. 28847
    // matches leave 21153 songs without a record.
    EXPECT_EQ(lines, 50000);
    EXPECT_EQ(matched, 28847);
}

// A record's texts read back as the wxString values they stand for, compare
// as those values do, and stay readable in a copy or a moved record after
// the reader that loaded them is gone.
TEST(Reader, RecordTextsReadAsTheirValues) {
    auto reader = std::make_unique<CiTunesXml>();
    const std::string xml = LibraryXml(
        "file:///x",
        "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Name</key>"
        "<string>\xE6\x9D\xB1 &#38; \xF0\x9D\x84\x9E</string><key>Location</key>"
        "<string>file://localhost/M/a%20b.mp3</string></dict>"
        "<key>2</key><dict><key>Track ID</key><integer>2</integer><key>Name</key>"
        "<string>second</string></dict>");
    ASSERT_TRUE(reader->LoadLibraryFromMemory(xml.data(), xml.size()));
    ASSERT_EQ(reader->m_lib.GetCount(), 2u);
    const wxString name = wxString::FromUTF8("\xE6\x9D\xB1 & \xF0\x9D\x84\x9E");
    EXPECT_EQ(reader->m_lib[0].m_strName.Get(), name);
    // Five characters: the ideograph, a space, the ampersand, a space and the clef. The clef lies
    // beyond U+FFFF and counts as one only where wchar_t has 32 bits.
    EXPECT_EQ(reader->m_lib[0].m_strName.Get().length(), 5u);
    // One record is copied and one is moved out before the reader is destroyed. Their texts must
    // own or share their storage; if they merely pointed into the reader's memory, the checks
    // after the reset would read freed memory.
    CLibSongInfo copy = reader->m_lib[0];
    CLibSongInfo moved = std::move(reader->m_lib[1]);
    reader.reset();
    EXPECT_EQ(copy.m_strName.Get(), name);
    EXPECT_EQ(U(copy.m_strLocalPath), "/M/a b.mp3");
    EXPECT_EQ(U(copy.m_strLocation), "file://localhost/M/a%20b.mp3");
    EXPECT_EQ(U(moved.m_strName), "second");
    EXPECT_TRUE(moved.m_strLocation.empty());

    const struct {
        const char* text;
        const wchar_t* wide;
        bool equal;
    } cases[] = {
        {"abc", L"abc", true},
        {"abc", L"abd", false},
        {"abc", L"ab", false},
        {"ab", L"abc", false},
        {"", L"", true},
        {"", L"a", false},
        {"\xC3\xA9", L"\u00E9", true},
        {"\xC3\xA9", L"e", false},
        {"\xC3\xA9", L"\u00E9\u00E9", false},
        {"\xF0\x9D\x84\x9E", L"\U0001D11E", true},
        {"\xF0\x9D\x84\x9E", L"\U0001D11F", false},
        {"\xE6\x9D\xB1x", L"\u6771x", true},
    };
    // Equals and == compare without going through Get, so all three must give the same answer. The
    // unequal pairs include prefixes in both directions, which a comparison that stops at the end
    // of the shorter text would take for equal.
    for (const auto& c : cases) {
        Utf8Text text;
        text = wxString::FromUTF8(c.text);
        EXPECT_EQ(text.Equals(wxString(c.wide)), c.equal) << c.text;
        EXPECT_EQ(text == wxString(c.wide), c.equal) << c.text;
        EXPECT_EQ(text.Get() == wxString(c.wide), c.equal) << c.text;
        EXPECT_EQ(std::string(text.utf8_str()), c.text);
        // Clearing the original afterwards must not empty the copy, whether the two share their
        // storage or not.
        const Utf8Text same = text;
        EXPECT_TRUE(same == text) << c.text;
        text.clear();
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(U(same), c.text);
    }
}

// The streaming reader gives exactly the records that the walk over a whole
// document gave, in the same order, on the real library files and on
// generated ones (every shape of node run, text, number, location and
// entity, and files that are no document at all), from the file as from
// memory.
TEST(Reader, StreamingGivesTheDocumentWalksRecords) {
    TempDir variants, folder;
    // Only the variants are generated here; the first three entries of the table are the real
    // library files.
    ASSERT_EQ(RunFixtureBuilder("itunes_xml_builder.py", {"variants", variants.path()}), 0);
    const struct {
        std::string path;
        bool parses;
        size_t records;
    } cases[] = {
        {SharedFixture("real/itunes-xml/mac-10.1.1.xml"), true, 55},
        {SharedFixture("real/itunes-xml/windows-10.1.1.xml"), true, 6},
        {SharedFixture("real/itunes-xml/windows-12.10.xml"), true, 1169},
        {variants / "generated.xml", true, 300},
        {variants / "locations.xml", true, 34},
        {variants / "shapes.xml", true, 6},
        {variants / "more_dicts.xml", true, 2},
        {variants / "undeclared_prefix.xml", true, 1},
        {variants / "not_plist_root.xml", true, 0},
        {variants / "entities.xml", true, 2},
        {variants / "undeclared_entity.xml", true, 1},
        {variants / "laughs.xml", false, 0},
        {variants / "unclosed.xml", false, 0},
        {variants / "extra_content.xml", false, 0},
        {variants / "deep.xml", false, 0},
        {variants / "deeper_inside.xml", false, 0},
        {variants / "huge_text.xml", true, 1},
        {variants / "utf16.xml", true, 1},
        {variants / "bad_utf8.xml", false, 0},
        {variants / "latin1.xml", true, 1},
    };
    // What both agree on, spelled out.
    const struct {
        const char* file;
        size_t index;
        long long id;
        const char* name;
        const char* artist;
        const char* album;
        const char* local;
    } known[] = {
        // a key that ends one track names the next track's first value
        {"shapes.xml", 1, 302, "taken as the name", "", "", ""},
        // only an element's own text; a key with an element inside
        {"shapes.xml", 3, 304, "ac", "", "key with an element", ""},
        {"shapes.xml", 4, 306, "A & B & <C> \u6771", "<raw> & tail", "\n\tspaced\t\n", ""},
        // a qualified value counts, a qualified key does not
        {"shapes.xml", 5, 307, "", "qualified value", "", ""},
        {"undeclared_prefix.xml", 0, 1, "named", "", "kept", ""},
        // a "." component makes no local path (".." neither)
        {"locations.xml", 4, 104, "L4", "", "", ""},
        {"locations.xml", 3, 103, "L3", "", "", ""},
        {"locations.xml", 13, 113, "L13", "", "", "/Users/me/withspace.mp3"},
        {"locations.xml", 22, 122, "L22", "", "", "/Users/me/\u6771\u4eac/\u6771.mp3"},
        // declared entities add nothing
        {"entities.xml", 0, 1, "x", "y", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = ReadFile(c.path);
        bool parsed = false;
        const std::vector<CLibSongInfo> expected =
            ReferenceLibraryRecords(text.data(), text.size(), &parsed);
        // The reference reader is held to fixed numbers as well, so the two readers cannot pass
        // merely by failing in the same way. Where the document does not parse, both must report
        // failure and give no records at all.
        EXPECT_EQ(parsed, c.parses);
        EXPECT_EQ(expected.size(), c.records);

        CiTunesXml memory;
        EXPECT_EQ(memory.LoadLibraryFromMemory(text.data(), text.size()), parsed);
        // CompareRecords returns a description of the difference, so an empty string means equal
        // and a failure prints what differs.
        EXPECT_EQ(CompareRecords(expected, memory.m_lib), "");

        for (const auto& k : known)
            if (c.path == variants / k.file) {
                // Asserted first because the next line indexes the records with a number from the
                // table.
                ASSERT_LT(k.index, memory.m_lib.GetCount());
                const CLibSongInfo& r = memory.m_lib[k.index];
                EXPECT_EQ(r.m_nTrackID, k.id);
                EXPECT_EQ(U(r.m_strName), k.name) << k.id;
                EXPECT_EQ(U(r.m_strArtist), k.artist) << k.id;
                EXPECT_EQ(U(r.m_strAlbum), k.album) << k.id;
                EXPECT_EQ(U(r.m_strLocalPath), k.local) << k.id;
            }

        // The same bytes are read once more through the file under the name the reader looks for.
        // The earlier pass's file is replaced, so each pass sees its own text.
        WriteFile(folder / "iTunes Music Library.xml", text);
        CiTunesXml file;
        file.m_strITunesFolder = wxString::FromUTF8(folder.path().c_str()) + "/";
        EXPECT_EQ(file.LoadLibrary(), parsed);
        EXPECT_EQ(CompareRecords(expected, file.m_lib), "");
    }
}

// A FIFO where a library file is looked for holds nothing up: the reader
// takes it for a file it cannot read.
TEST(Reader, FifoInPlaceOfTheLibraryFile) {
    TempDir home, defaults;
    Home fake(home.path());
    const std::string itunes = home / "Music/iTunes";
    MakeDirs(itunes);
    const std::string fifo = home / "library.fifo";
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A reader that simply opened the path would never return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const wxString folder = wxString::FromUTF8(defaults.path().c_str());

    // As the library file itself: no records.
    ASSERT_EQ(mkfifo((itunes + "/iTunes Music Library.xml").c_str(), 0600), 0);
    CiTunesXml direct;
    direct.m_strITunesFolder = wxString::FromUTF8((itunes + "/").c_str());
    // Starts as true so that the later check passes only if the call really came back and reported
    // failure.
    bool loaded = true;
    EXPECT_TRUE(ReturnsDespiteFifo(itunes + "/iTunes Music Library.xml",
                                   [&] { loaded = direct.LoadLibrary(); }));
    EXPECT_FALSE(loaded);

    // As the recent library file of iTunes' preferences: the media folder
    // falls back.
    plist_t iapps = plist_new_dict();
    plist_t recent = plist_new_array();
    plist_array_append_item(recent, plist_new_string(fifo.c_str()));
    plist_dict_set_item(iapps, "iTunesRecentDatabasePaths", recent);
    WriteDomain(defaults.path(), "com.apple.iApps", iapps, false);
    CiTunesXml reader;
    reader.m_strDefaultsFolder = folder;
    // InitDir looks into library files for the media folder, so it meets the FIFO as well,
    // although it reads no tracks. With no usable file and no "iTunes Music" folder, the name
    // falls back to "iTunes Media".
    EXPECT_TRUE(ReturnsDespiteFifo(fifo, [&] { reader.InitDir(); }));
    EXPECT_EQ(U(reader.m_strMediaFolder), itunes + "/iTunes Media");
}

namespace {

// A read held on the worker until it is released or stopped.
struct HeldRead {
    // These are shared between the test's thread and the worker, hence atomic. The hook keeps a
    // pointer to this object, so it must outlive the read: the tests declare it before the reader,
    // which is then destroyed first.
    std::atomic<bool> entered{false}, release{false}, sawStop{false};
    std::function<void(const std::atomic<bool>&)> Hook() {
        return [this](const std::atomic<bool>& stop) {
            entered = true;
            while (!release && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Recorded after the loop, so it tells which of the two ended the hold. It is final
            // only once the worker has finished, which is why the tests look at it after
            // WaitLoaded, StopLoading or the reader's destruction.
            sawStop = stop.load();
        };
    }
};

// Polls the condition about every millisecond until it holds or the scaled limit has passed. The
// time is looked at only between calls, so the condition itself has to return on its own. It is
// checked at least once, even with a limit of zero.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + harbex::test::Scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// Start-up's read on a worker thread: the folders at once, the tracks when
// the read has ended, the same records as the read in place.
TEST(Background, FoldersAtOnceTracksWhenTheReadEnds) {
    TempDir home;
    Home fake(home.path());
    MakeDirs(home / "Music/iTunes");
    WriteFile(home / "Music/iTunes/iTunes Music Library.xml",
              ReadFile(SharedFixture("real/itunes-xml/mac-10.1.1.xml")));
    const wxString none = wxString::FromUTF8((home / "none").c_str());
    CiTunesXml inPlace;
    inPlace.m_strDefaultsFolder = none;
    ASSERT_TRUE(inPlace.Init());

    HeldRead held;
    CiTunesXml reader;
    reader.m_strDefaultsFolder = none;
    // The hook has to be in place before InitInBackground, which starts the worker that calls it.
    reader.m_beforeRead = held.Hook();
    reader.InitInBackground();
    // The media folder comes from the library file and is already known while the hook still holds
    // back the read of the tracks, so a caller can use both folders straight after
    // InitInBackground.
    EXPECT_EQ(U(reader.m_strMediaFolder), "/Users/cervantes_vive/Music/iTunes/iTunes Music/");
    EXPECT_EQ(U(reader.m_strITunesFolder), home / "Music/iTunes/");
    // Waits until the worker has reached the hook. From then on the read cannot finish before
    // release is set, so the two checks that follow do not depend on timing.
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return held.entered.load(); }));
    EXPECT_FALSE(reader.IsLoaded());
    EXPECT_FALSE(reader.WaitLoaded(nullptr, 30));
    // A stop that answers true ends the wait at once.
    bool waited = true;
    EXPECT_TRUE(Within(std::chrono::seconds(5), [&] {
        waited = reader.WaitLoaded([] { return true; });
        return true;
    }));
    EXPECT_FALSE(waited);

    held.release = true;
    // Without a limit the wait lasts until the read has ended. Only after it answers true may the
    // test touch m_lib, which the worker fills.
    EXPECT_TRUE(reader.WaitLoaded(nullptr));
    EXPECT_TRUE(reader.IsLoaded());
    EXPECT_FALSE(held.sawStop);
    ASSERT_EQ(reader.m_lib.GetCount(), 55u);
    for (size_t i = 0; i < 55; i++) {
        EXPECT_EQ(reader.m_lib[i].m_nTrackID, inPlace.m_lib[i].m_nTrackID) << i;
        EXPECT_EQ(reader.m_lib[i].m_strName, inPlace.m_lib[i].m_strName) << i;
        EXPECT_EQ(reader.m_lib[i].m_strLocalPath, inPlace.m_lib[i].m_strLocalPath) << i;
    }
    EXPECT_EQ(U(reader.m_lib[54].m_strName), "Enano-2011-01-03");
    // A reader that never read in the background has nothing to wait for.
    EXPECT_TRUE(inPlace.IsLoaded());
    EXPECT_TRUE(inPlace.WaitLoaded(nullptr, 0));
}

// A read that is stopped (the close) or whose reader goes ends without
// delay and keeps nothing; one that fails leaves a reader that matches
// nothing, as the read in place does.
TEST(Background, StoppedAndFailedReads) {
    TempDir home;
    Home fake(home.path());
    const std::string itunes = home / "Music/iTunes";
    MakeDirs(itunes);
    WriteFile(itunes + "/iTunes Music Library.xml",
              ReadFile(SharedFixture("real/itunes-xml/mac-10.1.1.xml")));
    const wxString none = wxString::FromUTF8((home / "none").c_str());
    {
        HeldRead held;
        CiTunesXml reader;
        reader.m_strDefaultsFolder = none;
        reader.m_beforeRead = held.Hook();
        reader.InitInBackground();
        ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return held.entered.load(); }));
        // Returns only once the worker has ended, which is why sawStop can be checked on the very
        // next line.
        reader.StopLoading();
        EXPECT_TRUE(held.sawStop);
        // Loaded here means that no read is under way any more, not that records are there: the
        // library file has 55 tracks, but a stopped read keeps none of them.
        EXPECT_TRUE(reader.IsLoaded());
        EXPECT_EQ(reader.m_lib.GetCount(), 0u);
        reader.StopLoading();  // once more: nothing runs
    }
    {
        // Deleted while its read is held: the destructor stops it.
        HeldRead held;
        // Held by pointer so that the reader can be destroyed at a chosen moment while the hook's
        // object is still alive.
        auto reader = std::make_unique<CiTunesXml>();
        reader->m_strDefaultsFolder = none;
        reader->m_beforeRead = held.Hook();
        reader->InitInBackground();
        ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return held.entered.load(); }));
        // The destructor has to signal the stop and wait for the worker. If it returned earlier,
        // the worker would go on using a destroyed reader, and sawStop might not be set yet.
        reader.reset();
        EXPECT_TRUE(held.sawStop);
    }

    const struct {
        const char* what;
        const char* contents;  // null: no library file
    } failures[] = {
        {"no file", nullptr},
        {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                      "<key>1</key><dict><key>Track ID</key><integer>1</integer>"
                      "<key>Name</key><string>A</string></dict>"},
        {"not XML", "Track ID 1\n"},
    };
    for (const auto& f : failures) {
        // Clears what the previous pass left, or the real library on the first one, so that the
        // "no file" case really has no file.
        remove((itunes + "/iTunes Music Library.xml").c_str());
        if (f.contents)
            WriteFile(itunes + "/iTunes Music Library.xml", f.contents);
        CiTunesXml inPlace;
        inPlace.m_strDefaultsFolder = none;
        EXPECT_FALSE(inPlace.Init()) << f.what;
        CiTunesXml reader;
        reader.m_strDefaultsFolder = none;
        reader.InitInBackground();
        // A failed read still counts as ended, so the wait answers true. Failure shows only in the
        // empty record list, not in this result.
        EXPECT_TRUE(reader.WaitLoaded(nullptr)) << f.what;
        // In the "cut short" case the one track is complete before the text breaks off. It must be
        // dropped all the same, because a document that does not parse gives no records.
        EXPECT_EQ(reader.m_lib.GetCount(), 0u) << f.what;
        EXPECT_EQ(U(reader.m_strMediaFolder), U(inPlace.m_strMediaFolder)) << f.what;
        // A zeroed track on the stack is enough for a lookup. It did not come from itdb_track_new,
        // so it must not be passed to itdb_track_free.
        Itdb_Track track{};
        track.size = 100;
        Song song;
        song.m_pTrack = &track;
        song.m_strTitle = "A";
        EXPECT_EQ(reader.GetIndexBySong(&song), -1) << f.what;
    }
}
