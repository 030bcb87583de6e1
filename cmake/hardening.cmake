# The hardening of trevalo_defaults, and so of every target of ours: at least what Debian builds
# its own packages with (dpkg-buildflags with hardening=+all: _FORTIFY_SOURCE=2, the strong stack
# protector, format-security errors, full RELRO, PIE), and stack-clash and control-flow protection
# where the compiler has them. The optimised builds get all of it (they are the ones shipped, and
# _FORTIFY_SOURCE needs the optimiser); a debug build keeps what costs nothing to read in a
# debugger. Included by the top-level CMakeLists.txt once trevalo_defaults exists.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)

# A format string that isn't a literal, with no arguments, is an error in every build.
target_compile_options(trevalo_defaults INTERFACE -Wformat -Werror=format-security)

# Undefined first: a compiler that defines it itself (some distributions' do) would otherwise
# warn about the redefinition, which -Werror turns into a failed build.
target_compile_options(trevalo_defaults INTERFACE
                       "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
# Not on Windows: its programs probe each stack frame larger than a page already (__chkstk), and
# MinGW's GCC 12 stops with an internal error (seh_emit_stackalloc) on -fstack-clash-protection;
# Windows guards indirect calls with its own Control Flow Guard, not with the endbr64 marks that
# -fcf-protection adds.
if(NOT WIN32)
  foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TREVALO_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      target_compile_options(trevalo_defaults INTERFACE $<${optimised}:${flag}>)
    endif()
  endforeach()
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Full RELRO: the relocations done, their pages read-only, and every symbol bound at start.
  target_link_options(trevalo_defaults INTERFACE $<${optimised}:LINKER:-z,relro,-z,now>)
  # Position-independent executables, linked with -pie (not left to the compiler's default).
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET trevalo_defaults PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
elseif(WIN32 AND MINGW)
  # PE has no RELRO and no PIE as such: its counterparts are a relocatable image at a random
  # 64-bit base and a stack and heap that don't execute. MinGW's stack protector and its
  # _FORTIFY_SOURCE checks live in libssp, whose DLL is installed beside the programs with the
  # compiler's other DLLs.
  target_link_options(trevalo_defaults INTERFACE
                      LINKER:--dynamicbase,--high-entropy-va,--nxcompat
                      $<${optimised}:-fstack-protector-strong>)
endif()
