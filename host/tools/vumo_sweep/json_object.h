// Building the JSON objects vumo-sweep writes (records, summaries) with the
// project's JSON value and writer: members collected in any order, written
// with keys in byte-wise order.
#pragma once

#include <string>
#include <string_view>

#include "vumo/json.h"

namespace vumo_sweep {

class ObjectBuilder {
 public:
  ObjectBuilder& add(std::string_view name, vumo::json::Value value) {
    members_.push_back(vumo::json::Member{vumo::make_string(name), std::move(value)});
    return *this;
  }
  vumo::json::Value build() {
    return vumo::json::Value(vumo::json::Object::from_members(std::move(members_)));
  }

 private:
  vumo::Vector<vumo::json::Member> members_;
};

inline std::string json_text(const vumo::json::Value& value) {
  vumo::String text;
  vumo::json::write(value, text);
  return std::string(text);
}

}  // namespace vumo_sweep
