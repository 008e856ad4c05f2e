// Where the application finds its bundle's resources.
#include <gtest/gtest.h>

#include "BundleDir.h"

TEST(BundleDir, FolderHoldingTheBundle) {
    struct Case { const char* executable; const char* parent; };
    const Case cases[] = {
        {"/opt/harbex/Harbex.app/Contents/MacOS/harbex", "/opt/harbex"},
        {"/Harbex.app/Contents/MacOS/harbex", "/"},
        {"/home/u/my apps/Harbex.app/Contents/MacOS/harbex", "/home/u/my apps"},
        {"/opt/harbex/bin/harbex", ""},
        {"/opt/Other.app/Contents/MacOS/harbex", ""},
        {"/opt/harbex/Harbex.app/Contents/MacOS/", ""},
        {"harbex", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harbex::ui::BundleParentOf(c.executable), c.parent) << c.executable;
}
