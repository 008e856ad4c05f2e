// The safe paths' test hook, internal to SafePath.cpp and set only by the
// tests' seams (tests/seams/TestSeams.h): tests run the per-component walk
// as well as openat2.
#pragma once

#include <atomic>

namespace harbex::seams::hooks {

// openat2 is tried (true, the default) or the per-component walk taken.
extern std::atomic<bool> useOpenat2;  // SafePath.cpp

}  // namespace harbex::seams::hooks
