# GoogleTest in both builds, and one way to register a test program.
#
# Native: the installed GoogleTest, one ctest test per test case. Windows: GoogleTest compiled
# from Debian's sources with the cross compiler, one ctest test per program, run under Wine
# (every Wine start costs time).
if(CMAKE_CROSSCOMPILING)
  set(NAVRIL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NAVRIL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# navril_check_hardening(<target>...): programs that the hardening test (tests/hardening/) reads
# for the protections of their build. Their files are gathered on one target's property and
# written out when the build is generated, so programs may join from any folder, in any order.
add_library(navril_hardened_programs INTERFACE)
function(navril_check_hardening)
  foreach(target IN LISTS ARGN)
    set_property(TARGET navril_hardened_programs APPEND PROPERTY NAVRIL_PROGRAM_FILES
                 "$<TARGET_FILE:${target}>")
  endforeach()
endfunction()

# navril_add_test_program(<name> SOURCES <files>... [STARTED] [LIBRARIES <libs>...]
#                         [LABELS <labels>...] [TIMEOUT <seconds>] [RESOURCE_LOCK <locks>...])
# STARTED: the toolkit is started (NAVRILstartup) once before the program's tests run.
# Every test program is one that the hardening test reads.
function(navril_add_test_program name)
  cmake_parse_arguments(T "STARTED" "TIMEOUT" "SOURCES;LIBRARIES;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_STARTED)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/started_toolkit.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE navril_options navril_toolkit ${T_LIBRARIES}
                        GTest::gmock GTest::gtest GTest::gtest_main)
  navril_check_hardening(${name})
  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${_props})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${_props})
  endif()
endfunction()
