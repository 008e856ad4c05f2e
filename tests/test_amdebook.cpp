// Book rebuild against the simulated device: a device ".epub" folder packed
// into an archive and read back by Python's zipfile (names, order, stored or
// deflated, UTF-8 names in the C locale), the progress sequence, cancel
// between files, refused books and names that would leave the work folder;
// a book the device keeps as one file is copied as that file.
#include "amd_test_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace harbex::test;

namespace {

const char kUdid[] = "b00c5e1f0a9d8e7c6b5a49382716150413121110";

// Kept at file scope because RecordStep is a plain function and Rebuild passes it a null context.
// SetUp empties it before each test, and a test that rebuilds several times and checks the steps
// clears it itself.
std::vector<long> g_steps;
// The progress value at which RecordStep raises the cancel flag. The value -1 matches no step the
// tests expect, so nothing is cancelled by default.
long g_cancelAt = -1;

// Raises the cancel flag from inside the callback, so the cancel falls at a known point of the
// rebuild: right after the chosen step has been recorded and before control returns to the code
// under test.
void RecordStep(long total, long done, void* /*context*/) {
    EXPECT_EQ(total, 100);
    g_steps.push_back(done);
    if (done == g_cancelAt)
        TestCancelFlag() = true;
}

// One archive member, filled from one output line of zip_entries.py. Numbers and flags are
// converted from the text that Field returns.
struct Entry {
    std::string name;
    int method;
    bool utf8;
    long size;
    bool intact;
    std::string data;
};

// Returns a string value with its escapes decoded, and a bare number or boolean as its text. A
// missing key gives an empty string, on which the std::stoi and std::stol calls in ReadArchive
// throw, so a line without a method or size cannot pass for an entry.
std::string Field(const std::string& line, const std::string& key) {
    // One JSON object per line with plain values; enough for these fields.
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return "";
    // Skips the two quotes, the colon and the space around the key: for "size" that is 4 + 4 = 8
    // characters, which leaves the position on the first character of the value.
    at += key.size() + 4;
    if (line[at] == '"') {
        std::string out;
        // An escaped quote does not end the value, because the branches below step over the
        // character after a backslash before this condition is tested again.
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && line[i + 1] == 'u') {
                // Turns the four hex digits into UTF-8 so that names compare equal to the byte
                // strings in the tests. For example 010d is above 0x7F and below 0x800, so it
                // becomes 0xC0 | 4 = C4 and 0x80 | 0x0D = 8D.
                unsigned code = std::stoul(line.substr(i + 2, 4), nullptr, 16);
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                // The index stands on the backslash. Adding 5 moves it to the last hex digit, and
                // the loop's own increment then goes on to the next character.
                i += 5;
            } else if (line[i] == '\\') {
                ++i;
                out += line[i] == 'n' ? '\n' : line[i];
            } else {
                out += line[i];
            }
        }
        return out;
    }
    // A bare value runs up to the next comma or the closing brace, so a size of 500 comes back as
    // the text "500".
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

// The archive as Python's zipfile reads it with the C locale.
std::vector<Entry> ReadArchive(const std::string& path) {
    std::string output;
    int status = RunCommand({"env", "LC_ALL=C", "LANG=C", HARBEX_PYTHON, SourcePath("tests/peers/zip_entries.py"), path},
                            &output, 10000);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one. The script's output is shown when it fails.
    EXPECT_EQ(status, 0) << output;
    std::vector<Entry> entries;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Entries stay in the order the script prints them, which lets a test compare the order
        // inside the archive as well as the names.
        entries.push_back({Field(line, "name"), std::stoi(Field(line, "method")), Field(line, "utf8") == "true",
                           std::stol(Field(line, "size")), Field(line, "intact") == "true", Field(line, "data")});
    }
    return entries;
}

