// Compact JSON text of a Value. Containers are walked with an explicit stack,
// so the depth of a value never deepens the call stack.
#include "shortest_double.h"
#include "vumo/json.h"
#include "vumo/json_string.h"

namespace vumo::json {

using namespace std::string_view_literals;
namespace {

void write_string(std::string_view text, String& out) { append_json_string(out, text); }

// Writes a value that is not a container holding children.
void write_leaf(const Value& value, String& out) {
  switch (value.kind()) {
    case Kind::null:
      out += "null"sv;
      break;
    case Kind::boolean:
      out += value.as_bool() ? "true"sv : "false"sv;
      break;
    case Kind::unsigned_integer:
      append_decimal(out, static_cast<unsigned long long>(value.as_unsigned()));
      break;
    case Kind::signed_integer:
      append_decimal(out, static_cast<long long>(value.as_signed()));
      break;
    case Kind::floating:
      detail::append_double(out, value.as_floating());
      break;
    case Kind::string:
      write_string(value.as_string(), out);
      break;
    case Kind::array:
      out += "[]"sv;
      break;
    case Kind::object:
      out += "{}"sv;
      break;
  }
}

bool has_children(const Value& value) {
  return (value.is_array() && !value.as_array().empty()) ||
         (value.is_object() && !value.as_object().empty());
}

}  // namespace

void write(const Value& value, String& out) {
  if (!has_children(value)) {
    write_leaf(value, out);
    return;
  }
  // Containers being written, each with the index of its next child.
  struct Open {
    const Value* container;
    std::size_t next;
  };
  Vector<Open> open;
  out += value.is_array() ? '[' : '{';
  open.push_back({&value, 0});
  while (!open.empty()) {
    Open& top = open.back();
    const bool is_array = top.container->is_array();
    const std::size_t size =
        is_array ? top.container->as_array().size() : top.container->as_object().size();
    if (top.next == size) {
      out += is_array ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != 0) out += ',';
    const Value* child;
    if (is_array) {
      child = &top.container->as_array()[top.next];
    } else {
      const Member& member = top.container->as_object().begin()[top.next];
      write_string(member.key, out);
      out += ':';
      child = &member.value;
    }
    ++top.next;
    if (has_children(*child)) {
      out += child->is_array() ? '[' : '{';
      open.push_back({child, 0});
    } else {
      write_leaf(*child, out);
    }
  }
}

}  // namespace vumo::json
