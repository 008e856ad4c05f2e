# CgBI PNG conversion (checked with gdk-pixbuf) and JPEG thumbnails (real
# toolkit encoder and bitmaps, under Xvfb).
harbex_add_test(test_pngconv SOURCES test_pngconv.cpp
  LIBS harbex_device PkgConfig::GDKPIXBUF TIMEOUT 60)
harbex_add_test(test_thumbnail SOURCES test_thumbnail.cpp
  LIBS harbex_device harbex_wx XVFB TIMEOUT 120)
