# Building metered code.
#
#   vumo_add_dual_library(NAME SOURCES ... [INCLUDE_DIRECTORIES ...] [DEPENDS ...]
#                         [PLAIN_LIBRARIES ...])
#     One source, two builds: NAME is a plain static library (for the host, the
#     tools and unit tests); NAME_metered is the same sources compiled with the
#     metering pass, for plug-ins. DEPENDS names other dual libraries, whose
#     plain or metered build is linked to match. PLAIN_LIBRARIES go to the
#     plain build only. With VUMO_METERING_LTO the metered build holds
#     bitcode, metered when a plug-in is linked, and NAME_unmetered (built
#     when an unmetered twin needs it) holds the plain code as bitcode.
#
#   vumo_add_metered_plugin(NAME SOURCES ... [LIBRARIES ...] [UNMETERED_TWIN]
#                           [PER_BLOCK_TWIN])
#     The one way to build a plug-in: a shared library whose every object is
#     compiled with the pass, linked with the metering runtime, exporting
#     exactly entry_point, help and the five metering globals (the exported
#     functions and shared counters of vumo/boundary.def). LIBRARIES names
#     dual libraries (their metered build is linked). UNMETERED_TWIN also
#     builds NAME_unmetered from the same sources without the pass, with the
#     same exports, for side-by-side measurements. PER_BLOCK_TWIN also builds
#     NAME_per_block with the reference placement of the probes (thread-locals
#     updated at the start of every charged block), against which tests check
#     that the production placement gives the same counts at every commit.
#
#   vumo_add_algorithm_plugin(PLUGIN ALGORITHM NAMESPACE HEADER PATH SOURCES ...
#                             [INCLUDE_DIRECTORIES ...] [LIBRARIES ...]
#                             [UNMETERED_TWIN] [PER_BLOCK_TWIN])
#     An algorithm module's plug-in without a hand-written export source: see
#     VumoAlgorithmPlugin.cmake.
#
# The same functions serve this build and the installed package
# (vumoConfig.cmake), which sets the variables below to the installed pass and
# to its imported targets before including this file.

set(VUMO_METERING_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${VUMO_METERING_CMAKE_DIR}/VumoBoundary.cmake)
if(NOT DEFINED VUMO_METERING_PASS_FILE)
  set(VUMO_METERING_PASS_FILE ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvumo_metering_pass.so)
endif()
if(NOT DEFINED VUMO_METERING_RUNTIME_LIBRARY)
  set(VUMO_METERING_RUNTIME_LIBRARY vumo_metering_runtime)
endif()
# Link-time optimisation of metered plug-ins (VUMO_METERING_LTO, ON unless
# the project says otherwise). Metered objects are then LLVM bitcode: the
# pass only refuses what it cannot meter when they are compiled, and meters
# the plug-in when it is linked, at the end of the link-time pipeline, after
# the inliner has seen every translation unit at once: fewer functions are
# left out of line, and each of those pays a commit at every return. The
# reference twin and the unmetered twin are linked through the same pipeline
# from the same kind of bitcode, so they differ from the plug-in only in the
# probes.
if(NOT DEFINED VUMO_METERING_LTO)
  set(VUMO_METERING_LTO ON)
endif()

# The metered builds of a dual library. Without link-time optimisation the
# reference placement is chosen at compile time and needs every library
# compiled for it too, so only this build (not the package) offers it; with
# it, the reference twin links the plug-in's own bitcode.
if(NOT DEFINED VUMO_METERED_VARIANTS)
  if(VUMO_METERING_LTO)
    set(VUMO_METERED_VARIANTS metered)
  else()
    set(VUMO_METERED_VARIANTS metered metered_per_block)
  endif()
endif()

# Code generation flags of every metered object. No jump tables: every
# indirect jump left in a metered function would hide its control flow from
# vumo-check-plugin. The pass gives the metering thread-locals the
# initial-exec model; should a build select TLS descriptors instead
# (VUMO_METERING_TLS_DESCRIPTORS), gnu2 makes them cheap and keeps registers
# live across them. Stack probes: a frame larger than a page is reserved one
# written page at a time, so no write into it can land beyond the thread's
# stack without faulting on its guard page first; vumo-check-plugin proves
# frame writes so, and refuses a deeper frame reserved without them.
set(VUMO_METERED_COMPILE_OPTIONS
    -fvisibility=hidden -fvisibility-inlines-hidden -fno-jump-tables -mtls-dialect=gnu2
    -fno-plt -fstack-clash-protection)

