# Installs this build as the vumo package into a fresh directory, builds the
# algorithm project of tests/out_of_tree against it, and runs what it built
# through the installed tools:
#  - a project whose C++ compiler is not clang 19 is refused by find_package
#    with a message that says so, and calls of vumo_add_algorithm_plugin()
#    that cannot work stop with a message naming what is wrong;
#  - the plug-in passes the installed vumo-check-plugin, directly and as the
#    CTest test that vumo_add_algorithm_plugin() registered in that project;
#  - the installed vumo-runtime runs it: "ok", fuel charged, every saved
#    solution scored by the host, its help text;
#  - its fuel_reserve, read through vumo::fuel_remaining(), turns a budget
#    that would run out (exit 87, the signature line) into an "ok" run, and
#    an isolated run of the same budget keeps what was saved before the end.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DFIXTURE_DIR=... -DCXX_COMPILER=...
#         [-DOTHER_CXX_COMPILER=...] -P install_package.cmake
foreach(var BUILD_DIR WORK_DIR FIXTURE_DIR CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_package: ${var} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(project ${WORK_DIR}/project)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Runs a command; fails the test unless it exits with `expected`. The output
# goes to <var>_out / <var>_err in the caller.
function(run var expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected}")
    message(FATAL_ERROR "install_package: '${ARGN}' exited with ${status}, not ${expected}\n"
                        "stdout:\n${out}\nstderr:\n${err}")
  endif()
  set(${var}_out "${out}" PARENT_SCOPE)
  set(${var}_err "${err}" PARENT_SCOPE)
endfunction()

function(expect_json json expected)
  string(JSON got GET "${json}" ${ARGN})
  if(NOT got STREQUAL "${expected}")
    message(FATAL_ERROR "install_package: ${ARGN} is '${got}', not '${expected}' in\n${json}")
  endif()
endfunction()

run(install 0 ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${FIXTURE_DIR} -G Ninja -DCMAKE_BUILD_TYPE=Release
              -DCMAKE_PREFIX_PATH=${prefix})

if(OTHER_CXX_COMPILER)
  run(refused 1 ${configure} -B ${WORK_DIR}/refused -DCMAKE_CXX_COMPILER=${OTHER_CXX_COMPILER})
  string(REPLACE "\n" " " refused_text "${refused_out}${refused_err}")
  string(REGEX REPLACE " +" " " refused_text "${refused_text}")
  if(NOT refused_text MATCHES "vumo builds metered code with clang 19")
    message(FATAL_ERROR "install_package: configuring with ${OTHER_CXX_COMPILER} failed "
                        "without naming the compiler it needs:\n${refused_out}${refused_err}")
  endif()
endif()

# Calls of vumo_add_algorithm_plugin() that cannot work stop the configuration
# with a message naming what is wrong.
set(misused ${WORK_DIR}/misused)
file(WRITE ${misused}/module.cpp "")
foreach(case IN ITEMS
    "ALGORITHM example::1st SOURCES module.cpp|ALGORITHM must name the module's namespace"
    "ALGORITHM example::m HEADER m.h SOURCES module.cpp|HEADER m.h is in none of the include directories"
    "ALGORITHM example::m|SOURCES \\(the module's sources\\) are required")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 arguments)
  list(GET parts 1 expected)
  file(WRITE ${misused}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(misused LANGUAGES CXX)\n"
       "find_package(vumo CONFIG REQUIRED)\nvumo_add_algorithm_plugin(misused ${arguments})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${misused} -B ${misused}/build -G Ninja
                          -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  if(status EQUAL 0 OR NOT text MATCHES "vumo_add_algorithm_plugin\\(misused\\): ${expected}")
    message(FATAL_ERROR "install_package: vumo_add_algorithm_plugin(misused ${arguments}) "
                        "did not fail with '${expected}':\n${out}${err}")
  endif()
endforeach()

run(configured 0 ${configure} -B ${project} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(built 0 ${CMAKE_COMMAND} --build ${project})
set(plugin ${project}/libknapsack_lightest_first.so)

run(checked 0 ${prefix}/bin/vumo-check-plugin ${plugin})
expect_json("${checked_out}" ON ok)
run(registered 0 ${CMAKE_CTEST_COMMAND} --test-dir ${project} -R vumo_check_plugin_knapsack_lightest_first)
if(NOT registered_out MATCHES "100% tests passed, 0 tests failed out of 1")
  message(FATAL_ERROR "install_package: the project's checker test did not run:\n${registered_out}")
endif()

run(help 0 ${prefix}/bin/vumo-runtime plugin-help --plugin ${plugin})
if(NOT help_out MATCHES "^lightest_first: ")
  message(FATAL_ERROR "install_package: unexpected help text:\n${help_out}")
endif()

set(runtime ${prefix}/bin/vumo-runtime run --plugin ${plugin} --track num_items=500,density=25)
set(ample 1000000000)
# Fuel of a call that stops before its first item (the reserve exceeds any
# budget) and of one that fills the knapsack.
function(fuel_used var reserve)
  run(call 0 ${runtime} --fuel ${ample} --hyperparameters "{\"fuel_reserve\": ${reserve}}")
  expect_json("${call_out}" ok outcome)
  string(JSON left GET "${call_out}" fuel_remaining)
  math(EXPR used "${ample} - ${left}")
  set(${var} ${used} PARENT_SCOPE)
  set(${var}_report "${call_out}" PARENT_SCOPE)
endfunction()

# A saving run's report: solutions reached the host, which scored them, and
# the best is worth more than nothing. Each saved solution holds one item more
# than the one before, so the best holds at most as many items as were saved
# (fewer when the last items added nothing).
function(expect_saved report)
  string(JSON saved GET "${report}" solutions_saved)
  string(JSON value GET "${report}" total_value)
  string(JSON items LENGTH "${report}" items)
  if(NOT saved GREATER 0 OR NOT value GREATER 0 OR NOT items GREATER 0 OR items GREATER saved)
    message(FATAL_ERROR "install_package: expected saved solutions scored by the host:\n${report}")
  endif()
endfunction()
fuel_used(fixed 100000000000000)
fuel_used(full 0)
expect_saved("${full_report}")
expect_json("${fixed_report}" 0 solutions_saved)
if(NOT full GREATER fixed OR fixed LESS_EQUAL 0)
  message(FATAL_ERROR "install_package: filling the knapsack cost ${full} fuel, "
                      "stopping at once ${fixed}")
endif()

# A budget that covers half of the filling: without a reserve the plug-in
# runs out and ends the process; with a quarter of the filling in reserve it
# stops in time and the run is "ok".
math(EXPR budget "${fixed} + (${full} - ${fixed}) / 2")
math(EXPR reserve "(${full} - ${fixed}) / 4")
run(exhausted 87 ${runtime} --fuel ${budget} --hyperparameters "{\"fuel_reserve\": 0}")
if(NOT exhausted_out MATCHES "Runtime signature: [0-9]+")
  message(FATAL_ERROR "install_package: no signature line on exhaustion:\n${exhausted_out}")
endif()
run(reserved 0 ${runtime} --fuel ${budget} --hyperparameters "{\"fuel_reserve\": ${reserve}}")
expect_json("${reserved_out}" ok outcome)
expect_saved("${reserved_out}")
run(isolated 0 ${runtime} --isolate --fuel ${budget} --hyperparameters "{\"fuel_reserve\": 0}")
expect_json("${isolated_out}" fuel_exhausted outcome)
expect_saved("${isolated_out}")

file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "install_package: built and ran an algorithm against the installed package "
               "(fuel: ${fixed} stopping at once, ${full} filling the knapsack)")
