// The binary property-list reader: the whole object graph measured first
// (each object once, its cost then counted per reference), then built with
// an explicit stack, objects decoded in place from the file's bytes. What
// the reader keeps besides the list grows with the objects it reaches, never
// with the count the trailer states.
#include "BinaryPlist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <glib.h>

namespace harbex::plist {

namespace {

// The last 32 bytes: 6 unused, offset size, reference size, object count,
// top object, offset-table position.
constexpr size_t kTrailerSize = 32;
constexpr size_t kHeaderSize = 8;
// Seconds from 1970 to 2001, the binary form's epoch.
constexpr int64_t kEpoch2001 = 978307200;
// The first and last instants the XML form's four-digit years name, in
// seconds from 2001: 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr double kFirstDate = -63113904000.0;
constexpr double kLastDate = 252423993599.0;

// What the XML form libplist writes takes (its layout: a line per value or
// key, a tab per level; data in lines of 12 to 68 characters, each line
// indented 8 tabs at most), as upper bounds: the bytes of a value's lines
// at depth 0, and the lines that each take a tab more per level below it.
constexpr uint64_t kXmlHeader = 256;   // declaration, document type, "plist"
constexpr uint64_t kXmlBool = 9;       // "<false/>\n"
constexpr uint64_t kXmlInteger = 40;   // "<integer>", 20 digits, "</integer>\n"
constexpr uint64_t kXmlReal = 38;      // "<real>", 24 characters, "</real>\n"
constexpr uint64_t kXmlDate = 34;      // "<date>", 20 characters, "</date>\n"
constexpr uint64_t kXmlString = 18;    // "<string></string>\n"
constexpr uint64_t kXmlKey = 12;       // "<key></key>\n"
constexpr uint64_t kXmlData = 15;      // "<data>\n", "</data>\n"
constexpr uint64_t kXmlDataLine = 12;  // the narrowest line of Base64
constexpr uint64_t kXmlDataIndent = 9; // its tabs and line end
constexpr uint64_t kXmlArray = 17;     // "<array>\n", "</array>\n"; empty: 9
constexpr uint64_t kXmlDict = 15;      // "<dict>\n", "</dict>\n"; empty: 8
// A reference as a dictionary of one "CF$UID": two lines a level deeper.
constexpr uint64_t kXmlUid = 7 + 18 + kXmlInteger + 8 + 2;
// A scalar whose XML takes more than this is measured once, not per
// reference.
constexpr uint64_t kMemoText = 32;

uint64_t BigEndian(const unsigned char* p, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++)
        value = (value << 8) | p[i];
    return value;
}

class Reader {
public:
    Reader(std::string_view data, PlistBudget& budget)
        : m_data(reinterpret_cast<const unsigned char*>(data.data())), m_size(data.size()), m_budget(budget) {}

    BinaryPlistResult Read(PlistNode& out);

private:
    struct Frame {
        uint64_t object;
        PlistNode* node;
        size_t refs;     // where the container's references start
        uint64_t count;  // entries
        uint64_t next = 0;
    };

    // What building an object costs: the objects and bytes charged for it
    // and for everything below it, and the containers nested in it; when
    // the text is bounded, what its XML form takes (see kXmlHeader).
    struct Cost {
        uint64_t objects = 0;
        uint64_t bytes = 0;
        size_t height = 0;
        uint64_t text = 0;
        uint64_t lines = 0;
    };

    bool Trailer();
    // The cost of the whole list, shared objects counted per reference,
    // without building anything: false when it is malformed or over a limit.
    bool Measure();
    // A scalar's charge, as Scalar and String make it; false when it is no
    // scalar the reader takes.
    bool ScalarCost(size_t offset, Cost& cost) const;
    // The bytes of a string object's text in XML, markup escaped; every
    // unit past ASCII counted as three.
    uint64_t EscapedSize(unsigned kind, size_t body, uint64_t count) const;
    bool Open(uint64_t object) const;
    bool Offset(uint64_t object, size_t& offset) const;
    bool Count(size_t offset, uint64_t& count, size_t& body) const;
    uint64_t Ref(size_t at) const { return BigEndian(m_data + at, m_refSize); }
    // Decodes object into node: a scalar whole, a container sized and
    // pushed for its entries. False on a malformed object or a limit.
    bool Value(uint64_t object, PlistNode& node);
    bool Key(uint64_t object, std::string& key);
    bool String(size_t offset, unsigned kind, std::string& text);
    bool Scalar(size_t offset, PlistNode& node);
    bool Charge(uint64_t objects, uint64_t bytes) { return m_budget.Charge(objects, bytes); }

