// Mounts the tests' stalling FUSE file system (stall_fs.c) over a folder:
// reads of one file stop answering at a byte offset until Release(). The
// mount goes with the object.
#pragma once

#include <sys/types.h>

#include <string>

#include "TestSupport.h"

namespace harbex::test {

class StalledVolume {
public:
    // path is the held file's path inside the mount ("/a/b.mp3").
    StalledVolume(const std::string& backing, const std::string& path, long long after);
    ~StalledVolume();
    StalledVolume(const StalledVolume&) = delete;
    StalledVolume& operator=(const StalledVolume&) = delete;

    bool ok() const { return mounted_; }
    const std::string& root() const { return mount_.path(); }
    // Held reads go on, and no read is held from now on.
    void Release();

private:
    TempDir mount_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace harbex::test
