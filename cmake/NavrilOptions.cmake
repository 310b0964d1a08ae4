# Build options shared by every target of ours, carried by one interface target so that no flag
# is global: C++17, warnings as errors, the sanitizers of the build, static linking on Windows.
add_library(navril_options INTERFACE)
target_compile_features(navril_options INTERFACE cxx_std_17)
set_target_properties(navril_options PROPERTIES INTERFACE_CXX_EXTENSIONS OFF)
target_compile_options(navril_options INTERFACE -Wall -Wextra -Wshadow -Werror)

if(NAVRIL_SANITIZE)
  # Halt on the first report, UndefinedBehaviorSanitizer's included.
  set(_navril_sanitize -fsanitize=${NAVRIL_SANITIZE} -fno-omit-frame-pointer)
  if(NAVRIL_SANITIZE MATCHES "undefined")
    list(APPEND _navril_sanitize -fno-sanitize-recover=all)
  endif()
  target_compile_options(navril_options INTERFACE ${_navril_sanitize})
  target_link_options(navril_options INTERFACE ${_navril_sanitize})
endif()

if(WIN32)
  # Windows programs carry their run-time with them: nothing to install beside the .exe.
  target_link_options(navril_options INTERFACE -static)
  # Doubles are computed as doubles, not in the x87 unit's wider registers, so that times and
  # statistics round the same way in both builds and a stored reading compares equal to itself.
  target_compile_options(navril_options INTERFACE -msse2 -mfpmath=sse)
endif()

# Hardening: every program and the toolkit carry the protections their platform offers.
#
# Natively: a strong stack protector, _FORTIFY_SOURCE=2 (checked string and formatting calls),
# position-independent executables, full RELRO with immediate binding (the whole GOT read-only
# before main), a non-executable stack, and on x86 the control-flow protection marks (endbr64 at
# indirect-branch targets, IBT and SHSTK notes in the objects).
#
# On Windows: the same stack protector and _FORTIFY_SOURCE, both served by the cross toolchain's
# static libssp (the compiler driver links it when the stack protector is given at link time too,
# and -static keeps it out of a DLL; its guard seed adds ADVAPI32.dll, which every Windows has),
# ASLR and DEP stated rather than left to the linker's defaults, and large address awareness: no
# code of ours keeps a pointer in a signed 32-bit integer, so a 32-bit process may have 4 GiB
# under a 64-bit Windows.
#
# _FORTIFY_SOURCE only means something where the compiler optimises (the checks come from the
# optimiser's object sizes; unoptimised, the C library warns and does nothing), and not under the
# sanitizers: their run-times intercept memcpy, printf and the like by name, and the __*_chk
# forms would go past them unseen. So the Debug build (native-asan) and every sanitizer or fuzz
# build leave it out; everything else holds in them too. NAVRIL_FORTIFY is that condition, a
# generator expression that gives 1 or 0 for the build's configuration; NAVRIL_CF_PROTECTION is 1
# for a native x86 build (the hardening test reads both).
if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  set(NAVRIL_CF_PROTECTION 1)
else()
  set(NAVRIL_CF_PROTECTION 0)
endif()
if(NAVRIL_SANITIZE)
  set(NAVRIL_FORTIFY 0)
else()
  set(NAVRIL_FORTIFY $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
endif()

target_compile_options(navril_options INTERFACE -fstack-protector-strong
  # -U first: a compiler that defines its own _FORTIFY_SOURCE would warn at a second definition.
  "$<${NAVRIL_FORTIFY}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

if(WIN32)
  target_link_options(navril_options INTERFACE -fstack-protector-strong
    LINKER:--dynamicbase,--nxcompat,--large-address-aware)
else()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set_property(TARGET navril_options PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_link_options(navril_options INTERFACE LINKER:-z,relro,-z,now,-z,noexecstack)
  if(NAVRIL_CF_PROTECTION)
    target_compile_options(navril_options INTERFACE -fcf-protection)
  endif()
endif()
