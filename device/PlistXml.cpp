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

// Null until Init runs. ReadCheckedPlist sees to that through EnsureInit, and every path here that
// writes a list has read one first, so pPlistWrite is set by the time it is called. A new caller
// that writes without reading must call Init itself.
harbex::plist::PlistReadResult (*CPlistOprate::pPlistRead)(std::string_view, PlistNode&, long*,
                                                              harbex::plist::PlistRefusal*) = nullptr;
harbex::plist::PlistReadResult (*CPlistOprate::pPlistReadForXml)(std::string_view, PlistNode&, long*,
                                                                    harbex::plist::PlistRefusal*) = nullptr;
bool (*CPlistOprate::pPlistWrite)(const PlistNode&, long, std::string&) = nullptr;

namespace {

constexpr gsize kMaxPlistFile = CPlistXml::kMaxFileSize;

CPlistOprate g_plistOprate;
std::once_flag g_plistOnce;

void EnsureInit() {
    // Threads that arrive together wait here until the pointers are filled, so none of them calls
    // through a null one.
    std::call_once(g_plistOnce, [] { CPlistOprate::Init(); });
}

void Show(const wxString& text, const wxString& caption) {
    DeviceNotifyMessage(text, caption, wxOK | wxCENTRE);
}

wxString ParserErrorText() {
    return _("The property list could not be parsed.");
}

// Whether XML text holds this text as it is: UTF-8 with no control
// character but tab and line feed (XML has no others, and turns a carriage
// return into a line feed), and neither U+FFFE nor U+FFFF.
bool XmlHoldsText(const std::string& text) {
    // Compared as unsigned: the bytes of a multi-byte UTF-8 character are 0x80 or more and must
    // not count as control characters. "a\rb" fails at 0x0D.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n')
            return false;
    // The two byte strings are U+FFFE and U+FFFF. They are well-formed UTF-8, so they need a test
    // of their own.
    return g_utf8_validate(text.data(), gssize(text.size()), nullptr) &&
           text.find("\xEF\xBF\xBE") == std::string::npos && text.find("\xEF\xBF\xBF") == std::string::npos;
}

bool XmlHoldsList(const PlistNode& node) {
    if (node.kind == PlistNode::STRING)
        return XmlHoldsText(node.text);
    // Dictionary keys are tested like values, because XML writes them as text too. One unfit
    // string anywhere makes the whole list unfit.
    for (const auto& [key, value] : node.dict)
        if (!XmlHoldsText(key) || !XmlHoldsList(value))
            return false;
    for (const PlistNode& item : node.array)
        if (!XmlHoldsList(item))
            return false;
    return true;
}

}  // namespace

bool CPlistOprate::Init() {
    pPlistRead = harbex::plist::ReadPlistWithinBounds;
    pPlistReadForXml = harbex::plist::ReadPlistForXml;
    pPlistWrite = harbex::plist::WritePlist;
    return true;
}

PlistCheck ReadCheckedPlist(const char* data, size_t length, PlistNode& out, long* format) {
    return ReadCheckedPlist(data, length, out, format, nullptr);
}

