// The settings file's place: the configuration folder of the XDG layout,
// made when missing, and the one-time move of a file the earlier versions
// left in the home folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/sstream.h>

#include "SettingsFile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace harbex::test;

namespace {

struct PlaceCase {
    const char* name;
    const char* configHome;    // relative to the home folder; null: unset
    const char* legacy;        // in the home folder: null none, "/" a folder, else a file's text
    const char* current;       // in the configuration folder: null none, else a file's text
    const char* expectCurrent; // the settings file's text afterwards (null: none)
    bool legacyStays;
};

class SettingsPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlace, LandsInTheConfigurationFolderKeepingEverySetting) {
    const PlaceCase c = GetParam();
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    TempDir home;
    const std::string legacy = home / "org.harbex.Harbex";
    const std::string folder = c.configHome ? home / c.configHome : home / ".config";
    if (c.legacy && std::string(c.legacy) == "/")
        MakeDirs(legacy);
    else if (c.legacy)
        WriteFile(legacy, c.legacy);
    if (c.current) {
        MakeDirs(folder);
        WriteFile(folder + "/org.harbex.Harbex", c.current);
    }
    setenv("HOME", home.path().c_str(), 1);
    if (c.configHome)
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    const std::string path(harbex::ui::PrepareSettingsFile("org.harbex.Harbex").utf8_str());
    EXPECT_EQ(path, folder + "/org.harbex.Harbex");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    if (!c.current) {
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder made here is the user's alone";
    }
    if (c.expectCurrent) {
        EXPECT_EQ(ReadFile(path), c.expectCurrent);
    } else {
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(legacy)), c.legacyStays);
    if (c.legacy && c.legacyStays && std::string(c.legacy) != "/") {
        EXPECT_EQ(ReadFile(legacy), c.legacy);
    }
}

// A home folder on another file system than the configuration folder: the
// settings are copied whole, with the old file's mode, and the old file
// goes.
TEST(SettingsPlace, TakenOverFromAnotherFileSystemKeepingTheMode) {
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    TempDir config;
    char pattern[] = "/dev/shm/harbex-home-XXXXXX";
    struct stat shm, here;
    if (stat("/dev/shm", &shm) != 0 || stat(config.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        !mkdtemp(pattern))
        GTEST_SKIP() << "no second file system to take the settings from";
    const std::string home = pattern;
    const std::string legacy = home + "/org.harbex.Harbex";
    WriteFile(legacy, "[Options]\nSort Column=3\n");
    ASSERT_EQ(chmod(legacy.c_str(), 0640), 0);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string path(harbex::ui::PrepareSettingsFile("org.harbex.Harbex").utf8_str());
    EXPECT_EQ(path, config / "org.harbex.Harbex");
    EXPECT_EQ(ReadFile(path), "[Options]\nSort Column=3\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(legacy));
    fs::remove_all(home);
}

// The whole store replaces the file, which keeps its mode; a folder that
// cannot take it leaves nothing.
TEST(SettingsSave, WritesTheWholeStoreKeepingTheFileMode) {
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    TempDir dir;
    const std::string path = dir / "org.harbex.Harbex";
    WriteFile(path, "[Options]\nSort Column=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    wxStringInputStream in("[Options]\nSort Column=1\n");
    wxFileConfig config(in);
    config.Write("/Options/Sort Column", 4L);
    config.Write("/Options/Media Folder", wxString::FromUTF8("/home/u/M\xC3\xBCsik"));
    ASSERT_TRUE(harbex::ui::SaveSettingsFile(config, wxString::FromUTF8(path.c_str())));
    // Spaces in keys escaped, as the toolkit writes them.
    EXPECT_EQ(ReadFile(path), "[Options]\nSort\\ Column=4\nMedia\\ Folder=/home/u/M\xC3\xBCsik\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(harbex::ui::SaveSettingsFile(config, wxString::FromUTF8((dir / "no/such").c_str())));
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "org.harbex.Harbex");
}

// What goes into the store comes back as it went in, and reaches the file as
// it is: no variable is put in a value's place, on the way in or out.
TEST(SettingsStore, KeepsValuesAsWritten) {
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    TempDir dir;
    const std::string path = dir / "org.harbex.Harbex";
    const char* const values[] = {"$HOME/x", "${HOME}/x", "/abs/$USER/x", "%HOME%/x", "~/x",
                                  "/a\\b \"q\" 'c'/M\xC3\xBCsik"};
    {
        std::unique_ptr<wxFileConfig> store(harbex::ui::NewSettingsStore(wxString::FromUTF8(path.c_str())));
        for (size_t i = 0; i < std::size(values); i++)
            store->Write(wxString::Format("/Options/Folder %zu", i), wxString::FromUTF8(values[i]));
        for (size_t i = 0; i < std::size(values); i++)
            EXPECT_EQ(std::string(store->Read(wxString::Format("/Options/Folder %zu", i)).utf8_str()),
                      values[i]);
        ASSERT_TRUE(harbex::ui::SaveSettingsFile(*store, wxString::FromUTF8(path.c_str())));
    }
    // Read again as the next start reads it.
    std::unique_ptr<wxFileConfig> store(harbex::ui::NewSettingsStore(wxString::FromUTF8(path.c_str())));
    for (size_t i = 0; i < std::size(values); i++)
        EXPECT_EQ(std::string(store->Read(wxString::Format("/Options/Folder %zu", i)).utf8_str()),
                  values[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsPlace,
    ::testing::Values(
        PlaceCase{"FirstStart", nullptr, nullptr, nullptr, nullptr, false},
        PlaceCase{"HomeFileTakenOver", nullptr, "[Options]\nSort Column=3\n", nullptr,
                  "[Options]\nSort Column=3\n", false},
        PlaceCase{"OwnConfigFolder", "elsewhere/cfg", "[Options]\nSort Column=3\n", nullptr,
                  "[Options]\nSort Column=3\n", false},
        // Both hold settings: the folder's are the newer; the old file stays.
        PlaceCase{"BothKept", nullptr, "[Options]\nSort Column=3\n", "[Options]\nSort Column=5\n",
                  "[Options]\nSort Column=5\n", true},
        PlaceCase{"AlreadyThere", nullptr, nullptr, "[Options]\nSort Column=5\n",
                  "[Options]\nSort Column=5\n", false},
        // Not a file: nothing to take.
        PlaceCase{"FolderOfThatName", nullptr, "/", nullptr, nullptr, true}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

}  // namespace
