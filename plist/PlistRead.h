// Whole property lists, binary or XML, read into the node model and written
// from it with libplist. The streaming reader of PlistStream.h is for the
// large XML files that are never held whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "PlistBounds.h"
#include "PlistValue.h"

namespace harbex::plist {

// Property-list forms, by the platform's codes.
constexpr long kPlistFormatOpenStep = 1;  // read by nothing here
constexpr long kPlistFormatXML = 100;
constexpr long kPlistFormatBinary = 200;

// The form of a list by its first bytes: binary, XML (markup after white
// space or a byte order mark), else OpenStep.
long PlistFormOf(std::string_view data);

// How reading a list fared.
enum class PlistReadResult {
    READ,
    REFUSED,  // over a limit of PlistBounds.h
    UNREAD,   // no list the readers take (OpenStep text included)
};

// The list in data, in either form, into out, within the limits of
// PlistBounds.h: binary lists through our own reader, XML text through
// libplist once its markup has passed the bounds scan. *form receives the
// form the bytes are in, *refusal why a list was refused. Each scalar holds
// the text of its XML form; a "data" value its Base64. out is left as it
// was unless the list is read.
PlistReadResult ReadPlistWithinBounds(std::string_view data, PlistNode& out, long* form = nullptr,
                                      PlistRefusal* refusal = nullptr);
// As ReadPlistWithinBounds for a list whose XML text is to be written: a
// binary list whose XML form would take more than PlistTextLimit bytes is
// refused (TEXT) before anything is built. An XML list shares nothing, so
// its text is held to the limit once made (CPlistXml does).
PlistReadResult ReadPlistForXml(std::string_view data, PlistNode& out, long* form = nullptr,
                                PlistRefusal* refusal = nullptr);
// As ReadPlistWithinBounds, true when the list was read.
bool ReadPlist(std::string_view data, PlistNode& out, long* form = nullptr);
// As ReadPlist for a regular file of fewer than tooLarge bytes; a refused
// list is logged with the file's path.
bool ReadPlistFile(const std::string& path, off_t tooLarge, PlistNode& out, long* form = nullptr);
// The log line for a list refused by the limits.
void LogRefusedPlist(const std::string& path, PlistRefusal refusal);

// The list as XML text or binary (form kPlistFormatXML or kPlistFormatBinary)
// into out; false for another form or a value libplist cannot write (a
// dictionary key with a zero byte among them).
bool WritePlist(const PlistNode& node, long form, std::string& out);

// The value of key when dict is a dictionary that holds it; null otherwise.
const PlistNode* PlistLookup(const PlistNode* dict, const char* key);
// The text of a string value, or of a date (which the database library's
// value tree holds as a string too); null for any other value.
const char* PlistStringText(const PlistNode* value);

// The bytes of a "data" value.
std::string PlistDataBytes(const PlistNode& node);
// An integer value as a signed 64-bit number; one past the signed range
// and within the unsigned one (as persistent ids are written) as its 64
// bits, one beyond both at the nearest limit; 0 for text that is no number.
long long PlistIntegerValue(const PlistNode& node);

}  // namespace harbex::plist