# Optimisation of everything a plug-in is built from, metered or not: the
# plain and metered builds of every dual library, plug-in sources and the
# unmetered twin alike, so a side-by-side measurement compares the same code
# with and without the probes. A higher inline threshold than clang's 225:
# every metered function that is not inlined pays a commit at each return,
# and the small members of value types sit just above the default.
set(VUMO_PLUGIN_INLINE_THRESHOLD 500)
set(VUMO_PLUGIN_OPTIMIZE_OPTIONS "SHELL:-mllvm -inline-threshold=${VUMO_PLUGIN_INLINE_THRESHOLD}")

# The absolute symbol __vumo_image_code_size: the size of the plug-in's
# code from its first byte (lld's _etext, the end of the last read-only
# segment, the code's own), which the check before every call through a
# computed address compares with (metering/pass/IndirectCalls.h). A local
# symbol, exported by nothing.
set(VUMO_PLUGIN_IMAGE_LINK_OPTION -Wl,--defsym=__vumo_image_code_size=_etext-__ehdr_start)

# Flags shared by the metered plug-in and its unmetered twin.
set(VUMO_PLUGIN_LINK_OPTIONS
    -fuse-ld=lld
    -Wl,--version-script=${VUMO_PLUGIN_EXPORTS_MAP}
    -Wl,--gc-sections -Wl,-z,now -Wl,--build-id=sha1
    ${VUMO_PLUGIN_IMAGE_LINK_OPTION})

# With link-time optimisation: full LTO (one module, so the inliner sees the
# whole plug-in; thin LTO measured 6 commits per {} call and 2 per generated
# instance, full 5 and 1), a higher inline threshold for the link-time
# inliner (1000 took a {} call from 5 commits to 4: the destruction of the
# parsed value goes inline), the compile's TLS dialect for the link-time
# code generation, and the link-time pipeline spelled out
# so that the pass can be placed at its end with its parameters. lld parses
# -mllvm options before it loads a pass plug-in, so the pass's own options
# could not be given that way.
set(VUMO_METERING_LTO_COMPILE_OPTION -flto=full)
set(VUMO_PLUGIN_LTO_INLINE_THRESHOLD 1000)
set(VUMO_METERING_LTO_PIPELINE "lto<O2>")
set(VUMO_PLUGIN_LTO_LINK_OPTIONS
    ${VUMO_METERING_LTO_COMPILE_OPTION}
    "LINKER:-mllvm,-inline-threshold=${VUMO_PLUGIN_LTO_INLINE_THRESHOLD}"
    "LINKER:-mllvm,-enable-tlsdesc")
# The link-time pipeline of each build: the metered plug-in, its reference
# twin and its unmetered twin.
set(VUMO_METERING_LTO_PASSES_metered
    "SHELL:-Xlinker --lto-newpm-passes=${VUMO_METERING_LTO_PIPELINE},vumo-metering")
set(VUMO_METERING_LTO_PASSES_metered_per_block
    "SHELL:-Xlinker --lto-newpm-passes=${VUMO_METERING_LTO_PIPELINE},vumo-metering<per-block>")
set(VUMO_METERING_LTO_PASSES_unmetered
    "SHELL:-Xlinker --lto-newpm-passes=${VUMO_METERING_LTO_PIPELINE}")
set(VUMO_METERING_LTO_LOAD_PASS "LINKER:--load-pass-plugin=${VUMO_METERING_PASS_FILE}")

# Definitions compiled into every plug-in and its twins as its own sources,
# to which metered code's calls bind, so the plug-in does not import them:
# memchr, memcmp, bcmp and strlen, whose loops are then charged, and the
# global operator new and delete, on the host's allocation entry points.
set(VUMO_PLUGIN_LIBRARY_SOURCES ${VUMO_METERING_CMAKE_DIR}/plugin_byte_strings.cpp
    ${VUMO_METERING_CMAKE_DIR}/plugin_operator_new.cpp)

