// A run's finished files: held, flushed as a group, then named.
#include "DurableBatch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include "DeadTemporaries.h"
#include "TempFile.h"

namespace harbex::io {

namespace {

// Makes many finished files durable for the price of a few flushes. Hold collects them under their
// temporary state; Settle flushes their bytes, then gives them their names, then flushes the
// folders, so that a crash cannot leave a name whose bytes never reached the disk. SettleAside
// moves the collected files into a second batch settled on its own thread, which WaitAside joins
// before its results are read. The free functions at the end find the batch through this
// per-thread pointer, and the count of held descriptors is shared by all batches.
thread_local DurableBatch* t_current = nullptr;

// A FUSE file system takes no flush of the whole file system (syncfs
// reaches none of its files), so each file there is flushed on its own.
constexpr long kFuseMagic = 0x65735546;

constexpr off_t kKickBytes = off_t(1) << 20;

// Descriptors of unnamed files held by every batch of the process.
std::atomic<size_t> g_heldDescriptors{0};

void ReleaseDescriptors(size_t count) {
    g_heldDescriptors -= count;
}

// A file system that cannot be queried is treated as one that flushes whole.
bool WholeFileSystemFlushes(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) != 0 || long(fs.f_type) != kFuseMagic;
}

// A folder that cannot be queried gives dev_t(-1), which keeps it out of the group flushes and
// leaves it to a flush of its own.
dev_t FolderDevice(const std::string& folder) {
    struct stat st;
    return stat(folder.empty() ? "." : folder.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

bool FlushFileSystem(int fd) {
    for (;;) {
        if (syncfs(fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

// Scopes nest: each puts back the batch it found, so they must end in reverse order on the thread
// that made them. A new scope also lets each folder be swept once more.
DurableBatch::Scope::Scope(DurableBatch& batch) : m_previous(t_current) {
    t_current = &batch;
    ForgetSweptFolders();
}

DurableBatch::Scope::~Scope() {
    t_current = m_previous;
}

// Suspends the thread's batch for a while, so the free functions below behave as if there were
// none.
DurableBatch::Outside::Outside() : m_previous(t_current) {
    t_current = nullptr;
}

DurableBatch::Outside::~Outside() {
    t_current = m_previous;
}

DurableBatch* DurableBatch::Current() {
    return t_current;
}

// Failures found here are lost; a caller that needs them calls Settle first.
DurableBatch::~DurableBatch() {
    Settle();
}

// The thread writes m_asideFound without a lock, so it is read only after the join. With no
// joinable thread the settling was done in place and the results are already there.
void DurableBatch::WaitAside() {
    if (!m_aside)
        return;
    if (m_asideThread.joinable())
        m_asideThread.join();
    m_asideFailures.insert(m_asideFailures.end(), m_asideFound.begin(), m_asideFound.end());
    m_asideFound.clear();
    m_aside.reset();
    m_asideTargets.clear();
}

std::vector<DurableBatch::Failure> DurableBatch::FinishAside() {
    WaitAside();
    std::vector<Failure> failures;
    failures.swap(m_asideFailures);
    return failures;
}

// One aside batch exists at a time: an earlier one is waited for, and its failures stay in
// m_asideFailures until FinishAside collects them.
void DurableBatch::SettleAside() {
    WaitAside();
    if (m_files.empty() && m_folders.empty())
        return;
    m_aside = std::make_unique<DurableBatch>(m_limits);
    DurableBatch& aside = *m_aside;
    aside.m_files.swap(m_files);
    aside.m_index.swap(m_index);
    aside.m_folders.swap(m_folders);
    aside.m_bytes = m_bytes;
    // The count moves with the files while the process-wide one stays unchanged; the aside batch
    // gives it back when it settles.
    aside.m_descriptors = m_descriptors;
    aside.m_oldest = m_oldest;
    m_bytes = 0;
    m_descriptors = 0;
    // Copied before the thread starts, because Settle clears the aside index over there while
    // Holds has to answer here.
    for (const auto& entry : aside.m_index)
        m_asideTargets.insert(entry.first);
    try {
        m_asideThread = std::thread([this] { m_asideFound = m_aside->Settle(); });
    } catch (const std::system_error&) {
        m_asideFound = aside.Settle();  // no thread to spare: here, then
    }
}

// A target held twice keeps only the newer file. If the older one is already settling aside, Drop
// waits for it, so it cannot be named after the newer one.
void DurableBatch::Hold(FinishedFile&& file) {
    if (Holds(file.target))
        Drop(file.target);
    m_made.Note(file.target);
    if (m_files.empty())
        m_oldest = std::chrono::steady_clock::now();
    // The disk starts on a large file's bytes now, so the flush of the batch
    // waits for little; small files go out together with the flush.
    if (file.st.st_size >= kKickBytes) {
        // This only starts the writing and promises nothing, so its errors are ignored; the flush
        // in Settle is what counts.
        const int fd = file.fd >= 0 ? file.fd : open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (fd >= 0 && fd != file.fd)
            close(fd);
    }
    m_bytes += std::uint64_t(file.st.st_size > 0 ? file.st.st_size : 0);
    if (file.fd >= 0) {
        m_descriptors++;
        g_heldDescriptors++;
    }
    // Taken before the push, the size is the slot the file is about to get: with three slots in
    // use, it gets slot 3.
    m_index[file.target] = m_files.size();
    m_files.push_back(std::move(file));
}

// A soft limit of 1024 or more gives 768, 512 gives 256, and 320 or less gives 0, which means no
// descriptors are kept. It is worked out once per process.
size_t DurableBatch::DescriptorBudget() {
    static const size_t budget = [] {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return size_t(0);
        // 256 are left for everything else the process opens.
        const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, 1024);
        return usable > 320 ? std::min<size_t>(size_t(usable - 256), 768) : size_t(0);
    }();
    return budget;
}

// The batch's own limit can only lower the budget; a limit of 0 means the whole of it.
size_t DurableBatch::DescriptorShare() const {
    return m_limits.descriptors > 0 ? std::min(m_limits.descriptors, DescriptorBudget()) : DescriptorBudget();
}

// Measured against what all batches hold together, unlike DescriptorShare, which bounds this
// batch.
bool DurableBatch::TakesDescriptor() const {
    return g_heldDescriptors.load() < DescriptorBudget();
}

// Targets settling aside count as held until WaitAside, even if the thread has already named them.
bool DurableBatch::Holds(const std::string& target) const {
    return m_index.count(target) != 0 || m_asideTargets.count(target) != 0;
}

// Answers only for files still in this batch; for one settling aside it returns false and leaves
// dev and ino as they were.
bool DurableBatch::HeldIdentity(const std::string& target, dev_t& dev, ino_t& ino) const {
    const auto it = m_index.find(target);
    if (it == m_index.end())
        return false;
    dev = m_files[it->second].st.st_dev;
    ino = m_files[it->second].st.st_ino;
    return true;
}

// A target settling aside is waited for and then no longer held, so the result is -1 and the file
// is to be found under its own name.
int DurableBatch::OpenHeld(const std::string& target) {
    if (m_asideTargets.count(target))
        WaitAside();
    const auto it = m_index.find(target);
    if (it == m_index.end())
        return -1;
    const FinishedFile& file = m_files[it->second];
    if (file.fd >= 0) {
        char self[40];
        // Opening through /proc gives a reader with an offset of its own, which a dup would share,
        // and works for a file that has no path.
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.fd);
        return open(self, O_RDONLY | O_CLOEXEC);
    }
    return open(file.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool DurableBatch::Drop(const std::string& target) {
    if (m_asideTargets.count(target))
        WaitAside();
    const auto it = m_index.find(target);
    if (it == m_index.end())
        return false;
    FinishedFile& file = m_files[it->second];
    const std::uint64_t size = std::uint64_t(file.st.st_size > 0 ? file.st.st_size : 0);
    m_bytes = m_bytes > size ? m_bytes - size : 0;
    if (file.fd >= 0) {
        m_descriptors--;
        ReleaseDescriptors(1);
    }
    DiscardFinishedFile(file);
    // Erasing the slot would shift the files behind it and make their positions in m_index wrong.
    file.target.clear();  // an empty slot, skipped by Settle
    m_index.erase(it);
    return true;
}

// Returns -1 when m_made knows no base for the folder. The spares are created at the first use
// that gets past that test.
int DurableBatch::TakeSpare(const std::string& folder) {
    const TreeBase* base = m_made.Base(folder);
    if (!base)
        return -1;
    if (!m_spares)
        m_spares = std::make_unique<SpareFiles>(g_heldDescriptors, DescriptorBudget());
    return m_spares->Take(*base, NewFileMode());
}

// A new folder's entry lives in its parent, so the parent is what has to be flushed. Trailing
// slashes go first, or the parent of "/a/b/" would come out as the folder itself; a lone "/" is
// kept.
void DurableBatch::NoteFolder(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    m_folders.insert(FolderOf(path));
    m_made.NoteFolder(path);
}

bool DurableBatch::Due() const {
    // m_index counts live targets while m_files also has emptied slots, so a batch whose files
    // were all dropped is not due.
    if (m_index.empty())
        return false;
    // Reaching one limit is enough. The test for held descriptors matters when the share is 0:
    // without it a batch holding none would always be due.
    return m_index.size() >= m_limits.files || m_bytes >= m_limits.bytes ||
           (m_descriptors > 0 && m_descriptors >= DescriptorShare()) ||
           std::chrono::steady_clock::now() - m_oldest >= m_limits.age;
}

std::vector<DurableBatch::Failure> DurableBatch::Settle() {
    // Earlier files settling aside are finished first, and their failures lead the list.
    std::vector<Failure> failures = FinishAside();
    if (Empty())
        return failures;
    std::vector<FinishedFile> files;
    files.swap(m_files);
    m_index.clear();
    m_bytes = 0;
    // Every held descriptor is closed once the files are named; the budget
    // has them back then.
    const size_t descriptors = m_descriptors;
    // Only the batch's own count is cleared here; the process-wide one follows once the names are
    // given.
    m_descriptors = 0;
    std::set<std::string> folders;
    folders.swap(m_folders);

    // The bytes: one flush per file system, or per file where a whole file
    // system cannot be flushed at once.
    struct Device {
        bool whole;
        int error;  // of the whole flush: 0 done
    };
    std::map<dev_t, Device> flushed;
    std::vector<int> errors(files.size(), 0);
    for (size_t i = 0; i < files.size(); i++) {
        FinishedFile& file = files[i];
        if (file.target.empty())
            continue;
        auto it = flushed.find(file.st.st_dev);
        // The first file of a file system pays for the flush and the rest reuse its result: a
        // hundred files on one disk take one syncfs. If the folder cannot be opened, only this
        // file fails and the next one tries with its own folder.
        if (it == flushed.end()) {
            const std::string folder = FolderOf(file.target);
            const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                errors[i] = errno;
                continue;
            }
            Device device{WholeFileSystemFlushes(fd), 0};
            if (device.whole && !FlushFileSystem(fd))
                device.error = errno;
            close(fd);
            it = flushed.emplace(file.st.st_dev, device).first;
        }
        if (it->second.whole) {
            // A failed flush of the whole does not tell whose bytes were lost, so each file on
            // that file system gets the error.
            errors[i] = it->second.error;
            continue;
        }
        if (!FlushFileBytes(file))
            errors[i] = errno;
        // No descriptor stays open past its flush.
        if (file.fd >= 0 && !file.unnamed) {
            // A close can report a write error that came late, so it counts as a failure of the
            // file. An unnamed file keeps its descriptor, having no path to be found by.
            if (close(file.fd) != 0 && errors[i] == 0)
                errors[i] = errno;
            file.fd = -1;
        }
    }

    // Then the names, in the order the files came.
    std::map<std::string, std::vector<std::string>> named;  // folder -> targets
    std::map<dev_t, std::string> devices;                    // a folder of each file system named in
    for (size_t i = 0; i < files.size(); i++) {
        FinishedFile& file = files[i];
        if (file.target.empty())
            continue;
        // Without flushed bytes the file is discarded and not named, so the target name stays as
        // it was.
        if (errors[i] != 0) {
            DiscardFinishedFile(file);
            failures.push_back({file.target, errors[i]});
            continue;
        }
        if (!NameFinishedFile(file)) {
            failures.push_back({file.target, errno});
            continue;
        }
        named[FolderOf(file.target)].push_back(file.target);
        devices.emplace(file.st.st_dev, FolderOf(file.target));
        for (const std::string& folder : file.madeIn)
            folders.insert(folder);
    }
    // Given back for the whole batch at once, whether a file was named or discarded.
    ReleaseDescriptors(descriptors);

    // Then the folder entries: one flush of each file system that takes
    // it (its journal holds every new name), else each folder once.
    std::set<dev_t> whole;
    // The first flush came before the names existed, so a second is needed to make them last. One
    // folder stands for its whole file system.
    for (const auto& device : devices) {
        const int fd = open(device.second.empty() ? "." : device.second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (WholeFileSystemFlushes(fd)) {
            if (FlushFileSystem(fd)) {
                whole.insert(device.first);
            } else {
                const int error = errno;
                // These files already have their names; the failure says that the names may not
                // survive a crash.
                for (const auto& entry : named)
                    for (const std::string& target : entry.second)
                        if (FolderDevice(entry.first) == device.first)
                            failures.push_back({target, error});
                // Marked even after the failure, so the loop below does not report the same
                // targets again.
                whole.insert(device.first);
            }
        }
        close(fd);
    }
    for (const auto& entry : named) {
        // Taken out here, so the last loop does not flush the folder a second time.
        folders.erase(entry.first);
        if (whole.count(FolderDevice(entry.first)) || FlushFolder(entry.first))
            continue;
        const int error = errno;
        for (const std::string& target : entry.second)
            failures.push_back({target, error});
    }
    // What remains are folders without a newly named file, so a failed flush has no target to be
    // reported under.
    for (const std::string& folder : folders)
        if (!whole.count(FolderDevice(folder)))
            FlushFolder(folder);
    return failures;
}

void NoteMadeFolder(const std::string& folder) {
    if (DurableBatch* batch = DurableBatch::Current())
        batch->NoteFolder(folder);
}

void MakeNotedFolder(const std::string& folder) {
    // A folder that already existed may hold leftovers and names from before, so it is noted
    // neither as made nor as swept. Other mkdir errors are not returned.
    if (mkdir(folder.c_str(), 0777) == 0) {
        NoteMadeFolder(folder);
        NoteSweptFolder(folder);
    }
}

void NoteMadeName(const std::string& path) {
    if (DurableBatch* batch = DurableBatch::Current())
        batch->NoteMade(path);
}

// Gives -1 without a batch as well as for a target that is not held, so the caller then looks on
// disk.
int OpenPendingFile(const std::string& target) {
    DurableBatch* batch = DurableBatch::Current();
    return batch ? batch->OpenHeld(target) : -1;
}

// Held names are asked first because they may not be on disk yet, and lstat comes last as the only
// test that touches it. A link that leads nowhere still takes the name.
bool NameTaken(const std::string& target) {
    const DurableBatch* batch = DurableBatch::Current();
    if (batch && batch->Holds(target))
        return true;
    // In a folder the run made, only the run's own names can be there.
    if (batch && batch->Unmade(target))
        return false;
    struct stat st;
    return lstat(target.c_str(), &st) == 0;
}

}  // namespace harbex::io
