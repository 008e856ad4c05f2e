// Text kept in fixed buffers (error texts, device information): cut to fit
// and never inside a UTF-8 character, since wxString::FromUTF8 turns a text
// that ends in part of one into an empty string.
#pragma once

#include <cstdarg>
#include <cstddef>

// Cuts the text of len bytes back to its last whole UTF-8 character (at
// most the bytes of one character go).
void TrimPartialUtf8(char* text, size_t len);

// Appends to the NUL-terminated text in a buffer of size bytes, cutting the
// addition to fit at a character boundary. A full buffer takes nothing.
void AppendFormatV(char* text, size_t size, const char* format, va_list args);
void AppendFormat(char* text, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
