# Installs the build's toolkit into a fresh prefix, builds tests/package/consumer against it with
# the build's own compilers (and toolchain file), and runs the consumer (under Wine in the cross
# build). Arguments: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, TOOLCHAIN_FILE (may be empty),
# EMULATOR (may be empty).
set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/include/toolkit/net/udp_endpoint.h)
  message(FATAL_ERROR "the headers were not installed")
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${consumer_build}
    -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN_FILE)
  # The cross toolchain searches packages only below its own root: name the package's folder.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
       -DNavril_DIR=${prefix}/lib/cmake/Navril)
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${consumer_build})

file(GLOB program ${consumer_build}/consumer ${consumer_build}/consumer.exe)
run(${EMULATOR} ${program})
