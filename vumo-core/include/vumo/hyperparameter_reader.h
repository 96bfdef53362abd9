// Typed reading of an algorithm's hyperparameters.
//
// An algorithm asks for each setting it knows with a getter that names the
// key, its default and its range; a key that is absent gives the default, a
// present value of the wrong kind or outside the range gives an error value
// whose message names the key. finish() then rejects the first key that no
// getter asked for, so a misspelt setting is an error rather than silently
// ignored:
//
//   vumo::HyperparameterReader reader(hyperparameters);
//   auto max_iterations = reader.get_u64("max_iterations", 1000, 1, 1000000);
//   if (!max_iterations) return std::move(max_iterations).error();
//   if (vumo::Status done = reader.finish(); !done) return done;
//
// JSON null is a value like any other: it is not taken for "absent".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/error.h"
#include "vumo/help_text.h"
#include "vumo/hyperparameters.h"

namespace vumo {

class HyperparameterReader {
 public:
  // Reads `map`, which must outlive the reader. An absent map gives every
  // getter its default.
  explicit HyperparameterReader(const std::optional<HyperparameterMap>& map) noexcept;

  // An integer in [min, max] (a number written with a fraction or exponent is
  // not an integer). Errors read, for example,
  // "hyperparameter 'max_iterations' must be an integer from 1 to 1000000, got -3".
  Result<uint64_t> get_u64(std::string_view key, uint64_t default_value, uint64_t min,
                           uint64_t max);
  Result<int64_t> get_i64(std::string_view key, int64_t default_value, int64_t min, int64_t max);
  // Any number in [min, max], integers included.
  Result<double> get_double(std::string_view key, double default_value, double min, double max);
  // true or false.
  Result<bool> get_bool(std::string_view key, bool default_value);

  // The error "unknown hyperparameter 'foo'" for the first key, in map order,
  // that no getter asked for; ok when every key was asked for.
  Status finish() const;

 private:
  // The value under `key`, or null when the map is absent or lacks the key.
  // Either way the key counts as asked for.
  const json::Value* take(std::string_view key);

  const HyperparameterMap* map_;
  // One flag per map member, in map order: asked for by a getter. Sized on
  // the first key found, so a reader of an absent or empty map allocates nothing.
  Vector<uint8_t> asked_;
};

}  // namespace vumo
