// Property lists into the node model and back: binary lists through our own
// bounded reader, XML text and every write through libplist. libplist's
// public calls cannot carry every value it holds (dates leave as 32-bit
// seconds, an unsigned integer above the signed range loses its sign flag),
// so those values travel as libplist's own XML text: the model then holds,
// and gives back, exactly what libplist reads and writes.
#include "PlistRead.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <glib.h>

#include "BinaryPlist.h"
#include "RegularFile.h"
#include "SystemLog.h"

namespace harbex::plist {

namespace {

// Owner of a whole libplist tree: plist_free takes a node's children with it, so only a root or a
// detached copy belongs in a PlistPtr, never a node still held by a parent.
struct PlistFree {
    void operator()(void* node) const {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct TextFree {
    void operator()(char* text) const { std::free(text); }
};

// The text of a lone scalar between <tag> and </tag> in libplist's XML.
bool LibplistText(plist_t node, const char* tag, std::string& out) {
    // The copy stands on its own, outside any array or dictionary, so the XML made from it holds
    // this one value and the first matching tag is the right one. Both the copy and the text are
    // freed on every return.
    PlistPtr copy(plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    if (copy)
        plist_to_xml(copy.get(), &xml, &length);
    std::unique_ptr<char, TextFree> owned(xml);
    if (!xml)
        return false;
    const std::string_view text(xml, length);
    const std::string open = std::string("<") + tag + ">";
    const std::string close = std::string("</") + tag + ">";
    const size_t begin = text.find(open);
    // A missing opening tag makes end npos too, so the one test below covers both misses.
    const size_t end = begin == std::string_view::npos ? begin : text.find(close, begin);
    if (end == std::string_view::npos)
        return false;
    // Cuts out what lies between the tags. With the integer tag (9 characters) at 40 and its
    // closing tag at 51, the text starts at 49 and is 51 - 40 - 9 = 2 characters long, such as
    // "-1".
    out.assign(text.substr(begin + open.size(), end - begin - open.size()));
    return true;
}

// A lone scalar as libplist reads its XML text; every byte but the markup
// characters is kept as it is, a zero byte included.
plist_t LibplistScalar(const char* tag, const std::string& text) {
    // Builds a one-value document and lets libplist parse it, so the node carries what libplist
    // itself makes of the text. The caller owns the result, which is null when libplist rejects
    // the text or it is too long.
    std::string xml = std::string("<plist><") + tag + ">";
    for (char c : text) {
        if (c == '&')
            xml += "&amp;";
        else if (c == '<')
            xml += "&lt;";
        else if (c == '>')
            xml += "&gt;";
        else
            xml += c;
    }
    xml += std::string("</") + tag + "></plist>";
    plist_t node = nullptr;
    // libplist takes the length as 32 bits; a longer text would be cut by the cast, so it yields
    // null instead.
    if (xml.size() <= UINT32_MAX)
        plist_from_xml(xml.data(), uint32_t(xml.size()), &node);
    return node;
}

// depth: the containers around node. The markup scan has held the nesting
// to the limit already; the limit holds here all the same.
bool FromLibplist(plist_t node, PlistNode& out, size_t depth) {
    // Fills out step by step and may leave it half built on false, so the caller passes a node it
    // can throw away. The type of the libplist node alone picks the case; a type without one fails
    // the whole read.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out.kind = value ? PlistNode::TRUE_ : PlistNode::FALSE_;
        return true;
    }
    case PLIST_UINT: {
        out.kind = PlistNode::INTEGER;
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The call returns bare 64 bits, so -1 and 18446744073709551615 look the same here. Up to
        // INT64_MAX the number is unambiguous and printed directly; above it, libplist's own XML
        // text tells which of the two it is.
        if (value <= uint64_t(INT64_MAX)) {
            out.text = std::to_string(value);
            return true;
        }
        return LibplistText(node, "integer", out.text);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        char text[G_ASCII_DTOSTR_BUF_SIZE];
        out.kind = PlistNode::REAL;
        // Seventeen significant digits are enough to get the same double back, so 0.1 becomes
        // 0.10000000000000001. The GLib call writes a point whatever the locale, where printf
        // could write a comma.
        out.text = g_ascii_formatd(text, sizeof text, "%.17g", value);
        return true;
    }
    case PLIST_DATE:
        out.kind = PlistNode::DATE;
        return LibplistText(node, "date", out.text);
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        out.kind = PlistNode::STRING;
        // Copied by length rather than up to a terminator, so a zero byte inside the string
        // survives.
        out.text.assign(text ? text : "", text ? size_t(length) : 0);
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        out.kind = PlistNode::DATA;
        out.text.clear();
        if (bytes && length > 0) {
            gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes), gsize(length));
            out.text = text;
            g_free(text);
        }
        return true;
    }
    case PLIST_ARRAY: {
        // The root comes in with depth 0, so a container at depth 63 is the 64th and is taken,
        // while one at 64 fails. Scalars are not tested and may sit at depth 64.
        if (depth >= kPlistMaxDepth)
            return false;
        out.kind = PlistNode::ARRAY;
        const uint32_t count = plist_array_get_size(node);
        // Sized once before the loop, so the references handed to the recursion stay valid.
        out.array.resize(count);
        for (uint32_t i = 0; i < count; i++) {
            plist_t item = plist_array_get_item(node, i);
            if (!item || !FromLibplist(item, out.array[i], depth + 1))
                return false;
        }
        return true;
    }
    case PLIST_DICT: {
        if (depth >= kPlistMaxDepth)
            return false;
        out.kind = PlistNode::DICT;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        bool ok = iter != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            // A null key marks the end of the dictionary and leaves ok true; a null or unreadable
            // value sets it false and ends the loop. Both ways pass the release of the iterator.
            if (!key)
                break;
            // The pair is added first and its value filled in place. The recursion adds only to
            // that value's own children, so back() stays put meanwhile. The key is a copy made for
            // the caller, freed once the model has its own.
            out.dict.emplace_back(key, PlistNode());
            std::free(key);
            ok = value && FromLibplist(value, out.dict.back().second, depth + 1);
        }
        std::free(iter);
        return ok;
    }
    case PLIST_UID: {
        // As libplist writes a reference in XML.
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        out.kind = PlistNode::DICT;
        PlistNode number;
        number.kind = PlistNode::INTEGER;
        number.text = std::to_string(value);
        // A reference to object 5 thus becomes a dictionary with the single key CF$UID and the
        // integer 5, so the model needs no kind of its own for it.
        out.dict.emplace_back("CF$UID", std::move(number));
        return true;
    }
    default:
        return false;
    }
}

