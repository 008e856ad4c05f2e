// libFuzzer target for the property-list conversion of the device link:
// File2Xml and Mem2Xml on arbitrary bytes, and what they accept written back
// in both forms and read again.
#include "DeviceAppHooks.h"
#include "PlistXml.h"
#include "fuzz_util.h"

#include <wx/defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Quiet(const wxString&, const wxString&, long) {
    return wxOK;
}

const std::string& ScratchFile() {
    static const std::string path = std::string(fuzz_scratch_dir()) + "/input.plist";
    return path;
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
    const char* xml = plist.Mem2Xml(reinterpret_cast<const char*>(data), size);
    if (xml) {
        std::string text = xml;
        std::vector<char> buffer(text.size() * 2 + 64);
        for (long format : {100L, 200L}) {
            long written = plist.Save2Mem(buffer.data(), static_cast<unsigned>(buffer.size()), text.c_str(), 0, format);
            if (written > 0) {
                CPlistXml again;
                again.Mem2Xml(buffer.data(), static_cast<unsigned long>(written));
            }
        }
    }

    FILE* file = fopen(ScratchFile().c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    long format = 0;
    if (const char* text = plist.File2Xml(wxString::FromUTF8(ScratchFile()), &format)) {
        std::string copy = text;
        plist.Save2File(wxString::FromUTF8(ScratchFile()), copy.c_str(), static_cast<unsigned>(copy.size()), 100);
    }
    return 0;
}
