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

FuzzFile g_source;
std::string g_destination;

bool Setup() {
    fuzz_file_init(&g_source, "in.png");
    g_destination = std::string(fuzz_scratch_dir()) + "/out.png";
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    fuzz_file_set(&g_source, data, size);
    g_unlink(g_destination.c_str());

    CPngConv conv;
    const int code = conv.Convert(g_source.path, g_destination.c_str());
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
