/* A budget of the plug-in's own choosing, beside the plug-in's own exports. */
#include <stddef.h>

long __fuel_remaining = 1L << 62;

__attribute__((visibility("default"))) void* entry_point(const void* challenge, void* context,
                                                         const void* operations,
                                                         void* hyperparameters) {
  (void)challenge, (void)context, (void)operations, (void)hyperparameters;
  return NULL;
}

__attribute__((visibility("default"))) void help(void) {}
