// Formatting into fixed buffers without cutting a UTF-8 character.
#include "BoundedText.h"

#include <cstdio>
#include <cstring>

// Walks back over continuation bytes to the lead byte and cuts there if fewer bytes follow than it
// announces. With the bytes 61 E2 82 and len 3, the lead E2 needs 3 bytes but only 2 are present,
// so index 1 becomes the NUL and "a" remains.
void TrimPartialUtf8(char* text, size_t len) {
    size_t start = len;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead < 0x80             ? 1
                  : (lead & 0xE0) == 0xC0 ? 2
                  : (lead & 0xF0) == 0xE0 ? 3
                  : (lead & 0xF8) == 0xF0 ? 4
                                          : 1;
    if (len - (start - 1) < need)
        text[start - 1] = '\0';
}

void AppendFormatV(char* text, size_t size, const char* format, va_list args) {
    if (!text || size == 0)
        return;
    size_t used = strnlen(text, size);
    if (used >= size - 1)
        return;
    int wrote = vsnprintf(text + used, size - used, format, args);
    if (wrote < 0) {
        text[used] = '\0';
        return;
    }
    // vsnprintf returns the length the whole addition needs, so a result equal to the room already
    // means a cut: the NUL takes one byte.
    if (static_cast<size_t>(wrote) >= size - used)
        TrimPartialUtf8(text, size - 1);
}

void AppendFormat(char* text, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(text, size, format, args);
    va_end(args);
}
