// Messages of error values built from pieces: text as it is and integers in
// decimal, joined with nothing between them. The one joiner, so that no
// reader or check assembles its messages append by append.
//
//   return vumo::join_error({"Item (", index, ") is out of bounds"});
#pragma once

#include <concepts>
#include <initializer_list>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/error.h"

namespace vumo {

// One piece of a message. A view: the text it names must outlive the join.
class MessagePiece {
 public:
  MessagePiece(std::string_view text) noexcept : text_(text) {}
  MessagePiece(const char* text) noexcept : text_(text) {}
  MessagePiece(const String& text) noexcept : text_(text.data(), text.size()) {}
  // Integers in decimal; bool and char are not numbers here.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  MessagePiece(T number) noexcept {
    if constexpr (std::signed_integral<T>) {
      kind_ = Kind::signed_number;
      signed_ = number;
    } else {
      kind_ = Kind::unsigned_number;
      unsigned_ = number;
    }
  }

  void append_to(String& out) const;
  // Bytes the piece takes at most, for one reservation per message.
  std::size_t size_bound() const noexcept { return kind_ == Kind::text ? text_.size() : 20; }

 private:
  enum class Kind : unsigned char { text, unsigned_number, signed_number };
  Kind kind_ = Kind::text;
  std::string_view text_;
  unsigned long long unsigned_ = 0;
  long long signed_ = 0;
};

// The pieces, joined.
String join_message(std::initializer_list<MessagePiece> pieces);

// A new error value whose message is the pieces, joined.
ErrorPtr join_error(std::initializer_list<MessagePiece> pieces);

}  // namespace vumo
