// Size and play-time texts of the records.
#include "TextFormat.h"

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
        return wxString::Format("%d:%02d", int(minutes), int(seconds % 60));
    return wxString::Format("%d:%02d:%02d", int(minutes / 60), int(minutes % 60),
                            int(seconds % 60));
}

float BytesToKB(std::uint32_t bytes) {
    return float(bytes) * (1.0f / 1024.0f);
}

wxString FormatSizeKB(float kb) {
    if (kb > 1024.0f) {
        const float mb = kb / 1024.0f;
        if (mb > 1024.0f)
            return wxString::Format("%.1f GB", double(mb / 1024.0f));
        return wxString::Format("%.1f MB", double(mb));
    }
    return wxString::Format("%.0f KB", double(kb));
}
