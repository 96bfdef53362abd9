# Builds plug-ins a second time from a copy of the sources at another path,
# in another build directory, and checks that each is byte-identical to the
# plug-in of the main build: block constants and the initial signature depend
# only on the sources, the compiler and the build seed. TARGET and REFERENCE
# are lists of the same length: the targets and their files in the main build.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DREFERENCE=... -DTARGET=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DSEED=... -DBUILD_TYPE=... -DLTO=... -DTLS_DESCRIPTORS=...
#         -P reproducible_build.cmake
foreach(var SOURCE_DIR WORK_DIR REFERENCE TARGET C_COMPILER CXX_COMPILER SEED BUILD_TYPE LTO
            TLS_DESCRIPTORS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "reproducible_build: ${var} is not set")
  endif()
endforeach()

set(copy ${WORK_DIR}/elsewhere/sources)
set(tree ${WORK_DIR}/elsewhere/build)
file(REMOVE_RECURSE ${WORK_DIR}/elsewhere)
file(MAKE_DIRECTORY ${copy})
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^(build.*|\\.git|\\.cache)$")
    continue()
  endif()
  file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${copy})
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${tree} -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DVUMO_METERING_SEED=${SEED} -DVUMO_METERING_LTO=${LTO}
          -DVUMO_METERING_TLS_DESCRIPTORS=${TLS_DESCRIPTORS}
  RESULT_VARIABLE configured OUTPUT_QUIET)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "reproducible_build: configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} --target ${TARGET}
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "reproducible_build: building ${TARGET} a second time failed")
endif()

set(different)
foreach(reference IN LISTS REFERENCE)
  get_filename_component(name ${reference} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${reference} ${tree}/lib/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND different ${name})
  else()
    message(STATUS "reproducible_build: ${name} is byte-identical when built elsewhere")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR}/elsewhere)
if(different)
  message(FATAL_ERROR "reproducible_build: ${different} built from ${copy} differ from the main build")
endif()
