// Streaming reads of XML files such as iTunes' library: the file is opened
// without blocking, handed to libxml2's SAX2 parser in large pieces, and only
// element events reach the caller's handler; no document is built. On top of
// that, the events of one property list (its root dictionary).
#pragma once

#include <sys/types.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "PlistValue.h"

namespace harbex::plist {

// A name against a literal whose length the compiler knows: a few word
// compares in place of a library call, for the checks made per element.
template <size_t N>
inline bool Is(std::string_view text, const char (&literal)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// Element events of one document, in order.
class XmlElementHandler {
public:
    virtual ~XmlElementHandler() = default;
    // An element opens; qualified when it is in a namespace.
    virtual void StartElement(std::string_view name, bool qualified) = 0;
    // Character data (text and CDATA) directly inside the innermost open
    // element, possibly in several pieces. References to entities that the
    // document declares add nothing: they are never expanded.
    virtual void Text(std::string_view text) = 0;
    virtual void EndElement() = 0;

    // Set by the handler to end the parse as a failure.
    bool failed = false;
    // Cleared by a handler while no text can matter to it: white space
    // between elements then costs no call.
    bool wantsText = true;
};

// Parses a whole document without network access or DTD loading, within
// libxml2's limits on depth, text and entity growth; true when it is
// well-formed and the handler did not fail. *openError receives errno when
// the file could not be opened (0 otherwise).
bool StreamXmlFile(const std::string& path, off_t tooLarge, XmlElementHandler& handler,
                   int* openError = nullptr);
bool StreamXmlMemory(std::string_view data, XmlElementHandler& handler);

// Events of a property list's root dictionary: containers opened and
// closed, scalars with their decoded text (a "data" value without its white
// space); each value with its key in a dictionary, an empty one in an array
// (and for the root).
class PlistHandler {
public:
    virtual ~PlistHandler() = default;
    virtual void Begin(std::string_view key, PlistNode::Kind kind) = 0;
    virtual void End() = 0;
    virtual void Scalar(std::string_view key, PlistNode::Kind kind, std::string_view text) = 0;

    bool failed = false;
};

// The first "dict" inside the root element "plist", as events. Fails on an
// element that is no property-list value, a value without its key, a key
// without its value, or nesting deeper than 64.
class PlistEventReader : public XmlElementHandler {
public:
    explicit PlistEventReader(PlistHandler& handler) : m_handler(handler) {}

    void StartElement(std::string_view name, bool qualified) override;
    void Text(std::string_view text) override;
    void EndElement() override;
    // The root dictionary was read to its end.
    bool Complete() const { return m_done; }

private:
    enum Type { ROOT, DICT, ARRAY, KEY, SCALAR, SKIP };
    struct Frame {
        Frame(Type t, PlistNode::Kind k, int d) : type(t), kind(k), depth(d) {}
        Type type;
        PlistNode::Kind kind;
        int depth;
        bool haveKey = false;  // a key waits in m_pending for its value
    };
    void StartValue(std::string_view key, std::string_view name, int depth);
    void Check();

    PlistHandler& m_handler;
    std::vector<Frame> m_stack;
    std::string m_text;
    // A key waits for its value at one dictionary at most: the value that
    // starts next takes it, a container's at its Begin.
    std::string m_pending;
    std::string m_key;  // the key of the scalar being read
    bool m_rootSeen = false;
    bool m_done = false;
};

// A property list's root dictionary as events; true when it was read whole.
bool StreamPlistFile(const std::string& path, off_t tooLarge, PlistHandler& handler,
                     int* openError = nullptr);
bool StreamPlistMemory(std::string_view data, PlistHandler& handler);

}  // namespace harbex::plist
