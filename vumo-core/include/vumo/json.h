// JSON values, the reader and the writer.
//
// A Value is null, a boolean, a number, a string, an array or an object.
// Numbers keep integers exact: a number written without fraction or exponent
// is held as an unsigned 64-bit integer when it is not negative and fits, as a
// signed 64-bit integer when it is negative and fits, and as a binary64 double
// otherwise ("-0" is the integer 0). A number whose magnitude is too large for
// a double (for example 1e400) is rejected by the reader with "number out of
// range", so every Value holds a finite number and can always be written back.
// Strings are UTF-8 bytes and may contain NUL.
//
// An Object holds one member per key, in ascending byte-wise key order: bytes
// compare as unsigned over the shorter length, and on a tie the shorter key
// comes first. When a key repeats, the last value wins.
//
// All storage comes from vumo::Allocator. Destroying a value of any depth uses
// no recursion and allocates nothing.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vumo/containers.h"
#include "vumo/error.h"

namespace vumo::json {

class Value;
struct Member;

using Array = Vector<Value>;

// Members in ascending byte-wise key order, one per key.
class Object {
 public:
  using const_iterator = const Member*;

  Object() noexcept = default;
  Object(Object&&) noexcept = default;
  Object& operator=(Object&&) noexcept = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() = default;

  // Members in any order; where a key repeats, the last one wins and the
  // earlier values are released. O(n log n) however hostile the keys.
  static Object from_members(Vector<Member> members);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // The value stored under `key`, or null when there is none (binary search).
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Stores `value` under `key`, replacing (and releasing) a value already
  // there. Linear in the number of members: meant for building small objects;
  // use from_members for many.
  Value& insert(String key, Value value);

 private:
  friend class Value;
  // from_members for two members or more: sorts and drops repeated keys.
  // Out of line where its callers are inlined: its work is far more than
  // the one metered return of its call.
  [[gnu::noinline]] static Object from_several_members(Vector<Member> members);
  Vector<Member> members_;
};

enum class Kind : uint8_t {
  null,
  boolean,
  unsigned_integer,  // a non-negative integer, 0 ... 2^64-1
  signed_integer,    // a negative integer, -2^63 ... -1
  floating,          // a finite binary64 number
  string,
  array,
  object,
};

class Value {
 public:
  Value() noexcept : kind_(Kind::null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::null) {}
  Value(bool boolean) noexcept : kind_(Kind::boolean) { scalar_.boolean = boolean; }
  // Integers of any width; a non-negative one is always held as unsigned.
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I number) noexcept {
    if constexpr (std::is_signed_v<I>) {
      set_signed(static_cast<int64_t>(number));
    } else {
      kind_ = Kind::unsigned_integer;
      scalar_.unsigned_integer = static_cast<uint64_t>(number);
    }
  }
  // A finite double; NaN and infinities are an unrecoverable failure, since
  // JSON cannot write them.
  Value(double number);
  Value(String string) noexcept;
  Value(std::string_view string);
  Value(const char* string) : Value(std::string_view(string)) {}
  Value(Array array) noexcept;
  Value(Object object) noexcept;

  // Moves are always inline as well: a scalar or an empty container is a
  // few stores.
  [[gnu::always_inline]] Value(Value&& other) noexcept {
    if (other.holds_scalar()) {
      kind_ = other.kind_;
      scalar_ = other.scalar_;
    } else {
      move_from(other);
    }
  }
  [[gnu::always_inline]] Value& operator=(Value&& other) noexcept {
    // A scalar has nothing to release, and `other` cannot live inside it.
    if (holds_scalar()) {
      move_from(other);
      return *this;
    }
    return assign_from(other);
  }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // Always inline: most values destroyed are scalars or moved-from, and
  // the test is all they need.
  [[gnu::always_inline]] ~Value() {
    if (!holds_scalar()) destroy();
  }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_number() const noexcept {
    return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer ||
           kind_ == Kind::floating;
  }
  bool is_integer() const noexcept {
    return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer;
  }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  bool is_object() const noexcept { return kind_ == Kind::object; }

