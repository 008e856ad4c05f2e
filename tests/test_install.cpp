// The program installed as Linux programs install: `cmake --install` into a
// temporary prefix, then the installed program started from its bin/ link
// under Xvfb and openbox, seen from outside: its window, the class the
// desktop entry names, its icon, and its pages and pictures drawn from the
// installed resources; --help and --version; a copy of the binary away from
// its resources, which says so and ends; and the Debian package that `cpack`
// makes, installed into and removed from a private dpkg root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "OutsideDisplay.h"
#include "ProgramProcess.h"
#include "ProgramWindowTitles.h"
#include "TestSupport.h"
#include "WindowManager.h"

namespace {

namespace fs = std::filesystem;
namespace windows = harbex::test::program_windows;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using harbex::test::OutsideDisplay;
using harbex::test::ProgramProcess;
using harbex::test::ReadFile;
using harbex::test::Scaled;
using harbex::test::TempDir;

const char kId[] = "org.harbex.Harbex";
const int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// A shell command's status and standard output (standard error joined).
int Shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The value of a key of the desktop entry's main group.
std::string EntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// The tree installed by `cmake --install` into a fresh prefix.
class Installed {
public:
    Installed() {
        std::string output;
        status = Shell("cmake --install " + Quoted(HARBEX_BINARY_DIR) + " --prefix " +
                           Quoted(prefix.path()),
                       &output);
        EXPECT_EQ(status, 0) << output;
    }
    std::string operator/(const std::string& relative) const { return prefix / relative; }
    TempDir prefix;
    int status = -1;
};

// What an X client outside the program reads of a window.
class Looker {
public:
    Looker() : m_display(XOpenDisplay(nullptr)) {}
    ~Looker() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    // WM_CLASS: the class part, which desktops match with StartupWMClass.
    std::string Class(unsigned long window) {
        XClassHint hint{};
        if (!XGetClassHint(m_display, window, &hint))
            return {};
        const std::string out = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        return out;
    }

    // The sizes of the pictures in _NET_WM_ICON, and the 48-pixel one's
    // pixels (ARGB).
    std::set<int> IconSizes(unsigned long window, std::vector<unsigned long>* icon48 = nullptr) {
        std::set<int> sizes;
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(m_display, "_NET_WM_ICON", False);
        if (XGetWindowProperty(m_display, window, atom, 0, 1 << 22, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) != Success || !data)
            return sizes;
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long at = 0; at + 2 <= count;) {
            const unsigned long width = values[at], height = values[at + 1];
            if (width == 0 || at + 2 + width * height > count)
                break;
            if (width == height)
                sizes.insert(int(width));
            if (icon48 && width == 48 && height == 48)
                icon48->assign(values + at + 2, values + at + 2 + width * height);
            at += 2 + width * height;
        }
        XFree(data);
        return sizes;
    }

    // How many pixels of the window's contents have exactly this colour.
    long Pixels(unsigned long window, unsigned r, unsigned g, unsigned b) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return -1;
        XImage* image = XGetImage(m_display, window, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return -1;
        long found = 0;
        for (int y = 0; y < image->height; y++)
            for (int x = 0; x < image->width; x++) {
                const unsigned long pixel = XGetPixel(image, x, y);
                if (((pixel >> 16) & 0xff) == r && ((pixel >> 8) & 0xff) == g && (pixel & 0xff) == b)
                    found++;
            }
        XDestroyImage(image);
        return found;
    }

private:
    Display* m_display;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + Scaled(timeout);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(Install, LaysOutTheProgramAsLinuxProgramsAre) {
    Installed tree;
    ASSERT_EQ(tree.status, 0);
    struct stat st;
    ASSERT_EQ(lstat((tree / "bin/harbex").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fs::read_symlink(tree / "bin/harbex").string(), "../lib/harbex/harbex");
    for (const std::string& file :
         {std::string("lib/harbex/harbex"), std::string("lib/harbex/resources/connect.htm"),
          std::string("lib/harbex/resources/title.htm"), std::string("lib/harbex/resources/logo.htm"),
          std::string("lib/harbex/resources/images/Copy2Folder.bmp"),
          std::string("lib/harbex/resources/images/17.bmp"),
          "share/applications/" + std::string(kId) + ".desktop",
          "share/metainfo/" + std::string(kId) + ".metainfo.xml"})
        EXPECT_TRUE(fs::is_regular_file(tree / file)) << file;
    for (int size : kIconSizes) {
        const std::string icon = tree / ("share/icons/hicolor/" + std::to_string(size) + "x" +
                                         std::to_string(size) + "/apps/" + kId + ".png");
        ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
        // A PNG of that size: its header says so.
        const std::string bytes = ReadFile(icon);
        ASSERT_GE(bytes.size(), 24u);
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
        const auto word = [&](size_t at) {
            return (unsigned(uint8_t(bytes[at])) << 24) | (unsigned(uint8_t(bytes[at + 1])) << 16) |
                   (unsigned(uint8_t(bytes[at + 2])) << 8) | unsigned(uint8_t(bytes[at + 3]));
        };
        EXPECT_EQ(word(16), unsigned(size));
        EXPECT_EQ(word(20), unsigned(size));
    }
    const std::string entry = ReadFile(tree / ("share/applications/" + std::string(kId) + ".desktop"));
    EXPECT_EQ(EntryValue(entry, "Exec"), "harbex");
    EXPECT_EQ(EntryValue(entry, "Icon"), kId);
    const std::string metainfo = ReadFile(tree / ("share/metainfo/" + std::string(kId) + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<release version=\"" HARBEX_VERSION "\""), std::string::npos);
    EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">org.harbex.Harbex.desktop</launchable>"),
              std::string::npos);

