// Reading decoded pixels back in the thumbnail and database tests.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <ostream>

namespace harbex::test {

// Reads one pixel of a decoded image as integers that compare with == and print as numbers in a
// failed check.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb PixelAt(GdkPixbuf* image, int x, int y) {
    // Rows can be padded, so the row step comes from the rowstride, not width times channels. An
    // alpha byte is ignored.
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    return {p[0], p[1], p[2]};
}

}  // namespace harbex::test