// A decimal integer in the signed range, written the one way libplist
// writes it back.
bool PlainInteger(const std::string& text, int64_t& value) {
    // The longest text that can pass is -9223372036854775808, which has 20 characters.
    if (text.empty() || text.size() > 20)
        return false;
    const size_t start = text[0] == '-' ? 1 : 0;
    // Leading zeros and a lone sign fail: "0" passes, "007" and "-" do not. Such texts go through
    // libplist's XML reader in ToLibplist.
    if (start == text.size() || (text[start] == '0' && text.size() > start + 1))
        return false;
    for (size_t i = start; i < text.size(); i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    // ERANGE catches numbers of allowed length but beyond the signed range, such as
    // 9223372036854775808. "-0" passes the tests above and is turned down here, since it would
    // come back as "0".
    return errno == 0 && *end == '\0' && !(value == 0 && start == 1);
}

// Builds the tree from the bottom up and returns a root the caller must free. A null from any
// depth travels up through each level, and the PlistPtr there frees what was already built, so no
// partial list is ever returned.
plist_t ToLibplist(const PlistNode& node) {
    switch (node.kind) {
    case PlistNode::DICT: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, value] : node.dict) {
            // libplist takes a key up to a zero byte: two keys would merge.
            if (key.find('\0') != std::string::npos)
                return nullptr;
            plist_t item = ToLibplist(value);
            if (!item)
                return nullptr;
            // The dictionary takes over the item, so it must not be freed here as well; the same
            // holds for the array below.
            plist_dict_set_item(dict.get(), key.c_str(), item);
        }
        return dict.release();
    }
    case PlistNode::ARRAY: {
        PlistPtr array(plist_new_array());
        for (const PlistNode& value : node.array) {
            plist_t item = ToLibplist(value);
            if (!item)
                return nullptr;
            plist_array_append_item(array.get(), item);
        }
        return array.release();
    }
    case PlistNode::STRING:
        // libplist's calls copy a string only up to a zero byte.
        if (node.text.find('\0') != std::string::npos)
            return LibplistScalar("string", node.text);
        return plist_new_string(node.text.c_str());
    case PlistNode::INTEGER: {
        int64_t value = 0;
        // Plain numbers take the direct call; other spellings, and unsigned values past INT64_MAX,
        // go as text so that libplist decides on their sign.
        if (PlainInteger(node.text, value))
            return plist_new_uint(uint64_t(value));
        return LibplistScalar("integer", node.text);
    }
    case PlistNode::REAL:
        return LibplistScalar("real", node.text);
    case PlistNode::DATE:
        return LibplistScalar("date", node.text);
    case PlistNode::DATA: {
        // The model holds Base64 while libplist wants the raw bytes, so the text is decoded here
        // and encoded again on reading.
        const std::string bytes = PlistDataBytes(node);
        return plist_new_data(bytes.data(), bytes.size());
    }
    case PlistNode::TRUE_:
        return plist_new_bool(1);
    case PlistNode::FALSE_:
        return plist_new_bool(0);
    }
    return nullptr;
}

}  // namespace

