// The connection's conversion of device-optimised PNG files.
#include "AmdConnection.h"

#include "PngConv.h"

#include <string>

namespace {

// The converter takes 8-bit paths: every character outside ASCII is "_".
std::string AsciiPath(const wxString& path) {
    std::string out;
    out.reserve(path.length());
    for (wxString::const_iterator it = path.begin(); it != path.end(); ++it) {
        const wxUniChar c = *it;
        out += c.GetValue() < 0x80 ? static_cast<char>(c.GetValue()) : '_';
    }
    return out;
}

}  // namespace

bool CAmdConnection::TranslatePNG(const wxString& source, const wxString& target) {
    CPngConv converter;
    return converter.Convert(AsciiPath(source).c_str(), AsciiPath(target).c_str()) == 0;
}
