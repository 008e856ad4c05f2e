// File URLs of track locations, the one decoding of a Location into a
// local path, and the hashes of the library's indexes.
#include "iTunesLocation.h"

#include <algorithm>
#include <cstring>

#include <glib.h>

#include "SafePath.h"

namespace harbex::itunes {

// Drops the space character alone; tabs and line breaks stay. The length rules, so the text needs
// no NUL at its end.
std::string WithoutBlanks(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++)
        if (text[i] != ' ')
            out += text[i];
    return out;
}

// Xors each byte in, then multiplies, with overflow wrapping at 64 bits. The unsigned char
// matters: a signed byte of 0x80 or more would spread ones over the upper bits. The start value,
// the factor and the order of steps must stay equal to kHashStart and HashByte, or LocationHash
// and TextHash would no longer agree.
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

constexpr std::uint64_t kHashStart = 0xCBF29CE484222325ull;

void HashByte(std::uint64_t& h, unsigned char c) {
    h ^= c;
    h *= 0x100000001B3ull;
}

// Length in bytes of a UTF-8 character, told from its first byte. A stray continuation byte (0x80
// to 0xBF) counts as one, so the caller always moves forward.
size_t CharLength(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// ASCII other than NUL and "%".
bool IsPlainAscii(unsigned char c) {
    return c >= 1 && c < 0x80 && c != '%';
}

// The value of a character read as one hex digit; 0 for any other.
int HexDigit(const char* p, size_t length) {
    if (length != 1)
        return 0;
    const char c = *p;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Absolute, with no "." or ".." component and no NUL or control character.
bool IsSafeLocalPath(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F)
            return false;
    size_t start = 0;
    // Empty parts pass, so a doubled or trailing slash is accepted: "/a/" splits into "", "a" and
    // "". The "<=" lets the part after a last slash be looked at too.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view part(path.data() + start, slash - start);
        if (!part.empty() && !io::IsPlainName(part))
            return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

// The text must not be a view into bytes, which is cleared before the text is read.
void DecodePercent(std::string_view text, std::string& bytes) {
    bytes.clear();
    bytes.reserve(text.size());
    // Only a run of octets that is not plain ASCII needs the UTF-8 check.
    bool check = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Plain ASCII other than "%" (and NUL) stands for itself: in one go.
        const char* run = p;
        while (run < end && IsPlainAscii(static_cast<unsigned char>(*run)))
            run++;
        if (run > p) {
            bytes.append(p, size_t(run - p));
            p = run;
            continue;
        }
        // The length is cut to what is left, so a character broken off at the end is not read past
        // it.
        const size_t n = std::min(CharLength(static_cast<unsigned char>(*p)), size_t(end - p));
        if (*p == '%' && p + 1 < end) {
            const char* first = p + 1;
            const size_t n1 = std::min(CharLength(static_cast<unsigned char>(*first)), size_t(end - first));
            const char* second = first + n1;
            if (second < end) {
                const size_t n2 = std::min(CharLength(static_cast<unsigned char>(*second)),
                                           size_t(end - second));
                // "%41" gives 4 * 16 + 1 = 65, "A"; "%4G" gives 4 * 16 + 0 = 64, "@". A character
                // of several bytes is taken whole as one digit of value 0.
                const int octet = HexDigit(first, n1) * 16 + HexDigit(second, n2);
                check = check || !IsPlainAscii(static_cast<unsigned char>(octet)) || octet == '%';
                bytes += char(octet);
                p = second + n2;
                continue;
            }
        }
        // Reached by a character outside ASCII, a NUL, or a "%" with fewer than two characters
        // after it. That "%" is kept as it is: "50%" stays "50%".
        check = true;
        bytes.append(p, n);
        p += n;
    }
    if (check && !g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        bytes = valid;
        g_free(valid);
    }
}

bool LocalPathOfLocation(std::string_view location, std::string& path) {
    if (location.compare(0, 16, "file://localhost") == 0)
        location.remove_prefix(16);
    else if (location.compare(0, 7, "file://") == 0)
        location.remove_prefix(7);
    DecodePercent(location, path);
    // The test runs on the decoded text, so a ".." spelled "%2E%2E" is found too.
    if (IsSafeLocalPath(path))
        return true;
    path.clear();
    return false;
}

// Skips blanks while hashing, which gives TextHash of WithoutBlanks without building that string.
std::uint64_t LocationHash(std::string_view location) {
    std::uint64_t h = kHashStart;
    for (char c : location)
        if (c != ' ')
            HashByte(h, static_cast<unsigned char>(c));
    return h;
}

bool PathHash(std::string_view location, std::uint64_t& h) {
    // Called for every track of a load: one buffer for all of them.
    thread_local std::string path;
    const bool ok = LocalPathOfLocation(location, path);
    // Without a path, h is the hash of an empty text, so callers must go by the result and not by
    // h.
    h = ok ? TextHash(path) : kHashStart;
    return ok;
}

std::string LocalPathFromFileUrl(const std::string& url) {
    std::string path;
    LocalPathOfLocation(url, path);
    return path;
}

}  // namespace harbex::itunes
