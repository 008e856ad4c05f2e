// Our reader of binary property lists ("bplist00") into the node model: an
// explicit stack in place of recursion, every offset and count checked
// against the file, and what it builds held to the limits of PlistBounds.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "PlistBounds.h"
#include "PlistValue.h"

namespace harbex::plist {

enum class BinaryPlistResult {
    READ,
    REFUSED,    // over a limit: *refusal says which
    MALFORMED,  // no sound binary list
};

// The list in data into out, each scalar as the text of its XML form (the
// forms libplist writes; a string value up to a zero byte). A dictionary
// key keeps every byte, a zero byte included; a key repeated keeps its
// first place and its last value. textLimit, when not 0, refuses (TEXT) a
// list whose XML form would take more bytes. out is left as it was unless
// the list is read.
BinaryPlistResult ReadBinaryPlist(std::string_view data, PlistNode& out, PlistRefusal* refusal = nullptr,
                                  uint64_t textLimit = 0);

}  // namespace harbex::plist
