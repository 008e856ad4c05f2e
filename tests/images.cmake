# CgBI PNG conversion (checked with gdk-pixbuf) and JPEG thumbnails (real
# toolkit encoder and bitmaps, under Xvfb).
harbex_add_test(test_pngconv SOURCES test_pngconv.cpp
  LIBS harbex_device PkgConfig::GDKPIXBUF TIMEOUT 60)
harbex_add_test(test_thumbnail SOURCES test_thumbnail.cpp
  LIBS harbex_device harbex_wx harbex_simulated_device harbex_gui_test_support XVFB TIMEOUT 240
  ENV "NO_AT_BRIDGE=1" "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
