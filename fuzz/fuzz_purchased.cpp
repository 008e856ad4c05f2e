// Store-download reader over arbitrary download lists and asset orders. The
// input is the device's description (see device_fuzz_util.h), then a
// download list, optionally followed by "\n--asset--\n" and the contents of
// "StorePurchasesInfo.plist"; both are laid in a mirror folder and read as
// one open would.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Purchased.h"
#include "itdb_device.h"
#include "itdb_itunesdb.h"
#include "device_fuzz_util.h"

namespace {

FuzzFile g_list;
FuzzFile g_asset;

const std::string& Mirror() {
    static const std::string path = [] {
        fuzz_device_root();
        fuzz_file_init(&g_list, "Purchases/100001.plist");
        fuzz_file_init(&g_asset, "Purchases/StorePurchasesInfo.plist");
        return std::string(fuzz_scratch_dir());
    }();
    return path;
}

// An empty part is no file; only a part that changed is written.
void Put(FuzzFile* file, const char* data, size_t size) {
    if (size == 0)
        fuzz_file_remove(file);
    else
        fuzz_file_set(file, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mirror();
    guint8 flags;
    Itdb_Device* const device = fuzz_device_from_input(data, size, &flags, &data, &size);
    const char* text = reinterpret_cast<const char*>(data);
    static const char kSeparator[] = "\n--asset--\n";
    const size_t sepLen = sizeof kSeparator - 1;
    size_t listSize = size;
    const char* asset = nullptr;
    size_t assetSize = 0;
    for (size_t i = 0; i + sepLen <= size; i++) {
        if (std::memcmp(text + i, kSeparator, sepLen) == 0) {
            listSize = i;
            asset = text + i + sepLen;
            assetSize = size - i - sepLen;
            break;
        }
    }
    Put(&g_list, text, listSize);
    Put(&g_asset, asset, assetSize);

    // The description is lent to each run's database.
    Itdb_iTunesDB* itdb = itdb_new();
    Itdb_Device* const own = itdb->device;
    itdb->device = device;
    wxArrayString lists;
    lists.Add("/Purchases/100001.plist");
    ParsePurchasedLists(itdb, lists, [](const wxString&) { return 4096L; }, nullptr);
    itdb->device = own;
    itdb_free(itdb);
    return 0;
}
