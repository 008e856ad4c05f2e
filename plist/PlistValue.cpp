// Property-list values in two forms and the XML writer. The packed form
// costs one allocation per dictionary instead of several per entry, which is
// what keeps a 50,000-track library small in memory.
#include "PlistValue.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <glib.h>

namespace harbex::plist {

// Leaves the "plist" element open. PlistXmlWriter adds neither this text nor the closing tag by
// itself, so the caller writes both around the values, for instance through Raw.
const char kPlistXmlHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// A linear search over the entries in their order; with a duplicate key the first one wins. The
// pointer goes into the dict vector, so a later Set that appends, or a Remove, can leave it
// dangling.
PlistNode* PlistNode::Find(const std::string& key) {
    for (auto& entry : dict)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

const PlistNode* PlistNode::Find(const std::string& key) const {
    for (const auto& entry : dict)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// An existing key keeps its place in the order and only its value changes; a new key goes to the
// end. The kind of this node is not touched, so it must already be DICT for the entry to be packed
// or written.
void PlistNode::Set(const std::string& key, PlistNode value) {
    if (PlistNode* old = Find(key))
        *old = std::move(value);
    else
        dict.emplace_back(key, std::move(value));
}

void PlistNode::Remove(const std::string& key) {
    for (auto it = dict.begin(); it != dict.end(); ++it)
        if (it->first == key) {
            // erase invalidates the iterator, so the loop has to end here. Only the first entry of
            // a duplicated key goes.
            dict.erase(it);
            return;
        }
}

PlistNode PlistString(const std::string& text) {
    PlistNode n;
    n.kind = PlistNode::STRING;
    n.text = text;
    return n;
}

// to_string gives the one spelling that CanonicalInteger accepts, so values of up to 18 digits are
// later packed as numbers; longer ones are packed as text.
PlistNode PlistInteger(long long value) {
    PlistNode n;
    n.kind = PlistNode::INTEGER;
    n.text = std::to_string(value);
    return n;
}

// The kind alone carries the value; text stays empty and is ignored when the node is packed or
// written.
PlistNode PlistBool(bool value) {
    PlistNode n;
    n.kind = value ? PlistNode::TRUE_ : PlistNode::FALSE_;
    return n;
}

PlistNode PlistDate(const std::string& text) {
    PlistNode n;
    n.kind = PlistNode::DATE;
    n.text = text;
    return n;
}

PlistNode PlistDict() {
    PlistNode n;
    n.kind = PlistNode::DICT;
    return n;
}

PlistNode PlistArray() {
    PlistNode n;
    n.kind = PlistNode::ARRAY;
    return n;
}

bool IsContainerKind(PlistNode::Kind kind) {
    return kind == PlistNode::DICT || kind == PlistNode::ARRAY;
}

// Packed layout of an entry: kind (1 byte), the key (a varint: a common key's
// number times 2 plus 1, or the length times 2 and the key's bytes); then a
// scalar's text length (varint) and text, or a container's body length
// (4 bytes, little-endian) and body; true and false carry nothing more. An
// integer written the one way its value is written (no sign but a minus,
// no leading zero, at most 18 digits), and a date of the form
// "YYYY-MM-DDTHH:MM:SSZ", are a number instead of the text (kind with
// kNumberForm): the value zigzagged, or the date's 14 digits read as one
// number, as a varint. They come back as the same text.

namespace {

// The keys iTunes writes in its tracks and playlists: each packed in one
// byte instead of its text, which is most of a track's size otherwise.
const char* const kCommonKeys[] = {
    "Track ID", "Name", "Artist", "Album Artist", "Composer", "Album", "Grouping", "Genre",
    "Kind", "Size", "Total Time", "Disc Number", "Disc Count", "Track Number", "Track Count",
    "Year", "BPM", "Date Modified", "Date Added", "Bit Rate", "Sample Rate", "Volume Adjustment",
    "Part Of Gapless Album", "Comments", "Play Count", "Play Date", "Play Date UTC",
    "Skip Count", "Skip Date", "Release Date", "Rating", "Rating Computed", "Album Rating",
    "Album Rating Computed", "Compilation", "Artwork Count", "Sort Album", "Sort Album Artist",
    "Sort Artist", "Sort Composer", "Sort Name", "Persistent ID", "Disabled", "Explicit",
    "Track Type", "Purchased", "Podcast", "Unplayed", "Has Video", "HD", "Video Width",
    "Video Height", "Movie", "TV Show", "Music Video", "File Type", "Location",
    "File Folder Count", "Library Folder Count", "Series", "Season", "Episode", "Episode Order",
    "Category", "Work", "Normalization", "Loved", "Disliked", "Playlist Only", "Apple Music",
    "Protected"};
// A key's position in the list is the number stored in packed entries, so reordering the list
// changes what existing buffers mean. Positions up to 63 fit a one-byte varint (63 * 2 + 1 = 127);
// position 64 gives 129 and takes two bytes, so the most frequent keys belong in front.
constexpr size_t kCommonKeyCount = sizeof kCommonKeys / sizeof kCommonKeys[0];

// The common keys by a hash of their length and three of their bytes, in
// open addressing: a lookup costs a few byte reads and one comparison, as
// every key of every track is looked up while a large file streams in.
class CommonKeyTable {
public:
    // Slots start at -1 because 0 is a valid key number. A key whose slot is taken moves to the
    // next free one, wrapping at the end; Find follows the same path.
    CommonKeyTable() {
        for (auto& slot : m_slots)
            slot = -1;
        for (size_t i = 0; i < kCommonKeyCount; i++) {
            m_lengths[i] = std::strlen(kCommonKeys[i]);
            size_t at = Slot(kCommonKeys[i]);
            while (m_slots[at] >= 0)
                at = (at + 1) % kSlots;
            m_slots[at] = std::int16_t(i);
        }
    }

    // The number of a common key, or -1. An empty key is turned away first because Slot reads its
    // first and last byte. The probe ends at the first empty slot, and one exists as long as there
    // are fewer keys than slots.
    int Find(std::string_view key) const {
        if (key.empty())
            return -1;
        for (size_t at = Slot(key);; at = (at + 1) % kSlots) {
            const int i = m_slots[at];
            if (i < 0)
                return -1;
            // The length is compared first, which also keeps memcmp inside the literal.
            if (m_lengths[size_t(i)] == key.size() &&
                std::memcmp(kCommonKeys[i], key.data(), key.size()) == 0)
                return i;
        }
    }

private:
    static constexpr size_t kSlots = 256;  // well over the keys: short probes
    // Needs a key of at least one byte. For "Name": 4 * 7 + 78 * 31 + 109 * 5 + 101 = 3092, and
    // 3092 % 256 gives slot 20.
    static size_t Slot(std::string_view key) {
        const auto byte = [&key](size_t i) { return size_t(static_cast<unsigned char>(key[i])); };
        return (key.size() * 7 + byte(0) * 31 + byte(key.size() / 2) * 5 + byte(key.size() - 1)) %
               kSlots;
    }

    std::int16_t m_slots[kSlots];
    size_t m_lengths[kCommonKeyCount];
};

int CommonKey(std::string_view key) {
    // Built on the first call and only read afterwards; C++ guarantees that concurrent first calls
    // construct it once.
    static const CommonKeyTable table;
    return table.Find(key);
}

// Seven bits per byte, lowest first, with the high bit set on each byte but the last: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void PutVarint(std::string& out, size_t value) {
    while (value >= 0x80) {
        out += char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

// Reads what PutVarint wrote and moves p past it. False when the bytes run out before a final one,
// or when ten bytes all ask for more; p has moved by then, so the caller must give up on the
// buffer.
bool GetVarint(const char*& p, const char* end, size_t& value) {
    value = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const unsigned char c = static_cast<unsigned char>(*p++);
        value |= size_t(c & 0x7F) << shift;
        if (!(c & 0x80))
            return true;
    }
    return false;
}

// A bit above all values of PlistNode::Kind, so it can be set on a kind and masked off again
// without loss.
constexpr unsigned char kNumberForm = 0x40;

// The value of an integer text that its value gives back exactly.
bool CanonicalInteger(std::string_view text, std::uint64_t& zigzag) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // Whatever would come back spelled differently is refused and stays text: "007" would return
    // as "7" and "-0" as "0". The limit of 18 digits keeps both the value and its doubled zigzag
    // form within 64 bits.
    if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && (digits.size() > 1 || negative)))
        return false;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    // Puts the sign in the lowest bit so that small negative numbers stay short as varints: 5
    // becomes 10 and -3 becomes 5. The right shift yields all ones for a negative value and zero
    // otherwise.
    zigzag = (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
    return true;
}

// The 14 digits of a date text "YYYY-MM-DDTHH:MM:SSZ" as one number.
bool CanonicalDate(std::string_view text, std::uint64_t& number) {
    // Only the shape is tested, not the calendar: "2009-03-14T15:09:26Z" becomes 20090314150926,
    // and a month of 99 would pass too. That does no harm to the round trip, since the digits
    // return to the same places.
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof kShape - 1)
        return false;
    number = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (kShape[i] != 'd') {
            if (text[i] != kShape[i])
                return false;
        } else if (text[i] < '0' || text[i] > '9') {
            return false;
        } else {
            number = number * 10 + std::uint64_t(text[i] - '0');
        }
    }
    return true;
}

