# Header-only libraries from the system's packages, one interface target each:
#   navril_cli11   CLI11 (command lines)            <CLI/CLI.hpp>
#   navril_json    nlohmann-json (JSON output)      <nlohmann/json.hpp>
#   navril_asio    standalone Asio (bench peer)     <asio.hpp>
#   navril_boost   Boost.Beast on Boost.Asio (HTTP) <boost/beast.hpp>
# The two Asio targets also carry what Asio needs of the build (below), so that a program or
# library that uses Asio links its target and nothing else.
# The cross build must not see the host's /usr/include (its C library headers would shadow
# mingw-w64's), so each library's own folder is linked into a folder of the build tree and only
# that folder goes on the include path. The headers are the same bytes in both builds.
set(_navril_third_party_root "/usr/include" CACHE PATH "Where the header-only libraries are installed")
set(_navril_third_party_dir "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${_navril_third_party_dir}")

# navril_header_library(<target> <entry header> <path>...): <entry header> must exist under the
# root; each <path> (a folder or a file below the root) is linked into the build tree.
function(navril_header_library target entry)
  if(NOT EXISTS "${_navril_third_party_root}/${entry}")
    message(STATUS "${target}: ${entry} not found; run scripts/install-deps")
    return()
  endif()
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS "${_navril_third_party_dir}/${path}")
      file(CREATE_LINK "${_navril_third_party_root}/${path}" "${_navril_third_party_dir}/${path}"
           SYMBOLIC)
    endif()
  endforeach()
  add_library(${target} INTERFACE)
  # SYSTEM: their own warnings are not ours to fix under -Werror.
  target_include_directories(${target} SYSTEM INTERFACE "${_navril_third_party_dir}")
endfunction()

navril_header_library(navril_cli11 CLI/CLI.hpp CLI)
navril_header_library(navril_json nlohmann/json.hpp nlohmann)
navril_header_library(navril_asio asio.hpp asio asio.hpp)
# Boost.Beast and the Boost.Asio it runs on are header-only, as are the parts of Boost that they
# use (System's error codes among them): the whole folder, and no compiled Boost library.
navril_header_library(navril_boost boost/beast.hpp boost)

# What every user of Asio needs beside its headers: Winsock and its extensions (mswsock: AcceptEx
# and the like) on Windows, the threads library natively (Asio's reactor locks and signals), and
# under ThreadSanitizer g++'s warning that it does not model the atomic fences in Asio's headers
# turned off: the fences are Asio's, not ours to fix, and -Werror would stop the build at them.
function(navril_asio_needs target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(WIN32)
    target_link_libraries(${target} INTERFACE ws2_32 mswsock)
  else()
    find_package(Threads REQUIRED)
    target_link_libraries(${target} INTERFACE Threads::Threads)
  endif()
  if(NAVRIL_SANITIZE MATCHES "thread")
    target_compile_options(${target} INTERFACE -Wno-tsan)
  endif()
endfunction()

navril_asio_needs(navril_asio)
navril_asio_needs(navril_boost)
if(TARGET navril_boost)
  # Boost.Asio's I/O without a compiled Boost library: its error categories are header-only, and
  # the date-time parts that its older timers need are left out.
  target_compile_definitions(navril_boost INTERFACE BOOST_ASIO_NO_DEPRECATED
                             BOOST_ASIO_DISABLE_BOOST_DATE_TIME)
endif()
