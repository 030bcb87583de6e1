# The Windows release: the programs' icon and version resources, everything they load installed
# beside them, and CPack's NSIS installer and ZIP. Included by packaging/CMakeLists.txt.

set(TREVALO_PUBLISHER "The trevalo_test developers")
set(TREVALO_HOMEPAGE "https://github.com/trevalo-test/trevalo_test")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" TREVALO_COPYRIGHT "${copyright_line}")
set(TREVALO_MAINTAINER_NAME "${TREVALO_PUBLISHER}")

# The icon is drawn by the window's own code. A cross build can't run a program it builds, so it
# takes the renderer of a native build (scripts/test-windows gives it); a build on Windows renders
# with its own.
set(TREVALO_ICON_RENDERER "" CACHE FILEPATH
    "A native trevalo_render_icon that writes the programs' icon (cross builds)")
set(ico ${CMAKE_CURRENT_BINARY_DIR}/icon/trevalo_test.ico)
if(NOT CMAKE_CROSSCOMPILING)
  qt_add_executable(trevalo_render_icon render_icon.cpp)
  target_link_libraries(trevalo_render_icon PRIVATE trevalo_ui trevalo_defaults)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icon
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:trevalo_render_icon> ${CMAKE_CURRENT_BINARY_DIR}/icon
    DEPENDS trevalo_render_icon
    COMMENT "Rendering the programs' icon")
  add_custom_target(trevalo_windows_icon DEPENDS ${ico})
  set(have_icon TRUE)
elseif(TREVALO_ICON_RENDERER)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/icon)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                          ${TREVALO_ICON_RENDERER} ${CMAKE_CURRENT_BINARY_DIR}/icon
                  RESULT_VARIABLE rendered)
  if(NOT rendered EQUAL 0 OR NOT EXISTS ${ico})
    message(FATAL_ERROR "${TREVALO_ICON_RENDERER} could not render the icon (${rendered})")
  endif()
  set(have_icon TRUE)
else()
  message(STATUS "The Windows programs get no icon: set TREVALO_ICON_RENDERER to the "
                 "trevalo_render_icon of a native build (scripts/test-windows does)")
  set(have_icon FALSE)
endif()

# Each program's version resource, and the icon as its first icon resource, which Explorer, the
# taskbar and the Start-menu entry show.
foreach(program_and_text IN ITEMS "trevalo_test|DVD player bench console"
                                  "trevalo-remote|DVD player remote control for test rigs")
  string(REPLACE "|" ";" program_and_text "${program_and_text}")
  list(GET program_and_text 0 TREVALO_RC_PROGRAM)
  list(GET program_and_text 1 TREVALO_RC_DESCRIPTION)
  if(have_icon)
    set(TREVALO_RC_ICON_LINE "1 ICON \"${ico}\"")
  else()
    set(TREVALO_RC_ICON_LINE "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${TREVALO_RC_PROGRAM}.rc)
  configure_file(windows/version.rc.in ${rc} @ONLY)
  target_sources(${TREVALO_RC_PROGRAM} PRIVATE ${rc})
  if(have_icon)
    get_target_property(program_dir ${TREVALO_RC_PROGRAM} SOURCE_DIR)
    set_source_files_properties(${rc} DIRECTORY ${program_dir} PROPERTIES OBJECT_DEPENDS ${ico})
    if(TARGET trevalo_windows_icon)
      add_dependencies(${TREVALO_RC_PROGRAM} trevalo_windows_icon)
    endif()
  endif()
endforeach()

# Beside the programs: every DLL they and their plugins load (found at install time), and the Qt
# plugins, which nothing imports and so must be named: the platform plugin every window needs and
# the style the window is drawn in. No image format plugin: the window draws its icon itself and
# loads no picture.
set(plugins $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
            $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_dlls "${libgcc}" DIRECTORY)
# MinGW-w64's own folder: its import libraries name Windows' DLLs; winpthread's DLL is there too.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libkernel32.a
                OUTPUT_VARIABLE kernel32 OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mingw_lib "${kernel32}" REALPATH)
get_filename_component(mingw_lib "${mingw_lib}" DIRECTORY)
set(dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${gcc_dlls}" "${mingw_lib}")
install(CODE "
  set(TREVALO_PROGRAMS \"$<TARGET_FILE:trevalo_test>;$<TARGET_FILE:trevalo-remote>\")
  set(TREVALO_PLUGINS \"${plugins}\")
  set(TREVALO_DLL_DIRS \"${dll_dirs}\")
  set(TREVALO_OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(TREVALO_STRIP \"${CMAKE_STRIP}\")
  set(TREVALO_SYSTEM_IMPORT_DIR \"${mingw_lib}\")
  set(TREVALO_SCRATCH \"${CMAKE_CURRENT_BINARY_DIR}/dll-names\")
  set(TREVALO_DLL_DESTINATION \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows/install_runtime.cmake\")
")

# The licence, the manual and trevalo-remote's example scripts. Windows has no manual pages: the
# README is the manual, as text with Windows line ends so that every Notepad shows its lines.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REPLACE "\r\n" "\n" readme "${readme}")
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.txt "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/remote/examples/ DESTINATION examples
        FILES_MATCHING PATTERN "*.txt")

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${TREVALO_PUBLISHER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bench console for testing a DVD player over RS-232")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${PROJECT_NAME})
set(CPACK_PACKAGE_EXECUTABLES trevalo_test "Trevalo Test")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_PACKAGE_NAME "Trevalo Test")
set(CPACK_NSIS_DISPLAY_NAME "Trevalo Test")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\trevalo_test.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "${TREVALO_HOMEPAGE}")
set(CPACK_NSIS_HELP_LINK "${TREVALO_HOMEPAGE}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# trevalo-remote is a command-line program: the installer offers to put its folder on the PATH
# (a page of its own; not by default), and the Start menu gets a command prompt in that folder and
# the manual. Unattended, /PATH=AllUsers or /PATH=CurrentUser asks for the PATH as the page does.
# The NSIS code lives in files of its own, included where CPack's template has room for it (the
# template's values pass through two rounds of CMake escaping; a path needs none).
set(nsis ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_CREATE_ICONS_EXTRA "!include \\\"${nsis}/start_menu_add.nsh\\\"")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "!include \\\"${nsis}/start_menu_remove.nsh\\\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!include \\\"${nsis}/path_option.nsh\\\"")
# A 64-bit installer for 64-bit programs: it sees the 64-bit Program Files and registry. FileFunc
# reads the installer's own options; the uninstall key is named for path_option.nsh.
set(CPACK_NSIS_DEFINES
    "Target amd64-unicode\n  !include FileFunc.nsh\n  !define TREVALO_REGISTRY_KEY ${PROJECT_NAME}")
if(have_icon)
  set(CPACK_NSIS_MUI_ICON ${ico})
  set(CPACK_NSIS_MUI_UNIICON ${ico})
endif()
include(CPack)
