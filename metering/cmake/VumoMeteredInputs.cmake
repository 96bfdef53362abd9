# What a metered build accepts: only code compiled with the metering pass goes
# into a plug-in.
#
# A metered target (a plug-in of vumo_add_metered_plugin or the metered build
# of a vumo_add_dual_library) is refused at configure time, with an error
# naming the call, the target and the offending item, when it has
#   - a source that is not C or C++ (assembly, objects, archives, IR, ...);
#   - a library that is not the metered build of a dual library or an
#     interface-only target whose own libraries, sources and options pass the
#     same rules (a path, a -l flag, a plain or imported library);
#   - a link option beyond the plug-in recipe's own, since link options can
#     add objects and archives or change which definitions win;
#   - a compile option that compiles code past the pass (-Xclang, -mllvm,
#     other pass plug-ins, LTO, IR output, a forced language, ...).
# Each target is checked right after the call that makes it, and once more
# when the whole project has been read, so that properties changed after the
# call are checked too.

# Extensions of the sources the pass sees: C and C++ and their headers.
set(VUMO_METERED_SOURCE_EXTENSIONS
    .c .cc .cpp .cxx .c++ .C .CPP .h .hh .hpp .hxx .h++ .H .inl .ipp .tpp .inc)
set(VUMO_ASSEMBLY_SOURCE_EXTENSIONS .s .S .asm .sx)

# Compile options that would compile some code without the pass, or hand the
# pass something other than the source.
set(VUMO_REFUSED_COMPILE_OPTION_PATTERN
    "(^|[ :;>])(-Xclang|-mllvm|-fpass-plugin|-fplugin|-flto|-emit-llvm|-disable-llvm|-x|-save-temps|-fembed-bitcode|-Wa,|-Xassembler|-Wl,|-Xlinker|-fno-integrated-as|-no-integrated-as)")
# Sanitizer flags the whole build adds in its sanitizer builds, whose plug-ins
# are for testing only.
set(VUMO_SANITIZER_OPTION_PATTERN "^(\\$<.*:)?-fsanitize=[A-Za-z0-9_,=-]+>?$")

# The message is the concatenation of the arguments after `where`.
function(vumo_refuse_metered_input where)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${where}: ${text}")
endfunction()

function(vumo_check_metered_sources where target sources)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<")
      vumo_refuse_metered_input("${where}" "source '${src}' is a generator expression; "
          "only C and C++ sources named plainly can be checked to go through the metering pass")
    endif()
    get_filename_component(ext "${src}" LAST_EXT)
    if(ext IN_LIST VUMO_ASSEMBLY_SOURCE_EXTENSIONS)
      vumo_refuse_metered_input("${where}" "source '${src}' is an assembly source: "
          "metered code is C or C++ compiled with the metering pass")
    endif()
    if(NOT ext IN_LIST VUMO_METERED_SOURCE_EXTENSIONS)
      vumo_refuse_metered_input("${where}" "source '${src}' is not a C or C++ source "
          "(objects, archives, assembly and IR never go through the metering pass)")
    endif()
    get_source_file_property(language "${src}" TARGET_DIRECTORY ${target} LANGUAGE)
    if(language AND NOT language MATCHES "^(C|CXX)$")
      vumo_refuse_metered_input("${where}" "source '${src}' is compiled as ${language}: "
          "metered code is C or C++ compiled with the metering pass")
    endif()
    foreach(property IN ITEMS COMPILE_OPTIONS COMPILE_FLAGS)
      get_source_file_property(options "${src}" TARGET_DIRECTORY ${target} ${property})
      if(options)
        vumo_check_compile_options("${where}" "${options}" "of source '${src}' ")
      endif()
    endforeach()
  endforeach()
endfunction()

function(vumo_check_compile_options where options whose)
  # The recipe's own options.
  set(own "-fpass-plugin=${VUMO_METERING_PASS_FILE}"
          "SHELL:-Xclang -load -Xclang ${VUMO_METERING_PASS_FILE}"
          "SHELL:-mllvm -vumo-metering-per-block"
          ${VUMO_METERED_COMPILE_OPTIONS} ${VUMO_PLUGIN_OPTIMIZE_OPTIONS})
  if(VUMO_METERING_LTO)
    list(APPEND own ${VUMO_METERING_LTO_COMPILE_OPTION})
  endif()
  foreach(option IN LISTS options)
    if(option IN_LIST own)
      continue()
    endif()
    if(option MATCHES "${VUMO_REFUSED_COMPILE_OPTION_PATTERN}")
      vumo_refuse_metered_input("${where}" "compile option ${whose}'${option}' could compile "
          "code past the metering pass")
    endif()
  endforeach()
endfunction()

function(vumo_check_link_options where options)
  set(own ${VUMO_PLUGIN_LINK_OPTIONS})
  if(VUMO_METERING_LTO)
    list(APPEND own ${VUMO_PLUGIN_LTO_LINK_OPTIONS} ${VUMO_METERING_LTO_LOAD_PASS}
         ${VUMO_METERING_LTO_PASSES_metered} ${VUMO_METERING_LTO_PASSES_metered_per_block})
  endif()
  foreach(option IN LISTS options)
    if(option IN_LIST own OR option MATCHES "${VUMO_SANITIZER_OPTION_PATTERN}")
      continue()
    endif()
    vumo_refuse_metered_input("${where}" "link option '${option}' is not one the plug-in "
        "recipe sets: link options can add objects or archives or change which definitions "
        "the link keeps")
  endforeach()
