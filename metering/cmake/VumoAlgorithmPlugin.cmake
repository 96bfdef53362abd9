# Building an algorithm module into a plug-in.
#
#   vumo_add_algorithm_plugin(PLUGIN
#     ALGORITHM NAMESPACE       # e.g. vumo_algorithms::knapsack::greedy
#     [HEADER PATH]             # the module's header, as the generated source includes it
#     SOURCES ...               # the module's sources
#     [INCLUDE_DIRECTORIES ...] # where HEADER and the module's own includes are found;
#                               # default: the calling directory and the project's
#     [LIBRARIES ...]           # further dual libraries the module uses (e.g. hashing)
#     [UNMETERED_TWIN] [PER_BLOCK_TWIN])
#
# The module's namespace declares
#   vumo::Status solve_challenge(const Challenge&, vumo::HostCallback,
#                                const std::optional<vumo::HyperparameterMap>&);
#   void help();
# (solve_challenge may also return vumo::ErrorPtr). Without HEADER the
# generated source declares these two itself, for the knapsack challenge and
# with vumo::Status, so a module can be one source file and nothing else.
#
# The function builds the SOURCES as the dual library
# vumo_algorithms_<last part of NAMESPACE> (plain, for unit tests and
# benchmarks, and metered), generates the plug-in's export source (entry_point
# and help over the boundary in vumo-binary/src/boundary.h) at configure time,
# and builds the plug-in PLUGIN with vumo_add_metered_plugin(), so it lands in
# lib/libPLUGIN.so, exports exactly what every plug-in exports and is checked
# by vumo-check-plugin like every metered plug-in. The twins are those of
# vumo_add_metered_plugin().
#
# VUMO_ALGORITHM_LIBRARIES (what every module links: the core and the knapsack
# challenge) and VUMO_BOUNDARY_LIBRARY name the targets in this build, or the
# imported ones of an installed package.

function(vumo_add_algorithm_plugin name)
  cmake_parse_arguments(ARG "UNMETERED_TWIN;PER_BLOCK_TWIN" "ALGORITHM;HEADER"
                        "SOURCES;INCLUDE_DIRECTORIES;LIBRARIES" ${ARGN})
  set(where "vumo_add_algorithm_plugin(${name})")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_ALGORITHM MATCHES "^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
    message(FATAL_ERROR "${where}: ALGORITHM must name the module's namespace, "
                        "e.g. vumo_algorithms::knapsack::greedy; got '${ARG_ALGORITHM}'")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "${where}: SOURCES (the module's sources) are required")
  endif()
  if(NOT ARG_INCLUDE_DIRECTORIES)
    # Headers named from the module's own directory or from the project's
    # root ("algorithms/knapsack/NAME/NAME.h" in this tree).
    set(ARG_INCLUDE_DIRECTORIES ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    list(REMOVE_DUPLICATES ARG_INCLUDE_DIRECTORIES)
  endif()
  if(ARG_HEADER)
    set(header_found FALSE)
    foreach(dir IN LISTS ARG_INCLUDE_DIRECTORIES)
      if(EXISTS ${dir}/${ARG_HEADER})
        set(header_found TRUE)
      endif()
    endforeach()
    if(NOT header_found)
      message(FATAL_ERROR "${where}: HEADER ${ARG_HEADER} is in none of the include "
                          "directories: ${ARG_INCLUDE_DIRECTORIES}")
    endif()
    set(VUMO_ALGORITHM_DECLARATIONS "#include \"${ARG_HEADER}\"")
  else()
    string(CONFIGURE [=[#include <optional>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/error.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameters.h"

// The module's two operations, as its source defines them.
namespace @ARG_ALGORITHM@ {
vumo::Status solve_challenge(const vumo_challenges::knapsack::Challenge& challenge,
                             vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters);
void help();
}  // namespace @ARG_ALGORITHM@]=] VUMO_ALGORITHM_DECLARATIONS @ONLY)
  endif()

  string(REGEX MATCH "[A-Za-z0-9_]+$" module ${ARG_ALGORITHM})
  set(library vumo_algorithms_${module})
  vumo_add_dual_library(${library}
    SOURCES ${ARG_SOURCES}
    INCLUDE_DIRECTORIES ${ARG_INCLUDE_DIRECTORIES}
    DEPENDS ${ARG_LIBRARIES} ${VUMO_ALGORITHM_LIBRARIES})

  set(VUMO_PLUGIN_NAME ${name})
  set(VUMO_ALGORITHM ${ARG_ALGORITHM})
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.cpp)
  configure_file(${VUMO_METERING_CMAKE_DIR}/algorithm_exports.cpp.in ${exports} @ONLY)
  # The generated source is named by its file name alone in failure reports
  # and debug information, wherever the build directory is.
  set_source_files_properties(${exports} PROPERTIES
      COMPILE_OPTIONS "-ffile-prefix-map=${CMAKE_CURRENT_BINARY_DIR}/=")

  set(twins)
  if(ARG_UNMETERED_TWIN)
    list(APPEND twins UNMETERED_TWIN)
  endif()
  if(ARG_PER_BLOCK_TWIN)
    list(APPEND twins PER_BLOCK_TWIN)
  endif()
  vumo_add_metered_plugin(${name}
    SOURCES ${exports}
    LIBRARIES ${library} ${VUMO_BOUNDARY_LIBRARY}
    ${twins})
endfunction()
