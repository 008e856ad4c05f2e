# Helpers that turn a source folder into a library. Sources are globbed so
# that a new module needs only its files.

# The project's folder libraries in their dependency order: each may link
# only those before it, so the target graph has no cycle and the model
# builds without the window. scripts/check-layers holds the same order for
# the includes.
set(HARBEX_LAYERS harbex_io harbex_plist harbex_itunes harbex_platform ipoddb harbex_device harbex_library
  harbex_transfer harbex_ui)

# harbex_folder_library(NAME <target> LANG <C|CXX> [LIBS ...] [PUBLIC_HEADERS ...])
# Builds every *.c / *.cpp in the current folder into a static library.
# Configuration fails when a LIBS entry is a layer not before NAME.
# With PUBLIC_HEADERS, those headers are the folder's face: a consumer sees
# only them (gathered in a folder of their own), the folder's own sources
# see every header, and <target>_internal gives the whole folder to the
# tests that look inside.
function(harbex_folder_library)
  cmake_parse_arguments(ARG "" "NAME;LANG" "LIBS;PUBLIC_HEADERS" ${ARGN})
  list(FIND HARBEX_LAYERS ${ARG_NAME} own)
  if(own EQUAL -1)
    message(FATAL_ERROR "${ARG_NAME} is not in HARBEX_LAYERS (cmake/HarbexTargets.cmake)")
  endif()
  foreach(lib ${ARG_LIBS})
    list(FIND HARBEX_LAYERS ${lib} layer)
    if(layer GREATER_EQUAL own)
      message(FATAL_ERROR "${ARG_NAME} links ${lib}, which is not an earlier layer (order: ${HARBEX_LAYERS})")
    endif()
  endforeach()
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
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
  if(NOT ARG_PUBLIC_HEADERS)
    target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    return()
  endif()
  set(face ${CMAKE_CURRENT_BINARY_DIR}/include)
  file(REMOVE_RECURSE ${face})
  foreach(header ${ARG_PUBLIC_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${ARG_NAME}: public header ${header} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${header} ${face}/${header} COPYONLY)
  endforeach()
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${face})
  add_library(${ARG_NAME}_internal INTERFACE)
  target_include_directories(${ARG_NAME}_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME}_internal INTERFACE ${ARG_NAME})
endfunction()

# harbex_check_layers(): after every folder is added, fails configuration
# when a layer's link list (also one added later by target_link_libraries)
# names a layer that is not before it.
function(harbex_check_layers)
  set(index 0)
  foreach(target ${HARBEX_LAYERS})
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib ${direct} ${public})
      list(FIND HARBEX_LAYERS "${lib}" layer)
      if(layer GREATER_EQUAL index)
        message(FATAL_ERROR "${target} links ${lib}, which is not an earlier layer (order: ${HARBEX_LAYERS})")
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
