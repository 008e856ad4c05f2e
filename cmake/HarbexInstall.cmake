# Installing as Linux programs install: the program and its resources in
# lib/harbex/, bin/harbex linked to it, the desktop entry, the icons in the
# hicolor theme and the AppStream metadata under share/. The build tree keeps
# its bundle (Harbex.app); `cpack` makes the same layout into a .deb.
set(HARBEX_APP_ID org.harbex.Harbex)

install(TARGETS harbex RUNTIME DESTINATION lib/harbex)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION lib/harbex/resources)

# A relative link, so that the installed tree can be moved as a whole; the
# program finds its resources from its own binary, the link resolved.
set(harbex_bin_link ${CMAKE_BINARY_DIR}/install-bin/harbex)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-bin)
file(CREATE_LINK ../lib/harbex/harbex ${harbex_bin_link} SYMBOLIC)
install(FILES ${harbex_bin_link} DESTINATION bin)

install(FILES ${CMAKE_SOURCE_DIR}/desktop/${HARBEX_APP_ID}.desktop DESTINATION share/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${HARBEX_APP_ID}-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${HARBEX_APP_ID}.png)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/desktop/${HARBEX_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${HARBEX_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${HARBEX_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# The Debian package: `cpack` in a build tree (a Release one for users).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harbex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Harbex developers")
set(CPACK_PACKAGE_CONTACT "Harbex developers <dev@harbex.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copies the media library of an iPod, iPhone or iPad")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Harbex finds a connected iPod, iPhone or iPad by itself, reads its music, videos,
 podcasts, books, playlists, photos and voice memos, and copies what is checked
 into folders or an iTunes library. It only reads from the device.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# iPhones, iPads and iPod touches are reached through the multiplexer daemon.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS usbmuxd)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://harbex.org/)
set(CPACK_STRIP_FILES ON)
include(CPack)
