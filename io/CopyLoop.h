// The one copy loop of the program: moves a file's bytes from a source to a
// descriptor in steps, reports progress after each step, and fails when the
// source ends before the size it had when it was opened (or, where the
// source is asked past that size, when it gives more).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace harbex::io {

// What a step gives besides a count of bytes moved (0: the source ended).
constexpr long long kStepReadFailed = -1;
constexpr long long kStepWriteFailed = -2;
constexpr long long kStepTooMuch = -3;  // the source gave more than was asked
constexpr long long kStepNoAnswer = -4;  // the source gave no answer in time
constexpr long long kStepStopped = -5;   // the stop came while the source was asked

// Moves up to `max` bytes of the source into `out`.
using CopyStep = std::function<long long(int out, size_t max)>;

enum class CopyEnd { Done, ReadFailed, WriteFailed, Short, Long, Cancelled, NoAnswer };

struct CopyPlan {
    std::uint64_t size = 0;    // the source's size at open
    size_t step = 0;           // most bytes asked for at once
    // After the size the source is asked for one more byte and must give 0
    // (a device that vanished fails that read instead).
    bool confirmEnd = false;
    std::function<bool()> cancelled;                   // tested before each step
    std::function<void(std::uint64_t done)> progress;  // after each step
};

struct CopyResult {
    CopyEnd end;
    std::uint64_t done;
};

CopyResult RunCopy(const CopyStep& step, int out, const CopyPlan& plan);

// Bytes per step of a local copy: large enough to keep pace with cp, small
// enough that the file's progress moves several times a second.
constexpr size_t kLocalCopyStep = size_t(8) << 20;

// The step of a local source: an in-kernel copy (copy_file_range, as cp
// does) where the file systems offer it, reads and writes through a buffer
// where they do not.
class LocalCopyStep {
public:
    explicit LocalCopyStep(int in) : m_in(in) {}
    long long operator()(int out, size_t max);

private:
    int m_in;
    bool m_kernel = true;
    bool m_moved = false;
    std::vector<char> m_buffer;  // made at the first buffered step
};

enum class LocalCopyEnd { Done, SourceFailed, TargetFailed, ReadFailed, WriteFailed, NoAnswer, Stopped };

// Copies the regular file `from` to `to` in steps of `step` bytes: the
// source opened through no link, below root when root is given
// (OpenFileUnder), else at its last component only (OpenRegularFile); the
// target written through a SafeWriter (unnamed where the file system and the
// thread's batch take it; its missing folders made) and put in place, or
// handed to the thread's batch, only when every byte of the source's size
// at open has arrived. SourceFailed: the source cannot be opened;
// TargetFailed: the target's temporary file cannot be made; ReadFailed: a
// read failed or the source ended early; WriteFailed: a write, or putting
// the file in place, failed. progress(done, size) follows each step.
// written, when given, gets the finished file's device and inode (which
// putting it in place keeps).
// A source below root is on a device's volume: its open and its reads run
// aside (AsideFile) with the device deadline, the open while the target is
// made (which is dropped when the open fails), and NoAnswer says the volume
// did not answer in time, Stopped that stop came while the volume kept a
// call unanswered. Otherwise a stop does not cut the copy short.
LocalCopyEnd CopyLocalFile(const std::string& root, const std::string& from, const std::string& to,
                           size_t step,
                           const std::function<void(std::uint64_t done, std::uint64_t size)>& progress = {},
                           struct stat* written = nullptr, const std::function<bool()>& stop = {});

}  // namespace harbex::io