// Looks only at the first bytes and checks nothing further, so a result of XML or binary does not
// mean the list is readable. Empty input, or white space alone, counts as OpenStep.
long PlistFormOf(std::string_view data) {
    if (data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0)
        return kPlistFormatBinary;
    size_t i = 0;
    // A UTF-8 byte order mark may come first.
    if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i < data.size() && data[i] == '<' ? kPlistFormatXML : kPlistFormatOpenStep;
}

namespace {

// Common path of the public readers. The form is reported even when the read then fails, and
// refusal is reset first so that an old value can't be mistaken for this read's. textLimit reaches
// only the binary reader.
PlistReadResult ReadWithin(std::string_view data, PlistNode& out, long* form, PlistRefusal* refusal,
                           uint64_t textLimit) {
    const long found = PlistFormOf(data);
    if (form)
        *form = found;
    if (refusal)
        *refusal = PlistRefusal::NONE;
    if (found == kPlistFormatBinary) {
        switch (ReadBinaryPlist(data, out, refusal, textLimit)) {
        case BinaryPlistResult::READ:
            return PlistReadResult::READ;
        case BinaryPlistResult::REFUSED:
            return PlistReadResult::REFUSED;
        case BinaryPlistResult::MALFORMED:
            break;
        }
        return PlistReadResult::UNREAD;
    }
    // The size test precedes the narrowing cast in the libplist call below.
    if (found == kPlistFormatOpenStep || data.size() > UINT32_MAX)
        return PlistReadResult::UNREAD;
    // Must run before plist_from_xml: libplist builds the whole tree in one call, so afterwards
    // the memory would already be spent.
    const PlistRefusal scanned = ScanPlistXml(data);
    if (scanned != PlistRefusal::NONE) {
        if (refusal)
            *refusal = scanned;
        return PlistReadResult::REFUSED;
    }
    plist_t root = nullptr;
    plist_from_xml(data.data(), uint32_t(data.size()), &root);
    PlistPtr owned(root);
    // Converted into a local node and moved out only on success, which keeps the caller's out
    // untouched when conversion fails halfway.
    PlistNode node;
    if (!root || !FromLibplist(root, node, 0))
        return PlistReadResult::UNREAD;
    out = std::move(node);
    return PlistReadResult::READ;
}

}  // namespace

