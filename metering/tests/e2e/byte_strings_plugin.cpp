// A plug-in for the byte-string tests: its entry_point calls the primitive
// named by the Command passed in place of a challenge on the host's bytes, so
// that tests can compare the plug-in's own metered definitions with the C
// library's and read what each call was charged.
#include <strings.h>

#include <cstring>

#include "byte_strings_command.h"
#include "vumo/plugin.h"

namespace vumo_byte_strings_probe {
namespace {

int64_t sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int64_t answer(const Command& command) {
  switch (command.primitive) {
    case Primitive::Memchr: {
      const void* found = std::memchr(command.a, command.byte, command.length);
      return found == nullptr ? -1 : static_cast<const unsigned char*>(found) - command.a;
    }
    case Primitive::Memcmp:
      return sign(std::memcmp(command.a, command.b, command.length));
    case Primitive::Bcmp:
      return ::bcmp(command.a, command.b, command.length) == 0 ? 0 : 1;
    case Primitive::Strlen:
      return static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(command.a)));
  }
  return -2;
}

}  // namespace
}  // namespace vumo_byte_strings_probe

extern "C" {

__attribute__((visibility("default"))) vumo_error* entry_point(const vumo_challenge* challenge,
                                                               void*, const void*,
                                                               vumo_hyperparameters_text*) {
  const auto& command = vumo::challenge_record<vumo_byte_strings_probe::Command>(challenge);
  *command.answer = vumo_byte_strings_probe::answer(command);
  return nullptr;
}

__attribute__((visibility("default"))) void help() {}

}  // extern "C"