    // The two options print and end, without a display.
    struct Case {
        const char* option;
        std::string starts;
    };
    for (const Case& c : {Case{"--version", "Harbex " HARBEX_VERSION "\n"},
                          Case{"--help", "Usage: harbex [--help] [--version]\n"}}) {
        std::string output;
        EXPECT_EQ(Shell("env -u DISPLAY " + Quoted(tree / "bin/harbex") + " " + c.option, &output), 0);
        EXPECT_EQ(output.substr(0, c.starts.size()), c.starts) << output;
    }
}

TEST(Install, InstalledProgramShowsItsIconAndPages) {
    Installed tree;
    ASSERT_EQ(tree.status, 0);
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    OutsideDisplay x;
    Looker look;
    ASSERT_TRUE(x.ok() && look.ok());
    TempDir home, logs;
    ProgramProcess app(tree / "bin/harbex", home.path(), logs / "stderr.txt");
    ASSERT_TRUE(app.started());
    const OutsideDisplay::WindowId main = x.WaitFor(windows::kMainWindow, 30s);
    ASSERT_NE(main, 0u) << app.Errors();

    // The desktop entry's class is the window's, so that a desktop ties the
    // window to the entry and its icon.
    const std::string entry = ReadFile(tree / ("share/applications/" + std::string(kId) + ".desktop"));
    EXPECT_EQ(look.Class(main), EntryValue(entry, "StartupWMClass"));
    EXPECT_EQ(look.Class(main), "Harbex");
    // The window carries the icon in every installed size (what a task bar
    // that shows window icons draws).
    std::vector<unsigned long> icon48;
    EXPECT_EQ(look.IconSizes(main, &icon48), std::set<int>(std::begin(kIconSizes), std::end(kIconSizes)));
    ASSERT_EQ(icon48.size(), 48u * 48u);
    // The tile's blue at its middle row's edge: the program's own picture.
    EXPECT_EQ(icon48[12 * 48 + 3] & 0xffffffff, 0xff3a7accul) << std::hex << icon48[12 * 48 + 3];

    // Its pages and pictures came from the installed resources: the banner's
    // colour (title.htm) and the folder button's gold (Copy2Folder.bmp).
    EXPECT_TRUE(WaitUntil([&] { return look.Pixels(main, 0x26, 0x60, 0x8f) > 1000; }, 10s))
        << "no banner";
    EXPECT_GT(look.Pixels(main, 240, 180, 20), 100) << "no folder button picture";

    EXPECT_TRUE(x.AskClose(main));
    EXPECT_TRUE(app.WaitForEnd(Scaled(30s)));
    EXPECT_EQ(app.status(), 0) << app.Errors();
}

