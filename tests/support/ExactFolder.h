// Tests of what a run knows of the names in its own folders need a
// temporary folder that tells names apart byte for byte.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "MadeNames.h"
#include "ScopedFd.h"

namespace harbex::test {

inline bool ExactFolder(const std::string& folder) {
    const harbex::io::ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && harbex::io::ExactNames(fd.get());
}

}  // namespace harbex::test

#define REQUIRE_EXACT(folder)                                                       \
    if (!harbex::test::ExactFolder(folder))                                         \
    GTEST_SKIP() << "the temporary folder's file system may fold names: " << (folder)
