# The music-database reader: records, tracks, playlists and smart rules.
foreach(name test_itdb_itunesdb test_itdb_track test_itdb_playlist)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    harbex_add_test(${name}
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp
      LIBS ipoddb
      TIMEOUT 120)
  endif()
endforeach()
