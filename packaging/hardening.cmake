# Hardening of everything built here, as Debian builds its release packages
# (dpkg-buildflags with hardening=+all), so that a plain cmake build, the .deb
# and the Windows zip all have it:
#  - -fstack-protector-strong, -Wformat -Werror=format-security;
#  - _FORTIFY_SOURCE=2, only where the code is optimised (glibc's checked
#    functions need it; a Debug build at -O0 would only warn), and not in the
#    sanitizer build, whose AddressSanitizer checks every access itself and
#    reports more precisely without glibc's checked copies in the way;
#  - -fcf-protection (control-flow enforcement) on Linux where the compiler
#    has it (Debian 12's C start files are not built for it, so the linker
#    does not mark the programs as protected: the code is instrumented, the
#    marking waits for the C library);
#  - Linux: position-independent executables, relocations read-only once
#    resolved at start (RELRO, BIND_NOW);
#  - Windows: ASLR with 64-bit entropy and no-execute data (--dynamicbase,
#    --high-entropy-va, --nxcompat), and the stack protector's runtime
#    (libssp) linked in statically, so no extra DLL has to be shipped.
# The libFuzzer targets (fuzz/) are a project of their own and are not
# hardened: they are never shipped and run with the sanitizers.
option(ICREVERSE_HARDEN "Build with the hardening flags of Debian's release builds" ON)
if(NOT ICREVERSE_HARDEN OR MSVC)
  return()
endif()
include(CheckCXXCompilerFlag)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT ICREVERSE_SANITIZE)
  # -U first: some compilers define it themselves, at another level
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>" "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  check_cxx_compiler_flag(-fcf-protection ICREVERSE_HAVE_CF_PROTECTION)
  if(ICREVERSE_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_link_options(-Wl,-z,relro,-z,now)
elseif(WIN32)
  add_link_options(-Wl,--dynamicbase,--high-entropy-va,--nxcompat)
  # MinGW's stack protector and checked functions live in libssp; linked
  # last on every line, as the archive (the driver would take the DLL)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libssp.a OUTPUT_VARIABLE ssp
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ssp}" OR NOT EXISTS "${ssp}")
    message(FATAL_ERROR "the stack protector needs libssp.a, which ${CMAKE_CXX_COMPILER} does not have")
  endif()
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " \"${ssp}\"")
endif()
