# Artwork and photo databases, thumbnails. Stored times are checked as
# literals, so the host zone is fixed.
foreach(name test_itdb_thumb test_itdb_artwork test_itdb_photodb)
  harbex_add_test(${name} SOURCES ${name}.cpp LIBS ipoddb_internal ENV "TZ=UTC" TIMEOUT 120)
  target_compile_definitions(${name} PRIVATE HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endforeach()
