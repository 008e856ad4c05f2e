// Bounded reads of local regular files: what is read, and what is refused.
#include "RegularFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>

using harbex::test::TempDir;
using harbex::test::WriteFile;

TEST(RegularFile, ReadsBoundedFilesAndRefusesTheRest) {
    TempDir dir;
    WriteFile(dir / "ten", "0123456789");
    WriteFile(dir / "empty", "");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir / "ten").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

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
        {"fifo", 1 << 20, SIZE_MAX, false, "", -1},  // refused at once, no writer awaited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " below " + std::to_string(c.tooLarge));
        std::string out = "";
        off_t size = -1;
        // A read that blocks is released after a generous wait (a writer
        // opens the FIFO) and counts as a failure.
        auto read = std::async(std::launch::async, [&] {
            return harbex::io::ReadRegularFile(dir / c.name, c.tooLarge, c.want, out, &size);
        });
        if (read.wait_for(harbex::test::Scaled(std::chrono::milliseconds(20000))) != std::future_status::ready) {
            ADD_FAILURE() << "the read blocked";
            const int writer = open((dir / c.name).c_str(), O_WRONLY | O_NONBLOCK);
            read.wait();
            close(writer);
            continue;
        }
        EXPECT_EQ(read.get(), c.ok);
        EXPECT_EQ(out, c.contents);
        EXPECT_EQ(size, c.size);
    }
}
