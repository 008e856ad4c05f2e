// Property-list conversion: a device's binary or XML property list turned
// into XML text, and XML text written back to a file or buffer as XML or
// binary, through the platform's property-list reader and writer. Every
// list from outside is read within the platform's limits; XML text passes
// the database library's XML check before libplist parses it.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PlistRead.h"

// Property-list forms.
using harbex::plist::kPlistFormatBinary;
using harbex::plist::kPlistFormatOpenStep;
using harbex::plist::kPlistFormatXML;

// The property-list entry points every conversion goes through ("Oprate":
// operations), filled once at start-up (and on first use, should start-up
// not have run).
class CPlistOprate {
public:
    virtual ~CPlistOprate() {}

    // Fills every pointer; cannot fail.
    static bool Init();

    static harbex::plist::PlistReadResult (*pPlistRead)(std::string_view, harbex::plist::PlistNode&, long*,
                                                           harbex::plist::PlistRefusal*);
    // As pPlistRead for a list whose XML text is to be made.
    static harbex::plist::PlistReadResult (*pPlistReadForXml)(std::string_view, harbex::plist::PlistNode&,
                                                                 long*, harbex::plist::PlistRefusal*);
    static bool (*pPlistWrite)(const harbex::plist::PlistNode&, long, std::string&);
};

// How a list from outside fared.
enum class PlistCheck {
    READ,      // passed the check and was read
    UNSOUND,   // over a limit, or no sound binary list
    UNPARSED,  // the XML check or the parser failed, or OpenStep text
};

// A list from outside (length bytes of data) checked, then read into out
// within the limits of PlistBounds.h; *format receives the form of the
// bytes, *refusal the limit a refused list passed. forXml: its XML text is
// to be made, so a binary list whose XML form would pass PlistTextLimit is
// refused too. Shows nothing.
PlistCheck ReadCheckedPlist(const char* data, size_t length, harbex::plist::PlistNode& out,
                            long* format);
PlistCheck ReadCheckedPlist(const char* data, size_t length, harbex::plist::PlistNode& out, long* format,
                            harbex::plist::PlistRefusal* refusal, bool forXml = false);
// The list in the regular file `relative` below root, opened through no link
// at any component, no larger than CPlistXml::kMaxFileSize, checked and read
// into out; false when it cannot be read or does not pass.
bool ReadPlistBelow(const std::string& root, const std::string& relative, harbex::plist::PlistNode& out);

// How the mirror's rewrite of a list as XML fared.
enum class PlistRewrite {
    WRITTEN,  // the file holds the list as XML
    KEPT,     // not read or not written (a message was shown): the file is as it was
    REFUSED,  // over a limit: the file is gone and one log line names it
    AS_IT_CAME,  // text XML cannot hold: the file stays in its own form
};

class CPlistXml {
public:
    // Largest property-list file File2Xml reads (device lists are small).
    static constexpr unsigned long kMaxFileSize = 64ul << 20;

    CPlistXml() = default;
    virtual ~CPlistXml();
    CPlistXml(const CPlistXml&) = delete;
    CPlistXml& operator=(const CPlistXml&) = delete;

    // XML text of the property-list file at path, or null (a message is
    // shown for every failure but an empty path). *format receives the form
    // the file was stored in. The text lives until the next File2Xml or
    // Mem2Xml call on this object.
    const char* File2Xml(const wxString& path, long* format);
    // Parses the NUL-terminated xml (length is not used) and replaces the
    // file at path with the list in the given form. The new content is made
    // in full and written under a temporary name first: on failure the old
    // file stays as it was.
    bool Save2File(const wxString& path, const char* xml, unsigned int length, long format);
    // The list in the file at path rewritten there as XML, its text held to
    // PlistTextLimit of the file's size. A list refused by a limit is logged
    // once as the list called name and its file removed, so that what it
    // holds is missing and nothing reads it again. A list whose text XML
    // cannot hold as it is (control characters, a carriage return, bytes
    // that are no UTF-8) stays in the form it came in, which every reader
    // reads. Any other failure shows what File2Xml and Save2File show and
    // leaves the file as it was.
    PlistRewrite RewriteAsXml(const wxString& path, const std::string& name);
    // As File2Xml for length bytes in memory.
    const char* Mem2Xml(const char* data, unsigned long length);
    // As Save2File into buffer: bytes written, 0 when the list does not fit
    // (after "Can't write to file."), -1 on other failures.
    long Save2Mem(char* buffer, unsigned int capacity, const char* xml, unsigned int length, long format);

    char* m_pXml = nullptr;

private:
    void FreeXml();
    // Reads a list from outside into node; false after showing the failure
    // (and logging a refused list with path). captionTranslated chooses the
    // caption of the parser's message; forXml reads it as ReadCheckedPlist
    // does for a list whose XML text is to be made.
    bool ParseChecked(const char* data, size_t length, long* format, bool captionTranslated,
                      harbex::plist::PlistNode& node, const char* path = nullptr, bool forXml = false);
    // Shows why a list was not read, as ParseChecked does.
    void ShowUnread(PlistCheck check, bool captionTranslated);
    // The XML form of node into text, no longer than PlistTextLimit of
    // inputSize; false after showing why not, with *tooLarge set when only
    // the limit failed it (nothing is shown then).
    bool MakeXml(const harbex::plist::PlistNode& node, size_t inputSize, bool captionTranslated,
                 bool emptyMessage, std::string& text, bool* tooLarge);
    // Copies the XML form of node, made from inputSize bytes, into m_pXml.
    const char* TakeXml(const harbex::plist::PlistNode& node, size_t inputSize, bool captionTranslated,
                        bool emptyMessage, const char* path);
};