PlistCheck ReadCheckedPlist(const char* data, size_t length, PlistNode& out, long* format,
                            harbex::plist::PlistRefusal* refusal, bool forXml) {
    EnsureInit();
    long local = 0;
    // Callers may pass null for the form or the refusal; locals stand in, so the code below writes
    // through both pointers unconditionally.
    long* form = format ? format : &local;
    harbex::plist::PlistRefusal localRefusal = harbex::plist::PlistRefusal::NONE;
    harbex::plist::PlistRefusal* why = refusal ? refusal : &localRefusal;
    *why = harbex::plist::PlistRefusal::NONE;
    // libplist takes lengths as uint32_t: a text of 4 GiB and 10 bytes would be handed on as one
    // of 10 bytes.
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
        // The tree serves only as a verdict and is dropped at once; out is filled by the reader
        // further down.
        GValue* tree = itdb_plist_parse_xml(data, length, &error);
        if (!tree) {
            // No refusal is set on this path, so callers show a parse failure and log nothing.
            g_clear_error(&error);
            return PlistCheck::UNPARSED;
        }
        // Unsetting releases what the value holds, g_free the value itself; both are needed.
        g_value_unset(tree);
        g_free(tree);
    } else if (*form != kPlistFormatBinary) {
        // OpenStep text is not read.
        return PlistCheck::UNPARSED;
    }
    const auto read = forXml ? CPlistOprate::pPlistReadForXml : CPlistOprate::pPlistRead;
    // The form is already known from the bytes, hence the null. The reader reports a limit through
    // the same pointer as ScanPlistXml, so callers need not know which stage refused the list.
    switch (read(bytes, out, nullptr, why)) {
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
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    // ScopedFd closes the file on every return.
    if (fd.get() < 0 || st.st_size > off_t(CPlistXml::kMaxFileSize))
        return false;
    std::string data(size_t(st.st_size), '\0');
    size_t done = 0;
    // read may return less than asked: a file of 10 bytes can arrive as 6 and then 4. An end
    // before the full size means the file shrank, and it is rejected so that the buffer's
    // zero-filled tail is not parsed.
    while (done < data.size()) {
        const ssize_t n = read(fd.get(), &data[done], data.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    harbex::plist::PlistRefusal refusal = harbex::plist::PlistRefusal::NONE;
    const PlistCheck check = ReadCheckedPlist(data.data(), data.size(), out, nullptr, &refusal);
    // Only a passed limit is logged. A list that merely fails to parse returns false with neither
    // a log line nor a message.
    if (refusal != harbex::plist::PlistRefusal::NONE)
        harbex::plist::LogRefusedPlist(root + "/" + relative, refusal);
    return check == PlistCheck::READ;
}

CPlistXml::~CPlistXml() {
    FreeXml();
}

void CPlistXml::FreeXml() {
    // The text comes from malloc in TakeXml, so it needs free, not delete. Clearing the pointer
    // keeps the destructor or the next call from freeing it twice; a pointer handed out earlier
    // dangles from here on.
    free(m_pXml);
    m_pXml = nullptr;
}

bool CPlistXml::ParseChecked(const char* data, size_t length, long* format, bool captionTranslated,
                             PlistNode& node, const char* path, bool forXml) {
    harbex::plist::PlistRefusal refusal = harbex::plist::PlistRefusal::NONE;
    const PlistCheck check = ReadCheckedPlist(data, length, node, format, &refusal, forXml);
    if (check == PlistCheck::READ)
        return true;
    // Mem2Xml and Save2File have no path to give, so a list refused there is shown but not logged.
    if (refusal != harbex::plist::PlistRefusal::NONE && path)
        harbex::plist::LogRefusedPlist(path, refusal);
    ShowUnread(check, captionTranslated);
    return false;
}

void CPlistXml::ShowUnread(PlistCheck check, bool captionTranslated) {
    const wxString caption = captionTranslated ? _("Error") : wxString("Error");
    if (check == PlistCheck::UNSOUND)
        Show(_("Not a valid plist file."), caption);
    else
        Show(ParserErrorText(), caption);
}

bool CPlistXml::MakeXml(const PlistNode& node, size_t inputSize, bool captionTranslated, bool emptyMessage,
                        std::string& text, bool* tooLarge) {
    *tooLarge = false;
    if (!CPlistOprate::pPlistWrite(node, kPlistFormatXML, text)) {
        Show("Can't turn plist file into XML format.", captionTranslated ? _("Error") : wxString("Error"));
        return false;
    }
    if (text.empty()) {
        // File2Xml and RewriteAsXml ask for this message; Mem2Xml returns null without one.
        if (emptyMessage)
            Show(_("File is empty."), "Message");
        return false;
    }
    // The reader measured a binary list's XML form before building it; this
    // holds every form to the limit all the same.
    if (text.size() > harbex::plist::PlistTextLimit(inputSize)) {
        *tooLarge = true;
        return false;
    }
    return true;
}

const char* CPlistXml::TakeXml(const PlistNode& node, size_t inputSize, bool captionTranslated,
                               bool emptyMessage, const char* path) {
    std::string text;
    bool tooLarge = false;
    if (!MakeXml(node, inputSize, captionTranslated, emptyMessage, text, &tooLarge)) {
        if (tooLarge) {
            if (path)
                harbex::plist::LogRefusedPlist(path, harbex::plist::PlistRefusal::TEXT);
            ShowUnread(PlistCheck::UNSOUND, captionTranslated);
        }
        return nullptr;
    }
    // One byte more for the terminator, which memcpy takes along from c_str, since callers read
    // the result as a C string. This object keeps ownership, so callers must not free it; null is
    // returned when malloc fails.
    m_pXml = static_cast<char*>(malloc(text.size() + 1));
    if (m_pXml)
        memcpy(m_pXml, text.c_str(), text.size() + 1);
    return m_pXml;
}

PlistRewrite CPlistXml::RewriteAsXml(const wxString& path, const std::string& name) {
    // The result of this call does not go into m_pXml, yet a text returned earlier by this object
    // ends here too.
    FreeXml();
    const std::string local(path.utf8_str());
    gchar* data = nullptr;
    gsize length = 0;
    if (!itdb_file_read_regular(local.c_str(), kMaxPlistFile, &data, &length, nullptr)) {
        Show(_("Error creating dictionary from given plist file."), "Error");
        return PlistRewrite::KEPT;
    }
    PlistNode node;
    long form = 0;
    harbex::plist::PlistRefusal refusal = harbex::plist::PlistRefusal::NONE;
    // Called directly, not through ParseChecked, because a refused list is to be logged and
    // removed here without a message box.
    const PlistCheck check = ReadCheckedPlist(data, length, node, &form, &refusal, true);
    g_free(data);
    // Tested before any XML is made, so a list with, say, a carriage return in one string keeps
    // its file untouched instead of coming back altered.
    if (check == PlistCheck::READ && !XmlHoldsList(node))
        return PlistRewrite::AS_IT_CAME;
    std::string text;
    bool tooLarge = false;
    // MakeXml fails in two ways. With tooLarge unset it has already shown why, and the file is
    // kept; with tooLarge set the code goes on, so that the limit is treated as a refusal below.
    if (check == PlistCheck::READ && !MakeXml(node, length, true, true, text, &tooLarge) && !tooLarge)
        return PlistRewrite::KEPT;
    if (tooLarge)
        refusal = harbex::plist::PlistRefusal::TEXT;
    // This must come before the test of check: a refused list is UNSOUND as well, and would
    // otherwise be shown and kept. UNSOUND without a refusal, such as a binary list the reader
    // could not read, goes on to the message.
    if (refusal != harbex::plist::PlistRefusal::NONE) {
        harbex::plist::LogRefusedPlist(name, refusal);
        unlink(local.c_str());
        return PlistRewrite::REFUSED;
    }
    if (check != PlistCheck::READ) {
        ShowUnread(check, true);
        return PlistRewrite::KEPT;
    }
    // The text is the writer's own, made from the list just read: it is
    // written as Save2File writes, without being read once more.
    const int status = ReplaceFileContents(path, text.data(), text.size());
    if (status == kReplaceOpenFailed) {
        Show(_("Could not open file for writing."), "Message");
        return PlistRewrite::KEPT;
    }
    if (status != kReplaceDone) {
        Show(_("Can't write to file."), _("Error"));
        return PlistRewrite::KEPT;
    }
    return PlistRewrite::WRITTEN;
}

const char* CPlistXml::File2Xml(const wxString& path, long* format) {
    FreeXml();
    if (path.empty())
        return nullptr;
    long local = 0;
    // The caller may pass null when the stored form does not matter.
    long* form = format ? format : &local;
    gchar* data = nullptr;
    gsize length = 0;
    if (!itdb_file_read_regular(path.utf8_str(), kMaxPlistFile, &data, &length, nullptr)) {
        Show(_("Error creating dictionary from given plist file."), "Error");
        return nullptr;
    }
    PlistNode node;
    const std::string where(path.utf8_str());
    const bool parsed = ParseChecked(data, length, form, true, node, where.c_str(), true);
    // The node is still used after this, so a reader has to copy strings out of the buffer and
    // never keep views into it.
    g_free(data);
    if (!parsed)
        return nullptr;
    return TakeXml(node, length, true, true, where.c_str());
}

const char* CPlistXml::Mem2Xml(const char* data, unsigned long length) {
    FreeXml();
    if (!data || length == 0)
        return nullptr;
    long format = 0;
    PlistNode node;
    // The form is read into a local and dropped; the caller learns only the text.
    if (!ParseChecked(data, length, &format, false, node, nullptr, true))
        return nullptr;
    return TakeXml(node, length, false, false, nullptr);
}

bool CPlistXml::Save2File(const wxString& path, const char* xml, unsigned int /*length*/, long format) {
    // Without a text nothing is written; the file stays as it was.
    if (!xml)
        return false;
    long parsed = 0;
    PlistNode node;
    // The form found in the text is not used again: format alone decides what is written, so XML
    // text can be saved as a binary list.
    if (!ParseChecked(xml, strlen(xml), &parsed, true, node))
        return false;
    std::string bytes;
    // The bytes are made in full before the file is touched, so a list that cannot be written
    // leaves it alone.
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
    // Silent, unlike the same failure in Save2File: the caller sees only -1.
    if (!CPlistOprate::pPlistWrite(node, format, bytes))
        return -1;
    // A list of 120 bytes for a buffer of 100 shows the message and gives 0, with the buffer left
    // unwritten.
    if (bytes.empty() || bytes.size() > capacity) {
        Show(_("Can't write to file."), _("Error"));
        return 0;
    }
    memcpy(buffer, bytes.data(), bytes.size());
    // No terminator is added, and a binary list may hold NUL bytes, so this count is the only
    // measure of what the buffer holds.
    return static_cast<long>(bytes.size());
}