# VARIANT is "metered" (production placement) or "metered_per_block" (reference).
function(vumo_metered_compile target variant)
  target_compile_options(${target} PRIVATE
      ${VUMO_METERED_COMPILE_OPTIONS} ${VUMO_PLUGIN_OPTIMIZE_OPTIONS}
      -ffunction-sections -fdata-sections "-fpass-plugin=${VUMO_METERING_PASS_FILE}")
  # Code that asks the runtime (vumo/fuel.h) does so only when it is metered.
  target_compile_definitions(${target} PRIVATE VUMO_METERED=1)
  if(VUMO_METERING_LTO)
    # Bitcode for the link, where the placement is chosen: one compile
    # serves the plug-in and its reference twin.
    target_compile_options(${target} PRIVATE ${VUMO_METERING_LTO_COMPILE_OPTION})
  elseif(variant STREQUAL "metered_per_block")
    # Loading the plugin up front registers its options for -mllvm.
    target_compile_options(${target} PRIVATE
        "SHELL:-Xclang -load -Xclang ${VUMO_METERING_PASS_FILE}"
        "SHELL:-mllvm -vumo-metering-per-block")
  endif()
  if(VUMO_SANITIZE)
    # The vptr check consults a process-wide cache, so its branches would make
    # the metered counts of a call depend on what ran before it. The function
    # check puts its signature right in front of each function, where the
    # type id of the pass's indirect-call checks must lie.
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr,function)
  endif()
  if(TARGET vumo_metering_pass)
    add_dependencies(${target} vumo_metering_pass)
  endif()
endfunction()

# The runtime goes into the plug-in whole: every one of its definitions is in
# the link, so a second definition of any runtime symbol is a duplicate-symbol
# error rather than a quiet choice of the first one the linker met.
function(vumo_link_metering_runtime target)
  target_link_libraries(${target} PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${VUMO_METERING_RUNTIME_LIBRARY}>")
endfunction()

function(vumo_add_dual_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE_DIRECTORIES;DEPENDS;PLAIN_LIBRARIES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VUMO_DUAL_LIBRARIES ${name})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VUMO_PLUGIN_OPTIMIZE_OPTIONS})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRECTORIES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_PLAIN_LIBRARIES})
  target_compile_features(${name} PUBLIC cxx_std_20)
  # Linked into plug-ins, which are shared objects.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  foreach(variant IN LISTS VUMO_METERED_VARIANTS)
    set(target ${name}_${variant})
    if(variant STREQUAL "metered")
      add_library(${target} STATIC ${ARG_SOURCES})
    else()
      add_library(${target} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    endif()
    target_include_directories(${target} PUBLIC ${ARG_INCLUDE_DIRECTORIES})
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    foreach(dep IN LISTS ARG_DEPENDS)
      if(TARGET ${dep}_${variant})
        target_link_libraries(${target} PUBLIC ${dep}_${variant})
      else()
        # Header-only or interface dependencies serve every build.
        target_link_libraries(${target} PUBLIC ${dep})
      endif()
    endforeach()
    vumo_metered_compile(${target} ${variant})
    vumo_check_metered_target(${target} "vumo_add_dual_library(${name})")
  endforeach()
  if(VUMO_METERING_LTO)
    # The unmetered twins' build of the library: the plain code as bitcode,
    # linked through the same link-time pipeline as the metered plug-in.
    set(target ${name}_unmetered)
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE ${VUMO_PLUGIN_OPTIMIZE_OPTIONS}
        ${VUMO_METERING_LTO_COMPILE_OPTION})
    target_include_directories(${target} PUBLIC ${ARG_INCLUDE_DIRECTORIES})
    target_compile_features(${target} PUBLIC cxx_std_20)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    vumo_variant_libraries(dependencies unmetered ${ARG_DEPENDS})
    target_link_libraries(${target} PUBLIC ${dependencies})
  endif()
  # Metered objects are rebuilt whenever the pass changes.
  foreach(src IN LISTS ARG_SOURCES)
    set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${VUMO_METERING_PASS_FILE})
  endforeach()
endfunction()

# The libraries of one metering variant: each dual library's build of that
# variant, anything else as it is.
function(vumo_variant_libraries out variant)
  set(result)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib}_${variant})
      list(APPEND result ${lib}_${variant})
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(vumo_plugin_target target variant)
  cmake_parse_arguments(ARG "" "WHERE" "SOURCES;LIBRARIES" ${ARGN})
  if(variant STREQUAL "metered")
    add_library(${target} SHARED ${ARG_SOURCES} ${VUMO_PLUGIN_LIBRARY_SOURCES})
  else()
    add_library(${target} SHARED EXCLUDE_FROM_ALL ${ARG_SOURCES} ${VUMO_PLUGIN_LIBRARY_SOURCES})
  endif()
  vumo_metered_compile(${target} ${variant})
  if(VUMO_METERING_LTO)
    # Both placements link the same bitcode; the link-time pipeline chooses.
    vumo_variant_libraries(libraries metered ${ARG_LIBRARIES})
  else()
    vumo_variant_libraries(libraries ${variant} ${ARG_LIBRARIES})
  endif()
  target_link_libraries(${target} PRIVATE ${libraries})
  vumo_link_metering_runtime(${target})
  target_link_options(${target} PRIVATE ${VUMO_PLUGIN_LINK_OPTIONS})
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${VUMO_PLUGIN_EXPORTS_MAP})
  if(VUMO_METERING_LTO)
    target_link_options(${target} PRIVATE ${VUMO_PLUGIN_LTO_LINK_OPTIONS}
        ${VUMO_METERING_LTO_LOAD_PASS} ${VUMO_METERING_LTO_PASSES_${variant}})
    # The pass meters the plug-in while it is linked.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VUMO_METERING_PASS_FILE})
  endif()
  vumo_check_metered_target(${target} "${ARG_WHERE}")
  set_property(SOURCE ${VUMO_PLUGIN_LIBRARY_SOURCES} TARGET_DIRECTORY ${target}
               APPEND PROPERTY OBJECT_DEPENDS ${VUMO_METERING_PASS_FILE})
