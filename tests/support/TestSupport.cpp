// Shared helpers for the test programs.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace harbex::test {

int TimeScale() {
    // Worked out on the first call and kept: a later change of the environment has no effect, and
    // a bad value is reported once.
    static const int scale = [] {
        const char* text = std::getenv("HARBEX_TIME_SCALE");
        char* end = nullptr;
        const long value = text ? std::strtol(text, &end, 10) : 1;
        // An empty value leaves end at text, "4x" leaves end at the x, and a number too large for
        // a long is clamped by strtol and so fails the upper bound. Each of them falls back to 1.
        if (text && (end == text || *end != '\0' || value < 1 || value > 1000)) {
            std::fprintf(stderr, "HARBEX_TIME_SCALE=%s is not a whole number from 1 to 1000; 1 is used\n", text);
            return 1;
        }
        return static_cast<int>(value);
    }();
    return scale;
}

int Scaled(int limit) {
    // With a scale of 4, a limit of 60 becomes 240. At the largest scale, 1000, limits up to
    // 2147483 still fit an int.
    return limit * TimeScale();
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) {
    return limit * TimeScale();
}

double CpuSeconds() {
    struct timespec now {};
    // This clock adds up the time of all threads of the process, so work done meanwhile by other
    // threads is counted too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by a macro of its own, Clang through __has_feature; both end in this
// one name.
#define HARBEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARBEX_TEST_ASAN 1
#endif
#endif
#if defined(HARBEX_TEST_ASAN)
// The sanitizer runtime's allocator interface (its header is not installed
// for every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// The hooks stay installed once set, so this flag limits the measuring to the time a measured call
// runs.
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_peak{0};

// Runs inside the allocator on whichever thread allocates, so it must not allocate memory itself;
// it uses atomics only.
void TrackPeak(const volatile void*, size_t) {
    if (!g_tracking.load(std::memory_order_relaxed))
        return;
    const size_t now = __sanitizer_get_current_allocated_bytes();
    size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange loads the current value into peak, so the loop ends when this thread has
    // stored its value or another has stored one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now))
        ;
}

// The runtime takes a pair of hooks or none.
void IgnoreFree(const volatile void*) {}

}  // namespace

// If 10 MB are in use at the start and the highest point is 14 MB, the result is 4 MB, even when
// all of it is freed before call returns. Allocations by other threads count as well. The result
// is not negative, because the peak starts at the opening amount.
long long PeakHeapDuring(const std::function<void()>& call) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(TrackPeak, IgnoreFree) != 0;
    if (!installed) {
        call();
        return -1;
    }
    const size_t before = __sanitizer_get_current_allocated_bytes();
    // Set before tracking starts, so that a higher peak from an earlier measurement does not carry
    // over.
    g_peak = before;
    g_tracking = true;
    call();
    g_tracking = false;
    return static_cast<long long>(g_peak.load() - before);
}
#else
long long PeakHeapDuring(const std::function<void()>& call) {
    call();
    return -1;
}
#endif

