// libFuzzer targets for the property-list conversion of the device link.
// Built as fuzz_plistxml: Mem2Xml on arbitrary bytes. With
// FUZZ_PLISTXML_FILE (fuzz_plistxml_file): File2Xml on the bytes as a file.
// With FUZZ_PLISTXML_SAVE (fuzz_plistxml_save): the bytes as XML text
// written back by Save2Mem, in the binary form for an even input length and
// the XML form for an odd one, into a buffer of the input's size.
// Mem2Xml's text, read through the node model, must be what libplist itself
// writes for the list, wherever libplist reads it whole, dates aside.
#include "DeviceAppHooks.h"
#include "PlistXml.h"
#include "fuzz_util.h"

#include <plist/plist.h>
#include <wx/defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if !defined(FUZZ_PLISTXML_FILE) && !defined(FUZZ_PLISTXML_SAVE)
// The text with every date's text taken out: dates past the years 1 to
// 9999 that the XML form names are ours to decide (the first or last it
// names), where libplist's own reading of a binary list gives other dates.
std::string WithoutDates(std::string text) {
    for (size_t at = text.find("<date>"); at != std::string::npos; at = text.find("<date>", at + 1)) {
        const size_t end = text.find("</date>", at);
        if (end == std::string::npos)
            break;
        text.erase(at + 6, end - at - 6);
    }
    return text;
}
#endif

int Quiet(const wxString&, const wxString&, long) {
    return wxOK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    struct QuietHooks : DeviceAppHooks {
        int NotifyMessage(const wxString& text, const wxString& caption, long style) override {
            return Quiet(text, caption, style);
        }
    };
    static QuietHooks hooks;
    SetDeviceAppHooks(&hooks);
    CPlistOprate::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPlistXml plist;
#if defined(FUZZ_PLISTXML_FILE)
    static FuzzFile input;
    static wxString path;
    if (!input.path) {
        fuzz_file_init(&input, "input.plist");
        path = wxString::FromUTF8(input.path);
    }
    fuzz_file_set(&input, data, size);
    long format = 0;
    plist.File2Xml(path, &format);
#elif defined(FUZZ_PLISTXML_SAVE)
    const std::string xml(reinterpret_cast<const char*>(data), size);
    std::vector<char> buffer(size + 1);
    const long format = size % 2 ? kPlistFormatXML : kPlistFormatBinary;
    plist.Save2Mem(buffer.data(), static_cast<unsigned>(buffer.size()), xml.c_str(),
                   static_cast<unsigned>(xml.size()), format);
#else
    const char* xml = plist.Mem2Xml(reinterpret_cast<const char*>(data), size);
    if (xml) {
        // The list passed the checks, so libplist may read it directly; a
        // binary one through libplist's XML form, which holds every value as
        // the model's text does.
        plist_t direct = nullptr;
        plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), &direct);
        char* expected = nullptr;
        uint32_t length = 0;
        if (direct)
            plist_to_xml(direct, &expected, &length);
        if (expected && size >= 8 && memcmp(data, "bplist00", 8) == 0) {
            plist_free(direct);
            direct = nullptr;
            plist_from_xml(expected, length, &direct);
            free(expected);
            expected = nullptr;
            if (direct)
                plist_to_xml(direct, &expected, &length);
        }
        // Nothing to compare where libplist cannot read the list (our
        // binary reader takes an empty UTF-16 string, libplist does not),
        // or where its text ends inside a value that holds a zero byte (the
        // model's value ends at that byte).
        const bool cut = expected && strnlen(expected, length) < length;
        if (direct && !cut && (!expected || WithoutDates(std::string(expected, length)) != WithoutDates(xml))) {
            fprintf(stderr, "libplist wrote:\n%.*s\nthe model gave:\n%s\n", static_cast<int>(length),
                    expected ? expected : "", xml);
            abort();
        }
        free(expected);
        plist_free(direct);
    }
#endif
    return 0;
}
