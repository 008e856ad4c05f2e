// Temporary names beside a target: same folder, unique, and within the
// 255-byte component limit however long the target's own name is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

#include <glib.h>

#include "PrivateTemp.h"
#include "TestSupport.h"

using harbex::platform::SiblingTempName;
using harbex::platform::WriteFileAtomically;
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
    size_t unit;       // bytes per character: the kept part is a whole number of them
};

const NameCase kNames[] = {
    {"short", "song.mp3", 8, 1},
    {"250 bytes", Repeat("a", 246) + ".mp3", 250, 1},
    {"255 bytes", Repeat("b", 251) + ".m4a", 255, 1},
    {"255 bytes of three-byte characters", Repeat("\xE9\x9F\xB3", 85), 255, 3},
    {"255 bytes of two-byte characters after one byte", "x" + Repeat("\xC3\xA9", 127), 255, 2},
    {"255 bytes of four-byte characters after three", "abc" + Repeat("\xF0\x9F\x8E\xB5", 63), 255, 4},
};

}  // namespace

TEST(SiblingTempName, StaysBesideTheTargetWithinTheNameLimit) {
    TempDir dir;
    const std::string folder = dir / "Music \xC3\x84rzte";  // the folder is never cut
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
    std::set<std::string> seen;
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.name.size(), c.nameBytes);
        const std::string target = folder + "/" + c.name;
        const std::string temp = SiblingTempName(target);
        EXPECT_EQ(FolderOf(temp), folder + "/");
        const std::string name = NameOf(temp);
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(g_utf8_validate(name.c_str(), gssize(name.size()), nullptr));
        EXPECT_EQ(name.substr(name.size() - 5), ".part");
        EXPECT_TRUE(seen.insert(temp).second) << "repeated " << temp;

        // What is kept of the target's name is a whole-character prefix of it.
        const size_t hbx = name.rfind(".hbx");
        ASSERT_NE(hbx, std::string::npos);
        EXPECT_EQ(c.name.compare(0, hbx, name, 0, hbx), 0);
        if (c.nameBytes == 8)
            EXPECT_EQ(name.substr(0, hbx), "song.mp3");
        else
            EXPECT_GT(hbx, 200u);  // the suffix takes well under 55 bytes
        const size_t lead = c.unit == 1 ? 0 : c.nameBytes % c.unit;
        EXPECT_EQ((hbx - lead) % c.unit, 0u);

        // The name can be made, which a name past the limit cannot.
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << g_strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlink(temp.c_str());
        }
    }
    // A bare file name gets a bare temporary name.
    EXPECT_EQ(FolderOf(SiblingTempName("song.mp3")), "");
    // The same target asked twice gets two names, also when cut.
    const std::string longTarget = folder + "/" + kNames[2].name;
    EXPECT_NE(SiblingTempName(longTarget), SiblingTempName(longTarget));
}

TEST(WriteFileAtomically, WritesATargetWithALongName) {
    TempDir dir;
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        const std::string target = dir / c.name;
        ASSERT_TRUE(WriteFileAtomically(target, "abc", 3));
        EXPECT_EQ(ReadFile(target), "abc");
        ASSERT_TRUE(WriteFileAtomically(target, "de", 2));  // replaced whole
        EXPECT_EQ(ReadFile(target), "de");
        unlink(target.c_str());
    }
    // Nothing but the targets was left behind.
    GDir* listing = g_dir_open(dir.path().c_str(), 0, nullptr);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(g_dir_read_name(listing), nullptr);
    g_dir_close(listing);
}
