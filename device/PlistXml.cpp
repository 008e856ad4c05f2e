// Property-list conversion on libplist. libplist gives no parser error text,
// so a failed parse shows a fixed one.
#include "PlistXml.h"

#include "DeviceAppHooks.h"
#include "LocalFile.h"

extern "C" {
#include "itdb_file.h"
#include "itdb_plist.h"
}

#include <wx/defs.h>
#include <wx/intl.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

void (*CPlistOprate::pPlistFromXml)(const char*, uint32_t, plist_t*) = nullptr;
void (*CPlistOprate::pPlistFromBin)(const char*, uint32_t, plist_t*) = nullptr;
void (*CPlistOprate::pPlistToXml)(plist_t, char**, uint32_t*) = nullptr;
void (*CPlistOprate::pPlistToBin)(plist_t, char**, uint32_t*) = nullptr;
void (*CPlistOprate::pPlistToXmlFree)(char*) = nullptr;
void (*CPlistOprate::pPlistToBinFree)(char*) = nullptr;
void (*CPlistOprate::pPlistFree)(plist_t) = nullptr;

namespace {

constexpr gsize kMaxPlistFile = CPlistXml::kMaxFileSize;

CPlistOprate g_plistOprate;
std::once_flag g_plistOnce;

void EnsureInit() {
    std::call_once(g_plistOnce, [] { CPlistOprate::Init(); });
}

void Show(const wxString& text, const wxString& caption) {
    DeviceNotifyMessage(text, caption, wxOK | wxCENTRE);
}

wxString ParserErrorText() {
    return _("The property list could not be parsed.");
}

bool IsBinary(const char* data, size_t length) {
    return length >= 8 && memcmp(data, "bplist00", 8) == 0;
}

bool LooksLikeXml(const char* data, size_t length) {
    size_t i = 0;
    // A UTF-8 byte order mark may come first.
    if (length >= 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i < length && data[i] == '<';
}

struct PlistDeleter {
    void operator()(plist_t node) const {
        if (node)
            CPlistOprate::pPlistFree(node);
    }
};

}  // namespace

bool CPlistOprate::Init() {
    pPlistFromXml = plist_from_xml;
    pPlistFromBin = plist_from_bin;
    pPlistToXml = plist_to_xml;
    pPlistToBin = plist_to_bin;
    pPlistToXmlFree = plist_to_xml_free;
    pPlistToBinFree = plist_to_bin_free;
    pPlistFree = plist_free;
    return true;
}

CPlistXml::~CPlistXml() {
    FreeXml();
}

void CPlistXml::FreeXml() {
    free(m_pXml);
    m_pXml = nullptr;
}

plist_t CPlistXml::ParseChecked(const char* data, size_t length, long* format, bool captionTranslated) {
    EnsureInit();
    const wxString caption = captionTranslated ? _("Error") : wxString("Error");
    if (length > UINT32_MAX) {
        Show(_("Not a valid plist file."), caption);
        return nullptr;
    }
    plist_t node = nullptr;
    if (IsBinary(data, length)) {
        *format = kPlistFormatBinary;
        if (!itdb_plist_binary_is_sound(data, length)) {
            Show(_("Not a valid plist file."), caption);
            return nullptr;
        }
        CPlistOprate::pPlistFromBin(data, static_cast<uint32_t>(length), &node);
    } else if (LooksLikeXml(data, length)) {
        *format = kPlistFormatXML;
        // The database library's XML reader bounds nesting and loads nothing
        // from outside the text; what it rejects never reaches libplist.
        GError* error = nullptr;
        GValue* tree = itdb_plist_parse_xml(data, length, &error);
        if (!tree) {
            g_clear_error(&error);
            Show(ParserErrorText(), caption);
            return nullptr;
        }
        g_value_unset(tree);
        g_free(tree);
        CPlistOprate::pPlistFromXml(data, static_cast<uint32_t>(length), &node);
    } else {
        // OpenStep text is not read.
        *format = kPlistFormatOpenStep;
    }
    if (!node)
        Show(ParserErrorText(), caption);
    return node;
}

bool CPlistXml::Serialise(plist_t node, long format, char** out, uint32_t* length) {
    *out = nullptr;
    *length = 0;
    char* text = nullptr;
    uint32_t size = 0;
    if (format == kPlistFormatXML) {
        CPlistOprate::pPlistToXml(node, &text, &size);
        if (!text)
            return false;
        *out = static_cast<char*>(malloc(size ? size : 1));
        if (*out)
            memcpy(*out, text, size);
        CPlistOprate::pPlistToXmlFree(text);
    } else if (format == kPlistFormatBinary) {
        CPlistOprate::pPlistToBin(node, &text, &size);
        if (!text)
            return false;
        *out = static_cast<char*>(malloc(size ? size : 1));
        if (*out)
            memcpy(*out, text, size);
        CPlistOprate::pPlistToBinFree(text);
    } else {
        return false;
    }
    if (!*out)
        return false;
    *length = size;
    return true;
}

const char* CPlistXml::TakeXml(plist_t node, bool captionTranslated, bool emptyMessage) {
    char* text = nullptr;
    uint32_t size = 0;
    CPlistOprate::pPlistToXml(node, &text, &size);
    if (!text) {
        Show("Can't turn plist file into XML format.", captionTranslated ? _("Error") : wxString("Error"));
        return nullptr;
    }
    if (size == 0) {
        CPlistOprate::pPlistToXmlFree(text);
        if (emptyMessage)
            Show(_("File is empty."), "Message");
        return nullptr;
    }
    m_pXml = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (m_pXml) {
        memcpy(m_pXml, text, size);
        m_pXml[size] = '\0';
    }
    CPlistOprate::pPlistToXmlFree(text);
    return m_pXml;
}

const char* CPlistXml::File2Xml(const wxString& path, long* format) {
    FreeXml();
    if (path.empty())
        return nullptr;
    long local = 0;
    long* form = format ? format : &local;
    gchar* data = nullptr;
    gsize length = 0;
    if (!itdb_file_read_regular(path.utf8_str(), kMaxPlistFile, &data, &length, nullptr)) {
        Show(_("Error creating dictionary from given plist file."), "Error");
        return nullptr;
    }
    std::unique_ptr<void, PlistDeleter> node(ParseChecked(data, length, form, true));
    g_free(data);
    if (!node)
        return nullptr;
    return TakeXml(node.get(), true, true);
}

const char* CPlistXml::Mem2Xml(const char* data, unsigned long length) {
    FreeXml();
    if (!data || length == 0)
        return nullptr;
    long format = 0;
    std::unique_ptr<void, PlistDeleter> node(ParseChecked(data, length, &format, false));
    if (!node)
        return nullptr;
    return TakeXml(node.get(), false, false);
}

bool CPlistXml::Save2File(const wxString& path, const char* xml, unsigned int /*length*/, long format) {
    // Without a text nothing is written; the file stays as it was.
    if (!xml)
        return false;
    long parsed = 0;
    std::unique_ptr<void, PlistDeleter> node(ParseChecked(xml, strlen(xml), &parsed, true));
    if (!node)
        return false;
    char* bytes = nullptr;
    uint32_t size = 0;
    if (!Serialise(node.get(), format, &bytes, &size) || size == 0) {
        free(bytes);
        Show(_("Can't write to file."), _("Error"));
        return false;
    }
    int status = ReplaceFileContents(path, bytes, size);
    free(bytes);
    if (status == kReplaceOpenFailed) {
        Show(_("Could not open file for writing."), "Message");
        return false;
    }
    if (status != kReplaceDone) {
        Show(_("Can't write to file."), _("Error"));
        return false;
    }
    return true;
}

long CPlistXml::Save2Mem(char* buffer, unsigned int capacity, const char* xml, unsigned int /*length*/,
                         long format) {
    if (!xml || !buffer)
        return -1;
    long parsed = 0;
    std::unique_ptr<void, PlistDeleter> node(ParseChecked(xml, strlen(xml), &parsed, true));
    if (!node)
        return -1;
    char* bytes = nullptr;
    uint32_t size = 0;
    if (!Serialise(node.get(), format, &bytes, &size)) {
        free(bytes);
        return -1;
    }
    if (size == 0 || size > capacity) {
        free(bytes);
        Show(_("Can't write to file."), _("Error"));
        return 0;
    }
    memcpy(buffer, bytes, size);
    free(bytes);
    return static_cast<long>(size);
}
