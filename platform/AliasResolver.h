// Stand-in for the Finder alias resolver: alias data taken as a UTF-8 path
// or a file URL.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace harbex::platform {

// The full path the alias names: data that is an absolute UTF-8 path, or a
// "file://" / "file://localhost" URL (percent-decoded) naming one. nullopt
// for anything else, including a path with NUL or control characters.
std::optional<std::string> ResolveAlias(const std::vector<unsigned char>& data);

}  // namespace harbex::platform