// The text of a number form into out (24 bytes); its length, or 0 when the
// number is none that the builder writes.
size_t NumberText(PlistNode::Kind kind, std::uint64_t number, char* out) {
    char digits[24];
    size_t n = 0;
    if (kind == PlistNode::INTEGER) {
        // Undoes the zigzag: 5 gives 2 ^ -1 = -3.
        const std::int64_t value = std::int64_t(number >> 1) ^ -std::int64_t(number & 1);
        // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the
        // signed type.
        std::uint64_t magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
        // The digits come out lowest first and are reversed below; do-while makes zero yield "0".
        // The longest result, a minus and 19 digits, fits the 24 bytes, and no terminating zero is
        // added.
        do
            digits[n++] = char('0' + magnitude % 10);
        while ((magnitude /= 10) != 0);
        size_t length = 0;
        if (value < 0)
            out[length++] = '-';
        while (n > 0)
            out[length++] = digits[--n];
        return length;
    }
    // More than 14 digits cannot be a packed date, and no other kind has a number form. The 0
    // makes PackedReader::Next stop.
    if (kind != PlistNode::DATE || number > 99999999999999ull)
        return 0;
    static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
    // Exactly 14 rounds, not until the number is used up, so that leading zeros of a year such as
    // 0987 are kept.
    for (int i = 0; i < 14; i++, number /= 10)
        digits[i] = char('0' + number % 10);
    n = 14;
    for (size_t i = 0; i < sizeof kShape - 1; i++)
        out[i] = kShape[i] == 'd' ? digits[--n] : kShape[i];
    return sizeof kShape - 1;
}

}  // namespace

