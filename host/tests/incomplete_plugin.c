/* A library that looks like a plug-in but lacks the metering globals, so the
 * host's symbol lookup has something to refuse. */
#include "vumo/plugin.h"

__attribute__((visibility("default"))) struct vumo_error* entry_point(
    const struct vumo_challenge* challenge, void* callback_context, const void* callback_operations,
    struct vumo_hyperparameters_text* hyperparameters) {
  (void)challenge;
  (void)callback_context;
  (void)callback_operations;
  (void)hyperparameters;
  return 0;
}

__attribute__((visibility("default"))) void help(void) {}
