// The safe paths' test hook, internal to SafePath.cpp and the test seams
// (ui/TestSeams.h): tests run the per-component walk as well as openat2.
#pragma once

namespace harbex::platform {

// True by default.
void UseOpenat2(bool use);

}  // namespace harbex::platform
