// Bounded reads of local regular files: what is read, and what is refused.
#include "RegularFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using harbex::test::TempDir;
using harbex::test::WriteFile;

TEST(RegularFile, ReadsBoundedFilesAndRefusesTheRest) {
    TempDir dir;
    WriteFile(dir / "ten", "0123456789");
    WriteFile(dir / "empty", "");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir / "ten").c_str(), (dir / "link").c_str()), 0);

    struct Case {
        const char* name;
        off_t tooLarge;
        size_t want;
        bool ok;
        const char* contents;
        off_t size;
    };
    const Case cases[] = {
        {"ten", 11, SIZE_MAX, true, "0123456789", 10},
        {"ten", 10, SIZE_MAX, false, "", -1},  // the bound itself is too large
        {"ten", 11, 4, true, "0123", 10},      // a leading part
        {"empty", 1, SIZE_MAX, true, "", 0},
        {"link", 11, SIZE_MAX, true, "0123456789", 10},  // a link to a file is read
        {"folder", 1 << 20, SIZE_MAX, false, "", -1},
        {"missing", 1 << 20, SIZE_MAX, false, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " below " + std::to_string(c.tooLarge));
        std::string out = "";
        off_t size = -1;
        EXPECT_EQ(harbex::platform::ReadRegularFile(dir / c.name, c.tooLarge, c.want, out, &size), c.ok);
        EXPECT_EQ(out, c.contents);
        EXPECT_EQ(size, c.size);
    }
}
