// Clean-up of a name for the file system.
#pragma once

// Replaces '"', '*', '/', ':', '<', '>', '?', '\', '|' and every control
// character of text (NUL-terminated, changed in place) with '_'; returns
// the number replaced, 0 for null.
unsigned MyPathCleanupSpec(wchar_t* text);