// The default copy would leave text pointing into the other entry's digits, which may be
// overwritten or gone soon after. Views into the packed buffer are copied as they are, so that
// buffer must outlive both entries.
PackedEntry& PackedEntry::operator=(const PackedEntry& other) {
    kind = other.kind;
    key = other.key;
    std::memcpy(digits, other.digits, sizeof digits);
    // A text held in the other entry's digits is read from these.
    const auto at = reinterpret_cast<std::uintptr_t>(other.text.data());
    const auto from = reinterpret_cast<std::uintptr_t>(other.digits);
    // Compared as integers, since ordering pointers from unrelated buffers is not defined by the
    // language.
    const bool own = at >= from && at < from + sizeof other.digits;
    text = own ? std::string_view(digits + (other.text.data() - other.digits), other.text.size())
               : other.text;
    return *this;
}

// Writes the start shared by all entries. The lowest bit of the key's varint tells the two forms
// apart: "Name", number 1, is the single byte 3, while an unlisted key of 5 bytes is 10 followed
// by its text. An empty key, as in arrays, is one zero byte.
void PackedBuilder::Header(std::string_view key, unsigned char kind) {
    m_out += char(kind);
    const int common = key.empty() ? -1 : CommonKey(key);
    if (common >= 0) {
        PutVarint(m_out, size_t(common) * 2 + 1);
    } else {
        PutVarint(m_out, key.size() * 2);
        m_out.append(key.data(), key.size());
    }
}

