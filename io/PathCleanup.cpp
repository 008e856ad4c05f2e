// Clean-up of a name for the file system.
#include "PathCleanup.h"

#include <cwctype>

// Rewrites a name in place, one character for one, so its length stays; separators are replaced
// too, so it suits one component: "a/b:c" becomes "a_b_c" and 2 is returned.
unsigned MyPathCleanupSpec(wchar_t* text) {
    if (!text)
        return 0;
    unsigned replaced = 0;
    for (wchar_t* p = text; *p; p++) {
        switch (*p) {
        case L'"': case L'*': case L'/': case L':': case L'<':
        case L'>': case L'?': case L'\\': case L'|':
            *p = L'_';
            replaced++;
            break;
        default:
            if (std::iswcntrl(wint_t(*p))) {
                *p = L'_';
                replaced++;
            }
        }
    }
    return replaced;
}
