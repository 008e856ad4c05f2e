// Small helpers for property lists read by the database library as GLib
// value trees: ownership of a parsed tree, parsing a file, dictionary look-ups.
#pragma once

#include <glib-object.h>

#include <string>

#include "itdb_plist.h"

namespace plist_value {

// Owns a parsed value tree.
struct PlistTree {
    GValue* value = nullptr;
    explicit PlistTree(GValue* v) : value(v) {}
    ~PlistTree() {
        if (value) {
            g_value_unset(value);
            g_free(value);
        }
    }
    PlistTree(const PlistTree&) = delete;
    PlistTree& operator=(const PlistTree&) = delete;
};

// The file's value tree, or null when it does not parse.
inline GValue* ParseFile(const std::string& path) {
    GError* error = nullptr;
    GValue* value = itdb_plist_parse_from_file(path.c_str(), &error);
    if (error)
        g_error_free(error);
    return value;
}

// The value tree of the regular file `relative` below root, opened through
// no link at any component; null when it cannot be read or does not parse.
GValue* ParseFileBelow(const std::string& root, const std::string& relative);

inline GHashTable* AsDict(const GValue* value) {
    return value && G_VALUE_HOLDS(value, G_TYPE_HASH_TABLE)
               ? static_cast<GHashTable*>(g_value_get_boxed(value))
               : nullptr;
}

inline const GValue* Lookup(GHashTable* dict, const char* key) {
    return dict && key ? static_cast<const GValue*>(g_hash_table_lookup(dict, key)) : nullptr;
}

}  // namespace plist_value
