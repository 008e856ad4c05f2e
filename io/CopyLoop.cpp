// The copy loop and the step of a local source.
#include "CopyLoop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "AsideRead.h"
#include "SafePath.h"
#include "SafeWriter.h"
#include "ScopedFd.h"
#include "TempFile.h"

namespace harbex::io {

namespace {

// Copies one file in bounded steps and puts the result in place only when every byte has arrived.
// CopyLocalFile opens the source and the target's writer, picks a step object for the kind of
// source, and hands both to RunCopy. RunCopy alone keeps the count of bytes and judges what each
// step returns; the step only moves bytes between descriptors whose own offsets mark the position.
// Commit comes last, so an earlier return leaves the target uncommitted.
constexpr size_t kBufferBytes = 256 * 1024;

}  // namespace

// With a size of 20 MiB and steps of 8 MiB the asks are 8, 8 and 4 MiB; the next turn finds
// nothing remaining and ends without touching the source, unless confirmEnd wants the extra read.
CopyResult RunCopy(const CopyStep& step, int out, const CopyPlan& plan) {
    // A step of zero would ask for nothing, and the 0 that came back would pass for the end of the
    // source.
    const size_t most = plan.step > 0 ? plan.step : kLocalCopyStep;
    std::uint64_t done = 0;
    for (;;) {
        // Tested ahead of the size, so a cancel that arrives with the last byte still gives
        // Cancelled.
        if (plan.cancelled && plan.cancelled())
            return {CopyEnd::Cancelled, done};
        const std::uint64_t remaining = plan.size > done ? plan.size - done : 0;
        if (remaining == 0 && !plan.confirmEnd)
            return {CopyEnd::Done, done};
        // The minimum is taken in 64 bits before narrowing, so a large remainder is not cut off
        // where size_t is smaller.
        const size_t ask = remaining == 0 ? 1 : size_t(std::min<std::uint64_t>(remaining, most));
        const long long n = step(out, ask);
        if (n == kStepReadFailed)
            return {CopyEnd::ReadFailed, done};
        if (n == kStepWriteFailed)
            return {CopyEnd::WriteFailed, done};
        if (n == kStepNoAnswer)
            return {CopyEnd::NoAnswer, done};
        if (n == kStepStopped)
            return {CopyEnd::Cancelled, done};
        // Bytes past the size, or more than were asked for, are not added to done, which therefore
        // never exceeds plan.size.
        if (n == kStepTooMuch || (n > 0 && (remaining == 0 || std::uint64_t(n) > ask)))
            return {CopyEnd::Long, done};
        // An end at the full size is the confirmed one; a source of 10 bytes that ends after 6
        // gives Short with done at 6.
        if (n <= 0)
            return {done == plan.size ? CopyEnd::Done : CopyEnd::Short, done};
        done += std::uint64_t(n);
        if (plan.progress)
            plan.progress(done);
    }
}

// Both ways of copying move the descriptors' own offsets, so the buffered one takes over exactly
// where the kernel copy stood. Once m_kernel is false, later calls go straight to the buffer.
long long LocalCopyStep::operator()(int out, size_t max) {
    while (m_kernel) {
        const ssize_t n = copy_file_range(m_in, nullptr, out, nullptr, max, 0);
        if (n >= 0) {
            // After bytes have moved this way, the same errno values count as real failures and no
            // longer switch to the buffer.
            m_moved = m_moved || n > 0;
            return n;
        }
        if (errno == EINTR)
            continue;
        // File systems that offer no in-kernel copy say so at the first step.
        if (!m_moved && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
            m_kernel = false;
            break;
        }
        // The call does not say which side failed: lack of space, size limit and quota can only
        // concern the target, and the rest is put on the source.
        return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? kStepWriteFailed
                                                                    : kStepReadFailed;
    }
    if (m_buffer.empty())
        m_buffer.resize(kBufferBytes);
    for (;;) {
        // A buffered step moves 256 KiB at most even when asked for 8 MiB; RunCopy takes the
        // smaller count and asks again.
        const ssize_t n = read(m_in, m_buffer.data(), std::min(max, kBufferBytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kStepReadFailed;
        if (n > 0 && !WriteAll(out, m_buffer.data(), size_t(n)))
            return kStepWriteFailed;
        return n;
    }
}

namespace {

LocalCopyEnd OpenEnd(AsideEnd end) {
    switch (end) {
    case AsideEnd::Done:
        break;
    case AsideEnd::NoAnswer:
        return LocalCopyEnd::NoAnswer;
    case AsideEnd::Stopped:
        return LocalCopyEnd::Stopped;
    case AsideEnd::Failed:
        return LocalCopyEnd::SourceFailed;
    }
    return LocalCopyEnd::Done;
}

}  // namespace

LocalCopyEnd CopyLocalFile(const std::string& root, const std::string& from, const std::string& to,
                           size_t step, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                           struct stat* written, const std::function<bool()>& stop) {
    // Filled by the open itself, so the size the copy is held to belongs to the file actually
    // opened.
    struct stat st;
    // A source on a device's volume is opened and read aside: its open runs
    // while the target is made.
    std::optional<AsideFile> aside;
    // Just one of aside and in is engaged, and whether aside is set decides the step further down.
    std::optional<ScopedFd> in;
    SafeWriter out;
    if (root.empty()) {
        in.emplace(OpenRegularFile(from, false, &st));
        if (in->get() < 0)
            return LocalCopyEnd::SourceFailed;
        // Made only after the source has opened, so a missing source leaves no new folders behind.
        if (!out.OpenMakingFolders(to, SafeWriter::Make::Unnamed))
            return LocalCopyEnd::TargetFailed;
    } else {
        aside.emplace(stop);
        aside->BeginOpen(root, from);
        // The result is only remembered here, because the open begun above has to be ended on
        // either path.
        const bool made = out.OpenMakingFolders(to, SafeWriter::Make::Unnamed);
        // A source that cannot be read is what is said even so.
        const LocalCopyEnd end = OpenEnd(aside->EndOpen(&st));
        if (end != LocalCopyEnd::Done)
            return end;  // the writer drops its file
        if (!made)
            return LocalCopyEnd::TargetFailed;
    }
    CopyPlan plan;
    plan.size = std::uint64_t(st.st_size);
    plan.step = step;
    if (progress)
        plan.progress = [&](std::uint64_t done) { progress(done, plan.size); };
    // RunCopy holds the step for the whole loop, so its fallback choice and its buffer last from
    // one call to the next.
    const CopyResult result = aside ? RunCopy(AsideCopyStep(*aside), out.fd(), plan)
                                    : RunCopy(LocalCopyStep(in->get()), out.fd(), plan);
    if (aside)
        aside->DropTarget();
    if (result.end == CopyEnd::WriteFailed)
        return LocalCopyEnd::WriteFailed;
    if (result.end == CopyEnd::NoAnswer)
        return LocalCopyEnd::NoAnswer;
    // The plan has no cancelled test, so this comes only from a step that returned kStepStopped.
    if (result.end == CopyEnd::Cancelled)
        return LocalCopyEnd::Stopped;
    // A read error, or a source that ends before its size.
    if (result.end != CopyEnd::Done)
        return LocalCopyEnd::ReadFailed;
    return out.Commit(written) ? LocalCopyEnd::Done : LocalCopyEnd::WriteFailed;
}

}  // namespace harbex::io