endfunction()

# Whether `target` is the metered build of a dual library (either placement):
# one made by vumo_add_dual_library here, or one the installed vumo package
# imports.
function(vumo_is_metered_build out target)
  get_property(duals GLOBAL PROPERTY VUMO_DUAL_LIBRARIES)
  set(result FALSE)
  get_target_property(imported ${target} IMPORTED)
  if(imported AND target MATCHES "^vumo::.+_metered$")
    set(result TRUE)
  endif()
  foreach(dual IN LISTS duals)
    if(target STREQUAL "${dual}_metered" OR target STREQUAL "${dual}_metered_per_block")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One entry of a metered target's libraries (after LIBRARIES or DEPENDS are
# resolved to their metered builds).
function(vumo_check_link_item where item)
  if(item MATCHES "^::@")
    return()  # CMake's marker of the directory an entry was added from
  endif()
  if(item STREQUAL "$<LINK_LIBRARY:WHOLE_ARCHIVE,${VUMO_METERING_RUNTIME_LIBRARY}>")
    return()  # the runtime, as the plug-in recipe links it
  endif()
  if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
    vumo_check_link_item("${where}" "${CMAKE_MATCH_1}")
    return()
  endif()
  if(item MATCHES "\\$<")
    vumo_refuse_metered_input("${where}" "library '${item}' is a generator expression, "
        "which cannot be checked to be a metered build")
  endif()
  if(NOT TARGET ${item})
    if(item MATCHES "^-")
      vumo_refuse_metered_input("${where}" "library entry '${item}' is a linker option: "
          "only metered builds made by vumo_add_dual_library go into a plug-in")
    elseif(item MATCHES "[/\\\\]|\\.(a|o|obj|so|lo|lib)(\\.[0-9]+)*$")
      vumo_refuse_metered_input("${where}" "library '${item}' is an object or archive added "
          "by path: only metered builds made by vumo_add_dual_library go into a plug-in")
    elseif(VUMO_METERED_CHECK_FINAL)
      vumo_refuse_metered_input("${where}" "library '${item}' names no target: it would link "
          "the library '${item}' unmetered, and only metered builds made by "
          "vumo_add_dual_library (or interface-only targets, imported ones GLOBAL) go into a "
          "plug-in")
    else()
      return()  # a target defined later in the project: decided once all are read
    endif()
  endif()
  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    set(item ${aliased})
  endif()
  vumo_is_metered_build(metered ${item})
  if(metered)
    return()  # checked as a metered target of its own
  endif()
  get_target_property(type ${item} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    vumo_refuse_metered_input("${where}" "library '${item}' is a ${type} target that is not a "
        "metered build made by vumo_add_dual_library")
  endif()
  # An interface-only target passes what it carries on to the plug-in.
  set(where_inside "${where} (through interface target '${item}')")
  get_target_property(libraries ${item} INTERFACE_LINK_LIBRARIES)
  if(libraries)
    foreach(library IN LISTS libraries)
      vumo_check_link_item("${where_inside}" "${library}")
    endforeach()
  endif()
  get_target_property(options ${item} INTERFACE_LINK_OPTIONS)
  if(options)
    vumo_check_link_options("${where_inside}" "${options}")
  endif()
  get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
  if(options)
    vumo_check_compile_options("${where_inside}" "${options}" "")
  endif()
  get_target_property(sources ${item} INTERFACE_SOURCES)
  if(sources)
    vumo_check_metered_sources("${where_inside}" ${item} "${sources}")
  endif()
endfunction()

# Checks one metered target now, and registers it to be checked again once
# the project has been read.
function(vumo_check_metered_target target where)
  set_property(TARGET ${target} PROPERTY VUMO_METERED_BY "${where}")
  set_property(GLOBAL APPEND PROPERTY VUMO_METERED_TARGETS ${target})
  vumo_check_metered_target_now(${target})
  get_property(deferred GLOBAL PROPERTY VUMO_METERED_CHECK_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY VUMO_METERED_CHECK_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vumo_check_all_metered_targets)
  endif()
endfunction()

function(vumo_check_metered_target_now target)
  get_target_property(by ${target} VUMO_METERED_BY)
  set(where "${by}: target '${target}'")
  get_target_property(sources ${target} SOURCES)
  if(sources)
    vumo_check_metered_sources("${where}" ${target} "${sources}")
  endif()
  foreach(property IN ITEMS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      vumo_check_compile_options("${where}" "${options}" "")
    endif()
  endforeach()
  get_target_property(flags ${target} COMPILE_FLAGS)
  if(flags)
    vumo_check_compile_options("${where}" "${flags}" "")
  endif()
  foreach(property IN ITEMS LINK_OPTIONS INTERFACE_LINK_OPTIONS STATIC_LIBRARY_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      vumo_check_link_options("${where}" "${options}")
    endif()
  endforeach()
  get_target_property(flags ${target} LINK_FLAGS)
  if(flags)
    vumo_check_link_options("${where}" "${flags}")
  endif()
  foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ${target} ${property})
    if(libraries)
      foreach(library IN LISTS libraries)
        vumo_check_link_item("${where}" "${library}")
      endforeach()
    endif()
  endforeach()
endfunction()

function(vumo_check_all_metered_targets)
  set(VUMO_METERED_CHECK_FINAL TRUE)
  get_property(targets GLOBAL PROPERTY VUMO_METERED_TARGETS)
  foreach(target IN LISTS targets)
    vumo_check_metered_target_now(${target})
  endforeach()
endfunction()
