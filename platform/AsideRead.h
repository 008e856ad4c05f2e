// A file on a volume that may stop answering (a disk-mode device): its open
// and its reads run on a thread of their own, while the caller waits with
// the device deadline and its stop test. A call that meets either is
// abandoned: the caller goes on, and the thread, once the kernel lets it
// go, closes the file and ends by itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "DeviceDeadline.h"

namespace harbex::platform {

enum class AsideEnd { Done, Failed, NoAnswer, Stopped };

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
    // empty). Failed: errno's value in error().
    AsideEnd Open(const std::string& root, const std::string& path, struct stat* st);
    // Reads up to max bytes (at most kAsideReadBytes); *data points at them
    // until the next call, *got is their count (0 at the end).
    AsideEnd Read(size_t max, const char** data, size_t* got);
    int error() const { return m_error; }

    struct Shared;

private:
    AsideEnd Wait();

    std::shared_ptr<Shared> m_shared;
    std::function<bool()> m_stop;
    std::chrono::milliseconds m_limit;
    bool m_abandoned = false;
    int m_error = 0;
};

// The copy loop's step (CopyStep) of an aside file: a step's bytes come in
// aside reads, each with its own deadline, and are written to the target.
class AsideCopyStep {
public:
    explicit AsideCopyStep(AsideFile& file) : m_file(&file) {}
    long long operator()(int out, size_t max);

private:
    AsideFile* m_file;
};

// How long a call must have waited before a stop abandons it.
constexpr std::chrono::milliseconds kAsideStopGrace{1000};
// Most bytes one aside read asks for.
constexpr size_t kAsideReadBytes = 256 * 1024;

}  // namespace harbex::platform
