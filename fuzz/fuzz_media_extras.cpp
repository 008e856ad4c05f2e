// Fuzzes the walks over a device's purchased-books list and voice-memo
// labels. Byte 0 picks the list (even: "Books/Purchases/Purchases.plist",
// odd: "Recordings/CustomLabels.plist"); the rest is the file, read below
// the device's root as a library load reads it. A labels file may be
// followed by "\n--names--\n" and the names a listing of "Recordings" gave,
// one a line, each looked up as the load looks it up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <wx/string.h>

#include "LocalFile.h"
#include "PlistValue.h"
#include "PlistXml.h"
#include "XiPod.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzFile books, labels;
    static std::string root;
    if (!books.path) {
        fuzz_quiet();
        root = fuzz_scratch_dir();
        fuzz_file_init(&books, "Books/Purchases/Purchases.plist");
        fuzz_file_init(&labels, "Recordings/CustomLabels.plist");
    }
    if (size < 1)
        return 0;
    const bool walkBooks = data[0] % 2 == 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;
    std::string names;
    static const char kSeparator[] = "\n--names--\n";
    const size_t sepLen = sizeof kSeparator - 1;
    for (size_t i = 0; !walkBooks && i + sepLen <= length; i++) {
        if (std::memcmp(text + i, kSeparator, sepLen) == 0) {
            names.assign(text + i + sepLen, length - i - sepLen);
            length = i;
            break;
        }
    }
    fuzz_file_set(walkBooks ? &books : &labels, text, length);

    harbex::plist::PlistNode tree;
    if (walkBooks) {
        if (!ReadPlistBelow(root, "Books/Purchases/Purchases.plist", tree))
            return 0;
        std::vector<BookListEntry> entries;
        BookListEntries(&tree, entries);
        for (const BookListEntry& entry : entries) {
            // A book taken stays in the purchases folder.
            if (!entry.path || std::strlen(entry.path) > 255 || !IsSafeRelative(wxString::FromUTF8(entry.path)))
                __builtin_trap();
        }
        return 0;
    }
    if (!ReadPlistBelow(root, "Recordings/CustomLabels.plist", tree))
        return 0;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find('\n', start);
        if (end == std::string::npos)
            end = names.size();
        const wxString label = VoiceMemoLabel(&tree, wxString::FromUTF8(names.substr(start, end - start)));
        if (label.length() > 254)
            __builtin_trap();
        start = end + 1;
    }
    return 0;
}
