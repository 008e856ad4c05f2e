# The music-database reader: records, tracks, playlists and smart rules.
foreach(name test_itdb_itunesdb test_itdb_track test_itdb_playlist)
  harbex_add_test(${name} SOURCES ${name}.cpp LIBS ipoddb TIMEOUT 300)
endforeach()
