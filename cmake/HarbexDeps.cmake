# Third-party libraries, all from Debian packages (scripts/install-deps).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
pkg_check_modules(GDKPIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(IMOBILEDEVICE REQUIRED IMPORTED_TARGET libimobiledevice-1.0 libusbmuxd-2.0)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
# The toolkit beneath wxWidgets, for the one list-box setting it has no call for.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

find_package(wxWidgets 3.2 REQUIRED COMPONENTS base core html)
# wxWidgets' own use file sets global flags; wrap it in an interface target instead.
add_library(harbex_wx INTERFACE)
target_include_directories(harbex_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(harbex_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(harbex_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(harbex_wx INTERFACE ${wxWidgets_LIBRARIES})

find_library(WXSQLITE3_LIBRARY NAMES wxsqlite3-3.2 REQUIRED)
add_library(harbex_wxsqlite3 INTERFACE)
target_link_libraries(harbex_wxsqlite3 INTERFACE ${WXSQLITE3_LIBRARY} harbex_wx PkgConfig::SQLITE3)

# Fixture builders need only the standard library; the system interpreter
# starts fastest.
if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
