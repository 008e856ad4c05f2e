// Mounts the tests' stalling FUSE file system (stall_fs.c) over a folder:
// reads of the files under a path prefix stop answering at a byte offset
// until Release(). The mount goes with the object.
#pragma once

#include <sys/types.h>

#include <string>

#include "TestSupport.h"

namespace harbex::test {

class StalledVolume {
public:
    // prefix: the held files' path inside the mount ("/a/b.mp3", "/a/").
    // When later, nothing is held before Arm().
    StalledVolume(const std::string& backing, const std::string& prefix, long long after, bool later = false);
    ~StalledVolume();
    StalledVolume(const StalledVolume&) = delete;
    StalledVolume& operator=(const StalledVolume&) = delete;

    bool ok() const { return mounted_; }
    // This machine can mount a FUSE file system at all: where it cannot,
    // the tests that need one are skipped, not failed.
    static bool Possible();
    const std::string& root() const { return mount_.path(); }
    // Reads are held from now on (any thread or process of the test).
    void Arm() const;
    // Held reads go on, and no read is held from now on.
    void Release();

private:
    TempDir mount_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace harbex::test
