# Run at install time (and so by CPack): the DLLs the programs and the Qt plugins load, found by
# reading their import tables with the cross objdump, are installed beside the programs. What is
# found in none of the given folders must be one of Windows' own DLLs, which MinGW-w64 knows by
# the import library it ships for each; anything else stops the installation, as a program
# without its DLL would not start.
#
# Set by the caller: TREVALO_PROGRAMS, TREVALO_PLUGINS, TREVALO_DLL_DIRS, TREVALO_OBJDUMP,
# TREVALO_SYSTEM_IMPORT_DIR, TREVALO_DLL_DESTINATION (relative to the installation's root).
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${TREVALO_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${TREVALO_PROGRAMS}
  MODULES ${TREVALO_PLUGINS}
  DIRECTORIES ${TREVALO_DLL_DIRS}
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
list(SORT resolved)
file(INSTALL ${resolved} DESTINATION "${CMAKE_INSTALL_PREFIX}/${TREVALO_DLL_DESTINATION}")
