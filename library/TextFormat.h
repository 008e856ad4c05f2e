// Size and play-time texts of the records.
#pragma once

#include <cstdint>

#include <wx/string.h>

// Play time: milliseconds taken to the nearest second (halves upward).
long RoundedSeconds(std::int32_t length_ms);
// "%d:%02d" below an hour, else "%d:%02d:%02d".
wxString FormatPlayTime(std::int32_t length_ms);
// KB of a byte count as the model computes it (single precision).
float BytesToKB(std::uint32_t bytes);
// "%.0f KB", "%.1f MB" or "%.1f GB" of a KB value, stepping above 1024.
wxString FormatSizeKB(float kb);
