# Building metered code.
#
#   vumo_add_dual_library(NAME SOURCES ... [INCLUDE_DIRECTORIES ...] [DEPENDS ...]
#                         [PLAIN_LIBRARIES ...])
#     One source, two builds: NAME is a plain static library (for the host, the
#     tools and unit tests); NAME_metered is the same sources compiled with the
#     metering pass, for plug-ins. DEPENDS names other dual libraries, whose
#     plain or metered build is linked to match. PLAIN_LIBRARIES go to the
#     plain build only.
#
#   vumo_add_metered_plugin(NAME SOURCES ... [LIBRARIES ...] [UNMETERED_TWIN])
#     The one way to build a plug-in: a shared library whose every object is
#     compiled with the pass, linked with the metering runtime, exporting
#     exactly entry_point, help and the five metering globals. LIBRARIES names
#     dual libraries (their metered build is linked). UNMETERED_TWIN also
#     builds NAME_unmetered from the same sources without the pass, with the
#     same exports, for side-by-side measurements.

set(VUMO_METERING_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VUMO_METERING_PASS_FILE ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libvumo_metering_pass.so)

# Code generation flags of every metered object. No jump tables: every
# indirect jump left in a metered function would hide its control flow from
# vumo-check-plugin. TLS descriptors make the per-function thread-local
# address cheap and keep registers live across it.
set(VUMO_METERED_COMPILE_OPTIONS
    -fvisibility=hidden -fvisibility-inlines-hidden -fno-jump-tables -mtls-dialect=gnu2
    -fno-plt)

# Flags shared by the metered plug-in and its unmetered twin.
set(VUMO_PLUGIN_LINK_OPTIONS
    -fuse-ld=lld
    -Wl,--version-script=${VUMO_METERING_CMAKE_DIR}/plugin_exports.map
    -Wl,--gc-sections -Wl,-z,now -Wl,--build-id=sha1)

function(vumo_metered_compile target)
  target_compile_options(${target} PRIVATE
      ${VUMO_METERED_COMPILE_OPTIONS} -ffunction-sections -fdata-sections
      "-fpass-plugin=$<TARGET_FILE:vumo_metering_pass>")
  add_dependencies(${target} vumo_metering_pass)
  set_property(TARGET ${target} PROPERTY VUMO_METERED ON)
endfunction()

function(vumo_add_dual_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE_DIRECTORIES;DEPENDS;PLAIN_LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRECTORIES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_PLAIN_LIBRARIES})

  add_library(${name}_metered STATIC ${ARG_SOURCES})
  target_include_directories(${name}_metered PUBLIC ${ARG_INCLUDE_DIRECTORIES})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(TARGET ${dep}_metered)
      target_link_libraries(${name}_metered PUBLIC ${dep}_metered)
    else()
      # Header-only or interface dependencies serve both builds.
      target_link_libraries(${name}_metered PUBLIC ${dep})
    endif()
  endforeach()
  vumo_metered_compile(${name}_metered)
  # Metered objects are rebuilt whenever the pass changes.
  foreach(src IN LISTS ARG_SOURCES)
    set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${VUMO_METERING_PASS_FILE})
  endforeach()
endfunction()

function(vumo_add_metered_plugin name)
  cmake_parse_arguments(ARG "UNMETERED_TWIN" "" "SOURCES;LIBRARIES" ${ARGN})
  set(metered_libraries)
  foreach(lib IN LISTS ARG_LIBRARIES)
    if(TARGET ${lib}_metered)
      list(APPEND metered_libraries ${lib}_metered)
    else()
      list(APPEND metered_libraries ${lib})
    endif()
  endforeach()

  add_library(${name} SHARED ${ARG_SOURCES})
  vumo_metered_compile(${name})
  target_link_libraries(${name} PRIVATE ${metered_libraries} vumo_metering_runtime)
  target_link_options(${name} PRIVATE ${VUMO_PLUGIN_LINK_OPTIONS})
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${VUMO_METERING_CMAKE_DIR}/plugin_exports.map)
  foreach(src IN LISTS ARG_SOURCES)
    set_property(SOURCE ${src} APPEND PROPERTY OBJECT_DEPENDS ${VUMO_METERING_PASS_FILE})
  endforeach()

  if(ARG_UNMETERED_TWIN)
    add_library(${name}_unmetered SHARED ${ARG_SOURCES})
    target_compile_options(${name}_unmetered PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(${name}_unmetered PRIVATE ${ARG_LIBRARIES} vumo_metering_runtime)
    target_link_options(${name}_unmetered PRIVATE ${VUMO_PLUGIN_LINK_OPTIONS})
    set_target_properties(${name}_unmetered PROPERTIES
        LINK_DEPENDS ${VUMO_METERING_CMAKE_DIR}/plugin_exports.map)
  endif()
endfunction()
