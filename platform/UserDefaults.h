// Stand-in for the platform's user defaults: a folder of property-list files,
// one per domain ("<domain>.plist", binary or XML).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PlistValue.h"

namespace harbex::platform {

// The default folder: ~/.config/harbex/defaults/
std::string DefaultUserDefaultsFolder();

// One domain read from its file. Copies of the domain's dictionary, so it
// is read once and the file may change afterwards.
class UserDefaultsDomain {
public:
    // Reads <folder>/<domain>.plist; folder empty: the default folder.
    // Loaded() is false when the file is missing or not a dictionary.
    UserDefaultsDomain(const std::string& folder, const std::string& domain);
    UserDefaultsDomain(const UserDefaultsDomain&) = delete;
    UserDefaultsDomain& operator=(const UserDefaultsDomain&) = delete;

    bool Loaded() const { return m_loaded; }
    // Keys in the dictionary's own order.
    std::vector<std::string> Keys() const;
    // The value of key when it is data; nullopt otherwise.
    std::optional<std::vector<unsigned char>> Data(const std::string& key) const;
    // The value of key when it is a string; nullopt otherwise.
    std::optional<std::string> String(const std::string& key) const;
    // The strings of an array value (non-strings skipped); empty otherwise.
    std::vector<std::string> StringArray(const std::string& key) const;

private:
    // The value of key when it is of kind; null otherwise.
    const plist::PlistNode* Value(const std::string& key, plist::PlistNode::Kind kind) const;

    plist::PlistNode m_dict;
    bool m_loaded = false;
};

}  // namespace harbex::platform
