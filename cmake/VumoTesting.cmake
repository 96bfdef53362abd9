# vumo_add_test(NAME SOURCES ... [LIBRARIES ...])
#   A GoogleTest executable registered with CTest, one CTest entry per test
#   case. It links the host's allocation entry points, so plain builds of the
#   core and plug-ins loaded with dlopen find vumo_alloc and friends.
include(GoogleTest)

function(vumo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} vumo_host_allocator GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