endfunction()

function(vumo_add_metered_plugin name)
  cmake_parse_arguments(ARG "UNMETERED_TWIN;PER_BLOCK_TWIN" "" "SOURCES;LIBRARIES" ${ARGN})
  if(ARG_PER_BLOCK_TWIN AND NOT VUMO_METERING_LTO
     AND NOT "metered_per_block" IN_LIST VUMO_METERED_VARIANTS)
    message(FATAL_ERROR "vumo_add_metered_plugin(${name}): PER_BLOCK_TWIN needs the reference "
                        "builds of every library, which only the vumo source tree has")
  endif()
  vumo_plugin_target(${name} metered SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES}
      WHERE "vumo_add_metered_plugin(${name})")
  # Every metered plug-in is proved fully metered by vumo-check-plugin in
  # CTest: in this build once all plug-ins are known (metering/check), in a
  # project on the installed package right here.
  set_property(GLOBAL APPEND PROPERTY VUMO_METERED_PLUGINS ${name})
  if(TARGET vumo::vumo-check-plugin)
    add_test(NAME vumo_check_plugin_${name}
             COMMAND $<TARGET_FILE:vumo::vumo-check-plugin> $<TARGET_FILE:${name}>)
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${VUMO_METERING_PASS_FILE})
  endforeach()

  if(ARG_PER_BLOCK_TWIN)
    vumo_plugin_target(${name}_per_block metered_per_block
        SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES} WHERE "vumo_add_metered_plugin(${name})")
    set_property(GLOBAL APPEND PROPERTY VUMO_METERED_PLUGINS ${name}_per_block)
  endif()

  if(ARG_UNMETERED_TWIN)
    add_library(${name}_unmetered SHARED ${ARG_SOURCES} ${VUMO_PLUGIN_LIBRARY_SOURCES})
    target_compile_options(${name}_unmetered PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
        ${VUMO_PLUGIN_OPTIMIZE_OPTIONS})
    set(libraries ${ARG_LIBRARIES})
    if(VUMO_METERING_LTO)
      vumo_variant_libraries(libraries unmetered ${ARG_LIBRARIES})
      target_compile_options(${name}_unmetered PRIVATE ${VUMO_METERING_LTO_COMPILE_OPTION})
      target_link_options(${name}_unmetered PRIVATE ${VUMO_PLUGIN_LTO_LINK_OPTIONS}
          ${VUMO_METERING_LTO_PASSES_unmetered})
    endif()
    target_link_libraries(${name}_unmetered PRIVATE ${libraries} ${VUMO_METERING_RUNTIME_LIBRARY})
    # Nothing here calls into the runtime: pull in the globals by name.
    target_link_options(${name}_unmetered PRIVATE ${VUMO_PLUGIN_LINK_OPTIONS}
        ${VUMO_PLUGIN_SHARED_COUNTER_LINK_OPTIONS})
    set_target_properties(${name}_unmetered PROPERTIES
        LINK_DEPENDS ${VUMO_PLUGIN_EXPORTS_MAP})
  endif()
endfunction()

include(${VUMO_METERING_CMAKE_DIR}/VumoMeteredInputs.cmake)

if(NOT DEFINED VUMO_ALGORITHM_LIBRARIES)
  set(VUMO_ALGORITHM_LIBRARIES vumo_core vumo_challenges_knapsack)
endif()
if(NOT DEFINED VUMO_BOUNDARY_LIBRARY)
  set(VUMO_BOUNDARY_LIBRARY vumo_binary_boundary)
endif()
include(${VUMO_METERING_CMAKE_DIR}/VumoAlgorithmPlugin.cmake)