// For scalar kinds only; a container needs Begin and End, whose length field has another format.
// "Year" with the integer "2009" takes four bytes: 0x43 for the kind, 0x1F for key 15, and 0xB2
// 0x1F for the zigzagged 4018.
void PackedBuilder::Scalar(std::string_view key, PlistNode::Kind kind, std::string_view text) {
    std::uint64_t number = 0;
    if ((kind == PlistNode::INTEGER && CanonicalInteger(text, number)) ||
        (kind == PlistNode::DATE && CanonicalDate(text, number))) {
        Header(key, static_cast<unsigned char>(kind | kNumberForm));
        PutVarint(m_out, size_t(number));
        return;
    }
    Header(key, kind);
    if (kind == PlistNode::TRUE_ || kind == PlistNode::FALSE_)
        return;
    PutVarint(m_out, text.size());
    m_out.append(text.data(), text.size());
}

// The body's length is unknown until End, so four bytes are held free; a varint of unknown size
// would force the body to be moved later. Offsets are remembered instead of pointers because m_out
// reallocates as it grows.
void PackedBuilder::Begin(std::string_view key, PlistNode::Kind kind) {
    Header(key, kind);
    m_open.push_back(m_out.size());
    m_out.append(4, '\0');
}

// Closes the innermost open container and fills in its length, which leaves out the four length
// bytes themselves. An End without a Begin does nothing.
void PackedBuilder::End() {
    if (m_open.empty())
        return;
    const size_t at = m_open.back();
    m_open.pop_back();
    const std::uint32_t length = std::uint32_t(m_out.size() - at - 4);
    for (int i = 0; i < 4; i++)
        m_out[at + size_t(i)] = char((length >> (8 * i)) & 0xFF);
}

// Each Begin needs its End before this: a container still open keeps a length of 0, and its
// entries would then be read as its siblings.
std::string PackedBuilder::Take() {
    // An exact copy: the builder keeps its grown buffer for the next one.
    std::string out(m_out);
    m_out.clear();
    m_open.clear();
    return out;
}