    const unsigned char* m_data;
    size_t m_size;
    PlistBudget& m_budget;
    size_t m_offsetSize = 0;
    size_t m_refSize = 0;
    uint64_t m_objects = 0;
    uint64_t m_top = 0;
    size_t m_table = 0;
    std::vector<Frame> m_stack;  // at most kPlistMaxDepth deep
    bool m_malformed = false;
};

// Keeps one entry per key, where the key first stands, with the value it
// was given last: as a dictionary built from the entries in order holds
// them, and as the XML readers keep a repeated key.
void KeepLastOfEachKey(std::vector<std::pair<std::string, PlistNode>>& dict) {
    if (dict.size() < 2)
        return;
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(dict.size());
    std::vector<bool> repeated(dict.size(), false);
    bool any = false;
    for (size_t i = 0; i < dict.size(); i++) {
        const auto found = first.emplace(dict[i].first, i);
        if (!found.second) {
            dict[found.first->second].second = std::move(dict[i].second);
            repeated[i] = true;
            any = true;
        }
    }
    if (!any)
        return;
    size_t kept = 0;
    for (size_t i = 0; i < dict.size(); i++) {
        if (repeated[i])
            continue;
        if (kept != i)
            dict[kept] = std::move(dict[i]);
        kept++;
    }
    dict.resize(kept);
}

bool Reader::Trailer() {
    if (m_size < kHeaderSize + kTrailerSize || std::memcmp(m_data, "bplist00", kHeaderSize) != 0)
        return false;
    const unsigned char* trailer = m_data + m_size - kTrailerSize;
    m_offsetSize = trailer[6];
    m_refSize = trailer[7];
    m_objects = BigEndian(trailer + 8, 8);
    m_top = BigEndian(trailer + 16, 8);
    const uint64_t table = BigEndian(trailer + 24, 8);
    const uint64_t end = m_size - kTrailerSize;
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return false;
    if (table < kHeaderSize || table >= end || m_objects == 0 || m_top >= m_objects)
        return false;
    if (m_objects > (end - table) / m_offsetSize)
        return false;
    m_table = size_t(table);
    return true;
}

uint64_t Reader::EscapedSize(unsigned kind, size_t body, uint64_t count) const {
    const unsigned char* p = m_data + body;
    uint64_t size = 0;
    for (uint64_t i = 0; i < count; i++) {
        const unsigned unit = kind == 0x6 ? unsigned(BigEndian(p + 2 * i, 2)) : p[i];
        if (unit >= 0x80 && kind == 0x6)
            size += 3;
        else
            size += unit == '&' ? 5 : unit == '<' || unit == '>' ? 4 : 1;
    }
    return size;
}

bool Reader::ScalarCost(size_t offset, Cost& cost) const {
    const unsigned kind = m_data[offset] >> 4;
    const bool text = m_budget.TextLimit() != 0;
    uint64_t count = 0;
    size_t body = 0;
    cost.lines = 1;
    switch (kind) {
    case 0x4:
    case 0x5:
    case 0x6: {
        if (!Count(offset, count, body) || count > m_table)
            return false;
        const uint64_t bytes = kind == 0x6 ? count * 2 : count;
        if (bytes > m_table - body)
            return false;
        cost.bytes = kind == 0x4 ? (count + 2) / 3 * 4 : kind == 0x6 ? count * 3 : count;
        if (kind == 0x4) {
            const uint64_t chars = (count + 2) / 3 * 4;
            cost.text = kXmlData + chars + (chars + kXmlDataLine - 1) / kXmlDataLine * kXmlDataIndent;
            cost.lines = 2;
        } else if (text) {
            // A key's cost is this less the difference of the two tags.
            cost.text = kXmlString + EscapedSize(kind, body, count);
        }
        return true;
    }
    case 0x8:
        cost.objects = 2;
        cost.bytes = sizeof(PlistNode().dict[0]);
        cost.text = kXmlUid;
        cost.lines = 4;
        return true;
    case 0x0:
        cost.text = kXmlBool;
        return true;
    case 0x1:
        cost.text = kXmlInteger;
        return true;
    case 0x2:
        cost.text = kXmlReal;
        return true;
    case 0x3:
        cost.text = kXmlDate;
        return true;
    default:
        return false;
    }
}

bool Reader::Open(uint64_t object) const {
    for (const Frame& frame : m_stack)
        if (frame.object == object)
            return true;
    return false;
}

bool Reader::Measure() {
    struct Step {
        uint64_t object;
        size_t refs;
        uint64_t count;
        bool dict;
        uint64_t next = 0;
        Cost sum;  // its own charge and its entries' so far
    };
    const uint64_t limit = PlistBuiltLimit(m_size);
    const uint64_t textLimit = m_budget.TextLimit();
    const uint64_t textCap = textLimit == 0 ? 0 : textLimit + 1;
    // Sums held just past the limits, so that they cannot wrap. A part is
    // an entry, a level below: each of its lines takes one tab more.
    auto add = [&](Cost& into, const Cost& part) {
        into.objects = std::min(into.objects + part.objects, kPlistMaxObjects + 1);
        into.bytes = std::min(into.bytes + part.bytes, limit + 1);
        into.height = std::max(into.height, part.height);
        if (textCap != 0) {
            into.text = std::min(into.text + part.text + part.lines, textCap);
            into.lines = std::min(into.lines + part.lines, textCap);
        }
    };
    // Whether cost, below depth open containers, passes a limit; the
    // budget then says which.
    auto over = [&](const Cost& cost, size_t depth) {
        if (!m_budget.Depth(cost.height + depth))
            return true;
        if (cost.objects > kPlistMaxObjects || cost.bytes > limit) {
            m_budget.Charge(cost.objects, cost.bytes);
            return true;
        }
        return !m_budget.Text(cost.text);
    };
    // The objects measured so far: containers, and strings long enough to
    // be worth it; every one reached through a reference of the file.
    std::unordered_map<uint64_t, Cost> memo;
    std::vector<Step> stack;
    // Measures object, or opens it; false when malformed or over a limit.
    auto visit = [&](uint64_t object, Cost& into) {
        if (object >= m_objects) {
            m_malformed = true;
            return false;
        }
        const auto known = memo.find(object);
        if (known != memo.end()) {
            add(into, known->second);
            return !over(known->second, stack.size());
        }
        size_t offset = 0;
        if (!Offset(object, offset)) {
            m_malformed = true;
            return false;
        }
        const unsigned kind = m_data[offset] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            Cost cost;
            if (!ScalarCost(offset, cost)) {
                m_malformed = true;
                return false;
            }
            if (textCap != 0 && cost.text > kMemoText)
                memo.emplace(object, cost);
            add(into, cost);
            return !over(cost, stack.size());
        }
        // A container still open below is a cycle.
        for (const Step& open : stack) {
            if (open.object == object) {
                m_malformed = true;
                return false;
            }
        }
        uint64_t count = 0;
        size_t refs = 0;
        const bool dict = kind == 0xD;
        if (!Count(offset, count, refs) || count > (m_table - refs) / m_refSize / (dict ? 2 : 1)) {
            m_malformed = true;
            return false;
        }
        if (!m_budget.Depth(stack.size() + 1))
            return false;
        Step step{object, refs, count, dict, 0, Cost()};
        const uint64_t entry = dict ? sizeof(PlistNode().dict[0]) : sizeof(PlistNode);
        add(step.sum, Cost{dict ? 2 * count : count, count * entry, 0, 0, 0});
        // Its own lines: open and close, or one when it is empty.
        step.sum.text = count == 0 ? (dict ? kXmlDict - 7 : kXmlArray - 8) : dict ? kXmlDict : kXmlArray;
        step.sum.lines = count == 0 ? 1 : 2;
        if (over(step.sum, stack.size()))
            return false;
        stack.push_back(step);
        return true;
    };
    Cost total{1, sizeof(PlistNode), 0, kXmlHeader, 0};
    if (!visit(m_top, total))
        return false;
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.next == step.count) {
            Cost done = step.sum;
            done.height += 1;
            memo.emplace(step.object, done);
            stack.pop_back();
            Cost& into = stack.empty() ? total : stack.back().sum;
            add(into, done);
            if (over(into, stack.size()))
                return false;
            continue;
        }
        const uint64_t i = step.next++;
        if (step.dict) {
            size_t keyOffset = 0;
            Cost key;
            const uint64_t keyRef = Ref(step.refs + i * m_refSize);
            if (!Offset(keyRef, keyOffset) || ((m_data[keyOffset] >> 4) != 0x5 && (m_data[keyOffset] >> 4) != 0x6)) {
                m_malformed = true;
                return false;
            }
            const auto known = memo.find(keyRef);
            if (known != memo.end()) {
                key = known->second;
            } else if (!ScalarCost(keyOffset, key)) {
                m_malformed = true;
                return false;
            } else if (textCap != 0 && key.text > kMemoText) {
                memo.emplace(keyRef, key);
            }
            key.text = key.text > kXmlString - kXmlKey ? key.text - (kXmlString - kXmlKey) : 0;
            add(step.sum, key);
            // visit may grow the stack, after which step is no longer valid.
            const uint64_t value = Ref(step.refs + (step.count + i) * m_refSize);
            if (!visit(value, stack.back().sum))
                return false;
        } else if (!visit(Ref(step.refs + i * m_refSize), step.sum)) {
            return false;
        }
    }
    return !over(total, 0);
}

