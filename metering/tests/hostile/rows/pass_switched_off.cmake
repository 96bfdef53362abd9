vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp LIBRARIES vumo_boundary)
target_compile_options(row PRIVATE "SHELL:-Xclang -disable-llvm-passes")
