// A file on a volume that may stop answering (a disk-mode device): its open
// and its reads run on a thread of their own, while the caller waits with
// the device deadline and its stop test. A call that meets either is
// abandoned: the caller goes on, and the thread, once the kernel lets it
// go, closes the file and ends by itself. Threads whose file was closed in
// time serve the next file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "DeviceDeadline.h"
#include "SafePath.h"

namespace harbex::io {

enum class AsideEnd { Done, Failed, NoAnswer, Stopped };

// A file's first copy step, and the most one read moves. A copy step that
// comes back whole within kAsideQuickStep lets the next one double, up to
// kAsideStepMaxBytes, so a fast volume pays few waits; one that takes
// kAsideSlowStep or longer brings the next back to kAsideStepBytes, so a
// slow volume's calls stay short beside the deadline.
constexpr size_t kAsideStepBytes = size_t(1) << 20;
constexpr size_t kAsideStepMaxBytes = size_t(8) << 20;
constexpr std::chrono::milliseconds kAsideQuickStep{100};
constexpr std::chrono::milliseconds kAsideSlowStep{400};
// How long a call must have waited before a stop abandons it.
constexpr std::chrono::milliseconds kAsideStopGrace{1000};

class AsideFile {
public:
    // limit is the deadline of each call. stop is asked on the caller's
    // thread while it waits; it abandons only a call that has gone
    // unanswered for kAsideStopGrace (a volume that answers finishes what it
    // was asked).
    explicit AsideFile(std::function<bool()> stop = {}, std::chrono::milliseconds limit = kDeviceDeadline);
    ~AsideFile();
    AsideFile(const AsideFile&) = delete;
    AsideFile& operator=(const AsideFile&) = delete;

    // OpenFileUnder(root, path) (OpenRegularFile(path, false) when root is
    // empty); *st gets its status. A failed open leaves its errno in
    // OpenError().
    AsideEnd Open(const std::string& root, const std::string& path, struct stat* st);
    int OpenError() const { return m_openError; }
    // Open, begun: the thread opens the file while the caller goes on (to
    // make the copy's target, say), and EndOpen waits for it and ends it as
    // Open does. Nothing else is asked of the file in between.
    void BeginOpen(const std::string& root, const std::string& path);
    AsideEnd EndOpen(struct stat* st);
    // Moves up to max bytes (at most the file's step, paced as above) of the
    // file to out, as LocalCopyStep does; *moved gets its result (a count, 0
    // at the end, or a step failure code). The thread writes through a
    // duplicate of out of its own, so a write it makes after being abandoned
    // reaches only the file out was open on.
    AsideEnd Copy(int out, size_t max, long long* moved);
    // Closes the thread's duplicate of the copy's target, on the caller's
    // thread: once the copy is over, the target's file is held by its writer
    // alone (a run that ends holds no descriptor of its destination). An
    // abandoned call's thread keeps its duplicate until the kernel lets it
    // go. The destructor does this too.
    void DropTarget();
    // Reads up to max bytes (at most kAsideStepBytes) of the file into to;
    // *got gets the count (0 at the end), or -errno. The thread reads into
    // a buffer of its own, so an abandoned read never reaches to.
    AsideEnd Read(char* to, size_t max, long long* got);

    struct Shared;

private:
    AsideEnd Call(std::function<void(Shared&)> call);
    // Call's two halves: hands the thread the call, then waits for it.
    void Begin(std::function<void(Shared&)> call);
    AsideEnd Await();
    // The thread's own duplicate of out; false once abandoned.
    bool UseTarget(int out);
    // The next copy step's size after a step of asked bytes that moved
    // moved and took took.
    void Pace(size_t asked, long long moved, std::chrono::steady_clock::duration took);

    std::shared_ptr<Shared> m_shared;
    std::function<bool()> m_stop;
    std::chrono::milliseconds m_limit;
    bool m_abandoned = false;
    int m_openError = 0;
    // A begun open: its root, and the caller's kept roots it goes back to.
    bool m_opening = false;
    std::string m_openRoot;
    KeptRoots* m_openKept = nullptr;
    size_t m_step = kAsideStepBytes;
};

// The copy loop's step (CopyStep) of an aside file.
class AsideCopyStep {
public:
    explicit AsideCopyStep(AsideFile& file) : m_file(&file) {}
    long long operator()(int out, size_t max);

private:
    AsideFile* m_file;
};

}  // namespace harbex::io
