vumo_add_metered_plugin(row SOURCES ${rows}/plain.cpp LIBRARIES vumo_boundary -lcrypto)
