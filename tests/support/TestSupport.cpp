// Shared helpers for the test programs.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace harbex::test {

TempDir::TempDir() {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("harbex-test-XXXXXX", &error);
    if (!made) {
        ADD_FAILURE() << "cannot make a temporary folder: " << (error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    path_ = made;
    g_free(made);
}

TempDir::~TempDir() {
    if (path_.empty())
        return;
    std::error_code ec;
    // Make everything writable again so that read-only copies can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
    return (fs::path(path_) / relative).string();
}

std::string SourcePath(const std::string& relative) {
    return (fs::path(HARBEX_SOURCE_DIR) / relative).string();
}

std::string SharedFixture(const std::string& relative) {
    return (fs::path(HARBEX_SHARED_FIXTURES) / relative).string();
}

int RunFixtureBuilder(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv_storage;
    argv_storage.push_back(HARBEX_PYTHON);
    argv_storage.push_back(SourcePath("tests/fixtures/" + script));
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) {
        ADD_FAILURE() << "cannot run fixture builder " << script;
        return -1;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, 0) << "fixture builder " << script << " failed";
    return code;
}

void CopyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "copy " << from << " -> " << to << ": " << ec.message();
    // Fixtures are read-only; the copies must be writable.
    for (auto it = fs::recursive_directory_iterator(to, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    MakeDirs(fs::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

void MakeDirs(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ec;
    fs::create_directories(path, ec);
    ASSERT_FALSE(ec) << "cannot make " << path << ": " << ec.message();
}

GLogCapture::GLogCapture() {
    previous_ = g_log_set_default_handler(&GLogCapture::Handler, this);
}

GLogCapture::~GLogCapture() {
    g_log_set_default_handler(previous_, previous_data_);
}

void GLogCapture::Handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                          gpointer self) {
    auto* capture = static_cast<GLogCapture*>(self);
    capture->messages_.push_back({domain ? domain : "", level, message ? message : ""});
}

bool GLogCapture::Contains(const std::vector<std::string>& fragments) const {
    for (const auto& m : messages_) {
        bool all = true;
        for (const auto& f : fragments)
            all = all && m.text.find(f) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

}  // namespace harbex::test
