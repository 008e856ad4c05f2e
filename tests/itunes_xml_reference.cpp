// The document walk of the first reader, as it was.
#include "itunes_xml_reference.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <glib.h>
#include <libxml/parser.h>
#include <wx/arrstr.h>

namespace harbex::test {

namespace {

// Builds song records from an iTunes library document by a plain walk over the libxml2 tree, as
// the expected side of a comparison with CiTunesLib. ReferenceLibraryRecords flattens the elements
// of the third-level dicts into one list and reads each key with the element after it; a location
// also goes through ReferenceCalcHex and the path check to give the local path. CompareRecords
// then sets the result against the other reader's records, position by position, and describes the
// first difference.
bool IsElement(xmlNodePtr node, const char* name) {
    // A null node gives false, so a document without a root needs no check of its own. An element
    // in a namespace does not match, whatever its local name.
    return node && node->type == XML_ELEMENT_NODE && !node->ns &&
           xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Follows strtoll: leading blanks are skipped, reading stops at the first non-digit ("12abc" gives
// 12), text without digits gives 0, and a value out of range is held at the limit of long long.
long long ParseInteger(const char* text) {
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

// Accepts an absolute path without control characters or dot components; empty components, as in
// "//", pass. The '\0' given to wxSplit turns off its backslash escape, which would otherwise keep
// "a\/.." together as one part and hide the "..".
bool IsSafeLocalPath(const wxString& path) {
    if (path.empty() || path[0] != '/')
        return false;
    for (wxUniChar c : path)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7F)
            return false;
    // The first form split the path into the string it was splitting, so
    // a "." component passed and ".." was caught by chance; the rule is
    // taken here as it is meant.
    for (const wxString& part : wxSplit(path, '/', '\0'))
        if (part == "." || part == "..")
            return false;
    return true;
}

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// A character that is no hex digit counts as 0, so "%G1" decodes to byte 1.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'A' && c <= L'F') return int(c - L'A') + 10;
    if (c >= L'a' && c <= L'f') return int(c - L'a') + 10;
    return 0;
}

}  // namespace

// Collects bytes first and decodes UTF-8 only at the end, because one character may span several
// escapes: "%C3%A9" gives the bytes 0xC3 and 0xA9, which together are one letter.
wxString ReferenceCalcHex(const wxString& text) {
    std::string bytes;
    const size_t n = text.length();
    for (size_t i = 0; i < n; i++) {
        const wxUniChar c = text[i];
        // Both digits must exist. In "a%4" the length is 3 and i + 2 is 3, so the percent sign is
        // kept as text.
        if (c == '%' && i + 2 < n) {
            bytes += char(HexValue(wchar_t(text[i + 1].GetValue())) * 16 +
                          HexValue(wchar_t(text[i + 2].GetValue())));
            i += 2;
        } else {
            bytes += Utf8(wxString(c));
        }
    }
    // Bytes such as "%FF", or a zero byte from "%00", fail this test. They are replaced by the
    // Unicode replacement character, since FromUTF8 would turn the whole invalid text into an
    // empty string.
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
        wxString out = wxString::FromUTF8(valid);
        g_free(valid);
        return out;
    }
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// The parsed flag tells only that the document could be read; it is true with an empty result when
// the expected nesting is absent. Null data or a size beyond the int range leaves it false.
std::vector<CLibSongInfo> ReferenceLibraryRecords(const char* data, size_t size, bool* parsed) {
    std::vector<CLibSongInfo> out;
    *parsed = false;
    if (!data || size > size_t(INT32_MAX))
        return out;
    xmlDocPtr doc = xmlReadMemory(data, int(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return out;
    *parsed = true;
    // These pointers belong to the document. Elements of all third-level dicts share one list, so
    // the end of a dict is not visible below: a record runs until the next track ID.
    std::vector<xmlNodePtr> nodes;
    xmlNodePtr top = xmlDocGetRootElement(doc);
    if (IsElement(top, "plist"))
        for (xmlNodePtr d1 = top->children; d1; d1 = d1->next)
            if (IsElement(d1, "dict"))
                for (xmlNodePtr d2 = d1->children; d2; d2 = d2->next)
                    if (IsElement(d2, "dict"))
                        for (xmlNodePtr d3 = d2->children; d3; d3 = d3->next)
                            if (IsElement(d3, "dict"))
                                for (xmlNodePtr n = d3->children; n; n = n->next)
                                    if (n->type == XML_ELEMENT_NODE)
                                        nodes.push_back(n);

    if (nodes.size() >= 2) {
        std::unique_ptr<CLibSongInfo> record;
        // Joins the direct text and CDATA children; text inside nested elements adds nothing.
        auto text = [](xmlNodePtr node) {
            std::string s;
            for (xmlNodePtr child = node->children; child; child = child->next)
                if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                    child->content)
                    s += reinterpret_cast<const char*>(child->content);
            return s;
        };
        auto wide = [](const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); };
        // Moves by one element rather than by pairs, so a key without a value does not shift the
        // rest. For key Artist, key Name, string X, Artist is skipped and Name still gets X.
        for (size_t i = 0; i + 1 < nodes.size(); i++) {
            xmlNodePtr node = nodes[i];
            if (!IsElement(node, "key"))
                continue;
            xmlNodePtr valueNode = nodes[i + 1];
            const std::string key = text(node);
            const char* type = reinterpret_cast<const char*>(valueNode->name);
            const bool isInteger = type && std::strcmp(type, "integer") == 0;
            const bool isString = type && std::strcmp(type, "string") == 0;
            // An integer track ID closes the record before it and opens the next. Values read
            // before the first one have no record and are dropped.
            if (key == "Track ID" && isInteger) {
                if (record)
                    out.push_back(*record);
                record = std::make_unique<CLibSongInfo>();
                record->m_nTrackID = ParseInteger(text(valueNode).c_str());
                continue;
            }
            if (!record || (!isInteger && !isString))
                continue;
            const std::string value = text(valueNode);
            CLibSongInfo& r = *record;
            if (isString) {
                if (key == "Name") r.m_strName = wide(value);
                else if (key == "Artist") r.m_strArtist = wide(value);
                else if (key == "Album") r.m_strAlbum = wide(value);
                else if (key == "Genre") r.m_strGenre = wide(value);
                else if (key == "Kind") r.m_strKind = wide(value);
                else if (key == "Persistent ID") r.m_strPersistentID = wide(value);
                else if (key == "Location") {
                    wxString location = wide(value);
                    location.Replace(" ", "");
                    r.m_strLocation = location;
                    if (location.StartsWith("file://localhost"))
                        location.erase(0, 16);
                    else if (location.StartsWith("file://"))
                        location.erase(0, 7);
                    // Decoding comes before the check so that "%2E%2E" is seen as "..".
                    const wxString local = ReferenceCalcHex(location);
                    r.m_strLocalPath = IsSafeLocalPath(local) ? local : wxString();
                }
            } else {
                const long long n = ParseInteger(value.c_str());
                // Keeps the low 32 bits as a signed number: 3000000000 becomes -1294967296.
                if (key == "Size") r.m_nSize = std::int32_t(std::uint32_t(std::uint64_t(n)));
                else if (key == "Total Time") r.m_nTotalTime = n;
                else if (key == "Disc Number") r.m_nDiscNumber = std::int32_t(n);
                else if (key == "Track Number") r.m_nTrackNumber = std::int32_t(n);
                else if (key == "Year") r.m_nYear = std::int32_t(n);
                else if (key == "Bit Rate") r.m_nBitRate = std::int32_t(n);
            }
        }
        // Only a following track ID stores a record in the loop, so the last one is stored here.
        if (record)
            out.push_back(*record);
    }
    xmlFreeDoc(doc);
    return out;
}

// Returns an empty string when both sides agree. Order matters, and the counts are compared first
// so that each index is valid on both sides.
std::string CompareRecords(const std::vector<CLibSongInfo>& expected, const CiTunesLib& actual) {
    if (expected.size() != actual.GetCount())
        return "record count " + std::to_string(expected.size()) + " vs " +
               std::to_string(actual.GetCount());
    auto u = [](const wxString& s) { return std::string(s.utf8_str()); };
    for (size_t i = 0; i < expected.size(); i++) {
        const CLibSongInfo& a = expected[i];
        const CLibSongInfo& b = actual[i];
        const std::string at = "record " + std::to_string(i) + ": ";
        const struct {
            const char* name;
            const wxString& x;
            const wxString& y;
        } texts[] = {{"name", a.m_strName, b.m_strName},
                     {"artist", a.m_strArtist, b.m_strArtist},
                     {"album", a.m_strAlbum, b.m_strAlbum},
                     {"genre", a.m_strGenre, b.m_strGenre},
                     {"kind", a.m_strKind, b.m_strKind},
                     {"persistent id", a.m_strPersistentID, b.m_strPersistentID},
                     {"local path", a.m_strLocalPath, b.m_strLocalPath},
                     {"location", a.m_strLocation, b.m_strLocation}};
        // Texts come before numbers, so a record that differs in both is reported by its text.
        for (const auto& t : texts)
            if (t.x != t.y)
                return at + t.name + " \"" + u(t.x) + "\" vs \"" + u(t.y) + "\"";
        const struct {
            const char* name;
            long long x, y;
        } numbers[] = {{"track id", a.m_nTrackID, b.m_nTrackID},
                       {"size", a.m_nSize, b.m_nSize},
                       {"total time", a.m_nTotalTime, b.m_nTotalTime},
                       {"disc", a.m_nDiscNumber, b.m_nDiscNumber},
                       {"track", a.m_nTrackNumber, b.m_nTrackNumber},
                       {"year", a.m_nYear, b.m_nYear},
                       {"bit rate", a.m_nBitRate, b.m_nBitRate}};
        for (const auto& n : numbers)
            if (n.x != n.y)
                return at + n.name + " " + std::to_string(n.x) + " vs " + std::to_string(n.y);
    }
    return std::string();
}

}  // namespace harbex::test
