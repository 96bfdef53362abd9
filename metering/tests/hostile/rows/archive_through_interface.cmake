# An interface target is accepted for its headers; this one carries an archive.
add_library(smuggler INTERFACE)
target_link_libraries(smuggler INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/libfree.a)
vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp LIBRARIES vumo_boundary smuggler)