// On failure the test is marked failed and path_ stays empty, which the destructor takes as
// nothing to remove.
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
        // Changing permissions follows symbolic links, so links are skipped to keep files outside
        // the folder untouched. A folder gets its rights here before the iterator steps into it,
        // so an unreadable one can still be entered.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const {
    // An absolute argument replaces the folder instead of being joined to it, as std::filesystem
    // does: "/a" gives "/a".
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
    // These pointers lead into the strings of argv_storage, so that vector must be complete by
    // now; a later insertion could move them.
    std::vector<char*> argv;
    for (auto& a : argv_storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // execv does not search PATH, so HARBEX_PYTHON has to be a path to the interpreter. The
        // 127 below marks a failed start.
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

const TempDir& BuiltFixtures(const std::string& script) {
    static std::map<std::string, std::unique_ptr<TempDir>> built;
    // Map elements keep their place when others are added, so references returned earlier stay
    // valid. The folder is stored before the builder runs, so a failed build is not tried again in
    // this process.
    std::unique_ptr<TempDir>& folder = built[script];
    if (!folder) {
        folder = std::make_unique<TempDir>();
        EXPECT_EQ(RunFixtureBuilder(script, {folder->path()}), 0) << script;
    }
    return *folder;
}

void CopyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // A fatal assertion leaves only this function; the caller goes on unless it checks for the
    // failure.
    ASSERT_FALSE(ec) << "copy " << from << " -> " << to << ": " << ec.message();
    // Fixtures are read-only; the copies must be writable.
    for (auto it = fs::recursive_directory_iterator(to, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Not fatal: an unreadable file fails the test and gives an empty string.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    // A bare file name has an empty parent, which MakeDirs accepts and ignores.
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

// The limit is used as given, without TimeScale(); a caller that wants it stretched passes
// Scaled(seconds).
bool ReturnsDespiteFifo(const std::string& fifo, const std::function<void()>& call, int seconds) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    const bool inTime =
        finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Without a reader, a non-blocking open for writing fails at once, and the loop tries
        // again after 50 ms. With one waiting, the open succeeds and releases it, and the close
        // gives it end of file. Repeating this serves a call that opens the FIFO more than once.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    // The worker uses call and done by reference, so it must have finished before this function
    // returns.
    worker.join();
    return inTime;
}

namespace {
// Messages of these levels must be expected; info and debug pass.
constexpr int kCheckedLevels = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                               G_LOG_LEVEL_MESSAGE;

// Guards the list below, as messages can be logged from any thread.
std::mutex g_allowed_mutex;
std::vector<std::vector<std::string>> g_allowed_everywhere;

bool AllowedEverywhere(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    for (const auto& fragments : g_allowed_everywhere) {
        // Starts true, so an empty fragment list matches every text.
        bool all = true;
        for (const auto& f : fragments)
            all = all && text.find(f) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

std::string Describe(const gchar* domain, GLogLevelFlags level, const std::string& text) {
    // Tests single bits and not equality, because GLib may add flags such as the fatal one to the
    // level.
    const char* kind = (level & G_LOG_LEVEL_CRITICAL) ? "critical"
                       : (level & G_LOG_LEVEL_WARNING) ? "warning"
                       : (level & G_LOG_LEVEL_ERROR)   ? "error"
                                                       : "message";
    return std::string("unexpected GLib ") + kind + " [" + (domain ? domain : "") + "]: " + text;
}
}  // namespace

void AllowInEveryTest(const std::vector<std::string>& fragments) {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    g_allowed_everywhere.push_back(fragments);
}

void GLogFailOnWarnings(const gchar* domain, GLogLevelFlags level, const gchar* message,
                        gpointer data) {
    // Plain messages are not in this mask, so outside a capture they are just printed, while a
    // GLogCapture does check them. Allowed warnings are printed too.
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) &&
        !AllowedEverywhere(message ? message : "")) {
        ADD_FAILURE() << Describe(domain, level, message ? message : "");
        return;
    }
    g_log_default_handler(domain, level, message, data);
}

GLogCapture::GLogCapture() {
    previous_ = g_log_set_default_handler(&GLogCapture::Handler, this);
}

GLogCapture::~GLogCapture() {
    // Put back before the entries are read, so that new messages go to the earlier handler and not
    // to an object that is going away.
    g_log_set_default_handler(previous_, previous_data_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        // Info and debug entries were stored as well, but they never need to be expected.
        if (e.expected || !(e.message.level & kCheckedLevels) || AllowedEverywhere(e.message.text))
            continue;
        bool allowed = false;
        // One matching list is enough, though within a list every fragment must be present.
        for (const auto& fragments : allowed_)
            allowed = allowed || Holds(e.message.text, fragments);
        if (!allowed)
            ADD_FAILURE() << Describe(e.message.domain.c_str(), e.message.level, e.message.text);
    }
}

void GLogCapture::Handler(const gchar* domain, GLogLevelFlags level, const gchar* message,
                          gpointer self) {
    auto* capture = static_cast<GLogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mutex_);
    // Only stores the message; it is judged in the destructor, which gives Contains() and Allow()
    // time to account for it.
    capture->entries_.push_back({{domain ? domain : "", level, message ? message : ""}, false});
}

bool GLogCapture::Holds(const std::string& text, const std::vector<std::string>& fragments) {
    for (const auto& f : fragments)
        if (text.find(f) == std::string::npos)
            return false;
    return true;
}

std::vector<GLogCapture::Message> GLogCapture::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Message> out;
    for (const Entry& e : entries_)
        out.push_back(e.message);
    return out;
}

// Marks entries although it is const, which is why they are mutable: asking is what makes a
// message expected. A test that checks for an absent message therefore also excuses it if it is
// there.
bool GLogCapture::Contains(const std::vector<std::string>& fragments) const {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (Entry& e : entries_) {
        // Goes on after the first match, so that repeats of the same warning are marked too.
        if (Holds(e.message.text, fragments)) {
            e.expected = true;
            found = true;
        }
    }
    return found;
}

void GLogCapture::Allow(const std::vector<std::string>& fragments) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked at only in the destructor, so the call also covers messages that came before it.
    allowed_.push_back(fragments);
}

void GLogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed entries are not seen by the destructor; the lists given to Allow() remain in force.
    entries_.clear();
}

}  // namespace harbex::test
