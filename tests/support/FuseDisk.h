// The tests' FUSE disk (support/failing_disk.c) mounted over a backing
// folder for an object's life: file flushes fail on it, and its reads can
// be slowed as a slow device's are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace harbex::test {

class FuseDisk {
public:
    // program: the disk's executable; readDelayMs: the wait before every
    // read of a file (0: none); fsyncDelayMs: at least 0 makes a file's
    // flush succeed after that wait instead of failing; failBelow ("/Music")
    // makes only the flushes of files below that folder fail.
    explicit FuseDisk(const std::string& program, long readDelayMs = 0, long fsyncDelayMs = -1,
                      const std::string& failBelow = "");
    ~FuseDisk();
    FuseDisk(const FuseDisk&) = delete;
    FuseDisk& operator=(const FuseDisk&) = delete;
    bool mounted() const { return m_mounted; }
    std::string operator/(const std::string& relative) const { return m_mount / relative; }
    const std::string& path() const { return m_mount.path(); }
    // What the disk really holds, seen past the file system.
    const TempDir& backing() const { return m_backing; }
    // The descriptors of this process open on the disk (their paths): none
    // once a run that wrote there has ended.
    std::vector<std::string> HeldHere() const;
    // Waits until the disk has had the release of every file closed on it
    // (the kernel sends them after close returns); false when some file
    // stays open past the time. Before a listing of backing(): a file
    // removed while open stands there under a hidden name until then.
    bool AllReleased() const;

private:
    TempDir m_backing, m_mount;
    pid_t m_pid = -1;
    bool m_mounted = false;
};

}  // namespace harbex::test
