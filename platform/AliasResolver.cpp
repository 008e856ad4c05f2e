// Alias data as a path: the stand-in keeps a plain UTF-8 path or a file URL.
#include "AliasResolver.h"

#include <glib.h>

namespace harbex::platform {

namespace {

// Turns alias bytes into an absolute path in a fixed order: trailing NULs go first, a file URL
// then loses its prefix and is percent-decoded, and trailing slashes go after that. The path check
// runs last, so it also sees bytes that only decoding brings in, such as a newline from "%0A".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSafePath(const std::string& path) {
    if (path.empty() || path[0] != '/' || !g_utf8_validate(path.data(), gssize(path.size()), nullptr))
        return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace

std::optional<std::string> ResolveAlias(const std::vector<unsigned char>& data) {
    std::string text(data.begin(), data.end());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::string path;
    if (text.rfind("file://", 0) == 0) {
        std::string rest = text.substr(7);
        if (rest.rfind("localhost", 0) == 0)
            rest.erase(0, 9);
        for (size_t i = 0; i < rest.size(); i++) {
            // A '%' without two hex digits after it is kept as it stands; "%41" gives 4 * 16 + 1 =
            // 65, 'A'.
            if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
                HexValue(rest[i + 2]) >= 0) {
                path += char(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
                i += 2;
            } else {
                path += rest[i];
            }
        }
    } else {
        path = text;
    }
    // The size test keeps the root itself: "/Music//" becomes "/Music", but "//" stops at "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!IsSafePath(path))
        return std::nullopt;
    return path;
}

}  // namespace harbex::platform
