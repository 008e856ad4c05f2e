# Helpers that turn a source folder into a library. Sources are globbed so
# that a new module needs only its files.

# harbex_folder_library(NAME <target> LANG <C|CXX> [LIBS ...])
# Builds every *.c / *.cpp in the current folder into a static library.
function(harbex_folder_library)
  cmake_parse_arguments(ARG "" "NAME;LANG" "LIBS" ${ARGN})
  if(ARG_LANG STREQUAL "C")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    # A folder whose first module has not arrived yet still makes a library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_empty.c)
    file(WRITE ${sources} "typedef int harbex_empty_unit;\n")
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
endfunction()
