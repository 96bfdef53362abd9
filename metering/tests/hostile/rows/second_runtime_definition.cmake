# A plug-in whose own object defines __fuel_remaining, linked with the
# runtime the way every plug-in links it.
add_library(row SHARED ${rows}/second_runtime_definition.c)
vumo_link_metering_runtime(row)
target_link_options(row PRIVATE ${VUMO_PLUGIN_LINK_OPTIONS})
