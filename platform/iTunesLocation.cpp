// File URLs of track locations and the hashes of the library's indexes.
#include "iTunesLocation.h"

#include <cstring>

#include <glib.h>

namespace harbex::platform {

std::string WithoutBlanks(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++)
        if (text[i] != ' ')
            out += text[i];
    return out;
}

// 64-bit FNV-1a: each byte is XORed in before the multiply, and swapping the two steps would
// change every hash. Empty text gives the start value.
std::uint64_t TextHash(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string FileUrlFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://localhost";
    // Unsigned, so that bytes past 0x7F shift to an index of 0 to 15: 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        if (g_ascii_isalnum(c) || std::strchr("/-._~!$'()*+,;=:@&", c))
            url += char(c);
        else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

namespace {

// Decodes a file URL's path byte by byte into sink; false when the URL is no
// "file://localhost" or "file://" URL of an absolute path.
template <typename Sink>
bool DecodeFileUrl(std::string_view url, Sink sink) {
    size_t at;
    if (url.compare(0, 16, "file://localhost") == 0)
        at = 16;
    else if (url.compare(0, 7, "file://") == 0)
        at = 7;
    else
        return false;
    if (at >= url.size())
        return false;
    bool first = true;
    for (size_t i = at; i < url.size(); i++) {
        char c = url[i];
        // A '%' without two hex digits after it passes through as itself.
        if (c == '%' && i + 2 < url.size() && g_ascii_isxdigit(url[i + 1]) &&
            g_ascii_isxdigit(url[i + 2])) {
            c = char(g_ascii_xdigit_value(url[i + 1]) * 16 + g_ascii_xdigit_value(url[i + 2]));
            i += 2;
        }
        // Tested after decoding, so a leading "%2F" counts as a slash, and before sink, so a
        // refused URL feeds it nothing.
        if (first && c != '/')
            return false;
        first = false;
        sink(c);
    }
    return true;
}

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ull;

void HashByte(std::uint64_t& h, unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
}

}  // namespace

// Equals TextHash of WithoutBlanks' result without building the copy; escapes stay undecoded, so
// "%20" still counts.
std::uint64_t LocationHash(std::string_view location) {
    std::uint64_t h = kHashStart;
    for (char c : location)
        if (c != ' ')
            HashByte(h, static_cast<unsigned char>(c));
    return h;
}

// Equals TextHash of the decoded path. On false, h holds the bare start value.
bool PathHash(std::string_view location, std::uint64_t& h) {
    h = kHashStart;
    return DecodeFileUrl(location, [&h](char c) { HashByte(h, static_cast<unsigned char>(c)); });
}

// An empty result means refusal, since a decoded path holds at least "/".
std::string LocalPathFromFileUrl(const std::string& url) {
    std::string path;
    path.reserve(url.size());
    if (!DecodeFileUrl(url, [&path](char c) { path += c; }))
        return std::string();
    return path;
}

}  // namespace harbex::platform