// Each test works on a fresh device tree below root_ and writes its archives to out_. Device paths
// such as /Books/Purchases/B.epub are the same paths taken from root_, so a test can add device
// files by writing to disk.
class AmdEBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestTempFolder();
        InstallTestHooks();
        // The cancel flag and the two globals outlive a single test, so they are reset here before
        // anything can report progress.
        TestCancelFlag() = false;
        g_steps.clear();
        g_cancelAt = -1;
        ASSERT_TRUE(sim_.ok());
        const std::string book = root_ / "Books/Purchases/B.epub";
        MakeDirs(book + "/META-INF");
        MakeDirs(book + "/OEBPS/Text");
        WriteFile(book + "/mimetype", "application/epub+zip");
        // Runs of one character deflate well, which is why method 8 is expected for this file and
        // for content.opf.
        WriteFile(book + "/META-INF/container.xml", std::string(300, 'c'));
        WriteFile(book + "/OEBPS/content.opf", std::string(200, 'o'));
        WriteFile(book + "/OEBPS/Text/ch1.xhtml", Pattern(100000));
        // The extension is in capitals, so the rebuild has to accept it without regard to case.
        const std::string upper = root_ / "Books/Purchases/T.EPUB";
        MakeDirs(upper);
        // Four bytes, below the 6-byte limit under which the writer stores a block instead of
        // deflating it.
        WriteFile(upper + "/tiny", "abcd");
        // The literal is split after \x8D because a hex escape takes all the hex digits that
        // follow, and the "a" of "apitre" is one.
        WriteFile(upper + "/\xC4\x8D" "apitre \xC3\xA9.xhtml", std::string(500, 'x'));
        WriteFile(upper + "/.hidden", "not packed");
        MakeDirs(root_ / "Books/Purchases/Empty.epub");
        MakeDirs(root_ / "Books/Plain");
        WriteFile(root_ / "Books/Plain/a.txt", "plain");
        dev_ = std::make_unique<LinkedDevice>(sim_, kUdid, root_.path());
        ASSERT_TRUE(dev_->ok());
        dev_->link().m_bLoaded = true;
    }
    void TearDown() override {
        // The device link is dropped here, while the folder it was given still exists; root_ is
        // removed later, when the fixture is destroyed.
        dev_.reset();
        TestCancelFlag() = false;
    }

    CAmdConnection& link() { return dev_->link(); }
    bool Rebuild(const std::string& folder, const std::string& target) {
        return link().GetEBook(wxString::FromUTF8(folder), wxString::FromUTF8(target), RecordStep, nullptr);
    }
    // The folder where a book is put together before packing. Tests look at it after a rebuild to
    // see whether it was removed.
    std::string Work() const { return PrivateFolder() + "/hbx_temp"; }

    Watchdog watchdog_{60};
    SimulatedDevice& sim_ = SharedSimulatedDevice();
    TempDir root_;
    TempDir out_;
    std::unique_ptr<LinkedDevice> dev_;
};

std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST_F(AmdEBookTest, BookFolderBecomesAnArchive) {
    // Left over from an earlier rebuild: the work folder starts fresh.
    MakeDirs(Work());
    // If the old work folder were kept, this file would be packed too and the comparison of names
    // below would fail.
    WriteFile(Work() + "/stale.txt", "stale");
    const std::string target = out_ / "B.epub";
    WriteFile(target, "an older archive");
    ASSERT_TRUE(Rebuild("/Books/Purchases/B.epub", target)) << Utf8(link().GetLastErrorText());
    EXPECT_EQ(link().GetErrorCode(), 0);
    // After the opening 5 and 30 the figures fit 30 + 40 * i / n for file i of n. With the four
    // files here that gives 30, 40, 50 and 60, and 100 closes the run.
    EXPECT_EQ(g_steps, (std::vector<long>{5, 30, 30, 40, 50, 60, 100}));
    EXPECT_FALSE(fs::exists(Work()));
    // The connection's file list has to be empty again, so that nothing from this book is carried
    // into the next rebuild.
    EXPECT_EQ(link().m_FileList.GetCount(), 0u);

    const auto entries = ReadArchive(target);
    const std::vector<std::string> meta = {"META-INF/", "META-INF/container.xml"};
    const std::vector<std::string> oebps = {"OEBPS/", "OEBPS/Text/", "OEBPS/Text/ch1.xhtml", "OEBPS/content.opf"};
    // The book's type first, then the folders in the order the file system
    // lists them.
    std::vector<std::string> metaFirst = {"mimetype"}, oebpsFirst = {"mimetype"};
    // The order of META-INF and OEBPS depends on the file system, so both are accepted. The type
    // entry at the front and the order inside each folder are fixed.
    metaFirst.insert(metaFirst.end(), meta.begin(), meta.end());
    metaFirst.insert(metaFirst.end(), oebps.begin(), oebps.end());
    oebpsFirst.insert(oebpsFirst.end(), oebps.begin(), oebps.end());
    oebpsFirst.insert(oebpsFirst.end(), meta.begin(), meta.end());
    const auto names = Names(entries);
    EXPECT_TRUE(names == metaFirst || names == oebpsFirst) << testing::PrintToString(names);
    // The writer stores directory entries, first blocks of 6 bytes or less
    // and first blocks that deflating does not shrink (the 20-byte mimetype).
    const std::map<std::string, int> methods = {
        {"META-INF/", 0}, {"META-INF/container.xml", 8}, {"OEBPS/", 0}, {"OEBPS/Text/", 0},
        {"OEBPS/Text/ch1.xhtml", 8}, {"OEBPS/content.opf", 8}, {"mimetype", 0}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(e.intact);
        EXPECT_TRUE(e.utf8);
        // The at() call throws for a name that is not in the table, so an unexpected entry fails
        // the test instead of being given method 0.
        EXPECT_EQ(e.method, methods.at(e.name));
    }
    auto mimetype = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.name == "mimetype"; });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(mimetype, entries.end());
    EXPECT_EQ(mimetype->data, "application/epub+zip");
    // What a reader that sniffs the type looks for: the first local header
    // (signature, method 0 at byte 8) names "mimetype" with no extra field,
    // so the type's text stands at byte 38.
    const std::string bytes = ReadFile(target);
    // 30 bytes of fixed header, 8 of name and 20 of type text make 58, the least that the checks
    // below read.
    ASSERT_GE(bytes.size(), 58u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    // The length is given explicitly because the literal consists of zero bytes and would
    // otherwise make an empty string.
    EXPECT_EQ(bytes.substr(8, 2), std::string("\0\0", 2));
    // Two little-endian 16-bit lengths: 8 for the name "mimetype" and 0 for the extra field.
    EXPECT_EQ(bytes.substr(26, 4), std::string("\x08\0\0\0", 4));
    EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");
}

