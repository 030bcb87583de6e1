# Writes a C++ header that holds text files as string constants, so that a program carries them
# while they stay files of their own in the source tree (read, diffed and linted as what they are).
#   cmake -DOUTPUT=<header> -DASSETS="<name>=<file>;..." -P embed_assets.cmake
# Each constant is the file's bytes after one newline, as the page has always begun each block.
set(text "// Generated at build time by cmake/embed_assets.cmake from the files named below: edit those.\n#pragma once\n")
foreach(asset IN LISTS ASSETS)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$" matched "${asset}")
  if(NOT matched)
    message(FATAL_ERROR "embed_assets: give NAME=FILE, not ${asset}")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(file ${CMAKE_MATCH_2})
  file(READ "${file}" content)
  if(content MATCHES "\\)trevalo_asset\"")
    message(FATAL_ERROR "embed_assets: ${file} holds the literal's closing delimiter")
  endif()
  get_filename_component(shown "${file}" NAME)
  string(APPEND text "\n// ${shown}\ninline constexpr char ${name}[] = \"\\n\" R\"trevalo_asset(${content})trevalo_asset\";\n")
endforeach()
# Rewritten only when it changes, so that nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
