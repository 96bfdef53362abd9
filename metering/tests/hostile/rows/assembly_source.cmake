vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp ${rows}/spin.s LIBRARIES vumo_boundary)