TEST_F(AmdEBookTest, UpperCaseBookWithUtf8NamesAndHiddenFiles) {
    const std::string target = out_ / "T.epub";
    ASSERT_TRUE(Rebuild("/Books/Purchases/T.EPUB", target)) << Utf8(link().GetLastErrorText());
    // With n = 3 the whole-number steps are 30, 30 + 40 / 3 = 43 and 30 + 80 / 3 = 56. The hidden
    // file is thus counted in the progress although it is not packed.
    EXPECT_EQ(g_steps, (std::vector<long>{5, 30, 30, 43, 56, 100}));
    auto entries = ReadArchive(target);
    // Sorting removes the dependence on the order of the file system. std::string compares bytes
    // as unsigned, so "tiny" comes before the name that starts with C4.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "tiny");
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].data, "abcd");
    EXPECT_EQ(entries[1].name, "\xC4\x8D" "apitre \xC3\xA9.xhtml");
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].size, 500);
    for (const auto& e : entries) {
        EXPECT_TRUE(e.utf8) << e.name;
        EXPECT_TRUE(e.intact) << e.name;
    }
}

// A PDF, and an ePub the device keeps packed, are one file each: copied
// byte for byte over an older target, the progress rising from 5 to 100.
TEST_F(AmdEBookTest, BookKeptAsOneFileIsCopiedAsItIs) {
    struct Case {
        const char* device;
        const char* target;
        std::string bytes;
    };
    const Case cases[] = {
        {"/Books/Purchases/Guide.pdf", "Guide.pdf", "%PDF-1.4\n" + Pattern(300000, 5)},
        {"/Books/Purchases/Packed.epub", "Packed.epub", "PK\x03\x04" + Pattern(70000, 9)},
        {"/Books/Purchases/Empty.pdf", "Empty.pdf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // SetUp runs once for the whole test, so the steps of the previous case have to be cleared
        // here for front() to be this case's first step.
        g_steps.clear();
        WriteFile(root_.path() + c.device, c.bytes);
        const std::string target = out_ / c.target;
        WriteFile(target, "an older copy");
        ASSERT_TRUE(Rebuild(c.device, target)) << Utf8(link().GetLastErrorText());
        EXPECT_EQ(link().GetErrorCode(), 0);
        EXPECT_EQ(ReadFile(target), c.bytes);
        // Fatal, because front() and back() are undefined on an empty vector.
        ASSERT_GE(g_steps.size(), 2u);
        EXPECT_EQ(g_steps.front(), 5);
        EXPECT_EQ(g_steps.back(), 100);
        // The exact steps are left open for a plain copy; repeated values are accepted, but a step
        // backwards is not.
        EXPECT_TRUE(std::is_sorted(g_steps.begin(), g_steps.end())) << testing::PrintToString(g_steps);
        EXPECT_EQ(link().m_FileList.GetCount(), 0u);
    }
    // Only the targets: no work file or temporary copy beside them.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Empty.pdf", "Guide.pdf", "Packed.epub"}));

    // A book file the device fails to read leaves the older target.
    const std::string target = out_ / "Guide.pdf";
    WriteFile(target, "an older copy");
    // The file has 300009 bytes, so the read breaks off after a part has already arrived. The old
    // target must survive that partial copy.
    ASSERT_TRUE(dev_->Do("read_fault", R"("path": "/Books/Purchases/Guide.pdf", "after": 1000, "status": 1)"));
    EXPECT_FALSE(Rebuild("/Books/Purchases/Guide.pdf", target));
    EXPECT_EQ(link().GetErrorCode(), 7);
    EXPECT_EQ(Utf8(link().GetLastErrorText()), "Error while reading: /Books/Purchases/Guide.pdf\n Error Code: 1\n");
    EXPECT_EQ(ReadFile(target), "an older copy");
    // The next check reads the same book, and it has to get past the reading to fail at the target
    // with code 8 instead of 7.
    ASSERT_TRUE(dev_->Do("clear_faults", ""));

    // A target that cannot be replaced, as for a rebuilt book.
    const std::string folderTarget = out_ / "folder.pdf";
    // A folder already holds the target's name, so the finished file cannot take its place.
    MakeDirs(folderTarget);
    EXPECT_FALSE(Rebuild("/Books/Purchases/Guide.pdf", folderTarget));
    EXPECT_EQ(link().GetErrorCode(), 8);
    EXPECT_TRUE(fs::is_directory(folderTarget));
}

TEST_F(AmdEBookTest, CancelBetweenFilesKeepsTheOldArchive) {
    const std::string target = out_ / "B.epub";
    WriteFile(target, "an older archive");
    // 40 is the step after the first of the four files, so the rebuild stops with files still to
    // copy.
    g_cancelAt = 40;
    // A cancel counts as success: the call returns true with error code 0. The missing step 100
    // and the untouched target are what tell it from a finished rebuild.
    EXPECT_TRUE(Rebuild("/Books/Purchases/B.epub", target));
    EXPECT_EQ(link().GetErrorCode(), 0);
    EXPECT_EQ(g_steps, (std::vector<long>{5, 30, 30, 40}));
    EXPECT_EQ(ReadFile(target), "an older archive");
    EXPECT_FALSE(fs::exists(Work()));
    if (fs::exists(Work()))
        for (const auto& e : fs::recursive_directory_iterator(Work()))
            ADD_FAILURE() << e.path();
    // A temporary archive left beside the target would show up here under another name.
    for (const auto& e : fs::directory_iterator(out_.path()))
        EXPECT_EQ(e.path().filename().string(), "B.epub");
}

TEST_F(AmdEBookTest, RefusedBooks) {
    struct Case {
        const char* name;
        const char* folder;
        int code;
        const char* text;
        // Whether the work folder is still there after the refusal. The order of the cases
        // matters: the second leaves it behind, so the third also shows that a refusal for an
        // unknown path removes an existing one.
        bool workLeft;
    };
    const Case cases[] = {
        {"folder without files", "/Books/Purchases/Empty.epub", 7, "Not a valid ePub book file.", true},
        {"folder that does not exist", "/Books/Purchases/None.epub", 7, "Not a valid ePub book file.", true},
        {"folder outside a book", "/Books/Plain", 7, "Not a valid ePub book file, path extend unknown:\n/Books/Plain/a.txt",
         false},
        {"book path that climbs out", "/Books/Purchases/X.epub/../B.epub", 7,
         "Not a valid ePub book file, path extend unknown:\n/Books/Purchases/X.epub/../B.epub/META-INF/container.xml",
         false},
    };
    // What a climbing path would reach from the work folder.
    const std::string sentinel = PrivateFolder() + "/B.epub/META-INF/container.xml";
    // Taken from the work folder, "../B.epub/META-INF/container.xml" lands on exactly this file,
    // so a copy that followed the climbing path would overwrite the text checked after the loop.
    MakeDirs(PrivateFolder() + "/B.epub/META-INF");
    WriteFile(sentinel, "keep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = out_ / "book.epub";
        WriteFile(target, "an older archive");
        EXPECT_FALSE(Rebuild(c.folder, target));
        EXPECT_EQ(link().GetErrorCode(), c.code);
        const std::string text = Utf8(link().GetLastErrorText());
        // Which file of the book is named depends on the order of the listing, so the text is
        // compared up to the book's folder only; rfind with position 0 tests for a prefix.
        if (std::string(c.name) == "book path that climbs out")
            EXPECT_EQ(text.rfind("Not a valid ePub book file, path extend unknown:\n/Books/Purchases/X.epub/../B.epub/", 0),
                      0u)
                << text;
        else
            EXPECT_EQ(text, c.text);
        EXPECT_EQ(ReadFile(target), "an older archive");
        EXPECT_EQ(fs::exists(Work()), c.workLeft);
    }
    EXPECT_EQ(ReadFile(sentinel), "keep");

    // A target that cannot be replaced.
    const std::string folderTarget = out_ / "folder.epub";
    MakeDirs(folderTarget);
    // The book itself is sound, so the failure comes at the target: code 8, with no text to go
    // with it.
    EXPECT_FALSE(Rebuild("/Books/Purchases/B.epub", folderTarget));
    EXPECT_EQ(link().GetErrorCode(), 8);
    EXPECT_EQ(Utf8(link().GetLastErrorText()), "");
}

TEST_F(AmdEBookTest, FailedCopyAndUnreadableCover) {
    const std::string target = out_ / "B.epub";
    WriteFile(target, "an older archive");
    // The chapter has 100000 bytes, so the fault strikes in the middle of a file.
    ASSERT_TRUE(dev_->Do("read_fault", R"("path": "/Books/Purchases/B.epub/OEBPS/Text/ch1.xhtml",)"
                                       R"( "after": 1000, "status": 1)"));
    EXPECT_FALSE(Rebuild("/Books/Purchases/B.epub", target));
    EXPECT_EQ(link().GetErrorCode(), 7);
    EXPECT_EQ(Utf8(link().GetLastErrorText()),
              "Error while reading: /Books/Purchases/B.epub/OEBPS/Text/ch1.xhtml\n Error Code: 1\n");
    EXPECT_EQ(ReadFile(target), "an older archive");
    // A failed copy clears the work folder, unlike the refusal of a book without files.
    EXPECT_FALSE(fs::exists(Work()));
    ASSERT_TRUE(dev_->Do("clear_faults", ""));

    // A cover that is listed but cannot be opened is left out.
    WriteFile(root_ / "Books/Purchases/T.EPUB/iTunesArtwork", "cover");
    // The fault hits the opening of the file while the folder still lists it. Unlike the read
    // error above, this must not end the rebuild.
    ASSERT_TRUE(dev_->Do("afc_fault", R"("operation": "file_open", "status": 10,)"
                                      R"( "path": "/Books/Purchases/T.EPUB/iTunesArtwork")"));
    ASSERT_TRUE(Rebuild("/Books/Purchases/T.EPUB", target)) << Utf8(link().GetLastErrorText());
    auto names = Names(ReadArchive(target));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tiny", "\xC4\x8D" "apitre \xC3\xA9.xhtml"}));
}

TEST_F(AmdEBookTest, NamesFromTheDeviceStayInTheWorkFolder) {
    const std::string sentinel = PrivateFolder() + "/evil.txt";
    WriteFile(sentinel, "keep");
    // Replaces the real listing of the book's folder. META-INF and OEBPS are not in it, so
    // mimetype is the one ordinary name left to pack.
    ASSERT_TRUE(dev_->Do("listing", R"("path": "/Books/Purchases/B.epub",)"
                                    R"( "names": [".", "..", "../../evil.txt", "..", "mimetype"])"));
    // Describes the climbing name as a regular file of 4 bytes, so that it looks like something to
    // copy and is not passed over merely for lack of file information.
    ASSERT_TRUE(dev_->Do("file_info", R"("path": "/Books/Purchases/B.epub/../../evil.txt",)"
                                      R"( "info": {"st_size": "4", "st_ifmt": "S_IFREG"})"));
    const std::string target = out_ / "B.epub";
    // The odd names are left out without failing the book, and the rebuild still succeeds with
    // what remains.
    ASSERT_TRUE(Rebuild("/Books/Purchases/B.epub", target)) << Utf8(link().GetLastErrorText());
    EXPECT_EQ(Names(ReadArchive(target)), (std::vector<std::string>{"mimetype"}));
    EXPECT_EQ(ReadFile(sentinel), "keep");
}

}  // namespace
