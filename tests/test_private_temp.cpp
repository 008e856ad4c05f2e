// Temporary names beside a target: same folder, unique, and within the
// 255-byte component limit however long the target's own name is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

#include <glib.h>

#include "SafeWriter.h"
#include "TestSupport.h"

using harbex::io::SafeWriteFile;
using harbex::io::SafeWriter;
using harbex::test::ReadFile;
using harbex::test::TempDir;

namespace {

std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += part;
    return out;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

struct NameCase {
    const char* what;
    std::string name;  // the target's file name
    size_t nameBytes;  // its length, as a literal
};

const NameCase kNames[] = {
    {"short", "song.mp3", 8},
    {"250 bytes", Repeat("a", 246) + ".mp3", 250},
    {"255 bytes", Repeat("b", 251) + ".m4a", 255},
    {"255 bytes of three-byte characters", Repeat("\xE9\x9F\xB3", 85), 255},
    {"255 bytes of two-byte characters after one byte", "x" + Repeat("\xC3\xA9", 127), 255},
    {"255 bytes of four-byte characters after three", "abc" + Repeat("\xF0\x9F\x8E\xB5", 63), 255},
};

}  // namespace

// The temporary name never grows with the target's: a target of 255 bytes
// still has room for it.
TEST(SafeWriterTempName, StaysBesideTheTargetWithinTheNameLimit) {
    TempDir dir;
    const std::string folder = dir / "Music \xC3\x84rzte";  // the folder is never cut
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
    std::set<std::string> seen;
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.name.size(), c.nameBytes);
        const std::string target = folder + "/" + c.name;
        SafeWriter writer;
        ASSERT_TRUE(writer.Open(target)) << g_strerror(errno);
        const std::string temp = writer.TempPath();
        EXPECT_EQ(FolderOf(temp), folder + "/");
        const std::string name = NameOf(temp);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(g_utf8_validate(name.c_str(), gssize(name.size()), nullptr));
        EXPECT_TRUE(seen.insert(temp).second) << "repeated " << temp;
        EXPECT_EQ(access(temp.c_str(), F_OK), 0);
        writer.Abandon();
        EXPECT_NE(access(temp.c_str(), F_OK), 0);
    }
    // The same target asked twice gets two names.
    const std::string longTarget = folder + "/" + kNames[2].name;
    SafeWriter first, second;
    ASSERT_TRUE(first.Open(longTarget));
    ASSERT_TRUE(second.Open(longTarget));
    EXPECT_NE(first.TempPath(), second.TempPath());
}

TEST(SafeWriteFile, WritesATargetWithALongName) {
    TempDir dir;
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / c.name;
        ASSERT_TRUE(SafeWriteFile(target, "abc", 3));
        EXPECT_EQ(ReadFile(target), "abc");
        ASSERT_TRUE(SafeWriteFile(target, "de", 2));  // replaced whole
        EXPECT_EQ(ReadFile(target), "de");
        unlink(target.c_str());
    }
    // Nothing but the targets was left behind.
    GDir* listing = g_dir_open(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(g_dir_read_name(listing), nullptr);
    g_dir_close(listing);
}
