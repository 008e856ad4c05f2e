// Store-download reader over arbitrary download lists and asset orders. The
// input is a download list, optionally followed by "\n--asset--\n" and the
// contents of "StorePurchasesInfo.plist"; both are laid in a mirror folder
// and read as one open would.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Purchased.h"
#include "itdb_itunesdb.h"
#include "fuzz_util.h"

namespace {

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

const std::string& Mirror() {
    static const std::string path = [] {
        g_log_set_default_handler(Quiet, nullptr);
        std::string root(fuzz_scratch_dir());
        g_mkdir_with_parents((root + "/Purchases").c_str(), 0700);
        return root;
    }();
    return path;
}

void Put(const std::string& path, const char* data, size_t size) {
    if (size == 0) {
        g_unlink(path.c_str());
        return;
    }
    g_file_set_contents(path.c_str(), data, gssize(size), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = Mirror();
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
    Put(root + "/Purchases/100001.plist", text, listSize);
    Put(root + "/Purchases/StorePurchasesInfo.plist", asset, assetSize);

    Itdb_iTunesDB* itdb = itdb_new();
    itdb_set_mountpoint(itdb, root.c_str());
    wxArrayString lists;
    lists.Add("/Purchases/100001.plist");
    ParsePurchasedLists(itdb, lists, [](const wxString&) { return 4096L; }, nullptr);
    itdb_free(itdb);
    return 0;
}
