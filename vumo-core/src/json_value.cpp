#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "json_keys.h"
#include "vumo/json.h"
#include "vumo/sort.h"

namespace vumo::json {

// ---- Object ------------------------------------------------------------------

namespace {

// A member's place in the sort of from_several_members: its key's first
// eight bytes (big-endian, zero-filled), its key and its arrival. Ordered by
// (key, arrival), so that the last arrival of each key ends its run; the
// prefix decides most comparisons without reading the key's bytes. Equal
// prefixes mean equal first eight bytes when both keys are longer than
// eight; shorter keys are compared whole, since zero filling cannot tell "a"
// from "a\0".
struct SortEntry {
  uint64_t prefix;
  std::string_view key;
  std::size_t position;

  friend bool operator<(const SortEntry& a, const SortEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const int c = a.key.size() > 8 && b.key.size() > 8
                      ? detail::compare_keys({a.key.data() + 8, a.key.size() - 8},
                                             {b.key.data() + 8, b.key.size() - 8})
                      : detail::compare_keys(a.key, b.key);
    return c < 0 || (c == 0 && a.position < b.position);
  }
};

}  // namespace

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

  // Sorted by (key, arrival) in O(n log n) for any input, in one loop
  // (vumo::sort_ascending): std::sort's recursion would be a metered return
  // per partition. The order is total, so the result is the same either way.
  Vector<SortEntry> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = members[i].key;
    uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      prefix = (prefix << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
    }
    order[i] = {prefix, key, i};
  }
  auto same_key = [](const SortEntry& a, const SortEntry& b) {
    return a.prefix == b.prefix && detail::keys_equal(a.key, b.key);
  };
  sort_ascending(order.data(), count);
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

// Releases `root` and everything below it, depth first and without
// recursion: each container is walked from its back and its leaves are
// released in place (an object's keys with them); a child that holds
// children is entered, with a link back to its parent kept in the child.
// Once a container's elements are all released it is a leaf itself: its
// storage goes and it is null, and the walk goes on in its parent just
// before it (its index follows from its address). No element is destroyed
// by the vectors' destructors, which never run: everything they would
// release is released here, and what is left of the elements owns nothing.
void Value::release_tree(Value& root) noexcept {
  // The element at `index` of a container, and the index of an element.
  auto element = [](Value& container, std::size_t index) -> Value& {
    return container.kind_ == Kind::array ? container.array_.items[index]
                                          : container.object_.members.members_[index].value;
  };
  auto index_of = [](const Value& container, const Value* child) -> std::size_t {
    if (container.kind_ == Kind::array) {
      return static_cast<std::size_t>(child - container.array_.items.data());
    }
    const Value& first = container.object_.members.members_.front().value;
    return static_cast<std::size_t>(reinterpret_cast<const char*>(child) -
                                    reinterpret_cast<const char*>(&first)) /
           sizeof(Member);
  };
  // Releases what the container holds at `index` besides a released value.
  auto release_key = [](Value& container, std::size_t index) {
    if (container.kind_ == Kind::object) container.object_.members.members_[index].key.~String();
  };
  auto size_of = [](const Value& container) {
    return container.kind_ == Kind::array ? container.array_.items.size()
                                          : container.object_.members.members_.size();
  };

  Value* current = &root;
  current->parent_link() = nullptr;
  std::size_t next = size_of(*current);  // elements [0, next) not yet released
  for (;;) {
    Value* child = nullptr;
    while (next != 0) {
      Value& value = element(*current, next - 1);
      if (value.holds_children()) {
        child = &value;
        break;
      }
      --next;
      value.release_leaf();
      release_key(*current, next);
    }
    if (child != nullptr) {
      child->parent_link() = current;
      current = child;
      next = size_of(*current);
      continue;
    }
    Value* parent = current->parent_link();
    current->release_leaf();
    if (parent == nullptr) return;
    next = index_of(*parent, current);
    release_key(*parent, next);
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
