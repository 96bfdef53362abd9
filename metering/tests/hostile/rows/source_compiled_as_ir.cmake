vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp ${rows}/fake_ir.ll LIBRARIES vumo_boundary)
set_source_files_properties(${rows}/fake_ir.ll PROPERTIES LANGUAGE CXX)
