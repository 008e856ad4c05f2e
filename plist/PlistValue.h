// Property-list values: a node tree for the few small parts of a file, a
// packed form for the many dictionaries of a large one (iTunes' tracks), and
// the XML writer that writes either in iTunes' own layout, piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harbex::plist {

// One value of a property list; a dictionary keeps its key order.
struct PlistNode {
    enum Kind : std::uint8_t { DICT, ARRAY, STRING, INTEGER, REAL, DATE, DATA, TRUE_, FALSE_ };
    Kind kind = STRING;
    std::string text;  // decoded text of a scalar
    std::vector<std::pair<std::string, PlistNode>> dict;
    std::vector<PlistNode> array;

    PlistNode* Find(const std::string& key);
    const PlistNode* Find(const std::string& key) const;
    // Replaces the value of key, or appends it.
    void Set(const std::string& key, PlistNode value);
    void Remove(const std::string& key);
};

PlistNode PlistString(const std::string& text);
PlistNode PlistInteger(long long value);
PlistNode PlistBool(bool value);
PlistNode PlistDate(const std::string& text);
PlistNode PlistDict();
PlistNode PlistArray();

bool IsContainerKind(PlistNode::Kind kind);

// The entries of one dictionary (or the values of one array) in a single
// buffer: per entry its kind, its key and its text, a container's entries
// nested after a byte length. Built while a file streams in, read in order.
class PackedBuilder {
public:
    // A value with its key (empty inside arrays).
    void Scalar(std::string_view key, PlistNode::Kind kind, std::string_view text);
    void Begin(std::string_view key, PlistNode::Kind kind);
    void End();
    // The finished buffer; the builder starts again empty.
    std::string Take();
    // The buffer so far, valid until the next change; and a fresh start.
    std::string_view View() const { return m_out; }
    void Clear() {
        m_out.clear();
        m_open.clear();
    }

private:
    void Header(std::string_view key, unsigned char kind);
    std::string m_out;
    std::vector<size_t> m_open;  // offsets of the open containers' lengths
};

struct PackedEntry {
    PackedEntry() = default;
    PackedEntry(const PackedEntry& other) { *this = other; }
    PackedEntry& operator=(const PackedEntry& other);

    PlistNode::Kind kind = PlistNode::STRING;
    std::string_view key;
    std::string_view text;  // a scalar's text; a container's packed entries
    // The text of an integer or date packed as a number, which text views.
    char digits[24] = {};
};

// Walks packed entries in order.
class PackedReader {
public:
    explicit PackedReader(std::string_view packed) : m_p(packed.data()), m_end(m_p + packed.size()) {}
    bool Next(PackedEntry& entry);

private:
    const char* m_p;
    const char* m_end;
};

// Packed entries of a dictionary node, and back.
std::string PackDict(const PlistNode& dict);
PlistNode UnpackDict(std::string_view packed);
// The first entry of key in packed entries, or false.
bool FindPacked(std::string_view packed, std::string_view key, PackedEntry& out);

// Writes XML in iTunes' layout (tabs, one entry a line, the three markup
// characters as numeric references) to a sink in large pieces.
class PlistXmlWriter {
public:
    using Sink = std::function<bool(const char* data, size_t size)>;
    explicit PlistXmlWriter(Sink sink);

    void Raw(std::string_view text);
    void Escaped(std::string_view text);
    void Tabs(int count);
    void Integer(long long value);
    // "<key>key</key>" and the value, at depth, with its line end.
    void Entry(std::string_view key, const PlistNode& value, int depth);
    // A value whose opening tag follows text already on the line.
    void Value(const PlistNode& value, int depth);
    // A packed dictionary as "<dict>...</dict>" at depth.
    void PackedDictValue(std::string_view packed, int depth);
    // Hands what is left to the sink; false when any write failed.
    bool Finish();
    bool Failed() const { return m_failed; }

private:
    void Flush();
    void PackedEntryOut(const PackedEntry& entry, int depth, bool keyed);
    void PackedValue(const PackedEntry& entry, int depth);
    void ScalarOut(PlistNode::Kind kind, std::string_view text);

    Sink m_sink;
    std::string m_buf;
    bool m_failed = false;
};

// The header line, document type and opening "plist" of iTunes' files.
extern const char kPlistXmlHeader[];

}  // namespace harbex::plist
