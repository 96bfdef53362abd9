# A library compiled without the pass, passed as if it were a dual library.
add_library(helper STATIC ${rows}/plain.cpp)
vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp LIBRARIES vumo_boundary helper)