bool Reader::Offset(uint64_t object, size_t& offset) const {
    if (object >= m_objects)
        return false;
    const uint64_t at = BigEndian(m_data + m_table + object * m_offsetSize, m_offsetSize);
    if (at < kHeaderSize || at >= m_table)
        return false;
    offset = size_t(at);
    return true;
}

// An object's count: the marker's low nibble, or an integer object after it.
bool Reader::Count(size_t offset, uint64_t& count, size_t& body) const {
    const unsigned nibble = m_data[offset] & 0x0F;
    if (nibble != 0x0F) {
        count = nibble;
        body = offset + 1;
        return true;
    }
    if (offset + 2 > m_table || (m_data[offset + 1] & 0xF0) != 0x10 || (m_data[offset + 1] & 0x0F) > 3)
        return false;
    const size_t size = size_t(1) << (m_data[offset + 1] & 0x0F);
    if (offset + 2 + size > m_table)
        return false;
    count = BigEndian(m_data + offset + 2, size);
    body = offset + 2 + size;
    return true;
}

void AppendUtf8(std::string& out, uint32_t c) {
    char bytes[6];
    out.append(bytes, size_t(g_unichar_to_utf8(gunichar(c), bytes)));
}

// A string object's text: ASCII bytes as they are, UTF-16 (big-endian) as
// UTF-8 with a lone surrogate left out.
bool Reader::String(size_t offset, unsigned kind, std::string& text) {
    uint64_t count = 0;
    size_t body = 0;
    if (!Count(offset, count, body))
        return false;
    const uint64_t bytes = kind == 0x6 ? count * 2 : count;
    if (count > m_table || bytes > m_table - body)
        return false;
    // UTF-8 takes at most three bytes per UTF-16 unit.
    if (!Charge(0, kind == 0x6 ? bytes / 2 * 3 : bytes))
        return false;
    const unsigned char* p = m_data + body;
    if (kind == 0x5) {
        text.assign(reinterpret_cast<const char*>(p), size_t(count));
        return true;
    }
    text.clear();
    text.reserve(size_t(count));
    for (uint64_t i = 0; i < count; i++) {
        const uint32_t unit = uint32_t(BigEndian(p + 2 * i, 2));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
            const uint32_t low = uint32_t(BigEndian(p + 2 * i + 2, 2));
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i++;
                continue;
            }
        }
        if (unit < 0xD800 || unit >= 0xE000)
            AppendUtf8(text, unit);
    }
    return true;
}