PlistReadResult ReadPlistWithinBounds(std::string_view data, PlistNode& out, long* form,
                                      PlistRefusal* refusal) {
    return ReadWithin(data, out, form, refusal, 0);
}

PlistReadResult ReadPlistForXml(std::string_view data, PlistNode& out, long* form, PlistRefusal* refusal) {
    // A list of 1 MiB may take 16 MiB + 16 x 1 MiB = 32 MiB as XML.
    return ReadWithin(data, out, form, refusal, PlistTextLimit(data.size()));
}

bool ReadPlist(std::string_view data, PlistNode& out, long* form) {
    return ReadPlistWithinBounds(data, out, form) == PlistReadResult::READ;
}

void LogRefusedPlist(const std::string& path, PlistRefusal refusal) {
    const std::string line = "Property list " + path + " not read: " + PlistRefusalText(refusal) + ".";
    io::LogToSystem(line.c_str());
}

bool ReadPlistFile(const std::string& path, off_t tooLarge, PlistNode& out, long* form) {
    std::string data;
    if (!io::ReadRegularFile(path, tooLarge, SIZE_MAX, data))
        return false;
    PlistRefusal refusal = PlistRefusal::NONE;
    const PlistReadResult result = ReadPlistWithinBounds(data, out, form, &refusal);
    // Only a refusal is logged; a file that can't be opened or holds no readable list just returns
    // false.
    if (result == PlistReadResult::REFUSED)
        LogRefusedPlist(path, refusal);
    return result == PlistReadResult::READ;
}

bool WritePlist(const PlistNode& node, long form, std::string& out) {
    // Tested before the tree is built, so OpenStep or an unknown code costs nothing. On every
    // false return out keeps its former content.
    if (form != kPlistFormatXML && form != kPlistFormatBinary)
        return false;
    PlistPtr root(ToLibplist(node));
    if (!root)
        return false;
    char* bytes = nullptr;
    uint32_t length = 0;
    if (form == kPlistFormatXML)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        return false;
    // Copied by length, as the binary form contains zero bytes; libplist's buffer is then released
    // by the call that matches its writer.
    out.assign(bytes, length);
    if (form == kPlistFormatXML)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return true;
}

// Null is accepted for dict, so lookups can be nested without a test between them: a missing outer
// key gives null, and the inner lookup then gives null too.
const PlistNode* PlistLookup(const PlistNode* dict, const char* key) {
    return dict && key && dict->kind == PlistNode::DICT ? dict->Find(key) : nullptr;
}

// The pointer leads into the node's own text and holds only while that node lives unchanged. A
// caller reading it as a C string stops at the first zero byte.
const char* PlistStringText(const PlistNode* value) {
    return value && (value->kind == PlistNode::STRING || value->kind == PlistNode::DATE) ? value->text.c_str()
                                                                                          : nullptr;
}

std::string PlistDataBytes(const PlistNode& node) {
    // Other kinds and empty data both give an empty string, so the result alone does not tell them
    // apart.
    if (node.kind != PlistNode::DATA || node.text.empty())
        return std::string();
    gsize length = 0;
    guchar* bytes = g_base64_decode(node.text.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

long long PlistIntegerValue(const PlistNode& node) {
    if (node.kind != PlistNode::INTEGER)
        return 0;
    const char* text = node.text.c_str();
    const char* p = text;
    while (g_ascii_isspace(*p))
        p++;
    char* end = nullptr;
    // The white space was skipped only to find the sign, which selects the conversion. Without a
    // minus the unsigned one runs, so 18446744073709551615 returns as -1. Base 0 also takes a
    // hexadecimal prefix: "0x10" gives 16.
    const long long value = *p == '-' ? g_ascii_strtoll(text, &end, 0)
                                      : static_cast<long long>(g_ascii_strtoull(text, &end, 0));
    // The whole text must be used up, so "12a" gives 0 rather than 12.
    return end && *end == '\0' ? value : 0;
}

}  // namespace harbex::plist