// False at the end and also on malformed bytes; the caller cannot tell which. Each failure moves
// m_p to the end, so further calls return false too instead of reading from the middle of an
// entry.
bool PackedReader::Next(PackedEntry& entry) {
    if (m_p >= m_end)
        return false;
    const unsigned char kind = static_cast<unsigned char>(*m_p++);
    const bool number = (kind & kNumberForm) != 0;
    entry.kind = static_cast<PlistNode::Kind>(kind & ~unsigned(kNumberForm));
    size_t key = 0;
    if (!GetVarint(m_p, m_end, key)) {
        m_p = m_end;
        return false;
    }
    if (key & 1) {
        if ((key >> 1) >= kCommonKeyCount) {
            m_p = m_end;
            return false;
        }
        // This key views the static list, whereas one stored as text views the packed buffer and
        // lives only as long as it.
        entry.key = kCommonKeys[key >> 1];
    } else {
        const size_t keyLength = key >> 1;
        // Compared with the bytes that remain, not by adding to m_p, so a huge length cannot
        // overflow the pointer. The same goes for the check of the text length below.
        if (keyLength > size_t(m_end - m_p)) {
            m_p = m_end;
            return false;
        }
        entry.key = std::string_view(m_p, keyLength);
        m_p += keyLength;
    }
    size_t length = 0;
    if (number) {
        size_t value = 0;
        const size_t n = GetVarint(m_p, m_end, value)
                             ? NumberText(entry.kind, std::uint64_t(value), entry.digits)
                             : 0;
        if (n == 0) {
            m_p = m_end;
            return false;
        }
        // Views the entry's own buffer, so the next call with the same entry overwrites it; copy
        // the entry or the text to keep it.
        entry.text = std::string_view(entry.digits, n);
        return true;
    }
    if (entry.kind == PlistNode::TRUE_ || entry.kind == PlistNode::FALSE_) {
        length = 0;
    } else if (IsContainerKind(entry.kind)) {
        if (m_end - m_p < 4) {
            m_p = m_end;
            return false;
        }
        // Put together byte by byte, which works at any alignment and in either byte order.
        const auto* b = reinterpret_cast<const unsigned char*>(m_p);
        length = size_t(b[0]) | size_t(b[1]) << 8 | size_t(b[2]) << 16 | size_t(b[3]) << 24;
        m_p += 4;
    } else if (!GetVarint(m_p, m_end, length)) {
        m_p = m_end;
        return false;
    }
    if (length > size_t(m_end - m_p)) {
        m_p = m_end;
        return false;
    }
    entry.text = std::string_view(m_p, length);
    // Steps over a container with its whole body. To go into it, make another PackedReader on
    // entry.text.
    m_p += length;
    return true;
}

namespace {

// Feeds a node tree to the builder by recursion, as deep as the tree is nested. Array values get
// an empty key.
void PackNode(PackedBuilder& builder, std::string_view key, const PlistNode& node) {
    if (node.kind == PlistNode::DICT) {
        builder.Begin(key, PlistNode::DICT);
        for (const auto& [k, value] : node.dict)
            PackNode(builder, k, value);
        builder.End();
    } else if (node.kind == PlistNode::ARRAY) {
        builder.Begin(key, PlistNode::ARRAY);
        for (const PlistNode& value : node.array)
            PackNode(builder, std::string_view(), value);
        builder.End();
    } else {
        builder.Scalar(key, node.kind, node.text);
    }
}

// The reverse of PackNode. Keys and texts are copied, so the node does not depend on the packed
// buffer. A malformed body ends its loop early and gives a shorter container, with no error
// reported.
PlistNode UnpackValue(const PackedEntry& entry) {
    PlistNode node;
    node.kind = entry.kind;
    if (entry.kind == PlistNode::DICT) {
        PackedReader reader(entry.text);
        for (PackedEntry child; reader.Next(child);)
            node.dict.emplace_back(std::string(child.key), UnpackValue(child));
    } else if (entry.kind == PlistNode::ARRAY) {
        PackedReader reader(entry.text);
        for (PackedEntry child; reader.Next(child);)
            node.array.push_back(UnpackValue(child));
    } else {
        node.text.assign(entry.text.data(), entry.text.size());
    }
    return node;
}

}  // namespace

// The dictionary itself gets no header: the result is just its entries in a row, ready for
// PackedReader, FindPacked or PackedDictValue.
std::string PackDict(const PlistNode& dict) {
    PackedBuilder builder;
    for (const auto& [key, value] : dict.dict)
        PackNode(builder, key, value);
    return builder.Take();
}

// As the packed bytes have no header of their own, an entry is made up around them so that
// UnpackValue treats them as a dictionary's body.
PlistNode UnpackDict(std::string_view packed) {
    PackedEntry whole;
    whole.kind = PlistNode::DICT;
    whole.text = packed;
    return UnpackValue(whole);
}

