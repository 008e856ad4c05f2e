// The limits of one property-list read, and the markup scan of XML text.
#include "PlistBounds.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace harbex::plist {

namespace {

// What a parser and the node model build for one element: libplist's node
// and value, the model's node, a key's string, with the allocator's share.
constexpr uint64_t kXmlElementCost = 256;

// Past the first occurrence of end at or after i; the text's end when none.
size_t Past(std::string_view text, size_t i, std::string_view end) {
    const size_t at = text.find(end, i);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

// Past the '>' that closes a tag begun at i, quoted attribute values and a
// document type's internal subset skipped.
size_t PastTag(std::string_view text, size_t i, bool* selfClosing) {
    char quote = 0;
    int subset = 0;
    for (; i < text.size(); i++) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            subset++;
        } else if (c == ']') {
            subset = std::max(0, subset - 1);
        } else if (c == '>' && subset == 0) {
            if (selfClosing)
                *selfClosing = text[i - 1] == '/';
            return i + 1;
        }
    }
    return text.size();
}

// Whether text begins with the element name followed by its end.
bool IsName(std::string_view text, std::string_view name) {
    if (text.substr(0, name.size()) != name)
        return false;
    if (text.size() == name.size())
        return true;
    const char next = text[name.size()];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

}  // namespace

uint64_t PlistBuiltLimit(size_t inputSize) {
    constexpr uint64_t kCeiling = uint64_t(1) << 30;
    constexpr uint64_t kFloor = uint64_t(16) << 20;
    const uint64_t input = inputSize;
    if (input >= (kCeiling - kFloor) / 256)
        return kCeiling;
    return std::min(kCeiling, kFloor + 256 * input);
}

uint64_t PlistTextLimit(size_t inputSize) {
    return (uint64_t(16) << 20) + 16 * uint64_t(inputSize);
}

const char* PlistRefusalText(PlistRefusal refusal) {
    switch (refusal) {
    case PlistRefusal::NONE:
        return "within bounds";
    case PlistRefusal::DEPTH:
        return "nested more than 64 deep";
    case PlistRefusal::OBJECTS:
        return "more than 2097152 values";
    case PlistRefusal::SIZE:
        return "would take too much memory to read";
    case PlistRefusal::TEXT:
        return "would be too large as XML";
    }
    return "";
}

bool PlistBudget::Charge(uint64_t objects, uint64_t bytes) {
    if (m_refusal != PlistRefusal::NONE)
        return false;
    if (objects > kPlistMaxObjects - m_objects) {
        m_refusal = PlistRefusal::OBJECTS;
        return false;
    }
    if (bytes > m_limit - m_bytes) {
        m_refusal = PlistRefusal::SIZE;
        return false;
    }
    m_objects += objects;
    m_bytes += bytes;
    return true;
}

bool PlistBudget::Depth(size_t depth) {
    if (m_refusal != PlistRefusal::NONE)
        return false;
    if (depth > kPlistMaxDepth) {
        m_refusal = PlistRefusal::DEPTH;
        return false;
    }
    return true;
}

bool PlistBudget::Text(uint64_t bytes) {
    if (m_refusal != PlistRefusal::NONE)
        return false;
    if (m_textLimit != 0 && bytes > m_textLimit) {
        m_refusal = PlistRefusal::TEXT;
        return false;
    }
    return true;
}

PlistRefusal ScanPlistXml(std::string_view xml) {
    PlistBudget budget(xml.size());
    // The parsers copy the text; the model holds it again.
    if (!budget.Charge(0, 2 * uint64_t(xml.size())))
        return budget.Refusal();
    // Per open element, whether it is a container; and the containers open.
    std::vector<bool> open;
    size_t containers = 0;
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            i = Past(xml, i + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            i = Past(xml, i + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            i = Past(xml, i + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            i = PastTag(xml, i + 2, nullptr);
        } else if (rest.substr(0, 2) == "</") {
            if (!open.empty()) {
                containers -= open.back() ? 1 : 0;
                open.pop_back();
            }
            i = PastTag(xml, i + 2, nullptr);
        } else {
            const bool container = IsName(rest.substr(1), "dict") || IsName(rest.substr(1), "array");
            bool selfClosing = false;
            i = PastTag(xml, i + 1, &selfClosing);
            if (!budget.Charge(1, kXmlElementCost))
                return budget.Refusal();
            if (selfClosing)
                continue;
            open.push_back(container);
            containers += container ? 1 : 0;
            // Other elements than containers: the "plist" element, and the
            // scalar or key inside the innermost container.
            if (!budget.Depth(containers) || open.size() > kPlistMaxDepth + 2)
                return budget.Refusal() == PlistRefusal::NONE ? PlistRefusal::DEPTH : budget.Refusal();
        }
    }
    return PlistRefusal::NONE;
}

}  // namespace harbex::plist
