// Locations of the library file's tracks: file URLs to and from local
// paths, and the hashes that the library's indexes keep of locations, local
// paths and persistent ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harbex::itunes {

// Percent-encodes an absolute path as a file://localhost URL.
std::string FileUrlFromPath(const std::string& path);
// Percent-decoding of a URL's path, a character at a time: "%" and the
// two characters after it stand for one octet (a character that is no hex
// digit counts as 0); runs of octets are read as UTF-8, a run that is no
// valid UTF-8 made valid.
void DecodePercent(std::string_view text, std::string& bytes);
// The local path of a track's Location: "file://localhost" or "file://"
// stripped, the rest decoded. False, with path empty, when the result is
// relative, names a "." or ".." component or holds a NUL or a control
// character.
bool LocalPathOfLocation(std::string_view location, std::string& path);
// LocalPathOfLocation's path; empty when it is none.
std::string LocalPathFromFileUrl(const std::string& url);

// The text without its blanks.
std::string WithoutBlanks(const char* text, size_t length);
// A 64-bit hash of a text.
std::uint64_t TextHash(std::string_view text);
// The hash of a location without its blanks, as TextHash of that text.
std::uint64_t LocationHash(std::string_view location);
// The hash of a location's local path, as TextHash of it; false for none.
bool PathHash(std::string_view location, std::uint64_t& h);

}  // namespace harbex::itunes