// Looks at the top level only, as nested containers are skipped by their length. The result views
// packed, which must stay alive; a number's text is rebound to out's own digits by the assignment.
bool FindPacked(std::string_view packed, std::string_view key, PackedEntry& out) {
    PackedReader reader(packed);
    for (PackedEntry entry; reader.Next(entry);)
        if (entry.key == key) {
            out = entry;
            return true;
        }
    return false;
}

namespace {

constexpr size_t kWriteChunk = size_t(1) << 20;

// Takes an unsigned char so that the bytes of multibyte UTF-8 characters, 0x80 and up, count as
// plain text and not as negative values below 0x20.
bool NeedsCare(unsigned char c) {
    return c < 0x20 || c == '&' || c == '<' || c == '>';
}

}  // namespace

PlistXmlWriter::PlistXmlWriter(Sink sink) : m_sink(std::move(sink)) {
    // The buffer is tested after an append, so it may pass the chunk size; the extra room spares a
    // reallocation for small overshoots.
    m_buf.reserve(kWriteChunk + 4096);
}

// After the first failed write the sink is not called again, but the buffer is still emptied.
// Callers can thus go on writing without checks and without memory growing, and learn of the
// failure from Finish or Failed.
void PlistXmlWriter::Flush() {
    if (!m_buf.empty() && !m_failed && !m_sink(m_buf.data(), m_buf.size()))
        m_failed = true;
    m_buf.clear();
}

void PlistXmlWriter::Raw(std::string_view text) {
    m_buf.append(text.data(), text.size());
    if (m_buf.size() >= kWriteChunk)
        Flush();
}

// Does not flush, and neither does Integer; the text waits for the next call that checks the
// buffer's size.
void PlistXmlWriter::Tabs(int count) {
    if (count > 0)
        m_buf.append(size_t(count), '\t');
}

void PlistXmlWriter::Integer(long long value) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%lld", value);
    m_buf.append(buf, size_t(n));
}

// Character data as iTunes writes it: the three markup characters as
// numeric references; characters XML cannot hold are dropped.
void PlistXmlWriter::Escaped(std::string_view text) {
    // Stays null for valid UTF-8. Otherwise it owns a repaired copy that text then views, so it
    // may be freed only after the loop, which is why the loop is left by break and not by return.
    gchar* valid = nullptr;
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        valid = g_utf8_make_valid(text.data(), gssize(text.size()));
        text = std::string_view(valid);
    }
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        // Plain stretches are appended in one piece; only the byte that stopped the scan is
        // handled singly. "A & B" becomes "A ", then "&#38;", then " B".
        while (p < end && !NeedsCare(static_cast<unsigned char>(*p)))
            p++;
        m_buf.append(run, size_t(p - run));
        if (p == end)
            break;
        const char c = *p++;
        if (c == '&')
            m_buf += "&#38;";
        else if (c == '<')
            m_buf += "&#60;";
        else if (c == '>')
            m_buf += "&#62;";
        else if (c == '\r')
            m_buf += "&#13;";  // a raw one would read back as a line feed
        else if (c == '\t' || c == '\n')
            m_buf += c;
        else if (c == '\0')
            break;
        // other control characters are dropped
    }
    g_free(valid);
    if (m_buf.size() >= kWriteChunk)
        Flush();
}

void PlistXmlWriter::ScalarOut(PlistNode::Kind kind, std::string_view text) {
    // Indexed by PlistNode::Kind, so the order must follow the enum. The two empty places are DICT
    // and ARRAY, which the switch returns on before the table is used.
    static const char* const kTags[] = {nullptr, nullptr, "string", "integer", "real",
                                        "date",  "data"};
    switch (kind) {
    case PlistNode::TRUE_: m_buf += "<true/>"; return;
    case PlistNode::FALSE_: m_buf += "<false/>"; return;
    case PlistNode::STRING: case PlistNode::INTEGER: case PlistNode::REAL:
    case PlistNode::DATE: case PlistNode::DATA: break;
    default: return;
    }
    const char* tag = kTags[kind];
    m_buf += '<';
    m_buf += tag;
    m_buf += '>';
    Escaped(text);
    m_buf += "</";
    m_buf += tag;
    m_buf += '>';
}