  // The held value; asking for the wrong kind is an unrecoverable failure.
  bool as_bool() const {
    if (kind_ != Kind::boolean) wrong_kind("expected a boolean");
    return scalar_.boolean;
  }
  uint64_t as_unsigned() const {
    if (kind_ != Kind::unsigned_integer) wrong_kind("expected an unsigned integer");
    return scalar_.unsigned_integer;
  }
  int64_t as_signed() const {
    if (kind_ != Kind::signed_integer) wrong_kind("expected a negative integer");
    return scalar_.signed_integer;
  }
  double as_floating() const {
    if (kind_ != Kind::floating) wrong_kind("expected a double");
    return scalar_.floating;
  }
  const String& as_string() const {
    if (kind_ != Kind::string) wrong_kind("expected a string");
    return string_;
  }
  String& as_string() {
    if (kind_ != Kind::string) wrong_kind("expected a string");
    return string_;
  }
  const Array& as_array() const {
    if (kind_ != Kind::array) wrong_kind("expected an array");
    return array_.items;
  }
  Array& as_array() {
    if (kind_ != Kind::array) wrong_kind("expected an array");
    return array_.items;
  }
  const Object& as_object() const {
    if (kind_ != Kind::object) wrong_kind("expected an object");
    return object_.members;
  }
  Object& as_object() {
    if (kind_ != Kind::object) wrong_kind("expected an object");
    return object_.members;
  }

  // The number as integer type T when it is an integer in T's range;
  // otherwise (another kind, a double, out of range) nothing.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  std::optional<T> get_integer() const noexcept {
    if (kind_ == Kind::unsigned_integer) {
      if (scalar_.unsigned_integer > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::nullopt;
      }
      return static_cast<T>(scalar_.unsigned_integer);
    }
    if (kind_ == Kind::signed_integer) {
      if constexpr (std::is_unsigned_v<T>) {
        return std::nullopt;
      } else {
        if (scalar_.signed_integer < static_cast<int64_t>(std::numeric_limits<T>::min())) {
          return std::nullopt;
        }
        return static_cast<T>(scalar_.signed_integer);
      }
    }
    return std::nullopt;
  }
  // Any number as a double (integers rounded to nearest); otherwise nothing.
  std::optional<double> get_double() const noexcept;

  // Same kind and same content, members and elements in order. Numbers of
  // different kinds are different values (1 is not 1.0).
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Containers carry a parent link, used only while a value is destroyed:
  // the walk down the tree records where to come back to in the nodes
  // themselves instead of on the stack.
  struct ArrayNode {
    Array items;
    Value* parent;
  };
  struct ObjectNode {
    Object members;
    Value* parent;
  };

  void set_signed(int64_t number) noexcept {
    if (number >= 0) {
      kind_ = Kind::unsigned_integer;
      scalar_.unsigned_integer = static_cast<uint64_t>(number);
    } else {
      kind_ = Kind::signed_integer;
      scalar_.signed_integer = number;
    }
  }
  Value*& parent_link() noexcept { return kind_ == Kind::array ? array_.parent : object_.parent; }
  bool holds_scalar() const noexcept { return kind_ < Kind::string; }
  // Defined inline below, where Member is complete: these run for almost
  // every value, and each call that stays out of line is a metered return.
  void move_from(Value& other) noexcept;
  Value& assign_from(Value& other) noexcept;
  void destroy() noexcept;
  bool holds_children() const noexcept;
  // A value without children: gives back its string or its container's
  // storage and leaves it null.
  void release_leaf() noexcept;
  static void release_tree(Value& root) noexcept;
  [[noreturn]] static void wrong_kind(std::string_view wanted);

  Kind kind_;
  union {
    union {
      bool boolean;
      uint64_t unsigned_integer;
      int64_t signed_integer;
      double floating;
    } scalar_;
    String string_;
    ArrayNode array_;
    ObjectNode object_;
  };
};

struct Member {
  String key;
  Value value;
};

// ---- Reading ---------------------------------------------------------------

// Why a text was rejected: the message, and the 1-based line and column of the
// offending byte (columns count bytes; a line ends at a line feed). At the end
// of the text the position is the one just past its last byte.
struct ParseError {
  String message;
  uint64_t line = 0;
  uint64_t column = 0;

