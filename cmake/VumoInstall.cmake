# Installing the toolchain as a CMake package:
#
#   cmake --install build --prefix DIR
#
# puts the metering pass, the runtime archive, the plain and metered static
# libraries an algorithm links (core, knapsack challenge, hashing), the
# reference host's libraries, the headers, vumo-runtime, vumo-knapsack,
# vumo-check-plugin and the quad_quick plug-in under DIR, with
# DIR/lib/cmake/vumo/vumoConfig.cmake, so that another project's
# find_package(vumo CONFIG REQUIRED) offers vumo_add_algorithm_plugin()
# against them. Headers keep their paths in this tree below DIR/include
# ("vumo/plugin.h", "vumo-challenges/src/knapsack/mod.h", ...), so sources
# include them the same way in and out of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VUMO_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vumo)

set(vumo_installed_libraries
    vumo_boundary vumo_metering_contract vumo_binary_boundary
    vumo_core vumo_core_metered
    vumo_challenges_knapsack vumo_challenges_knapsack_metered
    vumo_challenges_knapsack_solution_text
    vumo_algorithms_hashing vumo_algorithms_hashing_metered
    vumo_metering_runtime
    vumo_host_allocator vumo_host)

# Include directories in this tree are source paths; installed, every header
# is below DIR/include.
foreach(target IN LISTS vumo_installed_libraries)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped)
  if(dirs)
    foreach(dir IN LISTS dirs)
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    endforeach()
  endif()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endforeach()

install(TARGETS ${vumo_installed_libraries} EXPORT vumoTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The checker links the system's libLLVM, which lies outside the loader's
# default paths: keep that directory in the installed executable's run path.
set_target_properties(vumo-check-plugin PROPERTIES INSTALL_RPATH_USE_LINK_PATH TRUE)
install(TARGETS vumo-runtime vumo-knapsack vumo-check-plugin EXPORT vumoTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vumo_metering_pass vumo_knapsack_quad_quick vumo_knapsack_quad_quick_unmetered
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT vumoTargets NAMESPACE vumo:: DESTINATION ${VUMO_INSTALL_CMAKE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/include/vumo/plugin.h ${PROJECT_SOURCE_DIR}/include/vumo/boundary.def
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vumo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/vumo-core/include/vumo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/metering/runtime/include/vumo/metering/contract.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vumo/metering)
install(FILES
          ${PROJECT_SOURCE_DIR}/vumo-challenges/src/knapsack/mod.h
          ${PROJECT_SOURCE_DIR}/vumo-challenges/src/knapsack/challenge_rng.h
          ${PROJECT_SOURCE_DIR}/vumo-challenges/src/knapsack/solution_text.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vumo-challenges/src/knapsack)
install(FILES ${PROJECT_SOURCE_DIR}/algorithms/highway_hash.h
              ${PROJECT_SOURCE_DIR}/algorithms/seeded_hasher.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/algorithms)
install(FILES ${PROJECT_SOURCE_DIR}/vumo-binary/src/boundary.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vumo-binary/src)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/vumo_host
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

math(EXPR VUMO_NEXT_LLVM_MAJOR "${LLVM_VERSION_MAJOR} + 1")
set(VUMO_INSTALL_PASS_FILE ${CMAKE_INSTALL_LIBDIR}/libvumo_metering_pass.so)
set(VUMO_INSTALL_BOUNDARY_LIST ${CMAKE_INSTALL_INCLUDEDIR}/vumo/boundary.def)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vumoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/vumoConfig.cmake
    INSTALL_DESTINATION ${VUMO_INSTALL_CMAKE_DIR}
    PATH_VARS VUMO_INSTALL_PASS_FILE VUMO_INSTALL_BOUNDARY_LIST)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vumoConfigVersion.cmake
    VERSION 0.1.0 COMPATIBILITY SameMinorVersion)
install(FILES
          ${PROJECT_BINARY_DIR}/vumoConfig.cmake
          ${PROJECT_BINARY_DIR}/vumoConfigVersion.cmake
          ${PROJECT_SOURCE_DIR}/metering/cmake/VumoMetering.cmake
          ${PROJECT_SOURCE_DIR}/metering/cmake/VumoAlgorithmPlugin.cmake
          ${PROJECT_SOURCE_DIR}/metering/cmake/VumoMeteredInputs.cmake
          ${PROJECT_SOURCE_DIR}/metering/cmake/VumoBoundary.cmake
          ${PROJECT_SOURCE_DIR}/metering/cmake/algorithm_exports.cpp.in
          ${PROJECT_SOURCE_DIR}/metering/cmake/plugin_byte_strings.cpp
          ${PROJECT_SOURCE_DIR}/metering/cmake/plugin_operator_new.cpp
        DESTINATION ${VUMO_INSTALL_CMAKE_DIR})