// A date as its XML form names it: whole seconds (cut toward zero) in UTC.
// The form's years have four digits: an instant before or after them is the
// first or last it names, and one that is no number the epoch.
std::string DateText(double seconds) {
    if (std::isnan(seconds))
        seconds = 0;
    seconds = std::clamp(std::trunc(seconds), kFirstDate, kLastDate);
    const time_t when = time_t(int64_t(seconds) + kEpoch2001);
    struct tm parts;
    char text[24];
    if (!gmtime_r(&when, &parts) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "2001-01-01T00:00:00Z";
    return text;
}

std::string RealText(double value) {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    return g_ascii_formatd(text, sizeof text, "%.17g", value);
}

bool Reader::Scalar(size_t offset, PlistNode& node) {
    const unsigned marker = m_data[offset];
    const unsigned kind = marker >> 4;
    const unsigned nibble = marker & 0x0F;
    switch (kind) {
    case 0x0:
        if (nibble != 0x8 && nibble != 0x9)
            return false;  // null and fill hold no value
        node.kind = nibble == 0x9 ? PlistNode::TRUE_ : PlistNode::FALSE_;
        return true;
    case 0x1: {
        // 1, 2 and 4 bytes unsigned, 8 signed; 16 (a signed 128-bit number,
        // written for values past the signed 64-bit range) its low 8 bytes,
        // unsigned: the 64 bits every value a writer gives it has.
        if (nibble > 4)
            return false;
        const size_t size = size_t(1) << nibble;
        if (offset + 1 + size > m_table)
            return false;
        const unsigned char* p = m_data + offset + 1;
        node.kind = PlistNode::INTEGER;
        if (size == 16)
            node.text = std::to_string(BigEndian(p + 8, 8));
        else if (size == 8)
            node.text = std::to_string(int64_t(BigEndian(p, 8)));
        else
            node.text = std::to_string(BigEndian(p, size));
        return true;
    }
    case 0x2:
    case 0x3: {
        const size_t size = size_t(1) << nibble;
        const bool date = kind == 0x3;
        if ((date && nibble != 3) || (!date && nibble != 2 && nibble != 3) || offset + 1 + size > m_table)
            return false;
        const uint64_t bits = BigEndian(m_data + offset + 1, size);
        double value = 0;
        if (size == 4) {
            const uint32_t narrow = uint32_t(bits);
            float single = 0;
            std::memcpy(&single, &narrow, sizeof single);
            value = single;
        } else {
            std::memcpy(&value, &bits, sizeof value);
        }
        node.kind = date ? PlistNode::DATE : PlistNode::REAL;
        node.text = date ? DateText(value) : RealText(value);
        return true;
    }
    case 0x4: {
        uint64_t count = 0;
        size_t body = 0;
        if (!Count(offset, count, body) || count > m_table - body)
            return false;
        if (!Charge(0, (count + 2) / 3 * 4))
            return false;
        node.kind = PlistNode::DATA;
        node.text.clear();
        if (count > 0) {
            gchar* text = g_base64_encode(m_data + body, gsize(count));
            node.text = text;
            g_free(text);
        }
        return true;
    }
    case 0x5:
    case 0x6:
        // A value's text ends at a zero byte, as libplist gives it; only
        // keys are kept whole.
        node.kind = PlistNode::STRING;
        if (!String(offset, kind, node.text))
            return false;
        node.text.resize(std::strlen(node.text.c_str()));
        return true;
    case 0x8: {
        // A reference, held as XML writes it: a dictionary of one "CF$UID".
        // Of 1 to 8 bytes, unsigned.
        const size_t size = nibble + 1;
        if (size > 8 || offset + 1 + size > m_table || !Charge(2, sizeof(node.dict[0])))
            return false;
        node.kind = PlistNode::DICT;
        node.dict.clear();
        node.dict.emplace_back("CF$UID", PlistInteger(0));
        node.dict.back().second.text = std::to_string(BigEndian(m_data + offset + 1, size));
        return true;
    }
    default:
        return false;
    }
}

bool Reader::Key(uint64_t object, std::string& key) {
    size_t offset = 0;
    if (!Offset(object, offset)) {
        m_malformed = true;
        return false;
    }
    const unsigned kind = m_data[offset] >> 4;
    if ((kind != 0x5 && kind != 0x6) || !String(offset, kind, key)) {
        m_malformed = m_budget.Refusal() == PlistRefusal::NONE;
        return false;
    }
    return true;
}

bool Reader::Value(uint64_t object, PlistNode& node) {
    size_t offset = 0;
    if (!Offset(object, offset)) {
        m_malformed = true;
        return false;
    }
    const unsigned kind = m_data[offset] >> 4;
    // Arrays, sets (read as arrays) and dictionaries.
    if (kind != 0xA && kind != 0xC && kind != 0xD) {
        if (!Scalar(offset, node)) {
            m_malformed = m_budget.Refusal() == PlistRefusal::NONE;
            return false;
        }
        return true;
    }
    uint64_t count = 0;
    size_t refs = 0;
    const bool dict = kind == 0xD;
    if (!Count(offset, count, refs) || Open(object) || count > (m_table - refs) / m_refSize / (dict ? 2 : 1)) {
        m_malformed = true;
        return false;
    }
    if (!m_budget.Depth(m_stack.size() + 1))
        return false;
    // Every entry is charged before room is made for it.
    const uint64_t entry = dict ? sizeof(node.dict[0]) : sizeof(PlistNode);
    if (!Charge(dict ? 2 * count : count, count * entry))
        return false;
    if (dict) {
        node.kind = PlistNode::DICT;
        node.dict.resize(size_t(count));
    } else {
        node.kind = PlistNode::ARRAY;
        node.array.resize(size_t(count));
    }
    m_stack.push_back(Frame{object, &node, refs, count});
    return true;
}

BinaryPlistResult Reader::Read(PlistNode& out) {
    if (!Trailer())
        return BinaryPlistResult::MALFORMED;
    // Nothing is built for a list that would pass a limit.
    if (!Measure())
        return m_malformed ? BinaryPlistResult::MALFORMED : BinaryPlistResult::REFUSED;
    PlistNode root;
    bool ok = Charge(1, sizeof(PlistNode)) && Value(m_top, root);
    while (ok && !m_stack.empty()) {
        Frame& frame = m_stack.back();
        if (frame.next == frame.count) {
            if (frame.node->kind == PlistNode::DICT)
                KeepLastOfEachKey(frame.node->dict);
            m_stack.pop_back();
            continue;
        }
        const uint64_t i = frame.next++;
        PlistNode* node = frame.node;
        if (node->kind == PlistNode::DICT) {
            auto& entry = node->dict[size_t(i)];
            const uint64_t key = Ref(frame.refs + i * m_refSize);
            const uint64_t value = Ref(frame.refs + (frame.count + i) * m_refSize);
            // Value may push a frame, after which frame is no longer valid.
            ok = Key(key, entry.first) && Value(value, entry.second);
        } else {
            ok = Value(Ref(frame.refs + i * m_refSize), node->array[size_t(i)]);
        }
    }
    if (!ok)
        return m_malformed ? BinaryPlistResult::MALFORMED : BinaryPlistResult::REFUSED;
    out = std::move(root);
    return BinaryPlistResult::READ;
}

}  // namespace

BinaryPlistResult ReadBinaryPlist(std::string_view data, PlistNode& out, PlistRefusal* refusal,
                                  uint64_t textLimit) {
    PlistBudget budget(data.size(), textLimit);
    const BinaryPlistResult result = Reader(data, budget).Read(out);
    if (refusal)
        *refusal = result == BinaryPlistResult::REFUSED ? budget.Refusal() : PlistRefusal::NONE;
    return result;
}

}  // namespace harbex::plist
