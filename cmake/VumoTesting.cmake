# vumo_add_test(NAME SOURCES ... [LIBRARIES ...] [LABELS ...])
#   A GoogleTest executable registered with CTest, one CTest entry per test
#   case. It links the host's allocation entry points, so plain builds of the
#   core and plug-ins loaded with dlopen find vumo_alloc and friends. LABELS
#   are given to every test case of the executable, for 'ctest -L': the
#   ThreadSanitizer build runs the tests labelled "concurrency".
include(GoogleTest)

function(vumo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} vumo_host_allocator GTest::gtest_main)
  set(properties)
  if(ARG_LABELS)
    set(properties PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
