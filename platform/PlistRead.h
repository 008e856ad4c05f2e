// Whole property lists, binary or XML, read into the node model and written
// from it with libplist. The streaming reader of PlistStream.h is for the
// large XML files that are never held whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "PlistValue.h"

namespace harbex::platform {

// Property-list forms, by the platform's codes.
constexpr long kPlistFormatOpenStep = 1;  // read by nothing here
constexpr long kPlistFormatXML = 100;
constexpr long kPlistFormatBinary = 200;

// The form of a list by its first bytes: binary, XML (markup after white
// space or a byte order mark), else OpenStep.
long PlistFormOf(std::string_view data);

// The list in data, in either form, into out; false when libplist cannot
// read it (OpenStep text included). *form receives the form the bytes are in.
// Each scalar holds the text of its XML form; a "data" value its Base64.
bool ReadPlist(std::string_view data, PlistNode& out, long* form = nullptr);
// As ReadPlist for a regular file of fewer than tooLarge bytes.
bool ReadPlistFile(const std::string& path, off_t tooLarge, PlistNode& out, long* form = nullptr);

// The list as XML text or binary (form kPlistFormatXML or kPlistFormatBinary)
// into out; false for another form or a value libplist cannot write.
bool WritePlist(const PlistNode& node, long form, std::string& out);

// The value of key when dict is a dictionary that holds it; null otherwise.
const PlistNode* PlistLookup(const PlistNode* dict, const char* key);
// The text of a string value, or of a date (which the database library's
// value tree holds as a string too); null for any other value.
const char* PlistStringText(const PlistNode* value);

// The bytes of a "data" value.
std::string PlistDataBytes(const PlistNode& node);
// An integer value as a signed 64-bit number, clamped at the limits; 0 for
// text that is no number.
long long PlistIntegerValue(const PlistNode& node);

}  // namespace harbex::platform
