// Property-list conversion: a device's binary or XML property list turned
// into XML text, and XML text written back to a file or buffer as XML or
// binary. Built on libplist; every list from outside passes the database
// library's structural check before libplist parses it.
#pragma once

#include <plist/plist.h>
#include <wx/string.h>

#include <cstdint>

// Property-list forms.
enum {
    kPlistFormatOpenStep = 1,   // read by nothing here: reported as a parse failure
    kPlistFormatXML = 100,
    kPlistFormatBinary = 200,
};

// The property-list entry points every conversion goes through ("Oprate":
// operations), filled once at start-up (and on first use, should start-up
// not have run).
class CPlistOprate {
public:
    virtual ~CPlistOprate() {}

    // Fills every pointer; cannot fail.
    static bool Init();

    static void (*pPlistFromXml)(const char*, uint32_t, plist_t*);
    static void (*pPlistFromBin)(const char*, uint32_t, plist_t*);
    static void (*pPlistToXml)(plist_t, char**, uint32_t*);
    static void (*pPlistToBin)(plist_t, char**, uint32_t*);
    static void (*pPlistToXmlFree)(char*);
    static void (*pPlistToBinFree)(char*);
    static void (*pPlistFree)(plist_t);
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
    // As File2Xml for length bytes in memory.
    const char* Mem2Xml(const char* data, unsigned long length);
    // As Save2File into buffer: bytes written, 0 when the list does not fit
    // (after "Can't write to file."), -1 on other failures.
    long Save2Mem(char* buffer, unsigned int capacity, const char* xml, unsigned int length, long format);

    char* m_pXml = nullptr;

private:
    void FreeXml();
    // Parses a list read from outside; null after showing the failure.
    // captionTranslated chooses the caption of the parser's message.
    plist_t ParseChecked(const char* data, size_t length, long* format, bool captionTranslated);
    // Serialises node in format into a malloc'ed buffer; false when the form
    // cannot be written.
    static bool Serialise(plist_t node, long format, char** out, uint32_t* length);
    // Copies the XML form of node into m_pXml.
    const char* TakeXml(plist_t node, bool captionTranslated, bool emptyMessage);
};
