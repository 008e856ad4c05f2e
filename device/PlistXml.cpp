// Property-list conversion on the platform's reader and writer (libplist).
// libplist gives no parser error text, so a failed parse shows a fixed one.
#include "PlistXml.h"

#include "DeviceAppHooks.h"
#include "LocalFile.h"
#include "SafePath.h"
#include "ScopedFd.h"

extern "C" {
#include "itdb_file.h"
#include "itdb_plist.h"
}

#include <unistd.h>

#include <wx/defs.h>
#include <wx/intl.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

using harbex::plist::PlistNode;

harbex::plist::PlistReadResult (*CPlistOprate::pPlistRead)(std::string_view, PlistNode&, long*,
                                                              harbex::plist::PlistRefusal*) = nullptr;
bool (*CPlistOprate::pPlistWrite)(const PlistNode&, long, std::string&) = nullptr;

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

}  // namespace

bool CPlistOprate::Init() {
    pPlistRead = harbex::plist::ReadPlistWithinBounds;
    pPlistWrite = harbex::plist::WritePlist;
    return true;
}

PlistCheck ReadCheckedPlist(const char* data, size_t length, PlistNode& out, long* format) {
    return ReadCheckedPlist(data, length, out, format, nullptr);
}

PlistCheck ReadCheckedPlist(const char* data, size_t length, PlistNode& out, long* format,
                            harbex::plist::PlistRefusal* refusal) {
    EnsureInit();
    long local = 0;
    long* form = format ? format : &local;
    harbex::plist::PlistRefusal localRefusal = harbex::plist::PlistRefusal::NONE;
    harbex::plist::PlistRefusal* why = refusal ? refusal : &localRefusal;
    *why = harbex::plist::PlistRefusal::NONE;
    if (length > UINT32_MAX) {
        *why = harbex::plist::PlistRefusal::SIZE;
        return PlistCheck::UNSOUND;
    }
    const std::string_view bytes(data, length);
    *form = harbex::plist::PlistFormOf(bytes);
    if (*form == kPlistFormatXML) {
        // Within the limits first; then the database library's XML reader,
        // which loads nothing from outside the text: what either rejects
        // never reaches libplist.
        *why = harbex::plist::ScanPlistXml(bytes);
        if (*why != harbex::plist::PlistRefusal::NONE)
            return PlistCheck::UNSOUND;
        GError* error = nullptr;
        GValue* tree = itdb_plist_parse_xml(data, length, &error);
        if (!tree) {
            g_clear_error(&error);
            return PlistCheck::UNPARSED;
        }
        g_value_unset(tree);
        g_free(tree);
    } else if (*form != kPlistFormatBinary) {
        // OpenStep text is not read.
        return PlistCheck::UNPARSED;
    }
    switch (CPlistOprate::pPlistRead(bytes, out, nullptr, why)) {
    case harbex::plist::PlistReadResult::READ:
        return PlistCheck::READ;
    case harbex::plist::PlistReadResult::REFUSED:
        return PlistCheck::UNSOUND;
    case harbex::plist::PlistReadResult::UNREAD:
        break;
    }
    // A binary list our reader cannot read is no sound one.
    return *form == kPlistFormatBinary ? PlistCheck::UNSOUND : PlistCheck::UNPARSED;
}

bool ReadPlistBelow(const std::string& root, const std::string& relative, PlistNode& out) {
    struct stat st;
    const harbex::io::ScopedFd fd(harbex::io::OpenFileBelow(root, relative, &st));
    if (fd.get() < 0 || st.st_size > off_t(CPlistXml::kMaxFileSize))
        return false;
    std::string data(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = read(fd.get(), &data[done], data.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    harbex::plist::PlistRefusal refusal = harbex::plist::PlistRefusal::NONE;
    const PlistCheck check = ReadCheckedPlist(data.data(), data.size(), out, nullptr, &refusal);
    if (refusal != harbex::plist::PlistRefusal::NONE)
        harbex::plist::LogRefusedPlist(root + "/" + relative, refusal);
    return check == PlistCheck::READ;
}

CPlistXml::~CPlistXml() {
    FreeXml();
}

void CPlistXml::FreeXml() {
    free(m_pXml);
    m_pXml = nullptr;
}

bool CPlistXml::ParseChecked(const char* data, size_t length, long* format, bool captionTranslated,
                             PlistNode& node, const char* path) {
    const wxString caption = captionTranslated ? _("Error") : wxString("Error");
    harbex::plist::PlistRefusal refusal = harbex::plist::PlistRefusal::NONE;
    switch (ReadCheckedPlist(data, length, node, format, &refusal)) {
    case PlistCheck::READ:
        return true;
    case PlistCheck::UNSOUND:
        if (refusal != harbex::plist::PlistRefusal::NONE && path)
            harbex::plist::LogRefusedPlist(path, refusal);
        Show(_("Not a valid plist file."), caption);
        return false;
    case PlistCheck::UNPARSED:
        break;
    }
    Show(ParserErrorText(), caption);
    return false;
}

const char* CPlistXml::TakeXml(const PlistNode& node, bool captionTranslated, bool emptyMessage) {
    std::string text;
    if (!CPlistOprate::pPlistWrite(node, kPlistFormatXML, text)) {
        Show("Can't turn plist file into XML format.", captionTranslated ? _("Error") : wxString("Error"));
        return nullptr;
    }
    if (text.empty()) {
        if (emptyMessage)
            Show(_("File is empty."), "Message");
        return nullptr;
    }
    m_pXml = static_cast<char*>(malloc(text.size() + 1));
    if (m_pXml)
        memcpy(m_pXml, text.c_str(), text.size() + 1);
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
    PlistNode node;
    const bool parsed = ParseChecked(data, length, form, true, node, path.utf8_str());
    g_free(data);
    if (!parsed)
        return nullptr;
    return TakeXml(node, true, true);
}

const char* CPlistXml::Mem2Xml(const char* data, unsigned long length) {
    FreeXml();
    if (!data || length == 0)
        return nullptr;
    long format = 0;
    PlistNode node;
    if (!ParseChecked(data, length, &format, false, node))
        return nullptr;
    return TakeXml(node, false, false);
}

bool CPlistXml::Save2File(const wxString& path, const char* xml, unsigned int /*length*/, long format) {
    // Without a text nothing is written; the file stays as it was.
    if (!xml)
        return false;
    long parsed = 0;
    PlistNode node;
    if (!ParseChecked(xml, strlen(xml), &parsed, true, node))
        return false;
    std::string bytes;
    if (!CPlistOprate::pPlistWrite(node, format, bytes) || bytes.empty()) {
        Show(_("Can't write to file."), _("Error"));
        return false;
    }
    int status = ReplaceFileContents(path, bytes.data(), bytes.size());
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
    PlistNode node;
    if (!ParseChecked(xml, strlen(xml), &parsed, true, node))
        return -1;
    std::string bytes;
    if (!CPlistOprate::pPlistWrite(node, format, bytes))
        return -1;
    if (bytes.empty() || bytes.size() > capacity) {
        Show(_("Can't write to file."), _("Error"));
        return 0;
    }
    memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<long>(bytes.size());
}
