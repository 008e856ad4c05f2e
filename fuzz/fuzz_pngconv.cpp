// Fuzzes the CgBI converter: each input is written to a file and converted.
// A success must leave a PNG file; a failure must leave no destination.
#include "PngConv.h"
#include "fuzz_util.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_source;
std::string g_destination;

bool Setup() {
    const std::string dir = fuzz_scratch_dir();
    g_source = dir + "/in.png";
    g_destination = dir + "/out.png";
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (!g_file_set_contents(g_source.c_str(), reinterpret_cast<const gchar*>(data), static_cast<gssize>(size),
                             nullptr))
        abort();
    g_unlink(g_destination.c_str());

    CPngConv conv;
    const int code = conv.Convert(g_source.c_str(), g_destination.c_str());
    gchar* out = nullptr;
    gsize length = 0;
    const bool exists = g_file_get_contents(g_destination.c_str(), &out, &length, nullptr);
    if (code == 0) {
        if (!exists || length < 8 || memcmp(out, "\x89PNG\r\n\x1a\n", 8) != 0)
            abort();
    } else if (exists || code < 1 || code > 8) {
        abort();
    }
    g_free(out);
    return 0;
}
