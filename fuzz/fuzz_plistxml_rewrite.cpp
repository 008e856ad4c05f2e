// libFuzzer target for the mirror's rewrite of a device's property list as
// XML: the bytes as the copied file, rewritten in place. A rewritten file
// takes at most 16 MiB + 16 bytes per byte of the list, and reads to the
// list's own values: in the C++ reader, in libplist's XML reader, and in the
// database library's reader, which reads a binary list to the same values
// as its XML form. A file that is not rewritten is gone (refused) or as it
// was.
#include "DeviceAppHooks.h"
#include "PlistXml.h"
#include "fuzz_util.h"

extern "C" {
#include "itdb_plist.h"
}

#include <plist/plist.h>
#include <wx/defs.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

FuzzFile g_list;
wxString g_path;

bool SameTree(const GValue* a, const GValue* b);

bool SameEntries(GHashTable* a, GHashTable* b) {
    if (g_hash_table_size(a) != g_hash_table_size(b))
        return false;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, a);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        const GValue* other = static_cast<const GValue*>(g_hash_table_lookup(b, key));
        if (!other || !SameTree(static_cast<const GValue*>(value), other))
            return false;
    }
    return true;
}

bool SameTree(const GValue* a, const GValue* b) {
    const GType type = G_VALUE_TYPE(a);
    if (type != G_VALUE_TYPE(b))
        return false;
    if (type == G_TYPE_INT64)
        return g_value_get_int64(a) == g_value_get_int64(b);
    if (type == G_TYPE_DOUBLE) {
        const double x = g_value_get_double(a), y = g_value_get_double(b);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (type == G_TYPE_BOOLEAN)
        return g_value_get_boolean(a) == g_value_get_boolean(b);
    if (type == G_TYPE_STRING)
        return std::strcmp(g_value_get_string(a), g_value_get_string(b)) == 0;
    if (type == G_TYPE_GSTRING) {
        const GString* x = static_cast<const GString*>(g_value_get_boxed(a));
        const GString* y = static_cast<const GString*>(g_value_get_boxed(b));
        return x->len == y->len && std::memcmp(x->str, y->str, x->len) == 0;
    }
    if (type == G_TYPE_ARRAY) {
        GArray* x = static_cast<GArray*>(g_value_get_boxed(a));
        GArray* y = static_cast<GArray*>(g_value_get_boxed(b));
        if (x->len != y->len)
            return false;
        for (guint i = 0; i < x->len; i++)
            if (!SameTree(&g_array_index(x, GValue, i), &g_array_index(y, GValue, i)))
                return false;
        return true;
    }
    if (type == G_TYPE_HASH_TABLE)
        return SameEntries(static_cast<GHashTable*>(g_value_get_boxed(a)),
                           static_cast<GHashTable*>(g_value_get_boxed(b)));
    return false;
}

GValue* ReadC(const std::string& bytes) {
    return itdb_plist_parse_from_memory(bytes.data(), bytes.size(), nullptr);
}

void FreeC(GValue* value) {
    if (value) {
        g_value_unset(value);
        g_free(value);
    }
}

[[noreturn]] void Fail(const char* what, const std::string& written) {
    std::fprintf(stderr, "%s; the rewrite wrote:\n%s\n", what, written.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    struct QuietHooks : DeviceAppHooks {
        int NotifyMessage(const wxString&, const wxString&, long) override { return wxOK; }
    };
    static QuietHooks hooks;
    SetDeviceAppHooks(&hooks);
    CPlistOprate::Init();
    fuzz_quiet();
    fuzz_file_init(&g_list, "Purchases.plist");
    g_path = wxString::FromUTF8(g_list.path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    fuzz_file_set(&g_list, data, size);
    CPlistXml plist;
    const PlistRewrite outcome = plist.RewriteAsXml(g_path, "/Books/Purchases/Purchases.plist");
    // The rewrite replaced or removed the file.
    fuzz_file_forget(&g_list);
    gchar* bytes = nullptr;
    gsize length = 0;
    const bool exists = g_file_get_contents(g_list.path, &bytes, &length, nullptr);
    const std::string written(bytes ? bytes : "", bytes ? length : 0);
    g_free(bytes);
    if (outcome == PlistRewrite::REFUSED) {
        if (exists)
            Fail("a refused list was left in place", written);
        return 0;
    }
    if (outcome != PlistRewrite::WRITTEN) {
        if (!exists || written != input)
            Fail("a list that was not rewritten changed", written);
        return 0;
    }
    if (written.size() > harbex::plist::PlistTextLimit(size))
        Fail("the XML form outgrew its bound", written);

    // The C++ reader reads the list and its form alike: the form written
    // from the form reads back to the same text.
    harbex::plist::PlistNode list, form;
    std::string fromList, fromForm;
    if (!harbex::plist::ReadPlist(input, list) || !harbex::plist::ReadPlist(written, form) ||
        !harbex::plist::WritePlist(list, kPlistFormatXML, fromList) ||
        !harbex::plist::WritePlist(form, kPlistFormatXML, fromForm) || fromList != written || fromForm != written)
        Fail("the C++ reader reads the form otherwise", written);
    plist_t direct = nullptr;
    plist_from_xml(written.data(), uint32_t(written.size()), &direct);
    if (!direct)
        Fail("libplist cannot read the form", written);
    plist_free(direct);

    // The database library reads the form; a binary list, which it reads
    // without libplist, to the same values. (It reads XML by rules of its
    // own: a comment where a value stands is no value there.)
    GValue* fromXml = ReadC(written);
    if (!fromXml)
        Fail("the database library cannot read the form", written);
    if (input.compare(0, 8, "bplist00") == 0) {
        GValue* fromBinary = ReadC(input);
        if (fromBinary && !SameTree(fromBinary, fromXml))
            Fail("the database library reads the form otherwise", written);
        FreeC(fromBinary);
    }
    FreeC(fromXml);
    return 0;
}
