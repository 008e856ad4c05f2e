// The iTunes library reader's first form, kept only to compare against: the
// whole file parsed into a document, then a walk over the children of every
// third-level dictionary. The streaming reader must give the same records.
#pragma once

#include <cstddef>
#include <vector>

#include "CiTunesXml.h"

namespace harbex::test {

// The records of a library file's text in file order; *parsed is false when
// the text is no well-formed document (and then there are none).
std::vector<CLibSongInfo> ReferenceLibraryRecords(const char* data, size_t size, bool* parsed);

// The percent decoding of that first form, one wide character at a time.
wxString ReferenceCalcHex(const wxString& text);

// Empty when both hold the same records; else the first difference.
std::string CompareRecords(const std::vector<CLibSongInfo>& expected, const CiTunesLib& actual);

}  // namespace harbex::test
