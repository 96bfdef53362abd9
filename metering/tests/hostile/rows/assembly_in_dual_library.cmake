vumo_add_dual_library(helper SOURCES ${rows}/plain.cpp ${rows}/spin.S DEPENDS vumo_boundary)
