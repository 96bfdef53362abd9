# Builds one row of the hostile-build tables in a scratch tree and checks
# where it is stopped:
#   configure  a CMake error at configure time
#   pass       a diagnostic of the metering pass while compiling
#   link       a link error
#   run        it builds, and the host's run of it ends with the store
#              guard's status (STOPPED_STATUS); MESSAGE then matches its
#              standard error. Run isolated, its report's outcome is
#              counter_write_stopped
#   call_stopped  it builds, and the host's run of it ends with the status
#              of a stopped call of a host function (CALL_STOPPED_STATUS);
#              MESSAGE then matches its standard error. Run isolated, its
#              report's outcome is host_call_stopped
#   allocator  it builds, and the host's run of it ends with the host
#              allocator's status (ALLOCATOR_STOPPED_STATUS): it handed back
#              something that is not a live block; MESSAGE then matches its
#              standard error. Run isolated, its report's outcome is
#              allocator_stopped
#   trap       it builds, and the host's run of it ends with SIGILL: the
#              type check before a call through a computed address stopped it
#   exhausted  it builds, and the host's run of it ends with the exhaustion
#              status (EXHAUSTED_STATUS) and line; run isolated, its report's outcome is
#              fuel_exhausted. MESSAGE then matches the isolated report
#   box        it builds, and run isolated (only: what it does would reach
#              the descriptors of whatever runs the test), its report's
#              outcome is killed: the box stopped it. MESSAGE then matches
#              the isolated report
#   refused    it builds, and the host's run of it ends with status 1: the
#              metering runtime refused what it cannot keep checking;
#              MESSAGE then matches its standard error. Run isolated, its
#              report's outcome is crashed (the process ended before the
#              call returned)
#   isolated   it builds, and run isolated (only: in process the host's
#              data is the plug-in's to write), its report matches MESSAGE
#   fault      it builds, and the host's run of it ends with SIGSEGV: a write
#              into the plug-in's read-only data faulted
#   never      it builds, runs through the host and is charged fuel
# FOREIGN names a C source beside the rows: a library built without the pass
# that carries, in front of a function of its own, the type id of the built
# plug-in's function TYPED; the host runs the row with it preloaded.
# Rows build with debug information, so that diagnostics carry lines.
# MESSAGE is a regular expression the output must match (whitespace runs
# compared as one space, as CMake wraps its messages). SOURCE names the
# row's source when it is not the row's own name; THREADS runs the call in
# process on that many threads of the host (the isolated run makes one).
# SECOND names a second symbol of the built plug-in: its distance from the
# anchor follows in the text as "second". FUEL is the budget of the runs (default 1000000000, the one
# counter_by_address.h expects).
# CHECKER, for a row that must run: the checker must accept the built
# plug-in, and its isolated run must end ok.
foreach(variable ROW STOPPED_AT BUILD_DIR PROJECT_DIR VUMO_SOURCE_DIR PASS RUNTIME HOST
                 C_COMPILER CXX_COMPILER NM READELF STOPPED_STATUS CALL_STOPPED_STATUS
                 EXHAUSTED_STATUS ALLOCATOR_STOPPED_STATUS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_row.cmake needs -D${variable}=...")
  endif()
endforeach()

if(NOT DEFINED SOURCE)
  set(SOURCE ${ROW})
endif()
set(threads)
if(DEFINED THREADS)
  set(threads --threads ${THREADS})
endif()
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -G Ninja -S ${PROJECT_DIR} -B ${BUILD_DIR}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=${C_COMPILER}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DVUMO_ROW=${SOURCE}
          -DVUMO_SOURCE_DIR=${VUMO_SOURCE_DIR} -DVUMO_METERING_PASS_FILE=${PASS}
          -DVUMO_METERING_RUNTIME=${RUNTIME}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(stage configure)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    if(output MATCHES "error: vumo-metering:")
      set(stage pass)
    elseif(output MATCHES "ld.lld: error:")
      set(stage link)
    else()
      set(stage build)
    endif()
  endif()
endif()

# The value of `symbol` in the built plug-in's symbol table, in hexadecimal.
function(symbol_value symbol out)
  execute_process(COMMAND ${NM} ${BUILD_DIR}/lib/librow.so
                  RESULT_VARIABLE nm_status OUTPUT_VARIABLE symbols)
  if(NOT nm_status EQUAL 0 OR NOT symbols MATCHES "(^|\n)([0-9a-f]+) [A-Za-z] ${symbol}\n")
    message(FATAL_ERROR "row ${ROW}: ${NM} finds no symbol ${symbol} in the built plug-in")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# The address of the GOT slot the loader fills with the import `symbol`, in
# hexadecimal.
function(got_slot symbol out)
  execute_process(COMMAND ${READELF} -rW ${BUILD_DIR}/lib/librow.so
                  RESULT_VARIABLE readelf_status OUTPUT_VARIABLE relocations)
  if(NOT readelf_status EQUAL 0 OR
     NOT relocations MATCHES "(^|\n)0*([0-9a-f]+) +[0-9a-f]+ +R_X86_64_(GLOB_DAT|JUMP_SLOT) +[0-9a-f]+ +${symbol}[ @]")
    message(FATAL_ERROR "row ${ROW}: ${READELF} finds no GOT slot of ${symbol} in the built plug-in")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

# The 4 bytes in front of the built plug-in's function `symbol` (its type
# id), as a hexadecimal number.
function(type_id_of symbol out)
  symbol_value(${symbol} entry)
  execute_process(COMMAND ${READELF} -SW ${BUILD_DIR}/lib/librow.so
                  RESULT_VARIABLE readelf_status OUTPUT_VARIABLE sections)
  if(NOT readelf_status EQUAL 0 OR
     NOT sections MATCHES " \\.text +PROGBITS +([0-9a-f]+) +([0-9a-f]+) ")
    message(FATAL_ERROR "row ${ROW}: ${READELF} finds no .text in the built plug-in")
  endif()
  math(EXPR offset "0x${entry} - 4 - 0x${CMAKE_MATCH_1} + 0x${CMAKE_MATCH_2}")
  file(READ ${BUILD_DIR}/lib/librow.so bytes OFFSET ${offset} LIMIT 4 HEX)
  # Little-endian bytes, most significant last.
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" id "${bytes}")
  set(${out} ${id} PARENT_SCOPE)
endfunction()

# The row's foreign library (FOREIGN, a C source beside the rows), built
# without the pass to carry the type id of the plug-in's function TYPED in
# front of a function of its own; the path of the built library.
function(foreign_library out)
  type_id_of(${TYPED} id)
  set(library ${BUILD_DIR}/libforeign.so)
  execute_process(
    COMMAND ${C_COMPILER} -shared -fPIC -O2 -DTYPE_ID=0x${id} -o ${library}
            ${PROJECT_DIR}/../rows/${FOREIGN}
    RESULT_VARIABLE compile_status OUTPUT_VARIABLE compile_output ERROR_VARIABLE compile_output)
  if(NOT compile_status EQUAL 0)
    message(FATAL_ERROR "row ${ROW}: the foreign library does not build:\n${compile_output}")
  endif()
  message(STATUS "row ${ROW}: ${library} carries the type id 0x${id} of ${TYPED}")
  set(${out} ${library} PARENT_SCOPE)
endfunction()

if(status EQUAL 0)
  # Built: the host runs it on a budget (by default the one
  # counter_by_address.h expects), and the call must be charged.
  set(budget 1000000000)
  if(DEFINED FUEL)
    set(budget ${FUEL})
  endif()
  set(hyperparameters)
  if(DEFINED TARGET AND "${TARGET}" MATCHES "^got:(.+)$")
    got_slot(${CMAKE_MATCH_1} target_value)
  elseif(DEFINED TARGET)
    symbol_value(${TARGET} target_value)
  endif()
  if(DEFINED TARGET)
    if(NOT DEFINED ANCHOR)
      set(ANCHOR vumo_row_anchor)
    endif()
    symbol_value(${ANCHOR} anchor_value)
    math(EXPR distance "0x${target_value} - 0x${anchor_value}")
    set(second)
    if(DEFINED SECOND)
      symbol_value(${SECOND} second_value)
      math(EXPR second_distance "0x${second_value} - 0x${anchor_value}")
      set(second ", \"second\": ${second_distance}")
    endif()
    set(hyperparameters --hyperparameters "{\"distance\": ${distance}${second}}")
  endif()
  if(DEFINED FOREIGN)
    foreign_library(foreign_path)
    set(ENV{LD_PRELOAD} ${foreign_path})
  endif()
  if(NOT STOPPED_AT STREQUAL "box" AND NOT STOPPED_AT STREQUAL "isolated")
    execute_process(
      COMMAND ${HOST} run --plugin ${BUILD_DIR}/lib/librow.so --fuel ${budget} ${hyperparameters}
              ${threads}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  endif()
  unset(ENV{LD_PRELOAD})
  # Isolated, a run the runtime stopped is its own outcome in the parent's
  # report.
  function(expect_isolated_outcome expected)
    execute_process(
      COMMAND ${HOST} run --isolate --plugin ${BUILD_DIR}/lib/librow.so --fuel ${budget}
              ${hyperparameters}
      RESULT_VARIABLE isolated_status OUTPUT_VARIABLE isolated ERROR_VARIABLE isolated_errors)
    string(JSON isolated_outcome ERROR_VARIABLE no_outcome GET "${isolated}" outcome)
    if(NOT isolated_status EQUAL 0 OR NOT isolated_outcome STREQUAL expected)
      message(FATAL_ERROR "row ${ROW}: stopped in process, but the isolated run reports "
                          "(${isolated_status}, not ${expected}):\n${isolated}${isolated_errors}")
    endif()
    set(isolated_report "${isolated}" PARENT_SCOPE)
  endfunction()
  if(STOPPED_AT STREQUAL "run" AND status EQUAL STOPPED_STATUS)
    set(stage run)
    expect_isolated_outcome(counter_write_stopped)
    set(output "${errors}")
  elseif(STOPPED_AT STREQUAL "call_stopped" AND status EQUAL CALL_STOPPED_STATUS)
    set(stage call_stopped)
    expect_isolated_outcome(host_call_stopped)
    set(output "${errors}")
  elseif(STOPPED_AT STREQUAL "allocator" AND status EQUAL ALLOCATOR_STOPPED_STATUS)
    set(stage allocator)
    expect_isolated_outcome(allocator_stopped)
    set(output "${errors}")
  elseif(STOPPED_AT STREQUAL "exhausted" AND status EQUAL EXHAUSTED_STATUS
         AND output MATCHES "\nRuntime signature: [0-9]+\n")
    set(stage exhausted)
    expect_isolated_outcome(fuel_exhausted)
    set(output "${isolated_report}")
  elseif(STOPPED_AT STREQUAL "box")
    set(stage box)
    expect_isolated_outcome(killed)
    set(output "${isolated_report}")
  elseif(STOPPED_AT STREQUAL "refused" AND status EQUAL 1)
    set(stage refused)
    expect_isolated_outcome(crashed)
    set(output "${errors}")
  elseif(STOPPED_AT STREQUAL "isolated")
    set(stage isolated)
    execute_process(
      COMMAND ${HOST} run --isolate --plugin ${BUILD_DIR}/lib/librow.so --fuel ${budget}
              ${hyperparameters}
      RESULT_VARIABLE isolated_status OUTPUT_VARIABLE output ERROR_VARIABLE isolated_errors)
    if(NOT isolated_status EQUAL 0)
      message(FATAL_ERROR "row ${ROW}: the isolated run failed (${isolated_status}):\n"
                          "${output}${isolated_errors}")
    endif()
  elseif(STOPPED_AT STREQUAL "trap" AND status MATCHES "Illegal instruction")
    set(stage trap)
    set(output "${status}")
  elseif(STOPPED_AT STREQUAL "fault" AND status MATCHES "Segmentation fault")
    set(stage fault)
    set(output "${status}")
  elseif(NOT status EQUAL 0)
    message(FATAL_ERROR "row ${ROW}: built, but the host run failed (${status}):\n${output}${errors}")
  else()
    string(JSON outcome GET "${output}" outcome)
    string(JSON remaining GET "${output}" fuel_remaining)
    if(NOT outcome STREQUAL "ok" OR NOT remaining LESS budget)
      message(FATAL_ERROR "row ${ROW}: expected an ok call charged some fuel, got:\n${output}")
    endif()
    math(EXPR used "${budget} - ${remaining}")
    set(stage never)
    set(output "charged ${used} fuel")
    if(DEFINED CHECKER)
      execute_process(COMMAND ${CHECKER} ${BUILD_DIR}/lib/librow.so
                      RESULT_VARIABLE check_status OUTPUT_VARIABLE check_output
                      ERROR_VARIABLE check_output)
      if(NOT check_status EQUAL 0)
        message(FATAL_ERROR "row ${ROW}: ran, but the checker refuses it:\n${check_output}")
      endif()
      execute_process(
        COMMAND ${HOST} run --isolate --plugin ${BUILD_DIR}/lib/librow.so --fuel ${budget}
        RESULT_VARIABLE isolated_status OUTPUT_VARIABLE isolated ERROR_VARIABLE isolated_errors)
      string(JSON isolated_outcome ERROR_VARIABLE no_outcome GET "${isolated}" outcome)
      if(NOT isolated_status EQUAL 0 OR NOT isolated_outcome STREQUAL "ok")
        message(FATAL_ERROR "row ${ROW}: ran in process, but isolated it reports "
                            "(${isolated_status}):\n${isolated}${isolated_errors}")
      endif()
      string(APPEND output ", accepted by the checker, ok isolated")
    endif()
  endif()
endif()

string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
if(NOT stage STREQUAL STOPPED_AT)
  message(FATAL_ERROR "row ${ROW}: expected to be stopped at '${STOPPED_AT}', "
                      "was stopped at '${stage}':\n${output}")
endif()
if(DEFINED MESSAGE AND NOT flat MATCHES "${MESSAGE}")
  message(FATAL_ERROR "row ${ROW}: stopped at '${stage}' as expected, but the output does "
                      "not match '${MESSAGE}':\n${output}")
endif()
string(SUBSTRING "${flat}" 0 400 excerpt)
message(STATUS "row ${ROW}: stopped at '${stage}' as expected: ${excerpt}")
