// The iTunes library stand-in over whole library files. Built as
// fuzz_itunes_library: whatever loads is written back. Built with
// FUZZ_ROUND_TRIP as fuzz_itunes_library_round: what it writes back reads
// again and writes the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <libxml/parser.h>

#include "iTunesLibrary.h"

static void QuietXml(void*, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, QuietXml);
        return true;
    }();
    (void)quiet;
    harbex::itunes::ITunesLibraryFile first("/nonexistent", "");
    if (!first.LoadText(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const std::string written = first.Serialize();
#ifdef FUZZ_ROUND_TRIP
    harbex::itunes::ITunesLibraryFile second("/nonexistent", "");
    if (!second.LoadText(written) || second.Serialize() != written)
        __builtin_trap();
#endif
    return 0;
}
