// Where the application finds its resources: inside its bundle in the build
// tree, beside its binary once installed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "BundleDir.h"

namespace {

// The folders that exist in the cases below.
const std::set<std::string> kFolders = {"/usr/lib/harbex/resources", "/opt/h x/resources"};

bool Exists(const std::string& folder) {
    return kFolders.count(folder) != 0;
}

TEST(BundleDir, ResourceFolderOfEachLayout) {
    struct Case { const char* executable; const char* resources; };
    const Case cases[] = {
        // The build tree's bundle.
        {"/opt/harbex/Harbex.app/Contents/MacOS/harbex", "/opt/harbex/Harbex.app/Contents/Resources/"},
        {"/Harbex.app/Contents/MacOS/harbex", "/Harbex.app/Contents/Resources/"},
        {"/home/u/my apps/Harbex.app/Contents/MacOS/harbex",
         "/home/u/my apps/Harbex.app/Contents/Resources/"},
        // Installed: the folder beside the binary.
        {"/usr/lib/harbex/harbex", "/usr/lib/harbex/resources/"},
        {"/opt/h x/harbex", "/opt/h x/resources/"},
        // Neither.
        {"/usr/bin/harbex", ""},
        {"/opt/Other.app/Contents/MacOS/harbex", ""},
        {"/opt/harbex/Harbex.app/Contents/MacOS/", ""},
        {"harbex", ""},
        {"lib/harbex/harbex", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harbex::ui::ResourcesOf(c.executable, Exists), c.resources) << c.executable;
}

}  // namespace
