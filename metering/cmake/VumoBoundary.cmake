# The boundary list (vumo/boundary.def) at configure time: the names of its
# entries by kind, and the exports version script of every plug-in, generated
# from it into the build tree, so that what a plug-in exports is what the
# list names and nothing else.
#
#   vumo_boundary_names(OUT KIND)
#     OUT = the names of the list's entries of KIND (EXPORT, SHARED_COUNTER,
#     THREAD_COUNTER, RUNTIME_OBJECT, RUNTIME_ROUTINE, ALLOCATION,
#     ALLOCATION_FAILURE), in
#     the list's order.
#
#   VUMO_PLUGIN_EXPORTS_MAP
#     The version script: the exported functions and the shared counters
#     global, everything else local.

# In this tree the list lies beside vumo/plugin.h; the installed package sets
# its installed path before including this file.
if(NOT DEFINED VUMO_BOUNDARY_LIST)
  set(VUMO_BOUNDARY_LIST ${CMAKE_CURRENT_LIST_DIR}/../../include/vumo/boundary.def)
endif()
cmake_path(NORMAL_PATH VUMO_BOUNDARY_LIST)

function(vumo_boundary_names out kind)
  file(READ ${VUMO_BOUNDARY_LIST} text)
  # Entries start at the beginning of a line; the list's own comments and
  # default definitions do not.
  string(REGEX MATCHALL "(^|\n)VUMO_BOUNDARY_${kind}\\([A-Za-z_][A-Za-z_0-9]*" entries "${text}")
  set(names)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\n?VUMO_BOUNDARY_${kind}\\(" "" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

vumo_boundary_names(vumo_exported_functions EXPORT)
vumo_boundary_names(vumo_shared_counters SHARED_COUNTER)
if(NOT vumo_exported_functions OR NOT vumo_shared_counters)
  message(FATAL_ERROR "${VUMO_BOUNDARY_LIST} names no exported function or no shared counter: "
                      "not the boundary list")
endif()

set(vumo_exports_map_text "/* Generated from vumo/boundary.def: the plug-in's exports. */\n{\n  global:\n")
foreach(name IN LISTS vumo_exported_functions vumo_shared_counters)
  string(APPEND vumo_exports_map_text "    ${name};\n")
endforeach()
string(APPEND vumo_exports_map_text "  local:\n    *;\n};\n")
set(VUMO_PLUGIN_EXPORTS_MAP ${CMAKE_BINARY_DIR}/vumo_boundary/plugin_exports.map)
# Written only when the text changes, so plug-ins relink only then.
file(CONFIGURE OUTPUT ${VUMO_PLUGIN_EXPORTS_MAP} CONTENT "${vumo_exports_map_text}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VUMO_BOUNDARY_LIST})

# The unmetered twin calls nothing of the runtime: its link pulls the shared
# counters in by name.
set(VUMO_PLUGIN_SHARED_COUNTER_LINK_OPTIONS)
foreach(name IN LISTS vumo_shared_counters)
  list(APPEND VUMO_PLUGIN_SHARED_COUNTER_LINK_OPTIONS "LINKER:--undefined=${name}")
endforeach()