TEST(Install, BinaryAwayFromItsResourcesSaysSoAndEnds) {
    Installed tree;
    ASSERT_EQ(tree.status, 0);
    TempDir elsewhere, home, logs;
    fs::copy_file(tree / "lib/harbex/harbex", elsewhere / "harbex");
    fs::permissions(elsewhere / "harbex", fs::perms::owner_all);
    harbex::test::WindowManager manager;
    ASSERT_TRUE(manager.running());
    OutsideDisplay x;
    ASSERT_TRUE(x.ok());
    ProgramProcess app(elsewhere / "harbex", home.path(), logs / "stderr.txt");
    ASSERT_TRUE(app.started());
    const OutsideDisplay::WindowId box = x.WaitFor("Error", 30s);
    ASSERT_NE(box, 0u) << app.Errors();
    EXPECT_EQ(x.Find(windows::kMainWindow), 0u) << "a window without its pages";
    const std::string errors = app.Errors();
    EXPECT_NE(errors.find("harbex: Harbex cannot start: its pictures and pages are missing (they "
                          "belong in " + (elsewhere / "resources/") + ")."),
              std::string::npos)
        << errors;
    for (int attempt = 0; attempt < 5 && x.Shown(box); attempt++) {
        if (x.Activate(box))
            x.PressKeys("Return");
        WaitUntil([&] { return !x.Shown(box); }, 2s);
    }
    EXPECT_TRUE(app.WaitForEnd(Scaled(30s)));
    EXPECT_NE(app.status(), 0);
}

// The package: its files where Debian puts them, the dependencies found from
// the binary, and dpkg's own install and removal into a root of the test's.
TEST(Install, DebianPackageInstallsAndRemoves) {
    TempDir packages;
    std::string output;
    ASSERT_EQ(Shell("cd " + Quoted(HARBEX_BINARY_DIR) + " && cpack -G DEB -B " + Quoted(packages.path()),
                    &output),
              0)
        << output;
    std::string deb;
    for (const auto& file : fs::directory_iterator(packages.path()))
        if (file.path().extension() == ".deb")
            deb = file.path().string();
    ASSERT_FALSE(deb.empty()) << output;
    EXPECT_EQ(fs::path(deb).filename().string(), "harbex_" HARBEX_VERSION "_amd64.deb");

    std::string fields;
    ASSERT_EQ(Shell("dpkg-deb -f " + Quoted(deb) + " Package Version Architecture Depends Recommends", &fields), 0);
    EXPECT_NE(fields.find("Package: harbex\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: " HARBEX_VERSION "\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libwxgtk3.2-1"), std::string::npos) << fields;
    EXPECT_NE(fields.find("libimobiledevice"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Recommends: usbmuxd"), std::string::npos) << fields;

    TempDir root;
    for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        fs::create_directories(root / folder);
    harbex::test::WriteFile(root / "var/lib/dpkg/status", "");
    harbex::test::WriteFile(root / "var/lib/dpkg/available", "");
    // The test's root has none of the packages the program needs: dpkg is
    // told to go on without them; everything else is dpkg's own doing.
    const std::string dpkg = "dpkg --root=" + Quoted(root.path()) +
                             " --log=/dev/null --force-not-root --force-depends --force-script-chrootless ";
    ASSERT_EQ(Shell(dpkg + "-i " + Quoted(deb), &output), 0) << output;
    struct stat st;
    EXPECT_EQ(lstat((root / "usr/bin/harbex").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    for (const char* file : {"usr/lib/harbex/harbex", "usr/lib/harbex/resources/connect.htm",
                             "usr/share/applications/org.harbex.Harbex.desktop",
                             "usr/share/icons/hicolor/48x48/apps/org.harbex.Harbex.png",
                             "usr/share/metainfo/org.harbex.Harbex.metainfo.xml"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    std::string listed;
    EXPECT_EQ(Shell(dpkg + "-L harbex", &listed), 0);
    EXPECT_NE(listed.find("/usr/lib/harbex/harbex\n"), std::string::npos) << listed;
    ASSERT_EQ(Shell(dpkg + "-r harbex", &output), 0) << output;
    EXPECT_FALSE(fs::exists(root / "usr/lib/harbex")) << "left after removal";
    EXPECT_FALSE(fs::exists(root / "usr/share/applications/org.harbex.Harbex.desktop"));
    EXPECT_EQ(lstat((root / "usr/bin/harbex").c_str(), &st), -1);
}

}  // namespace
