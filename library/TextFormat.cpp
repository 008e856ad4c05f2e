// Size and play-time texts of the records.
#include "TextFormat.h"

#include <cstdio>

namespace {

// The texts are ASCII; formatting them in bytes keeps a load of tens of
// thousands of tracks quick.
template <typename... Args>
wxString Ascii(const char* format, Args... args) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    return wxString::FromAscii(buf, n > 0 ? size_t(n) : 0);
}

}  // namespace

long RoundedSeconds(std::int32_t length_ms) {
    long seconds = length_ms / 1000;
    if (length_ms % 1000 > 499)
        seconds++;
    return seconds;
}

wxString FormatPlayTime(std::int32_t length_ms) {
    const long seconds = RoundedSeconds(length_ms);
    const long minutes = seconds / 60;
    if (minutes < 60)
        return Ascii("%d:%02d", int(minutes), int(seconds % 60));
    return Ascii("%d:%02d:%02d", int(minutes / 60), int(minutes % 60), int(seconds % 60));
}

float BytesToKB(std::uint32_t bytes) {
    return float(bytes) * (1.0f / 1024.0f);
}

wxString FormatSizeKB(float kb) {
    if (kb > 1024.0f) {
        const float mb = kb / 1024.0f;
        if (mb > 1024.0f)
            return Ascii("%.1f GB", double(mb / 1024.0f));
        return Ascii("%.1f MB", double(mb));
    }
    return Ascii("%.0f KB", double(kb));
}
