// libxml2's SAX2 parser behind an element-event interface. The SAX2 default
// handlers stay in place for everything but elements and text, so that the
// document type, entity declarations and well-formedness are judged exactly
// as when a whole document is built; entity content that the parser walks
// for its checks arrives on a parser context of its own and is dropped.
#include "PlistStream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <glib.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "RegularFile.h"

namespace harbex::plist {

namespace {

constexpr size_t kInputChunk = size_t(256) << 10;

// Where the parser takes its bytes from: a descriptor read in large pieces,
// or a buffer in memory.
struct Input {
    int fd = -1;
    std::string_view memory;
    size_t offset = 0;
    std::vector<char> buffer;
    size_t begin = 0, end = 0;

    int Read(char* out, int length) {
        if (length <= 0)
            return 0;
        if (fd < 0) {
            const size_t n = std::min(size_t(length), memory.size() - offset);
            std::memcpy(out, memory.data() + offset, n);
            offset += n;
            return int(n);
        }
        if (begin == end) {
            if (buffer.empty())
                buffer.resize(kInputChunk);
            ssize_t n;
            do
                n = read(fd, buffer.data(), buffer.size());
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return -1;
            begin = 0;
            end = size_t(n);
            if (n == 0)
                return 0;
        }
        const size_t n = std::min(size_t(length), end - begin);
        std::memcpy(out, buffer.data() + begin, n);
        begin += n;
        return int(n);
    }
};

int ReadInput(void* context, char* out, int length) {
    return static_cast<Input*>(context)->Read(out, length);
}

int CloseInput(void*) {
    return 0;
}

struct ParseState {
    xmlParserCtxtPtr ctxt = nullptr;
    XmlElementHandler* handler = nullptr;
    std::string qname;
    bool textOn = true;  // the parser's text callbacks are set
};

void OnText(void* ctx, const xmlChar* text, int length);

// The state of the document's own context; null for the context the parser
// makes to check an entity's content.
ParseState* StateOf(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* state = ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    return state && state->ctxt == ctxt ? state : nullptr;
}

// After each element event: stops the parse when the handler failed, and
// hands text on only while the handler wants it. Without a callback the
// parser makes no call for the white space between elements at all (it
// tests the two callbacks for null, and passes over references alike).
void Stopped(ParseState* state) {
    if (state->handler->failed) {
        xmlStopParser(state->ctxt);
        return;
    }
    const bool wants = state->handler->wantsText;
    if (wants != state->textOn) {
        xmlSAXHandlerPtr sax = state->ctxt->sax;
        sax->characters = wants ? OnText : nullptr;
        sax->ignorableWhitespace = wants ? OnText : nullptr;
        sax->cdataBlock = wants ? OnText : nullptr;
        state->textOn = wants;
    }
}

void OnStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
             int, const xmlChar**, int, int, const xmlChar**) {
    ParseState* state = StateOf(ctx);
    if (!state || state->handler->failed)
        return;
    const char* name = reinterpret_cast<const char*>(localname);
    if (prefix && !uri) {
        // A prefix no namespace declares: the element is named by the whole
        // "prefix:name", in no namespace, as a document would hold it.
        state->qname.assign(reinterpret_cast<const char*>(prefix));
        state->qname += ':';
        state->qname += name;
        state->handler->StartElement(state->qname, false);
    } else {
        state->handler->StartElement(name, uri != nullptr);
    }
    Stopped(state);
}

void OnEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    ParseState* state = StateOf(ctx);
    if (!state || state->handler->failed)
        return;
    state->handler->EndElement();
    Stopped(state);
}

void OnText(void* ctx, const xmlChar* text, int length) {
    ParseState* state = StateOf(ctx);
    if (!state || !state->handler->wantsText || state->handler->failed || length <= 0)
        return;
    state->handler->Text(std::string_view(reinterpret_cast<const char*>(text), size_t(length)));
    Stopped(state);
}

bool Parse(Input& input, XmlElementHandler& handler) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = OnStart;
    sax.endElementNs = OnEnd;
    sax.characters = OnText;
    sax.ignorableWhitespace = OnText;
    sax.cdataBlock = OnText;
    sax.reference = nullptr;
    sax.comment = nullptr;
    sax.processingInstruction = nullptr;
    xmlParserCtxtPtr ctxt = xmlCreateIOParserCtxt(&sax, nullptr, ReadInput, CloseInput, &input,
                                                  XML_CHAR_ENCODING_NONE);
    if (!ctxt)
        return false;
    ParseState state;
    state.ctxt = ctxt;
    state.handler = &handler;
    ctxt->_private = &state;
    // Without XML_PARSE_HUGE: its limits also bound what entity references
    // can make the parser walk, which without a document it walks each time.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    const bool ok = ctxt->wellFormed && !handler.failed;
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    return ok;
}

}  // namespace

bool StreamXmlFile(const std::string& path, off_t tooLarge, XmlElementHandler& handler,
                   int* openError) {
    if (openError)
        *openError = 0;
    Input input;
    input.fd = io::OpenRegularForRead(path, tooLarge);
    if (input.fd < 0) {
        if (openError)
            *openError = errno;
        return false;
    }
    const bool ok = Parse(input, handler);
    close(input.fd);
    return ok;
}

