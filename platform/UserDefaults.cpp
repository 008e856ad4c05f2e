// User-defaults domains read from property-list files with libplist.
#include "UserDefaults.h"

#include <cstdint>
#include <cstdlib>

#include <glib.h>

#include "RegularFile.h"

namespace harbex::platform {

namespace {

// A domain file is small; anything larger than this is not one.
constexpr off_t kMaxDomainFile = 16 * 1024 * 1024;

}  // namespace

std::string DefaultUserDefaultsFolder() {
    return std::string(g_get_home_dir()) + "/.config/harbex/defaults/";
}

UserDefaultsDomain::UserDefaultsDomain(const std::string& folder, const std::string& domain) {
    std::string path = folder.empty() ? DefaultUserDefaultsFolder() : folder;
    if (path.back() != '/')
        path += '/';
    path += domain + ".plist";
    std::string data;
    if (!ReadRegularFile(path, kMaxDomainFile + 1, SIZE_MAX, data) || data.empty())
        return;
    plist_t root = nullptr;
    plist_from_memory(data.data(), uint32_t(data.size()), &root);
    if (root && plist_get_node_type(root) == PLIST_DICT)
        m_dict = root;
    else if (root)
        plist_free(root);
}

UserDefaultsDomain::~UserDefaultsDomain() {
    if (m_dict)
        plist_free(m_dict);
}

std::vector<std::string> UserDefaultsDomain::Keys() const {
    std::vector<std::string> keys;
    if (!m_dict)
        return keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(m_dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(m_dict, iter, &key, &value);
        if (!key)
            break;
        keys.emplace_back(key);
        std::free(key);
    }
    std::free(iter);
    return keys;
}

std::optional<std::vector<unsigned char>> UserDefaultsDomain::Data(const std::string& key) const {
    plist_t value = m_dict ? plist_dict_get_item(m_dict, key.c_str()) : nullptr;
    if (!value || plist_get_node_type(value) != PLIST_DATA)
        return std::nullopt;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(value, &bytes, &length);
    std::vector<unsigned char> out(bytes, bytes + length);
    std::free(bytes);
    return out;
}

std::optional<std::string> UserDefaultsDomain::String(const std::string& key) const {
    plist_t value = m_dict ? plist_dict_get_item(m_dict, key.c_str()) : nullptr;
    if (!value || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

std::vector<std::string> UserDefaultsDomain::StringArray(const std::string& key) const {
    std::vector<std::string> out;
    plist_t value = m_dict ? plist_dict_get_item(m_dict, key.c_str()) : nullptr;
    if (!value || plist_get_node_type(value) != PLIST_ARRAY)
        return out;
    const uint32_t n = plist_array_get_size(value);
    for (uint32_t i = 0; i < n; i++) {
        plist_t item = plist_array_get_item(value, i);
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            continue;
        char* text = nullptr;
        plist_get_string_val(item, &text);
        out.emplace_back(text ? text : "");
        std::free(text);
    }
    return out;
}

}  // namespace harbex::platform
