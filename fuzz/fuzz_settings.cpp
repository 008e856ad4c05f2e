// Fuzzes the readers of the iTunes settings files read at every start: byte
// 0 picks the file (even: "com.apple.iTunes.plist", whose first
// "alis:...iTunes Library Location" key names the media folder; odd:
// "com.apple.iApps.plist", whose "iTunesRecentDatabasePaths" names the
// library file), the rest is its contents in a defaults folder of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

#include "CiTunesXml.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzFile itunes, iapps;
    static wxString folder;
    if (!itunes.path) {
        fuzz_quiet();
        folder = wxString::FromUTF8(fuzz_scratch_dir());
        fuzz_file_init(&itunes, "com.apple.iTunes.plist");
        fuzz_file_init(&iapps, "com.apple.iApps.plist");
    }
    if (size < 1)
        return 0;
    const bool media = data[0] % 2 == 0;
    fuzz_file_set(media ? &itunes : &iapps, data + 1, size - 1);
    fuzz_file_remove(media ? &iapps : &itunes);
    const std::string mediaFolder = GetiTunesMediaFolder(folder);
    const std::string library = GetiTunesLibPath(folder);
    // The media folder a settings file names is a plain path of its own.
    if (mediaFolder.empty() || mediaFolder.find('\0') != std::string::npos)
        __builtin_trap();
    (void)library;
    return 0;
}