bool StreamXmlMemory(std::string_view data, XmlElementHandler& handler) {
    Input input;
    input.memory = data;
    return Parse(input, handler);
}

void PlistEventReader::Check() {
    if (m_handler.failed)
        failed = true;
}

// The kind of a value element, by its name; false for no value.
bool ValueKind(std::string_view name, PlistNode::Kind& kind) {
    switch (name.size()) {
    case 4:
        if (Is(name, "dict")) return kind = PlistNode::DICT, true;
        if (Is(name, "real")) return kind = PlistNode::REAL, true;
        if (Is(name, "date")) return kind = PlistNode::DATE, true;
        if (Is(name, "data")) return kind = PlistNode::DATA, true;
        if (Is(name, "true")) return kind = PlistNode::TRUE_, true;
        return false;
    case 5:
        if (Is(name, "array")) return kind = PlistNode::ARRAY, true;
        if (Is(name, "false")) return kind = PlistNode::FALSE_, true;
        return false;
    case 6: return Is(name, "string") ? (kind = PlistNode::STRING, true) : false;
    case 7: return Is(name, "integer") ? (kind = PlistNode::INTEGER, true) : false;
    default: return false;
    }
}

void PlistEventReader::StartValue(std::string_view key, std::string_view name, int depth) {
    PlistNode::Kind kind;
    if (depth > 64 || !ValueKind(name, kind)) {
        failed = true;
        return;
    }
    if (IsContainerKind(kind)) {
        m_handler.Begin(key, kind);
        m_stack.emplace_back(kind == PlistNode::DICT ? DICT : ARRAY, kind, depth);
        Check();
        return;
    }
    m_text.clear();
    m_stack.emplace_back(SCALAR, kind, depth);
    wantsText = true;
}

void PlistEventReader::StartElement(std::string_view name, bool) {
    if (m_stack.empty()) {
        if (!Is(name, "plist"))
            failed = true;
        else
            m_stack.emplace_back(ROOT, PlistNode::DICT, -1);
        return;
    }
    Frame& top = m_stack.back();
    switch (top.type) {
    case DICT:
        if (Is(name, "key")) {
            m_text.clear();
            m_stack.emplace_back(KEY, PlistNode::STRING, top.depth);
            wantsText = true;
            return;
        }
        if (!top.haveKey) {
            failed = true;
            return;
        }
        top.haveKey = false;
        m_key.swap(m_pending);
        StartValue(m_key, name, m_stack.back().depth + 1);
        return;
    case ARRAY:
        StartValue(std::string_view(), name, top.depth + 1);
        return;
    case ROOT:
        if (!m_rootSeen && Is(name, "dict")) {
            m_rootSeen = true;
            m_handler.Begin(std::string_view(), PlistNode::DICT);
            m_stack.emplace_back(DICT, PlistNode::DICT, 0);
            Check();
        } else {
            m_stack.emplace_back(SKIP, PlistNode::DICT, top.depth);
        }
        return;
    case KEY:
    case SCALAR:
    case SKIP: {
        const int depth = top.depth;
        m_stack.emplace_back(SKIP, PlistNode::DICT, depth);
        wantsText = false;
        return;
    }
    }
}

void PlistEventReader::Text(std::string_view text) {
    if (!m_stack.empty() && (m_stack.back().type == KEY || m_stack.back().type == SCALAR))
        m_text.append(text.data(), text.size());
}

void PlistEventReader::EndElement() {
    if (m_stack.empty())
        return;
    const Type type = m_stack.back().type;
    const PlistNode::Kind kind = m_stack.back().kind;
    const int depth = m_stack.back().depth;
    const bool haveKey = m_stack.back().haveKey;
    m_stack.pop_back();
    // Text matters again only inside a key or scalar that is open.
    wantsText = !m_stack.empty() && (m_stack.back().type == KEY || m_stack.back().type == SCALAR);
    switch (type) {
    case KEY:
        if (!m_stack.empty()) {
            m_stack.back().haveKey = true;
            m_pending.swap(m_text);
        }
        return;
    case SCALAR: {
        if (kind == PlistNode::DATA) {
            std::string compact;
            compact.reserve(m_text.size());
            for (char c : m_text)
                if (!g_ascii_isspace(c))
                    compact += c;
            m_text.swap(compact);
        }
        // A scalar in a dictionary has its key in m_key; in an array none.
        const bool inDict = !m_stack.empty() && m_stack.back().type == DICT;
        m_handler.Scalar(inDict ? std::string_view(m_key) : std::string_view(), kind, m_text);
        Check();
        return;
    }
    case DICT:
        if (haveKey) {
            failed = true;
            return;
        }
        m_handler.End();
        Check();
        if (depth == 0)
            m_done = true;
        return;
    case ARRAY:
        m_handler.End();
        Check();
        return;
    case ROOT:
    case SKIP:
        return;
    }
}

bool StreamPlistFile(const std::string& path, off_t tooLarge, PlistHandler& handler,
                     int* openError) {
    PlistEventReader reader(handler);
    return StreamXmlFile(path, tooLarge, reader, openError) && reader.Complete();
}

bool StreamPlistMemory(std::string_view data, PlistHandler& handler) {
    PlistEventReader reader(handler);
    return StreamXmlMemory(data, reader) && reader.Complete();
}

}  // namespace harbex::plist
