#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "json_keys.h"
#include "vumo/json.h"

namespace vumo::json {

// ---- Object ------------------------------------------------------------------

Object Object::from_several_members(Vector<Member> members) {
  Object object;
  const std::size_t count = members.size();
  bool ordered = true;
  for (std::size_t i = 1; i < count && ordered; ++i) {
    ordered = detail::compare_keys(members[i - 1].key, members[i].key) < 0;
  }
  if (ordered) {
    object.members_ = std::move(members);
    return object;
  }

  // Sort by (key, arrival) so that the last arrival of each key ends its
  // run; std::sort keeps this O(n log n) for any input. Each entry carries
  // the key's first eight bytes and the address of its bytes, so most
  // comparisons stay within the entries.
  struct Entry {
    uint64_t prefix;  // the first eight bytes, big-endian, zero-filled
    std::string_view key;
    std::size_t position;
  };
  Vector<Entry> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = members[i].key;
    uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
    }
    order[i] = {prefix, key, i};
  }
  // Equal prefixes mean equal first eight bytes when both keys are longer
  // than eight; shorter keys are compared whole, since zero filling cannot
  // tell "a" from "a\0".
  auto same_key = [](const Entry& a, const Entry& b) {
    return a.prefix == b.prefix && detail::keys_equal(a.key, b.key);
  };
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = a.key.size() > 8 && b.key.size() > 8
                      ? detail::compare_keys({a.key.data() + 8, a.key.size() - 8},
                                             {b.key.data() + 8, b.key.size() - 8})
                      : detail::compare_keys(a.key, b.key);
    return c < 0 || (c == 0 && a.position < b.position);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 == count || !same_key(order[i], order[i + 1])) order[kept++] = order[i];
  }
  object.members_.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    object.members_.push_back(std::move(members[order[i].position]));
  }
  // `members` still holds the values of repeated keys; they go with it.
  return object;
}

namespace {

template <class MemberPointer>
MemberPointer lower_bound_key(MemberPointer first, MemberPointer last, std::string_view key) {
  return std::lower_bound(first, last, key, [](const Member& member, std::string_view wanted) {
    return detail::compare_keys(member.key, wanted) < 0;
  });
}

}  // namespace

const Value* Object::find(std::string_view key) const noexcept {
  const Member* found = lower_bound_key(begin(), end(), key);
  if (found == end() || !detail::keys_equal(found->key, key)) return nullptr;
  return &found->value;
}

Value* Object::find(std::string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

Value& Object::insert(String key, Value value) {
  Member* first = members_.data();
  Member* place = lower_bound_key(first, first + members_.size(), key);
  if (place != first + members_.size() && detail::keys_equal(place->key, key)) {
    place->value = std::move(value);
    return place->value;
  }
  auto inserted =
      members_.insert(members_.begin() + (place - first), Member{std::move(key), std::move(value)});
  return inserted->value;
}

// ---- Value -------------------------------------------------------------------

Value::Value(double number) : kind_(Kind::floating) {
  expect(std::isfinite(number), "a JSON number must be finite");
  scalar_.floating = number;
}

// Empties `root` depth first without recursion: each container is emptied
// from its back; a child that holds children of its own is entered, with a
// link back to its parent kept in the child, and once emptied it is an
// ordinary empty element that its parent drops on the next step.
void Value::release_tree(Value& root) noexcept {
  Value* current = &root;
  current->parent_link() = nullptr;
  for (;;) {
    Value* child = nullptr;
    if (current->kind_ == Kind::array) {
      Array& items = current->array_.items;
      while (!items.empty()) {
        if (items.back().holds_children()) {
          child = &items.back();
          break;
        }
        items.pop_back();
      }
    } else {
      Vector<Member>& members = current->object_.members.members_;
      while (!members.empty()) {
        if (members.back().value.holds_children()) {
          child = &members.back().value;
          break;
        }
        members.pop_back();
      }
    }
    if (child != nullptr) {
      child->parent_link() = current;
      current = child;
      continue;
    }
    Value* parent = current->parent_link();
    if (parent == nullptr) return;
    current = parent;
  }
}

void Value::wrong_kind(std::string_view wanted) {
  raise_failure("a JSON value was read as the wrong kind", wanted);
}

std::optional<double> Value::get_double() const noexcept {
  switch (kind_) {
    case Kind::unsigned_integer:
      return static_cast<double>(scalar_.unsigned_integer);
    case Kind::signed_integer:
      return static_cast<double>(scalar_.signed_integer);
    case Kind::floating:
      return scalar_.floating;
    default:
      return std::nullopt;
  }
}

namespace {

// Compares everything but the contents of containers; for two containers of
// the same kind it checks their sizes (and, for objects, their keys).
bool same_shell(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Kind::unsigned_integer:
      return a.as_unsigned() == b.as_unsigned();
    case Kind::signed_integer:
      return a.as_signed() == b.as_signed();
    case Kind::floating:
      return a.as_floating() == b.as_floating();
    case Kind::string:
      return detail::keys_equal(a.as_string(), b.as_string());
    case Kind::array:
      return a.as_array().size() == b.as_array().size();
    case Kind::object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!detail::keys_equal(x.begin()[i].key, y.begin()[i].key)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (!same_shell(a, b)) return false;
  if (!a.is_array() && !a.is_object()) return true;
  // Pairs of containers still to compare, kept off the call stack.
  Vector<std::pair<const Value*, const Value*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    const std::size_t size = x->is_array() ? x->as_array().size() : x->as_object().size();
    for (std::size_t i = 0; i < size; ++i) {
      const Value& u = x->is_array() ? x->as_array()[i] : x->as_object().begin()[i].value;
      const Value& v = y->is_array() ? y->as_array()[i] : y->as_object().begin()[i].value;
      if (!same_shell(u, v)) return false;
      if (u.is_array() || u.is_object()) pending.emplace_back(&u, &v);
    }
  }
  return true;
}

}  // namespace vumo::json
