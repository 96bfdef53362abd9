// Command-line reading shared by the tools: `--name value` or `--name=value`
// options, positional operands, and the usage error every mistake becomes.
// Each message names the option and what was wrong with it; the tool's main
// (tool_main.h) puts the program and command in front of it.
#pragma once

#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vumo_tools {

// A usage or input error: the message goes to standard error with a hint
// at the command's --help, and the tool exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether `arg` asks for help: "--help" or "-h".
inline bool is_help(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// Walks the arguments of one command.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::vector<std::string> args) : args_(std::move(args)) {}

  bool done() const { return index_ >= args_.size(); }

  // Whether the next argument is an operand rather than an option.
  bool at_operand() const { return !is_option(args_[index_]); }
  // Whether the next argument is "--", which ends the options.
  bool at_end_of_options() const { return args_[index_] == "--"; }

  std::string next_operand() { return args_[index_++]; }

  // Every argument after a "--" (which is consumed).
  std::vector<std::string> rest_after_end_of_options() {
    ++index_;
    std::vector<std::string> rest(args_.begin() + static_cast<std::ptrdiff_t>(index_), args_.end());
    index_ = args_.size();
    return rest;
  }

  // The next option's name (with its dashes); its value, if written as
  // --name=value, is kept for value().
  std::string next_option() {
    const std::string& arg = args_[index_++];
    if (!is_option(arg)) throw UsageError("unexpected argument '" + arg + "'");
    inline_value_.reset();
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos) return arg;
    inline_value_ = arg.substr(equals + 1);
    return arg.substr(0, equals);
  }

  bool has_inline_value() const { return inline_value_.has_value(); }

  std::string value(const std::string& option) {
    if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
    // A following option means the value was left out.
    if (done() || args_[index_].rfind("--", 0) == 0) {
      throw UsageError("option " + option + " needs a value");
    }
    return args_[index_++];
  }

  void reject_value(const std::string& option) const {
    if (has_inline_value()) throw UsageError("option " + option + " takes no value");
  }

 private:
  static bool is_option(const std::string& arg) {
    return arg.size() >= 3 && arg.compare(0, 2, "--") == 0;
  }

  std::vector<std::string> args_;
  std::size_t index_ = 0;
  std::optional<std::string> inline_value_;
};

inline UsageError unknown_option(const std::string& option) {
  return UsageError("unknown option " + option);
}

// The value of an option the command cannot do without.
template <class T>
const T& required(const std::optional<T>& slot, const std::string& option) {
  if (!slot) throw UsageError("missing option " + option);
  return *slot;
}

template <class T>
void set_once(std::optional<T>& slot, T value, const std::string& option) {
  if (slot) throw UsageError("option " + option + " given more than once");
  slot = std::move(value);
}

// An option that takes one text value, given at most once.
struct TextOption {
  const char* name;  // with its dashes: "--seed"
  std::optional<std::string>* value;
};

// Reads every argument as one of `options`: for commands whose options are
// all texts, the whole of their option loop.
inline void read_text_options(ArgumentReader& reader, std::initializer_list<TextOption> options) {
  while (!reader.done()) {
    const std::string option = reader.next_option();
    const TextOption* known = nullptr;
    for (const TextOption& candidate : options) {
      if (option == candidate.name) known = &candidate;
    }
    if (known == nullptr) throw unknown_option(option);
    set_once(*known->value, reader.value(option), option);
  }
}

// A decimal integer of type T; `what` says what the option needs, for the
// message ("a 64-bit integer").
template <class T>
T parse_integer(const std::string& option, const std::string& text, const char* what) {
  T value{};
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars accepts a leading '-' for signed types only; a '+' never.
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) {
    const std::string reason =
        error == std::errc::result_out_of_range ? "out of range" : "not a decimal integer";
    throw UsageError("option " + option + " needs " + what + ", got '" + text + "' (" + reason +
                     ")");
  }
  return value;
}

// A wall-clock limit: a positive decimal number of seconds, at most a year.
inline double parse_seconds(const std::string& option, const std::string& text) {
  constexpr double kMaxSeconds = 366.0 * 24 * 3600;
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || end != last || !(value > 0) || value > kMaxSeconds) {
    throw UsageError("option " + option + " needs a number of seconds above 0 and at most " +
                     std::to_string(static_cast<long>(kMaxSeconds)) + ", got '" + text + "'");
  }
  return value;
}

}  // namespace vumo_tools
