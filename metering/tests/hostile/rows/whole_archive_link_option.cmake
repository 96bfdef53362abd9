# Added after the call: checked once the project has been read.
vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp LIBRARIES vumo_boundary)
target_link_options(row PRIVATE -Wl,--whole-archive ${CMAKE_CURRENT_BINARY_DIR}/libfree.a
                    -Wl,--no-whole-archive)