  // "<message> at line L column C".
  String describe() const;
};

// The most arrays and objects a document may have open at once by default.
inline constexpr uint64_t kDefaultMaxDepth = 127;

struct ParseOptions {
  // A text that would have more arrays and objects open at once fails.
  uint64_t max_depth = kDefaultMaxDepth;
  // The document must be an object: any other first value fails at once.
  bool require_object = false;
};

// Reads one whole JSON document (RFC 8259). Whitespace is exactly space, tab,
// line feed and carriage return; the text must be valid UTF-8; anything but
// whitespace after the value fails. Linear in the text (objects are sorted,
// n log n in their member count); nothing stays allocated on failure.
Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

// ---- Writing ---------------------------------------------------------------

// Appends `value` to `out` as compact JSON: no whitespace, members in key
// order, strings escaped (quote, backslash and control characters) with
// U+FFFD for bytes that are not UTF-8, so the text is valid JSON whatever
// the strings hold (see json_string.h), integers exact, doubles in the
// shortest form that reads back to the same double, always with a fraction or
// an exponent so they read back as doubles.
void write(const Value& value, String& out);

// ---- Inline members ----------------------------------------------------------

inline Object Object::from_members(Vector<Member> members) {
  if (members.size() >= 2) return from_several_members(std::move(members));
  Object object;
  object.members_ = std::move(members);
  return object;
}

inline Value::Value(String string) noexcept : kind_(Kind::string) {
  new (&string_) String(std::move(string));
}

inline Value::Value(std::string_view string) : kind_(Kind::string) {
  new (&string_) String(string.data(), string.size());
}

inline Value::Value(Array array) noexcept : kind_(Kind::array) {
  new (&array_) ArrayNode{std::move(array), nullptr};
}

inline Value::Value(Object object) noexcept : kind_(Kind::object) {
  new (&object_) ObjectNode{std::move(object), nullptr};
}

inline Value& Value::assign_from(Value& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value: take it out before releasing.
  Value held(std::move(other));
  destroy();
  move_from(held);
  return *this;
}

[[gnu::always_inline]] inline void Value::move_from(Value& other) noexcept {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::string:
      new (&string_) String(std::move(other.string_));
      break;
    case Kind::array:
      new (&array_) ArrayNode{std::move(other.array_.items), nullptr};
      break;
    case Kind::object:
      new (&object_) ObjectNode{std::move(other.object_.members), nullptr};
      break;
    default:
      scalar_ = other.scalar_;
      return;
  }
  // What was moved out leaves an empty string or container that owns no
  // memory: its destructor would do nothing, so it is not called.
  other.kind_ = Kind::null;
}

inline bool Value::holds_children() const noexcept {
  return (kind_ == Kind::array && !array_.items.empty()) ||
         (kind_ == Kind::object && !object_.members.members_.empty());
}

// A container's storage is given back directly instead of through the
// vector's destructor (the same block and size that destructor would
// release), once nothing in it needs releasing: the destructor would destroy
// elements, which are values, and from its code the inliner would see a
// cycle through this function that it breaks at some call left out of line
// (the member's destructor, the element loops), a metered return for every
// value destroyed. Here the one function out of line is release_tree, which
// calls nothing back: a tree with children costs one call, a leaf none.
[[gnu::always_inline]] inline void Value::release_leaf() noexcept {
  switch (kind_) {
    case Kind::string:
      string_.~String();
      break;
    case Kind::array:
      if (const std::size_t capacity = array_.items.capacity(); capacity != 0) {
        Allocator<Value>().deallocate(array_.items.data(), capacity);
      }
      break;
    case Kind::object:
      if (const std::size_t capacity = object_.members.members_.capacity(); capacity != 0) {
        Allocator<Member>().deallocate(object_.members.members_.data(), capacity);
      }
      break;
    default:
      break;
  }
  kind_ = Kind::null;
}

[[gnu::always_inline]] inline void Value::destroy() noexcept {
  if (holds_children()) {
    release_tree(*this);
  } else {
    release_leaf();
  }
}

inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.data(); }
inline Object::const_iterator Object::end() const noexcept {
  return members_.data() + members_.size();
}

}  // namespace vumo::json
