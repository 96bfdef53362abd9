# vumo_add_test(NAME SOURCES ... [LIBRARIES ...] [LABELS ...] [PLUGINS ...])
#   A GoogleTest executable registered with CTest, one CTest entry per test
#   case. It links the host's allocation entry points, so plain builds of the
#   core and plug-ins loaded with dlopen find vumo_alloc and friends, and the
#   tests' shared support (tests/support), whose include directory, the
#   repository root, serves every "dir/file.h" include of a test. LABELS are
#   given to every test case of the executable, for 'ctest -L': the
#   ThreadSanitizer build runs the tests labelled "concurrency". PLUGINS names
#   the plug-in targets the tests load: the executable depends on them and
#   finds each one's file with vumo_testing::plugin_path("TARGET")
#   (tests/support/plugins.h).
include(GoogleTest)

function(vumo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS;PLUGINS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} vumo_test_support vumo_host_allocator
                        GTest::gtest_main)
  if(ARG_PLUGINS)
    set(entries "")
    foreach(plugin IN LISTS ARG_PLUGINS)
      string(APPEND entries "{\"${plugin}\",\"$<TARGET_FILE:${plugin}>\"},")
    endforeach()
    target_compile_definitions(${name} PRIVATE "VUMO_TEST_PLUGINS=${entries}")
    add_dependencies(${name} ${ARG_PLUGINS})
  endif()
  set(properties)
  if(ARG_LABELS)
    set(properties PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()
