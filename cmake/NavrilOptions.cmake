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
