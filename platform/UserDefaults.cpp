// User-defaults domains read from property-list files.
#include "UserDefaults.h"

#include <glib.h>

#include "PlistRead.h"

namespace harbex::platform {

namespace {

// A domain file is small; anything larger than this is not one.
constexpr off_t kMaxDomainFile = 16 * 1024 * 1024;

}  // namespace

std::string DefaultUserDefaultsFolder() {
    return std::string(g_get_home_dir()) + "/.config/harbex/defaults/";
}

// The path always ends in "/" before the domain is appended. back() is never called on an empty
// string, because an empty folder has already been replaced by the default one.
UserDefaultsDomain::UserDefaultsDomain(const std::string& folder, const std::string& domain) {
    std::string path = folder.empty() ? DefaultUserDefaultsFolder() : folder;
    if (path.back() != '/')
        path += '/';
    path += domain + ".plist";
    // A file that parses but whose root is an array or a plain value also counts as not loaded.
    // The accessors test m_loaded before looking into m_dict, so nothing of such a file shows
    // through.
    m_loaded = plist::ReadPlistFile(path, kMaxDomainFile + 1, m_dict) && m_dict.kind == plist::PlistNode::DICT;
}

// The pointer leads into m_dict and lives no longer than this object. A key of another kind looks
// the same as a missing one.
const plist::PlistNode* UserDefaultsDomain::Value(const std::string& key, plist::PlistNode::Kind kind) const {
    const plist::PlistNode* value = m_loaded ? m_dict.Find(key) : nullptr;
    return value && value->kind == kind ? value : nullptr;
}

std::vector<std::string> UserDefaultsDomain::Keys() const {
    std::vector<std::string> keys;
    if (m_loaded)
        for (const auto& entry : m_dict.dict)
            keys.push_back(entry.first);
    return keys;
}

// An empty vector means the key holds empty data, while nullopt means no data value is there.
std::optional<std::vector<unsigned char>> UserDefaultsDomain::Data(const std::string& key) const {
    const plist::PlistNode* value = Value(key, plist::PlistNode::DATA);
    if (!value)
        return std::nullopt;
    const std::string bytes = plist::PlistDataBytes(*value);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::optional<std::string> UserDefaultsDomain::String(const std::string& key) const {
    const plist::PlistNode* value = Value(key, plist::PlistNode::STRING);
    if (!value)
        return std::nullopt;
    return value->text;
}

std::vector<std::string> UserDefaultsDomain::StringArray(const std::string& key) const {
    std::vector<std::string> out;
    if (const plist::PlistNode* value = Value(key, plist::PlistNode::ARRAY))
        for (const plist::PlistNode& item : value->array)
            if (item.kind == plist::PlistNode::STRING)
                out.push_back(item.text);
    return out;
}

}  // namespace harbex::platform