// Writes neither tabs before the opening tag nor a line end after the closing one; those belong to
// the caller, since a value may follow a key on the same line. Depth is that of the value itself,
// and its contents go one deeper.
void PlistXmlWriter::Value(const PlistNode& node, int depth) {
    if (node.kind == PlistNode::DICT) {
        m_buf += "<dict>\n";
        for (const auto& [key, value] : node.dict)
            Entry(key, value, depth + 1);
        Tabs(depth);
        m_buf += "</dict>";
    } else if (node.kind == PlistNode::ARRAY) {
        m_buf += "<array>\n";
        for (const PlistNode& value : node.array) {
            Tabs(depth + 1);
            Value(value, depth + 1);
            m_buf += '\n';
        }
        Tabs(depth);
        m_buf += "</array>";
    } else {
        ScalarOut(node.kind, node.text);
    }
}

void PlistXmlWriter::Entry(std::string_view key, const PlistNode& value, int depth) {
    Tabs(depth);
    m_buf += "<key>";
    Escaped(key);
    m_buf += "</key>";
    // A container starts on a line of its own, level with its key; a scalar stays on the key's
    // line.
    if (IsContainerKind(value.kind)) {
        m_buf += '\n';
        Tabs(depth);
    }
    Value(value, depth);
    m_buf += '\n';
    // Checked after each entry, nested ones included, so a large tree goes out in pieces and is
    // never held whole as XML.
    if (m_buf.size() >= kWriteChunk)
        Flush();
}

// Gives the same layout as Value but reads the packed bytes directly, without building nodes.
// Recurses through PackedEntryOut, one level per nested container.
void PlistXmlWriter::PackedValue(const PackedEntry& entry, int depth) {
    if (entry.kind == PlistNode::DICT) {
        m_buf += "<dict>\n";
        PackedReader reader(entry.text);
        for (PackedEntry child; reader.Next(child);)
            PackedEntryOut(child, depth + 1, true);
        Tabs(depth);
        m_buf += "</dict>";
    } else if (entry.kind == PlistNode::ARRAY) {
        m_buf += "<array>\n";
        PackedReader reader(entry.text);
        for (PackedEntry child; reader.Next(child);)
            PackedEntryOut(child, depth + 1, false);
        Tabs(depth);
        m_buf += "</array>";
    } else {
        ScalarOut(entry.kind, entry.text);
    }
}

// The flag is needed because an empty key does not prove an array: a dictionary may hold an empty
// key as well, and that must still be written.
void PlistXmlWriter::PackedEntryOut(const PackedEntry& entry, int depth, bool keyed) {
    Tabs(depth);
    if (keyed) {
        m_buf += "<key>";
        Escaped(entry.key);
        m_buf += "</key>";
        if (IsContainerKind(entry.kind)) {
            m_buf += '\n';
            Tabs(depth);
        }
    }
    PackedValue(entry, depth);
    m_buf += '\n';
}

// Expects bare entries as PackDict or PackedBuilder::Take give them. Like Value, it leaves the
// tabs before "<dict>" and the line end to the caller.
void PlistXmlWriter::PackedDictValue(std::string_view packed, int depth) {
    PackedEntry whole;
    whole.kind = PlistNode::DICT;
    whole.text = packed;
    PackedValue(whole, depth);
    if (m_buf.size() >= kWriteChunk)
        Flush();
}

// Must be called after the last write: the class has no destructor that flushes, so anything still
// in m_buf would be lost. It closes no open tags.
bool PlistXmlWriter::Finish() {
    Flush();
    return !m_failed;
}

}  // namespace harbex::plist
