# Run at install time (and so by CPack): the DLLs the programs and the Qt plugins load, found by
# reading their import tables with the cross objdump, are installed beside the programs. What is
# found in none of the given folders must be one of Windows' own DLLs, which MinGW-w64 knows by
# the import library it ships for each; anything else stops the installation, as a program
# without its DLL would not start.
#
# Set by the caller: TREVALO_PROGRAMS, TREVALO_PLUGINS, TREVALO_DLL_DIRS, TREVALO_OBJDUMP,
# TREVALO_SYSTEM_IMPORT_DIR, TREVALO_DLL_DESTINATION (relative to the installation's root),
# TREVALO_SCRATCH (a folder of the build's own), TREVALO_STRIP.
# CMake takes DLL names as Windows does, in lower case; the kit's files are named Qt6Core.dll and so
# on, which a Linux file system tells apart. The search runs in a folder of lower-case links.
set(names "${TREVALO_SCRATCH}")
file(REMOVE_RECURSE "${names}")
file(MAKE_DIRECTORY "${names}")
foreach(directory IN LISTS TREVALO_DLL_DIRS)
  file(GLOB dlls "${directory}/*.dll" "${directory}/*.DLL")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" name)
    if(NOT EXISTS "${names}/${name}")
      file(CREATE_LINK "${dll}" "${names}/${name}" SYMBOLIC)
    endif()
  endforeach()
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TREVALO_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${TREVALO_PROGRAMS}
  MODULES ${TREVALO_PLUGINS}
  DIRECTORIES "${names}"
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting)
if(conflicting_FILENAMES)
  message(FATAL_ERROR "DLLs found in more than one folder: ${conflicting_FILENAMES}")
endif()
set(missing)
foreach(dll IN LISTS unresolved)
  string(TOLOWER "${dll}" dll)
  string(REGEX REPLACE "\\.dll$" "" stem "${dll}")
  if(NOT EXISTS "${TREVALO_SYSTEM_IMPORT_DIR}/lib${stem}.a")
    list(APPEND missing "${dll}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "DLLs the programs load but neither the kit nor Windows has: ${missing}")
endif()
set(files)
foreach(link IN LISTS resolved)
  get_filename_component(file "${link}" REALPATH)
  list(APPEND files "${file}")
endforeach()
list(SORT files)
file(INSTALL ${files} DESTINATION "${CMAKE_INSTALL_PREFIX}/${TREVALO_DLL_DESTINATION}")

# What comes from the kit and the compiler carries its symbols (libstdc++ is 23 MB with them); a
# stripped installation (cpack, cmake --install --strip) strips them as it strips the programs.
if(CMAKE_INSTALL_DO_STRIP)
  file(GLOB_RECURSE installed_dlls "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TREVALO_DLL_DESTINATION}/*.dll")
  foreach(dll IN LISTS installed_dlls)
    execute_process(COMMAND "${TREVALO_STRIP}" --strip-unneeded "${dll}" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "could not strip ${dll}")
    endif()
  endforeach()
endif()
