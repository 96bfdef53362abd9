/*
 * Builds one string, or an error carrying it, from text and number pieces in two passes: the first
 * sums each piece's size bound so that storage is reserved up front, the second appends the pieces
 * in list order.
 */
#include "vumo/message.h"

namespace vumo {

void MessagePiece::append_to(String& out) const {
  switch (kind_) {
    case Kind::text:
      out.append(text_.data(), text_.size());
      return;
    case Kind::unsigned_number:
      append_decimal(out, unsigned_);
      return;
    case Kind::signed_number:
      append_decimal(out, signed_);
      return;
  }
}

String join_message(std::initializer_list<MessagePiece> pieces) {
  std::size_t bound = 0;
  for (const MessagePiece& piece : pieces) bound += piece.size_bound();
  String message;
  message.reserve(bound);
  for (const MessagePiece& piece : pieces) piece.append_to(message);
  return message;
}

ErrorPtr join_error(std::initializer_list<MessagePiece> pieces) {
  return make_error(join_message(pieces));
}

}  // namespace vumo
