#include "write_guards.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string_view>

#include "vumo/metering/contract.h"
#include "vumo/metering/library_writers.h"

namespace vumo::metering {

std::vector<LibraryWrite> library_writes(std::string_view name) {
  std::vector<LibraryWrite> writes;
  for (const LibraryWriter& writer : kLibraryWriters) {
    if (!writes_through(writer, name)) continue;
    std::optional<unsigned> length;
    if (writer.length >= 0) length = static_cast<unsigned>(writer.length);
    writes.push_back({writer.pointer, writer.bytes, length, writer.before});
  }
  return writes;
}

namespace {

// ---- Values: sums of symbols --------------------------------------------------

// Symbols. The plug-in's load address; the registers at entry; one per value
// an instruction defines that the analysis does not model; one per register
// at a join of different values; one per value a register held before a
// symbol it mentions was redefined.
using Symbol = uint64_t;
constexpr Symbol kImage = 1;
constexpr Symbol entry_symbol(unsigned reg) { return 2 + reg; }
constexpr Symbol defined_symbol(std::size_t index, unsigned k) {
  return (uint64_t{1} << 40) | (uint64_t{index} << 2) | k;
}
constexpr Symbol join_symbol(std::size_t block, unsigned location) {
  return (uint64_t{2} << 40) | (uint64_t{block} << 5) | location;
}
// A frame slot's join symbol: its offset from the entry stack pointer, when
// within kSlotJoinReach of it.
constexpr int64_t kSlotJoinReach = int64_t{1} << 19;
// Blocks beyond this many in a function give their slots no join symbols
// (the symbol keeps 20 bits of the block).
constexpr std::size_t kSlotJoinBlocks = std::size_t{1} << 20;
constexpr Symbol slot_join_symbol(std::size_t block, int64_t offset) {
  return (uint64_t{4} << 40) | ((uint64_t{block} & 0xfffff) << 20) |
         static_cast<uint64_t>(offset + kSlotJoinReach);
}
constexpr Symbol clobbered_symbol(std::size_t index, unsigned reg) {
  return (uint64_t{3} << 40) | (uint64_t{index} << 5) | reg;
}

constexpr unsigned kRegisters = 16;
// The thread pointer (what %fs:0 holds) and the pending fuel's offset from
// it (what its GOT slot holds): the pending counts lie at their sum.
constexpr Symbol kThreadPointer = 18;
constexpr Symbol kPendingOffset = 19;
// Their sum, which a value holding both as many times is written with: the
// guard's distance from the pending counts then takes one term, not two.
constexpr Symbol kPendingCounts = 20;
// The unsafe stack pointer's offset from the thread pointer (what its GOT
// slot holds): %fs:(that) is the thread's unsafe stack pointer.
constexpr Symbol kUnsafeOffset = 21;
// The thread's machine-stack window, as the runtime keeps it in the page the
// GS base points at (read-only, and the GS base is never moved: the checker
// refuses wrgsbase): its low end (%gs:0) and its span (%gs:8).
constexpr Symbol kStackWindowLow = 22;
constexpr Symbol kStackWindowSpan = 23;
// The unsafe stack pointer as the instruction at `index` read it. Every
// value the pointer holds where other code can see it lies inside the
// thread's unsafe stack (the runtime starts it at the stack's top, and
// metered code stores into it only a value read from it, or one moved down
// from such a value and then compared with the stack's low end), so such a
// symbol is a place of the unsafe stack.
constexpr Symbol unsafe_read_symbol(std::size_t index) {
  return (uint64_t{5} << 40) | uint64_t{index};
}
constexpr bool is_unsafe_read(Symbol symbol) { return (symbol >> 40) == 5; }

// The unsafe stack's reservation and its low end (contract.h): a value v
// read from the pointer lies in [R + low, R + low + size] of the thread's
// reservation R, so v - f with 0 <= f <= low lies in [R, v], and when its
// offset in the reservation, (v - f) & mask, is at least the low end, all
// of [v - f, v) is the stack's.
constexpr uint64_t kUnsafeReservationMask = VUMO_METERING_UNSAFE_STACK_RESERVATION - 1;
constexpr int64_t kUnsafeLowOffset = VUMO_METERING_UNSAFE_STACK_LOW_OFFSET;
static_assert(VUMO_METERING_UNSAFE_STACK_LOW_OFFSET >= VUMO_METERING_UNSAFE_STACK_SIZE &&
                  VUMO_METERING_UNSAFE_STACK_LOW_OFFSET + VUMO_METERING_UNSAFE_STACK_SIZE <=
                      VUMO_METERING_UNSAFE_STACK_RESERVATION,
              "the unsafe stack lies in the upper half of its reservation");

// The zones a write must miss are entries of one list (WriteGuardWalker's
// zones_), each bytes [low, high) from a base that is a sum of symbols; a
// zone is named by its place in that list.
using Zone = uint8_t;
// Constants farther from zero than this take part in no fact and no proof:
// no two places of an x86-64 process are farther apart, and the window
// arithmetic below then cannot overflow.
constexpr int64_t kFarthest = int64_t{1} << 48;
bool near(int64_t value) { return value > -kFarthest && value < kFarthest; }
constexpr unsigned kRsp = 4;  // index of the stack pointer among the registers
constexpr Symbol kEntryStack = entry_symbol(kRsp);

struct Term {
  Symbol symbol = 0;
  int64_t coefficient = 0;
  bool operator==(const Term&) const = default;
};

// sum of coefficient * symbol, plus constant. At most kTerms symbols.
struct Value {
  static constexpr std::size_t kTerms = 4;
  std::array<Term, kTerms> terms{};
  uint8_t count = 0;
  int64_t constant = 0;
  // A value the analysis lost track of: an earlier value of a symbol that
  // was redefined since. No fact is ever about it.
  bool known = true;

  static Value unknown() {
    Value value;
    value.known = false;
    return value;
  }

  static Value of(Symbol symbol) {
    Value value;
    value.terms[0] = {symbol, 1};
    value.count = 1;
    return value;
  }
  static Value number(int64_t constant) {
    Value value;
    value.constant = constant;
    return value;
  }
  bool operator==(const Value& other) const {
    return known == other.known && count == other.count && constant == other.constant &&
           std::equal(terms.begin(), terms.begin() + count, other.terms.begin());
  }
  bool is_constant() const { return known && count == 0; }
  bool mentions(Symbol symbol) const {
    return std::any_of(terms.begin(), terms.begin() + count,
                       [&](const Term& term) { return term.symbol == symbol; });
  }
  int64_t coefficient_of(Symbol symbol) const {
    for (uint8_t i = 0; i < count; ++i)
      if (terms[i].symbol == symbol) return terms[i].coefficient;
    return 0;
  }
  // The value without its constant and without `symbol`.
  Value symbols_without(Symbol symbol) const {
    Value out;
    out.known = known;
    for (uint8_t i = 0; i < count; ++i)
      if (terms[i].symbol != symbol) out.terms[out.count++] = terms[i];
    return out;
  }
  Value plus(int64_t addend) const {
    Value out = *this;
    out.constant =
        static_cast<int64_t>(static_cast<uint64_t>(constant) + static_cast<uint64_t>(addend));
    return out;
  }
  bool is_frame() const {  // the entry stack pointer plus a constant
    return known && count == 1 && terms[0].symbol == kEntryStack && terms[0].coefficient == 1;
  }
  bool is_image_place() const {  // the load address plus a constant
    return known && count == 1 && terms[0].symbol == kImage && terms[0].coefficient == 1;
  }
  bool is_unsafe_place() const {  // a value read from the unsafe stack pointer plus a constant
    return known && count == 1 && is_unsafe_read(terms[0].symbol) && terms[0].coefficient == 1;
  }
};

// a + factor * b, if it has at most kTerms symbols.
std::optional<Value> combine(const Value& a, const Value& b, int64_t factor) {
  if (!a.known || !b.known) return std::nullopt;
  std::array<Term, 2 * Value::kTerms> merged{};
  std::size_t n = 0;
  for (uint8_t i = 0; i < a.count; ++i) merged[n++] = a.terms[i];
  for (uint8_t i = 0; i < b.count; ++i) {
    Term term{b.terms[i].symbol, 0};
    if (__builtin_mul_overflow(b.terms[i].coefficient, factor, &term.coefficient))
      return std::nullopt;
    auto* same = std::find_if(merged.begin(), merged.begin() + n,
                              [&](const Term& t) { return t.symbol == term.symbol; });
    if (same != merged.begin() + n) {
      if (__builtin_add_overflow(same->coefficient, term.coefficient, &same->coefficient))
        return std::nullopt;
    } else
      merged[n++] = term;
  }
  // The thread pointer and the pending fuel's offset, as many times each,
  // are the pending counts' address that many times.
  auto* thread = std::find_if(merged.begin(), merged.begin() + n,
                              [](const Term& t) { return t.symbol == kThreadPointer; });
  auto* offset = std::find_if(merged.begin(), merged.begin() + n,
                              [](const Term& t) { return t.symbol == kPendingOffset; });
  if (thread != merged.begin() + n && offset != merged.begin() + n &&
      thread->coefficient == offset->coefficient && thread->coefficient != 0) {
    const int64_t times = thread->coefficient;
    thread->coefficient = offset->coefficient = 0;
    auto* counts = std::find_if(merged.begin(), merged.begin() + n,
                                [](const Term& t) { return t.symbol == kPendingCounts; });
    if (counts != merged.begin() + n) {
      if (__builtin_add_overflow(counts->coefficient, times, &counts->coefficient))
        return std::nullopt;
    } else if (n < merged.size()) {
      merged[n++] = {kPendingCounts, times};
    } else {
      return std::nullopt;
    }
  }
  Value out;
  std::sort(merged.begin(), merged.begin() + n,
            [](const Term& x, const Term& y) { return x.symbol < y.symbol; });
  for (std::size_t i = 0; i < n; ++i) {
    if (merged[i].coefficient == 0) continue;
    if (out.count == Value::kTerms) return std::nullopt;
    out.terms[out.count++] = merged[i];
  }
  out.constant =
      static_cast<int64_t>(static_cast<uint64_t>(a.constant) +
                           static_cast<uint64_t>(b.constant) * static_cast<uint64_t>(factor));
  return out;
}

Value negated(const Value& value) {
  Value out = value;
  for (uint8_t i = 0; i < out.count; ++i)
    if (__builtin_sub_overflow(int64_t{0}, value.terms[i].coefficient, &out.terms[i].coefficient))
      return Value::unknown();
  out.constant = static_cast<int64_t>(0 - static_cast<uint64_t>(value.constant));
  return out;
}

// One zone a write must miss: bytes [low, high) from `base`, a sum of
// symbols plus a constant, which the store guard measures addresses from.
// A zone with a `span` ends at base + span + high: every window about it
// ends there too, at span plus its own high (the compare is with the span).
struct ZoneShape {
  std::string name;  // in reports: "no compare with <name> rules out ..."
  Value base;
  int64_t low = 0, high = 0;
  std::optional<Symbol> span;
};

// ---- Facts ----------------------------------------------------------------------

// key - region ∉ [low, high): the value `key` (symbols only) lies outside
// that window around the region's start.
struct Window {
  Zone zone = 0;
  Value key;
  int64_t low = 0, high = 0;
  bool operator==(const Window&) const = default;
};

// region - (key + offset) >=u length: from key + offset, `length` bytes end
// at or before the region's start, or key + offset lies above the region.
struct LengthBound {
  Zone zone = 0;
  Value key;
  int64_t offset = 0;
  Value length;
  bool operator==(const LengthBound&) const = default;
};

// key ∈ [low, high] (inclusive): the value `key` (symbols only), an index
// the store guard compared with its object's size, say.
struct Range {
  Value key;
  int64_t low = 0, high = 0;
  bool operator==(const Range&) const = default;
};
// Ranges wider than this are not kept: no object of the plug-in is larger.
constexpr int64_t kRangeLimit = int64_t{1} << 32;

// Keeps the tighter of two ranges of one key.
void add_range(std::vector<Range>& ranges, Range range) {
  for (Range& known : ranges)
    if (known.key == range.key) {
      known.low = std::max(known.low, range.low);
      known.high = std::min(known.high, range.high);
      return;
    }
  ranges.push_back(std::move(range));
}

// The flags of left - right (cmp right, left; sub right, left).
struct Flags {
  Value left, right;
  bool operator==(const Flags&) const = default;
};

// What a compare showed of two values on one edge: left == right, or
// left <=u right with right a constant (a bound of a count the preheader of
// a loop checked). Kept for the loops whose range the pass checks before
// they run (loop_range_problem).
struct Relation {
  enum Kind : uint8_t { kEqual, kAtMost };
  Kind kind = kEqual;
  Value left, right;
  bool operator==(const Relation&) const = default;
};

struct Slot {
  int64_t offset = 0;  // from the entry stack pointer
  Value value;
  bool operator==(const Slot&) const = default;
};

// [top + low, top) lies inside the thread's unsafe stack: `top` a value
// read from the unsafe stack pointer, low the frame below it that a compare
// of top + low with the stack's low end has shown is still the stack's.
struct UnsafeFrame {
  Symbol top = 0;
  int64_t low = 0;
  bool operator==(const UnsafeFrame&) const = default;
};

// result = source & mask: a value's low bits (a 32-bit copy, an and with a
// constant), which the unsafe frame check compares.
struct Masked {
  Symbol result = 0;
  Value source;
  uint64_t mask = 0;
  bool operator==(const Masked&) const = default;
};

// `result` holds whether `condition` held of `flags` (a setcc): a test of
// it then says as much as a branch on the flags would have.
struct FlagValue {
  Symbol result = 0;
  Flags flags;
  int64_t condition = 0;
  bool operator==(const FlagValue&) const = default;
};

// `symbol` is one of `values`, each a frame address, a constant place of
// the image or a place of the unsafe stack (whose symbols are never defined
// again): what a join of such addresses, or a conditional move between
// them, holds.
struct Choice {
  Symbol symbol = 0;
  std::vector<Value> values;
  bool operator==(const Choice&) const = default;
};
constexpr std::size_t kMostChoices = 8;

struct State {
  std::array<Value, kRegisters> registers;
  std::vector<Slot> slots;  // 8-byte frame slots
  // The frame offset down to which the thread's stack is known to be there:
  // every page from the return address down to it was written on the way
  // (the call's return address, pushes, the prologue's stack probes), so a
  // frame write at most a page below it lands in the stack or faults on
  // the guard page below it; it never skips that page.
  int64_t probed = 0;
  // How many slots' values mention each symbol, by symbol: redefine() then
  // looks at the slots only when one does.
  std::vector<std::pair<Symbol, uint32_t>> slot_mentions;
  std::vector<Window> windows;
  std::vector<LengthBound> lengths;
  std::vector<Choice> choices;
  std::vector<Range> ranges;
  std::vector<Relation> relations;
  std::vector<UnsafeFrame> unsafe_frames;
  std::vector<Masked> masked;
  // A value this function stored into the unsafe stack pointer below one it
  // read, not yet compared with the stack's low end (unknown once a symbol
  // it names changed): no other code may see the pointer until it is.
  std::optional<Value> unsafe_unchecked;
  // What the unsafe stack pointer holds, as this function last read or
  // stored it (no call since).
  std::optional<Value> unsafe_current;
  // Symbols that hold a place of the unsafe stack besides the values read
  // from the pointer: the new tops of variable-size objects whose room a
  // compare showed (dynamic_top_problem).
  std::vector<Symbol> unsafe_tops;
  // left >=u right, shown by a branch: of the frame checks' distances.
  std::vector<Flags> not_below;
  std::vector<FlagValue> flag_values;
  // The flags say whether this symbol (a setcc's result) is zero.
  std::optional<Symbol> tested;
  std::optional<Flags> flags;
  bool operator==(const State& other) const {
    return registers == other.registers && probed == other.probed && slots == other.slots &&
           windows == other.windows && lengths == other.lengths && choices == other.choices &&
           ranges == other.ranges && relations == other.relations &&
           unsafe_frames == other.unsafe_frames && masked == other.masked &&
           unsafe_unchecked == other.unsafe_unchecked && unsafe_current == other.unsafe_current &&
           unsafe_tops == other.unsafe_tops && not_below == other.not_below &&
           flag_values == other.flag_values && tested == other.tested && flags == other.flags;
  }

  bool is_unsafe_top(Symbol symbol) const {
    return is_unsafe_read(symbol) ||
           std::find(unsafe_tops.begin(), unsafe_tops.end(), symbol) != unsafe_tops.end();
  }

  const FlagValue* flag_value_of(Symbol result) const {
    for (const FlagValue& value : flag_values)
      if (value.result == result) return &value;
    return nullptr;
  }

  const UnsafeFrame* unsafe_frame_of(Symbol top) const {
    for (const UnsafeFrame& frame : unsafe_frames)
      if (frame.top == top) return &frame;
    return nullptr;
  }

  const Masked* masked_of(Symbol result) const {
    for (const Masked& entry : masked)
      if (entry.result == result) return &entry;
    return nullptr;
  }

  const Range* range_of(const Value& key) const {
    for (const Range& range : ranges)
      if (range.key == key) return &range;
    return nullptr;
  }

  const Choice* choice_of(Symbol symbol) const {
    for (const Choice& choice : choices)
      if (choice.symbol == symbol) return &choice;
    return nullptr;
  }

  void add_slot(int64_t offset, const Value& value) {
    slots.push_back({offset, value});
    count_mentions(value, 1);
  }

  template <class Predicate>
  void drop_slots_if(Predicate drop) {
    std::erase_if(slots, [&](const Slot& slot) {
      if (!drop(slot)) return false;
      count_mentions(slot.value, -1);
      return true;
    });
  }

  void clear_slots() {
    slots.clear();
    slot_mentions.clear();
  }

  bool slots_mention(Symbol symbol) const {
    const auto it = std::lower_bound(slot_mentions.begin(), slot_mentions.end(),
                                     std::pair<Symbol, uint32_t>{symbol, 0});
    return it != slot_mentions.end() && it->first == symbol;
  }

  void count_mentions(const Value& value, int change) {
    for (uint8_t i = 0; i < value.count; ++i) {
      const Symbol symbol = value.terms[i].symbol;
      auto it = std::lower_bound(slot_mentions.begin(), slot_mentions.end(),
                                 std::pair<Symbol, uint32_t>{symbol, 0});
      if (change > 0) {
        if (it != slot_mentions.end() && it->first == symbol)
          ++it->second;
        else
          slot_mentions.insert(it, {symbol, 1});
      } else if (it != slot_mentions.end() && it->first == symbol && --it->second == 0) {
        slot_mentions.erase(it);
      }
    }
  }

  bool mentions(Symbol symbol) const {
    const auto holds = [&](const Value& value) { return value.mentions(symbol); };
    return std::any_of(registers.begin(), registers.end(), holds) || slots_mention(symbol) ||
           std::any_of(windows.begin(), windows.end(),
                       [&](const Window& window) { return holds(window.key); }) ||
           std::any_of(
               lengths.begin(), lengths.end(),
               [&](const LengthBound& bound) { return holds(bound.key) || holds(bound.length); }) ||
           std::any_of(choices.begin(), choices.end(),
                       [&](const Choice& choice) {
                         return choice.symbol == symbol ||
                                std::any_of(choice.values.begin(), choice.values.end(), holds);
                       }) ||
           std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& range) { return holds(range.key); }) ||
           std::any_of(
               relations.begin(), relations.end(),
               [&](const Relation& fact) { return holds(fact.left) || holds(fact.right); }) ||
           unsafe_frame_of(symbol) != nullptr ||
           std::any_of(masked.begin(), masked.end(),
                       [&](const Masked& entry) {
                         return entry.result == symbol || holds(entry.source);
                       }) ||
           (unsafe_unchecked && holds(*unsafe_unchecked)) ||
           (unsafe_current && holds(*unsafe_current)) ||
           std::find(unsafe_tops.begin(), unsafe_tops.end(), symbol) != unsafe_tops.end() ||
           std::any_of(not_below.begin(), not_below.end(),
                       [&](const Flags& fact) { return holds(fact.left) || holds(fact.right); }) ||
           std::any_of(flag_values.begin(), flag_values.end(),
                       [&](const FlagValue& value) {
                         return value.result == symbol || holds(value.flags.left) ||
                                holds(value.flags.right);
                       }) ||
           tested == symbol || (flags && (holds(flags->left) || holds(flags->right)));
  }

  // Forgets every fact about `symbol`'s current value, which is about to
  // change: registers that mention it lose track of what they hold.
  void redefine(Symbol symbol) {
    for (unsigned reg = 0; reg < kRegisters; ++reg)
      if (registers[reg].mentions(symbol)) registers[reg] = Value::unknown();
    if (slots_mention(symbol))
      drop_slots_if([&](const Slot& slot) { return slot.value.mentions(symbol); });
    std::erase_if(windows, [&](const Window& window) { return window.key.mentions(symbol); });
    std::erase_if(lengths, [&](const LengthBound& bound) {
      return bound.key.mentions(symbol) || bound.length.mentions(symbol);
    });
    std::erase_if(choices, [&](const Choice& choice) {
      return choice.symbol == symbol ||
             std::any_of(choice.values.begin(), choice.values.end(),
                         [&](const Value& place) { return place.mentions(symbol); });
    });
    std::erase_if(ranges, [&](const Range& range) { return range.key.mentions(symbol); });
    std::erase_if(relations, [&](const Relation& fact) {
      return fact.left.mentions(symbol) || fact.right.mentions(symbol);
    });
    std::erase_if(unsafe_frames, [&](const UnsafeFrame& frame) { return frame.top == symbol; });
    std::erase_if(masked, [&](const Masked& entry) {
      return entry.result == symbol || entry.source.mentions(symbol);
    });
    // The stored value is still unchecked, but can no longer be named.
    if (unsafe_unchecked && unsafe_unchecked->mentions(symbol)) unsafe_unchecked = Value::unknown();
    if (unsafe_current && unsafe_current->mentions(symbol)) unsafe_current.reset();
    std::erase(unsafe_tops, symbol);
    std::erase_if(not_below, [&](const Flags& fact) {
      return fact.left.mentions(symbol) || fact.right.mentions(symbol);
    });
    std::erase_if(flag_values, [&](const FlagValue& value) {
      return value.result == symbol || value.flags.left.mentions(symbol) ||
             value.flags.right.mentions(symbol);
    });
    if (tested == symbol) tested.reset();
    if (flags && (flags->left.mentions(symbol) || flags->right.mentions(symbol))) flags.reset();
  }

  // Drops the facts about values no register, slot or the flags can name
  // any more: a symbol comes back only by being defined again, which would
  // drop them anyway. (The image and the entry stack pointer can always be
  // named again: lea, the stack pointer.)
  void prune() {
    auto named = [&](const Value& value) {
      for (uint8_t i = 0; i < value.count; ++i) {
        const Symbol symbol = value.terms[i].symbol;
        if (symbol == kImage || symbol == entry_symbol(4)) continue;
        const auto holds = [&](const Value& held) { return held.mentions(symbol); };
        if (std::any_of(registers.begin(), registers.end(), holds)) continue;
        if (std::any_of(slots.begin(), slots.end(),
                        [&](const auto& slot) { return holds(slot.value); }))
          continue;
        if (flags && (holds(flags->left) || holds(flags->right))) continue;
        return false;
      }
      return true;
    };
    std::erase_if(windows, [&](const auto& window) { return !named(window.key); });
    // A length need not be named (nor a relation): the loops checked before
    // they run are proven from a preheader's length and count, which may
    // live in no register once they are compared.
    std::erase_if(lengths, [&](const auto& bound) { return !named(bound.key); });
    std::erase_if(choices, [&](const Choice& choice) { return !named(Value::of(choice.symbol)); });
    std::erase_if(ranges, [&](const Range& range) { return !named(range.key); });
    std::erase_if(unsafe_frames,
                  [&](const UnsafeFrame& frame) { return !named(Value::of(frame.top)); });
    // A masked value a length or relation names keeps its low bits known
    // (a loop's travel, a multiple of its step).
    const auto kept_by_facts = [&](Symbol symbol) {
      return std::any_of(lengths.begin(), lengths.end(),
                         [&](const LengthBound& bound) { return bound.length.mentions(symbol); }) ||
             std::any_of(relations.begin(), relations.end(), [&](const Relation& fact) {
               return fact.left.mentions(symbol) || fact.right.mentions(symbol);
             });
    };
    std::erase_if(masked, [&](const Masked& entry) {
      return (!named(Value::of(entry.result)) || !named(entry.source)) &&
             !kept_by_facts(entry.result);
    });
    std::erase_if(not_below,
                  [&](const Flags& fact) { return !named(fact.left) || !named(fact.right); });
    std::erase_if(flag_values, [&](const FlagValue& value) {
      return !named(Value::of(value.result)) || !named(value.flags.left) ||
             !named(value.flags.right);
    });
  }

  // The places `value` may be, when each is a frame address or a constant
  // place of the image: itself, or a choice's values plus its constant.
  std::optional<std::vector<Value>> alternatives(const Value& value) const {
    if (value.is_frame() || value.is_image_place() || value.is_unsafe_place())
      return std::vector<Value>{value};
    if (!value.known || value.count != 1 || value.terms[0].coefficient != 1) return std::nullopt;
    const Choice* choice = choice_of(value.terms[0].symbol);
    if (choice == nullptr) return std::nullopt;
    std::vector<Value> places;
    for (const Value& place : choice->values) places.push_back(place.plus(value.constant));
    return places;
  }

  // Records that `symbol` is one of `places`, when they are few enough.
  void choose(Symbol symbol, std::vector<Value> places) {
    std::sort(places.begin(), places.end(), [](const Value& a, const Value& b) {
      return std::pair(a.terms[0].symbol, a.constant) < std::pair(b.terms[0].symbol, b.constant);
    });
    places.erase(std::unique(places.begin(), places.end()), places.end());
    if (places.size() > kMostChoices) return;
    choices.push_back({symbol, std::move(places)});
  }
};

// Adds a window unless one that holds it is known already.
void add_window(std::vector<Window>& windows, Window window) {
  for (const Window& known : windows)
    if (known.zone == window.zone && known.key == window.key && known.low <= window.low &&
        window.high <= known.high)
      return;
  std::erase_if(windows, [&](const Window& known) {
    return known.zone == window.zone && known.key == window.key && window.low <= known.low &&
           known.high <= window.high;
  });
  windows.push_back(std::move(window));
}

template <class T>
void add_once(std::vector<T>& items, T item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
}

template <class T>
void keep_common(std::vector<T>& into, const std::vector<T>& from) {
  std::erase_if(
      into, [&](const T& item) { return std::find(from.begin(), from.end(), item) == from.end(); });
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// ---- The walk -----------------------------------------------------------------

// X86 condition codes, as LLVM numbers them.
enum Condition : int64_t {
  kBelow = 2,
  kAboveOrEqual = 3,
  kEqual = 4,
  kNotEqual = 5,
  kBelowOrEqual = 6,
  kAbove = 7
};

class WriteGuardWalker {
 public:
  WriteGuardWalker(const FunctionCode& function, const X86Decoder& decoder,
                   const WriteGuardContext& context)
      : code_(function.instructions), context_(context) {
    for (const char* name : {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI", "R8", "R9",
                             "R10", "R11", "R12", "R13", "R14", "R15"})
      families_.push_back(decoder.family(decoder.register_named(name)));
    rip_ = decoder.family(decoder.register_named("RIP"));
    flags_family_ = decoder.family(decoder.register_named("EFLAGS"));
    fs_ = decoder.register_named("FS");
    gs_ = decoder.register_named("GS");
    region_offset_ = static_cast<int64_t>(context.region.start);
    // The shared counters' part of their region (the lead holds nothing);
    // the thread's two pending counts, at the thread pointer plus the
    // pending fuel's offset; the word at the thread pointer.
    zones_.push_back({"the counters' region", Value::of(kImage).plus(region_offset_),
                      kProtectedLead, kRegionSize, std::nullopt});
    zones_.push_back({"the thread's pending counts", Value::of(kPendingCounts), 0,
                      VUMO_METERING_PENDING_SIZE, std::nullopt});
    // The word at the thread pointer, the thread control block's pointer to
    // itself: the pending counts' compare reads the thread pointer there, so
    // every write must miss it too.
    zones_.push_back(
        {"the word at the thread pointer (from which the pending counts' compare "
         "takes the thread pointer)",
         Value::of(kThreadPointer), 0, 8, std::nullopt});
    // The thread's machine stack: the window [low, low + span) starts the
    // lead below the stack's own bytes, so a compare of a write's start
    // (moved up by its length less the lead when it is longer) with the
    // window rules out every byte of the stack.
    zones_.push_back({"the thread's machine-stack window", Value::of(kStackWindowLow),
                      VUMO_METERING_STACK_WINDOW_LEAD, 0, kStackWindowSpan});
  }

  std::vector<WriteFinding> run() {
    if (code_.empty()) return {};
    if (!context_.every_write && !touches_unsafe_pointer() &&
        std::none_of(code_.begin(), code_.end(), [&](const Instruction& i) {
          return is_string_write(i.opcode) || takes_an_address(i);
        })) {
      // No string writes and no address of the image taken into a register:
      // what is checked needs no facts, each write on its own.
      reporting_ = true;
      State nothing;
      for (std::size_t i = 0; i < code_.size(); ++i) check_writes(i, nothing);
      return std::move(findings_);
    }
    // The guard's facts matter only to the writes they are needed for.
    learns_ = context_.every_write ||
              std::any_of(code_.begin(), code_.end(),
                          [](const Instruction& i) { return is_string_write(i.opcode); });
    build_blocks();
    in_.assign(blocks_.size(), std::nullopt);
    State entry;
    for (unsigned reg = 0; reg < kRegisters; ++reg)
      entry.registers[reg] = Value::of(entry_symbol(reg));
    incoming_.assign(blocks_.size(), {});
    visits_.assign(blocks_.size(), 0);
    flow_from(0, entry);
    // Code no branch reaches is entered by the unwinder (a landing pad),
    // with the stack pointer the function has at its calls and nothing
    // else known.
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      if (in_[block] || is_fill(block)) continue;
      State pad;
      for (unsigned reg = 0; reg < kRegisters; ++reg)
        pad.registers[reg] = Value::of(join_symbol(block, reg));
      pad.registers[kRsp] = call_stack_ ? Value::of(kEntryStack).plus(*call_stack_)
                                        : Value::of(join_symbol(block, kRsp));
      // The calls wrote their return addresses just below that depth.
      if (call_stack_) pad.probed = std::min<int64_t>(0, *call_stack_ - 8);
      flow_from(block, pad);
    }
    reporting_ = true;
    for (std::size_t block = 0; block < blocks_.size(); ++block)
      if (in_[block]) walk_block(block, *in_[block]);
    std::sort(findings_.begin(), findings_.end(),
              [](const WriteFinding& a, const WriteFinding& b) { return a.address < b.address; });
    return std::move(findings_);
  }

 private:
  struct Block {
    std::size_t first = 0, end = 0;  // instruction indices [first, end)
  };

  // ---- Blocks ----

  void build_blocks() {
    std::vector<bool> leader(code_.size() + 1, false);
    leader[0] = true;
    for (std::size_t i = 0; i < code_.size(); ++i) {
      const Instruction& instruction = code_[i];
      const bool ends =
          instruction.kind == InstructionKind::Jump ||
          instruction.kind == InstructionKind::ConditionalJump ||
          instruction.kind == InstructionKind::Return ||
          instruction.kind == InstructionKind::Trap ||
          (instruction.kind == InstructionKind::Call && context_.never_returns(instruction));
      if (ends) leader[i + 1] = true;
      const bool branches = instruction.kind == InstructionKind::Jump ||
                            instruction.kind == InstructionKind::ConditionalJump;
      if (branches && instruction.target)
        if (const auto target = index_of_instruction_at(code_, *instruction.target))
          leader[*target] = true;
    }
    // The landing pads the exception tables name start blocks too.
    const std::vector<std::vector<std::size_t>> unwinds =
        context_.unwinding != nullptr ? unwind_targets(code_, *context_.unwinding)
                                      : std::vector<std::vector<std::size_t>>(code_.size());
    for (const auto& pads : unwinds)
      for (const std::size_t pad : pads) leader[pad] = true;
    block_of_.assign(code_.size(), 0);
    for (std::size_t i = 0; i < code_.size(); ++i) {
      if (leader[i]) blocks_.push_back({i, i});
      blocks_.back().end = i + 1;
      block_of_[i] = blocks_.size() - 1;
    }
    pads_of_call_.assign(code_.size(), {});
    for (std::size_t call = 0; call < code_.size(); ++call)
      for (const std::size_t pad : unwinds[call]) pads_of_call_[call].push_back(block_of_[pad]);
    probe_loops_.assign(blocks_.size(), std::nullopt);
    for (std::size_t block = 0; block < blocks_.size(); ++block)
      probe_loops_[block] = probe_loop_limit(block);
    order_blocks();
  }

  // The stack probe loop of a prologue whose frame spans many pages, as a
  // block of its own (no branch enters it but at its start):
  //     1: sub $4096, %rsp; movq $N, (%rsp); cmp %limit, %rsp; jne 1b
  // The register that holds the limit, when the block is that loop.
  std::optional<unsigned> probe_loop_limit(std::size_t block) const {
    const Block& b = blocks_[block];
    if (b.end - b.first != 4) return std::nullopt;
    const Instruction& step = code_[b.first];
    const Instruction& store = code_[b.first + 1];
    const Instruction& compare = code_[b.first + 2];
    const Instruction& jump = code_[b.first + 3];
    const unsigned rsp = families_[kRsp];
    const bool steps = step.opcode == "SUB64ri32" && step.immediate == kFrameReach &&
                       !step.reads.empty() && step.reads[0] == rsp;
    const bool probes = store.opcode == "MOV64mi32" && store.memory && store.memory->base == rsp &&
                        store.memory->index == 0 && store.memory->displacement == 0 &&
                        store.memory->segment == 0;
    const bool compares = (compare.opcode == "CMP64rr" || compare.opcode == "CMP64rr_REV") &&
                          compare.reads.size() >= 2 && compare.reads[0] == rsp &&
                          compare.reads[1] != rsp;
    const bool loops = jump.kind == InstructionKind::ConditionalJump && !jump.indirect &&
                       jump.target == step.address && !jump.immediates.empty() &&
                       jump.immediates.back() == kNotEqual;
    if (!steps || !probes || !compares || !loops) return std::nullopt;
    return gpr(compare.reads[1]);
  }

  // What the probe loop leaves, run from `state` to its end: from a stack
  // pointer s down to the limit t, one page at a time, each page written.
  // Only when s - t is a positive number of whole pages (the loop then ends
  // at t) and s is no deeper than the stack known to be there (so its first
  // probe is at most a page below it).
  std::optional<State> probe_loop_exit(std::size_t block, const State& state) const {
    const Value& rsp = state.registers[kRsp];
    const Value& limit = state.registers[*probe_loops_[block]];
    if (!rsp.is_frame() || !limit.is_frame()) return std::nullopt;
    const int64_t s = rsp.constant, t = limit.constant;
    if (!near(s) || !near(t) || t >= s || (s - t) % kFrameReach != 0 || s < state.probed)
      return std::nullopt;
    State out = state;
    out.registers[kRsp] = limit;
    out.probed = std::min(out.probed, t);
    out.drop_slots_if([&](const Slot& slot) { return slot.offset < s && t < slot.offset + 8; });
    out.flags = Flags{limit, limit};
    out.prune();
    return out;
  }

  // Blocks in reverse post-order from the entry (the rest after them): a
  // block is run after its predecessors where the loops allow, so the flow
  // settles in few passes.
  void order_blocks() {
    std::vector<std::vector<std::size_t>> next(blocks_.size());
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      const std::size_t last = blocks_[block].end - 1;
      const Instruction& instruction = code_[last];
      const InstructionKind kind = instruction.kind;
      const bool branches =
          kind == InstructionKind::Jump || kind == InstructionKind::ConditionalJump;
      if (branches && instruction.target)
        if (const auto target = index_of_instruction_at(code_, *instruction.target))
          next[block].push_back(block_of_[*target]);
      const bool falls = kind != InstructionKind::Jump && kind != InstructionKind::Return &&
                         kind != InstructionKind::Trap &&
                         !(kind == InstructionKind::Call && context_.never_returns(instruction));
      if (falls && last + 1 < code_.size()) next[block].push_back(block_of_[last + 1]);
      for (std::size_t i = blocks_[block].first; i <= last; ++i)
        for (const std::size_t pad : pads_of_call_[i]) next[block].push_back(pad);
    }
    std::vector<std::size_t> post;
    std::vector<uint8_t> seen(blocks_.size(), 0);
    for (std::size_t root = 0; root < blocks_.size(); ++root) {
      if (seen[root]) continue;
      // Iterative depth-first walk: (block, next successor to visit).
      std::vector<std::pair<std::size_t, std::size_t>> stack = {{root, 0}};
      seen[root] = 1;
      while (!stack.empty()) {
        auto& [block, at] = stack.back();
        if (at < next[block].size()) {
          const std::size_t successor = next[block][at++];
          if (!seen[successor]) {
            seen[successor] = 1;
            stack.emplace_back(successor, 0);
          }
          continue;
        }
        post.push_back(block);
        stack.pop_back();
      }
    }
    order_.assign(blocks_.size(), 0);
    for (std::size_t i = 0; i < post.size(); ++i) order_[post[post.size() - 1 - i]] = i;
  }

  bool is_fill(std::size_t block) const {
    for (std::size_t i = blocks_[block].first; i < blocks_[block].end; ++i)
      if (code_[i].kind != InstructionKind::Padding) return false;
    return true;
  }

  // Blocks run until nothing changes. A block's entry state is the meet of
  // what its incoming edges carry now; a block that has run often is met
  // with its own earlier entry state too, which bounds the iterations.
  void flow_from(std::size_t first, State seed) {
    incoming_[first].emplace_back(kSeedEdge, std::move(seed));
    std::set<std::pair<std::size_t, std::size_t>> work = {{order_[first], first}};
    while (!work.empty()) {
      const std::size_t block = work.begin()->second;
      work.erase(work.begin());
      std::optional<State> state = entry_state(block);
      if (!state) continue;
      if (in_[block] && ++visits_[block] > kVisitsBeforeWidening)
        keep_joins(*state, *in_[block], block);
      if (visits_[block] > kVisitsBeforeGivingUp) give_up_facts(*state, *in_[block], block);
      if (in_[block] && *in_[block] == *state) continue;
      in_[block] = *state;
      for (auto& [edge, next_state] : walk_block(block, std::move(*state))) {
        const std::size_t next = edge.first;
        const uint64_t key = (uint64_t{block} << 32) | edge.second;
        auto& edges = incoming_[next];
        auto it = std::find_if(edges.begin(), edges.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == edges.end()) {
          edges.emplace_back(key, std::move(next_state));
        } else if (!(it->second == next_state)) {
          it->second = std::move(next_state);
        } else {
          continue;
        }
        work.emplace(order_[next], next);
      }
    }
  }

  // A state reaching `block` may mention the block's join symbols from an
  // earlier pass through it: such a mention names the value the register
  // had then, which is still its value only if the register kept it.
  // Whether the state names a join symbol of the block anywhere.
  static bool names_joins_of(const State& state, std::size_t block) {
    const auto names = [&](const Value& value) {
      for (uint8_t i = 0; i < value.count; ++i)
        if (is_join_of(value.terms[i].symbol, block)) return true;
      return false;
    };
    return std::any_of(state.registers.begin(), state.registers.end(), names) ||
           std::any_of(state.slots.begin(), state.slots.end(),
                       [&](const Slot& slot) { return names(slot.value); }) ||
           std::any_of(state.windows.begin(), state.windows.end(),
                       [&](const Window& window) { return names(window.key); }) ||
           std::any_of(state.lengths.begin(), state.lengths.end(),
                       [&](const LengthBound& b) { return names(b.key) || names(b.length); }) ||
           std::any_of(state.ranges.begin(), state.ranges.end(),
                       [&](const Range& range) { return names(range.key); }) ||
           std::any_of(
               state.relations.begin(), state.relations.end(),
               [&](const Relation& fact) { return names(fact.left) || names(fact.right); }) ||
           std::any_of(state.choices.begin(), state.choices.end(),
                       [&](const Choice& choice) { return is_join_of(choice.symbol, block); }) ||
           std::any_of(state.masked.begin(), state.masked.end(),
                       [&](const Masked& entry) { return names(entry.source); }) ||
           (state.unsafe_unchecked && names(*state.unsafe_unchecked)) ||
           (state.unsafe_current && names(*state.unsafe_current)) ||
           std::any_of(state.not_below.begin(), state.not_below.end(),
                       [&](const Flags& fact) { return names(fact.left) || names(fact.right); }) ||
           std::any_of(state.flag_values.begin(), state.flag_values.end(),
                       [&](const FlagValue& value) {
                         return names(value.flags.left) || names(value.flags.right);
                       }) ||
           (state.flags && (names(state.flags->left) || names(state.flags->right)));
  }

  void forget_earlier_joins(std::size_t block, State& state) const {
    std::vector<Symbol> joins;  // this block's join symbols the state names
    const auto collect = [&](const Value& value) {
      for (uint8_t i = 0; i < value.count; ++i)
        if (is_join_of(value.terms[i].symbol, block)) add_once(joins, value.terms[i].symbol);
    };
    for (const Value& value : state.registers) collect(value);
    for (const Slot& slot : state.slots) collect(slot.value);
    for (const Window& window : state.windows) collect(window.key);
    for (const LengthBound& bound : state.lengths) collect(bound.key), collect(bound.length);
    for (const Range& range : state.ranges) collect(range.key);
    for (const Relation& fact : state.relations) collect(fact.left), collect(fact.right);
    for (const Choice& choice : state.choices) collect(Value::of(choice.symbol));
    for (const Masked& entry : state.masked) collect(entry.source);
    if (state.unsafe_unchecked) collect(*state.unsafe_unchecked);
    if (state.unsafe_current) collect(*state.unsafe_current);
    for (const Flags& fact : state.not_below) collect(fact.left), collect(fact.right);
    for (const FlagValue& value : state.flag_values)
      collect(value.flags.left), collect(value.flags.right);
    if (state.flags) collect(state.flags->left), collect(state.flags->right);
    for (const Symbol join : joins) {
      // A slot that names an earlier join holds a value the analysis lost
      // (as a register would): it stays, so that the join of the slot's
      // values comes out as the slot's own join symbol, not as nothing.
      for (Slot& slot : state.slots)
        if (slot.value.mentions(join) && !(slot.value == Value::of(join))) {
          state.count_mentions(slot.value, -1);
          slot.value = Value::unknown();
        }
    }
    for (const Symbol join : joins) {
      // Still the value of the place it joined: the same value.
      bool kept = false;
      for (unsigned reg = 0; reg < kRegisters && !kept; ++reg)
        kept = join == join_symbol(block, reg) && state.registers[reg] == Value::of(join);
      for (const Slot& slot : state.slots)
        if (!kept && join == slot_join_symbol(block, slot.offset) && slot.value == Value::of(join))
          kept = true;
      if (!kept) state.redefine(join);
    }
  }

  // What holds on both: values that differ become the block's join
  // symbols, facts must hold on both.
  void meet(State& into, const State& other, std::size_t block) const {
    // Choices about the same symbol hold on either path: their union does.
    std::vector<Choice> choices;
    for (const Choice& mine : into.choices)
      if (const Choice* theirs = other.choice_of(mine.symbol)) {
        std::vector<Value> places = mine.values;
        places.insert(places.end(), theirs->values.begin(), theirs->values.end());
        State scratch;
        scratch.choose(mine.symbol, std::move(places));
        choices.insert(choices.end(), scratch.choices.begin(), scratch.choices.end());
      }
    std::vector<std::pair<Symbol, std::vector<Value>>> joined;  // new choices of join symbols
    std::vector<Symbol> redefined;
    for (unsigned reg = 0; reg < kRegisters; ++reg) {
      if (into.registers[reg] == other.registers[reg]) continue;
      const Symbol join = join_symbol(block, reg);
      redefined.push_back(join);
      // Frame addresses and places of the image on both paths: the join is
      // one of them.
      auto places = into.alternatives(into.registers[reg]);
      const auto theirs = other.alternatives(other.registers[reg]);
      if (places && theirs) {
        places->insert(places->end(), theirs->begin(), theirs->end());
        joined.emplace_back(join, std::move(*places));
      }
      // A value that becomes the join symbol now drops what was known of
      // the join symbol's earlier value.
      if (!(into.registers[reg] == Value::of(join))) into.redefine(join);
      into.registers[reg] = Value::of(join);
    }
    std::erase_if(choices, [&](const Choice& choice) {
      return std::find(redefined.begin(), redefined.end(), choice.symbol) != redefined.end();
    });
    into.choices = std::move(choices);
    for (auto& [join, places] : joined) into.choose(join, std::move(places));
    into.probed = std::max(into.probed, other.probed);
    // A slot both hold with different values holds its join symbol.
    std::vector<std::pair<int64_t, bool>> joined_slots;  // (offset, held the join already)
    into.drop_slots_if([&](const Slot& slot) {
      const auto theirs = std::find_if(other.slots.begin(), other.slots.end(),
                                       [&](const Slot& s) { return s.offset == slot.offset; });
      if (theirs == other.slots.end()) return true;
      if (theirs->value == slot.value) return false;
      if (slot.offset >= -kSlotJoinReach && slot.offset < kSlotJoinReach && block < kSlotJoinBlocks)
        joined_slots.emplace_back(slot.offset,
                                  slot.value == Value::of(slot_join_symbol(block, slot.offset)));
      return true;
    });
    for (const auto& [offset, held] : joined_slots) {
      const Symbol join = slot_join_symbol(block, offset);
      if (!held) into.redefine(join);
      into.add_slot(offset, Value::of(join));
    }
    keep_common(into.lengths, other.lengths);
    keep_common(into.relations, other.relations);
    keep_common(into.masked, other.masked);
    std::erase_if(into.unsafe_frames, [&](UnsafeFrame& frame) {
      const UnsafeFrame* theirs = other.unsafe_frame_of(frame.top);
      if (theirs == nullptr) return true;
      frame.low = std::max(frame.low, theirs->low);
      return false;
    });
    // A value stored unchecked on either way stays unchecked.
    if (into.unsafe_unchecked != other.unsafe_unchecked) into.unsafe_unchecked = Value::unknown();
    if (into.unsafe_current != other.unsafe_current) into.unsafe_current.reset();
    keep_common(into.unsafe_tops, other.unsafe_tops);
    keep_common(into.not_below, other.not_below);
    keep_common(into.flag_values, other.flag_values);
    if (into.tested != other.tested) into.tested.reset();
    std::erase_if(into.ranges, [&](Range& range) {
      const Range* theirs = other.range_of(range.key);
      if (theirs == nullptr) return true;
      range.low = std::min(range.low, theirs->low);
      range.high = std::max(range.high, theirs->high);
      return false;
    });
    std::vector<Window> windows;
    for (const Window& a : into.windows)
      for (const Window& b : other.windows)
        if (a.zone == b.zone && a.key == b.key &&
            (zones_[a.zone].span || std::max(a.low, b.low) < std::min(a.high, b.high)))
          add_window(windows, {a.zone, a.key, std::max(a.low, b.low), std::min(a.high, b.high)});
    into.windows = std::move(windows);
    if (into.flags != other.flags) into.flags.reset();
  }

  // A register that held the block's join symbol keeps it: values then stop
  // changing, and the facts, which only shrink once they do, settle too.
  void keep_joins(State& state, const State& earlier, std::size_t block) const {
    for (unsigned reg = 0; reg < kRegisters; ++reg) {
      const Symbol join = join_symbol(block, reg);
      if (earlier.registers[reg] == Value::of(join) && !(state.registers[reg] == Value::of(join))) {
        state.redefine(join);
        state.registers[reg] = Value::of(join);
      }
    }
    for (const Slot& slot : earlier.slots) {
      const Symbol join = slot_join_symbol(block, slot.offset);
      if (!(slot.value == Value::of(join))) continue;
      const auto mine = std::find_if(state.slots.begin(), state.slots.end(),
                                     [&](const Slot& s) { return s.offset == slot.offset; });
      if (mine == state.slots.end() || mine->value == Value::of(join)) continue;
      const int64_t offset = slot.offset;
      state.redefine(join);
      state.drop_slots_if([&](const Slot& s) { return s.offset == offset; });
      state.add_slot(offset, Value::of(join));
    }
  }

  // A block still changing after many runs keeps no facts, and each
  // register that changed since its earlier entry holds its join symbol:
  // the flow then settles, knowing less there.
  void give_up_facts(State& state, const State& earlier, std::size_t block) const {
    state.clear_slots();
    state.windows.clear();
    state.lengths.clear();
    state.ranges.clear();
    state.relations.clear();
    state.choices.clear();
    state.unsafe_frames.clear();
    state.masked.clear();
    state.unsafe_current.reset();
    state.unsafe_tops.clear();
    state.not_below.clear();
    state.flag_values.clear();
    state.tested.reset();
    state.flags.reset();
    for (unsigned reg = 0; reg < kRegisters; ++reg)
      if (reg != kRsp && !(state.registers[reg] == earlier.registers[reg])) {
        state.redefine(join_symbol(block, reg));
        state.registers[reg] = Value::of(join_symbol(block, reg));
      }
  }

  std::optional<State> entry_state(std::size_t block) const {
    const auto& edges = incoming_[block];
    if (edges.empty()) return std::nullopt;
    State state = edges.front().second;
    forget_earlier_joins(block, state);
    for (std::size_t i = 1; i < edges.size(); ++i) {
      const State& other = edges[i].second;
      if (!names_joins_of(other, block)) {
        meet(state, other, block);
        continue;
      }
      State cleaned = other;
      forget_earlier_joins(block, cleaned);
      meet(state, cleaned, block);
    }
    if (edges.size() > 1) relate_joins(block, state);
    return state;
  }

  // Induction variables that move together: where registers a and b differ
  // between the edges into a block (each became its join symbol), a - k * b
  // may still be the same value V on every edge, k a whole number (a
  // pointer and the index it is made from, two pointers with one step).
  // Then a holds k * join(b) + V, and the guard's compare of one reaches
  // the write through the other. Each relation is checked on every edge
  // with the values the edges carry (an edge from inside the loop names the
  // join symbols of the last iteration, which must cancel out of V); k
  // comes from the block's earlier entry state or from two edges on which
  // both registers hold constant distances.
  void relate_joins(std::size_t block, State& state) const {
    const auto& edges = incoming_[block];
    // The registers and frame slots that hold their join symbols.
    struct Place {
      bool slot = false;
      unsigned reg = 0;
      int64_t offset = 0;
    };
    const auto join_of = [&](const Place& place) {
      return place.slot ? slot_join_symbol(block, place.offset) : join_symbol(block, place.reg);
    };
    const auto held_in = [&](const State& in, const Place& place) -> std::optional<Value> {
      if (!place.slot) return in.registers[place.reg];
      for (const Slot& slot : in.slots)
        if (slot.offset == place.offset) return slot.value;
      return std::nullopt;
    };
    std::vector<Place> joined;
    for (unsigned reg = 0; reg < kRegisters; ++reg)
      if (reg != kRsp && state.registers[reg] == Value::of(join_symbol(block, reg)))
        joined.push_back({false, reg, 0});
    for (const Slot& slot : state.slots)
      if (slot.value == Value::of(slot_join_symbol(block, slot.offset)))
        joined.push_back({true, 0, slot.offset});
    if (joined.size() < 2) return;
    const auto value_on = [&](std::size_t edge, const Place& place) {
      return held_in(edges[edge].second, place);
    };
    // The step of a place between the first edge and the first other on
    // which its distance is a constant.
    const auto step = [&](const Place& place) -> std::optional<std::pair<std::size_t, int64_t>> {
      const auto first = value_on(0, place);
      if (!first) return std::nullopt;
      for (std::size_t e = 1; e < edges.size(); ++e)
        if (const auto other = value_on(e, place))
          if (const auto d = combine(*other, *first, -1); d && d->is_constant())
            if (d->constant != 0 && near(d->constant)) return std::pair(e, d->constant);
      return std::nullopt;
    };
    // a - k * b on every edge, when it is one value naming no join symbol of
    // this block.
    const auto invariant = [&](const Place& a, const Place& b, int64_t k) -> std::optional<Value> {
      std::optional<Value> common;
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto va = value_on(e, a), vb = value_on(e, b);
        if (!va || !vb) return std::nullopt;
        const auto v = combine(*va, *vb, -k);
        if (!v || !near(v->constant) || (common && !(*common == *v))) return std::nullopt;
        common = v;
      }
      for (uint8_t i = 0; i < common->count; ++i)
        if (is_join_of(common->terms[i].symbol, block)) return std::nullopt;
      return common;
    };
    // Bases first: places that hold no zone's base (an index, a pointer,
    // not a distance from a zone, which must keep its base's symbols for
    // its compare to teach anything), registers before slots, the smallest
    // steps first.
    std::vector<std::tuple<bool, bool, int64_t, std::size_t>> order;
    for (std::size_t i = 0; i < joined.size(); ++i) {
      const auto s = step(joined[i]);
      const auto first = value_on(0, joined[i]);
      order.emplace_back(!first || names_a_zone_base(*first), joined[i].slot,
                         s ? std::abs(s->second) : INT64_MAX, i);
    }
    std::sort(order.begin(), order.end());
    const std::optional<State>& earlier = in_[block];
    std::vector<std::size_t> bases;
    for (const auto& [distance, slot, magnitude, ai] : order) {
      const Place& a = joined[ai];
      std::optional<Value> relation;  // a's value
      for (const std::size_t bi : bases) {
        const Place& b = joined[bi];
        std::vector<int64_t> ks;
        const Symbol base = join_of(b);
        if (earlier)
          if (const auto eb = held_in(*earlier, b); eb && *eb == Value::of(base))
            if (const auto ea = held_in(*earlier, a))
              if (const int64_t k = ea->coefficient_of(base); k != 0) ks.push_back(k);
        const auto sa = step(a), sb = step(b);
        if (sa && sb && sa->first == sb->first && sa->second % sb->second == 0)
          ks.push_back(sa->second / sb->second);
        for (const int64_t k : ks)
          if (const auto v = invariant(a, b, k))
            if (const auto held = combine(*v, Value::of(base), k)) {
              relation = *held;
              break;
            }
        if (relation) break;
      }
      if (!relation) {
        bases.push_back(ai);
        continue;
      }
      state.redefine(join_of(a));
      if (!a.slot) {
        state.registers[a.reg] = *relation;
      } else {
        const int64_t offset = a.offset;
        state.drop_slots_if([&](const Slot& s) { return s.offset == offset; });
        state.add_slot(offset, *relation);
      }
    }
  }

  // Whether `value` is what an instruction that writes a 32-bit register
  // made (the processor clears the register's upper half): the first
  // symbol such an instruction defines, for opcodes named by that width
  // (ADD32rr, MOVZX32rm8, LEA64_32r, AND32i32). Bit scans may leave the register as
  // it was and are not counted.
  bool made_by_32_bit_operation(const Value& value) const {
    if (!value.known || value.count != 1 || value.terms[0].coefficient != 1 || value.constant != 0)
      return false;
    const Symbol symbol = value.terms[0].symbol;
    if ((symbol >> 40) != 1 || (symbol & 3) != 0) return false;
    const std::size_t index = (symbol & ((uint64_t{1} << 40) - 1)) >> 2;
    if (index >= code_.size()) return false;
    const std::string_view op = code_[index].opcode;
    if (op.starts_with("BS") || op.starts_with("CMPXCHG") || op.starts_with("XCHG")) return false;
    std::size_t letters = 0;
    while (letters < op.size() && op[letters] >= 'A' && op[letters] <= 'Z') ++letters;
    const std::string_view width = op.substr(letters);
    // The 32i32 forms (and $imm, %eax) write eax, implicitly.
    return width.starts_with("32r") || width.starts_with("64_32r") || width == "32i32";
  }

  bool names_a_zone_base(const Value& value) const {
    for (const ZoneShape& zone : zones_)
      for (uint8_t i = 0; i < zone.base.count; ++i)
        if (value.mentions(zone.base.terms[i].symbol)) return true;
    return false;
  }

  static bool is_join_of(Symbol symbol, std::size_t block) {
    if ((symbol >> 40) == 4) return ((symbol >> 20) & 0xfffff) == (block & 0xfffff);
    return (symbol >> 40) == 2 && ((symbol >> 5) & ((uint64_t{1} << 35) - 1)) == block;
  }

  // Runs the block from `state`; returns the states leaving it, per successor.
  // Each edge: (successor block, which edge of this block: 0 falls or
  // jumps, 1 a conditional jump taken, 2 + i the unwinder's from call i).
  using Edges = std::vector<std::pair<std::pair<std::size_t, uint64_t>, State>>;
  Edges walk_block(std::size_t block, State state) {
    Edges out;
    if (probe_loops_[block] && blocks_[block].end < code_.size())
      if (auto exit = probe_loop_exit(block, state)) {
        out.emplace_back(std::pair{block_of_[blocks_[block].end], uint64_t{0}}, std::move(*exit));
        return out;
      }
    for (std::size_t i = blocks_[block].first; i < blocks_[block].end; ++i) {
      if (i + 1 == blocks_[block].end) {
        successors(i, state, out);
        return out;
      }
      transfer(i, state);
      unwind_edges(i, state, out);
    }
    return out;
  }

  // A failure raised in call `index` continues at its landing pads, with
  // the registers the call keeps (the unwinder restores them) and the
  // exception's pointer and selector in rax and rdx.
  void unwind_edges(std::size_t index, const State& after, Edges& out) const {
    if (code_[index].kind != InstructionKind::Call) return;
    for (const std::size_t pad : pads_of_call_[index]) {
      State state = after;
      state.registers[0] = Value::of(clobbered_symbol(index, 0));
      state.registers[2] = Value::of(clobbered_symbol(index, 2));
      state.flags.reset();
      out.emplace_back(std::pair{pad, uint64_t{2} + index}, std::move(state));
    }
  }

  void successors(std::size_t index, State& state, Edges& out) {
    const Instruction& instruction = code_[index];
    std::optional<Flags> flags = state.flags;
    const std::optional<Symbol> tested = state.tested;
    transfer(index, state);
    state.prune();
    unwind_edges(index, state, out);
    const InstructionKind kind = instruction.kind;
    if (kind == InstructionKind::Return || kind == InstructionKind::Trap) return;
    if (kind == InstructionKind::Call && context_.never_returns(instruction)) return;
    auto block_at = [&](uint64_t address) -> std::optional<std::size_t> {
      const auto target = index_of_instruction_at(code_, address);
      if (!target) return std::nullopt;
      return block_of_[*target];
    };
    if (kind == InstructionKind::Jump) {
      if (instruction.target)
        if (const auto next = block_at(*instruction.target))
          out.emplace_back(std::pair{*next, uint64_t{0}}, std::move(state));
      return;
    }
    if (kind == InstructionKind::ConditionalJump) {
      State taken = state, falls = std::move(state);
      if (flags && !instruction.immediates.empty() && instruction.opcode.starts_with("JCC")) {
        const int64_t condition = instruction.immediates.back();
        // Where the compare says left >=u right (or left >u right).
        if (condition == kBelow) learn(falls, *flags, 0);
        if (condition == kAboveOrEqual) learn(taken, *flags, 0);
        if (condition == kBelowOrEqual) learn(falls, *flags, 1);
        if (condition == kAbove) learn(taken, *flags, 1);
        if (condition == kBelow) learn_unsafe_frame(falls, *flags, 0);
        if (condition == kAboveOrEqual) learn_unsafe_frame(taken, *flags, 0);
        if (condition == kBelowOrEqual) learn_unsafe_frame(falls, *flags, 1);
        if (condition == kAbove) learn_unsafe_frame(taken, *flags, 1);
        if (condition == kBelow) learn_not_below(falls, *flags, 0);
        if (condition == kAboveOrEqual) learn_not_below(taken, *flags, 0);
        if (condition == kBelowOrEqual) learn_not_below(falls, *flags, 1);
        if (condition == kAbove) learn_not_below(taken, *flags, 1);
        // Where it says left <u right (or left <=u right).
        if (condition == kBelow) learn_range(taken, *flags, 0);
        if (condition == kAboveOrEqual) learn_range(falls, *flags, 0);
        if (condition == kBelowOrEqual) learn_range(taken, *flags, 1);
        if (condition == kAbove) learn_range(falls, *flags, 1);
        // Where it says left == right, and where left <=u a constant.
        if (condition == kEqual) learn_equal(taken, *flags);
        if (condition == kNotEqual) learn_equal(falls, *flags);
        if (condition == kBelow) learn_at_most(taken, *flags, -1);
        if (condition == kAboveOrEqual) learn_at_most(falls, *flags, -1);
        if (condition == kBelowOrEqual) learn_at_most(taken, *flags, 0);
        if (condition == kAbove) learn_at_most(falls, *flags, 0);
      }
      if (tested && !instruction.immediates.empty() && instruction.opcode.starts_with("JCC"))
        if (const FlagValue* found = taken.flag_value_of(*tested)) {
          const FlagValue value_of_test = *found;  // the edges' states change below
          const FlagValue* value = &value_of_test;
          // The edge where the setcc's result is zero: its condition failed.
          const int64_t condition = instruction.immediates.back();
          State* zero = condition == kNotEqual ? &falls : condition == kEqual ? &taken : nullptr;
          State* set = condition == kNotEqual ? &taken : condition == kEqual ? &falls : nullptr;
          if (zero && value->condition == kBelow) learn_not_below(*zero, value->flags, 0);
          if (zero && value->condition == kBelowOrEqual) learn_not_below(*zero, value->flags, 1);
          if (set && value->condition == kAboveOrEqual) learn_not_below(*set, value->flags, 0);
          if (set && value->condition == kAbove) learn_not_below(*set, value->flags, 1);
        }
      if (instruction.target)
        if (const auto next = block_at(*instruction.target))
          out.emplace_back(std::pair{*next, uint64_t{1}}, std::move(taken));
      if (index + 1 < code_.size())
        out.emplace_back(std::pair{block_of_[index + 1], uint64_t{0}}, std::move(falls));
      return;
    }
    if (index + 1 < code_.size())
      out.emplace_back(std::pair{block_of_[index + 1], uint64_t{0}}, std::move(state));
  }

  // The compare says left >=u right + extra (extra 1: left >u right), of a
  // distance from a zone's base: left = sign * base + rest + c. Each zone
  // whose base's symbols left holds (all with one sign) learns from it.
  void learn(State& state, const Flags& flags, int64_t extra) const {
    if (!learns_) return;
    const Value& left = flags.left;
    if (!left.known || !flags.right.known || !near(left.constant)) return;
    for (Zone zone = 0; zone < zones_.size(); ++zone) {
      const ZoneShape& shape = zones_[zone];
      const int64_t sign = left.coefficient_of(shape.base.terms[0].symbol);
      if (sign != 1 && sign != -1) continue;
      Value rest = left;
      bool holds_base = true;
      for (uint8_t i = 0; i < shape.base.count; ++i) {
        const Term& term = shape.base.terms[i];
        holds_base = holds_base && left.coefficient_of(term.symbol) == sign * term.coefficient;
        rest = rest.symbols_without(term.symbol);
      }
      if (!holds_base || !near(shape.base.constant)) continue;
      learn_about(state, zone, sign, rest, left.constant, flags, extra);
    }
  }

  // The compare says left >=u right + extra: kept when left is a distance
  // of a masked value (the variable-size objects' room checks).
  static void learn_not_below(State& state, const Flags& flags, int64_t extra) {
    const Value& left = flags.left;
    if (!left.known || !flags.right.known) return;
    const bool of_masked =
        std::any_of(left.terms.begin(), left.terms.begin() + left.count,
                    [&](const Term& term) { return state.masked_of(term.symbol) != nullptr; });
    if (!of_masked) return;
    if (extra == 0) {
      add_once(state.not_below, flags);
    } else if (flags.right.is_constant() && near(flags.right.constant)) {
      add_once(state.not_below, Flags{left, flags.right.plus(extra)});
    }
  }

  // The compare says left <u right + extra, right a constant: left's
  // symbols lie in a range (an index the store guard bounded by its
  // object's size).
  void learn_range(State& state, const Flags& flags, int64_t extra) const {
    if (!learns_ || !context_.every_write) return;
    const Value& left = flags.left;
    if (!left.known || left.count == 0 || !flags.right.is_constant()) return;
    const int64_t bound = flags.right.constant + extra;  // left in [0, bound)
    if (bound <= 0 || bound > kRangeLimit || !near(left.constant)) return;
    const Value key = left.symbols_without(0);
    // key = left - c, in [-c, bound - 1 - c].
    add_range(state.ranges, {key, -left.constant, bound - 1 - left.constant});
  }

  // The compare says left == right: kept for the loops checked before they
  // run (their count's confirmation, a compare of the latch's value after
  // the last iteration with the value that ends the loop).
  void learn_equal(State& state, const Flags& flags) const {
    if (!learns_ || !context_.every_write) return;
    if (!flags.left.known || !flags.right.known || flags.left == flags.right) return;
    add_once(state.relations, Relation{Relation::kEqual, flags.left, flags.right});
  }

  // The compare says left <=u right + extra, right a constant: a bound too
  // wide for a range (a loop's count, compared before the loop so that its
  // range's length does not wrap).
  void learn_at_most(State& state, const Flags& flags, int64_t extra) const {
    if (!learns_ || !context_.every_write) return;
    const Value& left = flags.left;
    if (!left.known || left.count == 0 || !flags.right.is_constant()) return;
    const uint64_t right = static_cast<uint64_t>(flags.right.constant);
    if (extra < 0 && right == 0) return;  // left <u 0: an edge never taken
    const uint64_t bound = right + static_cast<uint64_t>(extra);
    if (bound < static_cast<uint64_t>(kRangeLimit)) return;  // learn_range's part
    add_once(state.relations,
             Relation{Relation::kAtMost, left, Value::number(static_cast<int64_t>(bound))});
  }

  // left = sign * (base symbols) + rest + c, rest without a constant.
  void learn_about(State& state, Zone zone, int64_t sign, const Value& rest, int64_t c,
                   const Flags& flags, int64_t extra) const {
    // A key without symbols is an address the code writes as a number (a
    // field of a null pointer on a path the program never takes).
    if (!rest.known) return;
    const int64_t base_offset = zones_[zone].base.constant;
    if (const auto span = zones_[zone].span; span && sign == -1) {
      // left = rest - base + o <u span + r says nothing; >=u says
      // rest - base ∉ [-o, span + r - o).
      const Value& right = flags.right;
      if (!right.known || right.count != 1 || right.terms[0].symbol != *span ||
          right.terms[0].coefficient != 1 || !near(right.constant))
        return;
      const int64_t o = c + base_offset;
      add_window(state.windows, {zone, rest, -o, right.constant + extra - o});
      return;
    }
    if (zones_[zone].span && flags.right.is_constant()) return;
    if (flags.right.is_constant()) {
      if (!near(flags.right.constant)) return;
      const int64_t bound = flags.right.constant + extra;
      if (bound <= 0) return;
      if (sign == -1) {
        // left = (rest - base) + o, o = c + base offset: rest - base ∉ [-o, bound - o).
        const int64_t o = c + base_offset;
        add_window(state.windows, {zone, rest, -o, bound - o});
      } else {
        // left = base - key + o with key = -rest, o = c - base offset:
        // key - base ∉ [o - bound + 1, o + 1).
        const int64_t o = c - base_offset;
        add_window(state.windows, {zone, negated(rest).symbols_without(0), o - bound + 1, o + 1});
      }
      return;
    }
    if (sign == 1 && extra == 0) {
      // base - (key - o) >=u length.
      const int64_t o = c - base_offset;
      add_once(state.lengths, {zone, negated(rest).symbols_without(0), -o, flags.right});
    }
  }

  // ---- Registers ----

  std::optional<unsigned> gpr(unsigned family) const {
    for (unsigned reg = 0; reg < kRegisters; ++reg)
      if (families_[reg] == family) return reg;
    return std::nullopt;
  }

  // The address a memory operand names, when it is a sum the analysis can
  // write down (a vector index is not).
  std::optional<Value> address_of(const Instruction& instruction, const State& state) const {
    if (!instruction.memory) return std::nullopt;
    const MemoryOperand& memory = *instruction.memory;
    Value address = Value::number(memory.displacement);
    if (memory.base == rip_) {
      if (!instruction.memory_operand) return std::nullopt;
      address = Value::of(kImage).plus(static_cast<int64_t>(*instruction.memory_operand));
    } else if (memory.base != 0) {
      const auto base = gpr(memory.base);
      if (!base) return std::nullopt;
      const auto sum = combine(address, state.registers[*base], 1);
      if (!sum) return std::nullopt;
      address = *sum;
    }
    if (memory.index != 0) {
      const auto index = gpr(memory.index);
      if (!index) return std::nullopt;
      const auto sum = combine(address, state.registers[*index], memory.scale);
      if (!sum) return std::nullopt;
      address = *sum;
    }
    return address;
  }

  // What a memory operand holds when the analysis knows it by its place: the
  // thread pointer at %fs:0, the pending fuel's offset in its GOT slots, a
  // frame slot's value. (The word at %fs:0 is memory: it holds the thread
  // pointer because every write is proven to miss it, the third zone.)
  std::optional<Value> memory_value(const Instruction& instruction, const State& state) const {
    if (!instruction.memory) return std::nullopt;
    const MemoryOperand& memory = *instruction.memory;
    if (memory.segment == fs_ && memory.base == 0 && memory.index == 0 && memory.displacement == 0)
      return Value::of(kThreadPointer);
    if (memory.segment == gs_ && memory.base == 0 && memory.index == 0) {
      if (memory.displacement == VUMO_METERING_STACK_WINDOW_LOW_OFFSET)
        return Value::of(kStackWindowLow);
      if (memory.displacement == VUMO_METERING_STACK_WINDOW_SPAN_OFFSET)
        return Value::of(kStackWindowSpan);
    }
    if (memory.segment != 0) return std::nullopt;
    if (memory.base == rip_ && memory.index == 0 && instruction.memory_operand &&
        context_.pending_offset_slots != nullptr &&
        context_.pending_offset_slots->count(*instruction.memory_operand))
      return Value::of(kPendingOffset);
    if (reads_unsafe_slot(instruction)) return Value::of(kUnsafeOffset);
    if (const auto address = address_of(instruction, state))
      if (const Slot* slot = slot_at(state, *address)) return slot->value;
    return std::nullopt;
  }

  // An instruction that loads the unsafe stack pointer's offset from its GOT slot.
  bool reads_unsafe_slot(const Instruction& instruction) const {
    return context_.unsafe_stack_slots != nullptr && instruction.memory &&
           instruction.memory->base == rip_ && instruction.memory->index == 0 &&
           instruction.memory->segment == 0 && instruction.memory_operand &&
           context_.unsafe_stack_slots->count(*instruction.memory_operand) != 0;
  }

  // An instruction that takes the address of the unsafe stack pointer's TLS
  // descriptor (for the call of its resolver).
  bool takes_unsafe_descriptor(const Instruction& instruction) const {
    if (context_.tls_descriptor_slots == nullptr || instruction.opcode != "LEA64r" ||
        !instruction.memory || instruction.memory->base != rip_ || !instruction.memory_operand)
      return false;
    const auto it = context_.tls_descriptor_slots->find(*instruction.memory_operand);
    return it != context_.tls_descriptor_slots->end() && it->second == Counter::UnsafeStackPointer;
  }

  // A call of a TLS descriptor's resolver: `call *(%rax)` with rax holding
  // the descriptor's GOT slot (the loader fills it, and the GOT is
  // read-only once the plug-in is loaded). The slot's entry, or null.
  const std::optional<Counter>* tls_descriptor_call(const Instruction& instruction,
                                                    const State& before) const {
    if (context_.tls_descriptor_slots == nullptr || instruction.opcode != "CALL64m" ||
        !instruction.memory)
      return nullptr;
    const MemoryOperand& memory = *instruction.memory;
    const auto base = gpr(memory.base);
    if (!base || *base != 0 || memory.index != 0 || memory.segment != 0 || memory.displacement != 0)
      return nullptr;
    const Value& slot = before.registers[0];
    if (!slot.is_image_place() || slot.constant < 0) return nullptr;
    const auto it = context_.tls_descriptor_slots->find(static_cast<uint64_t>(slot.constant));
    return it == context_.tls_descriptor_slots->end() ? nullptr : &it->second;
  }

  // An instruction whose memory operand is the unsafe stack pointer: %fs:(r),
  // r holding its offset from the thread pointer, or one that
  // check_counter_accesses() found reaching it.
  bool is_unsafe_pointer_access(const Instruction& instruction, const State& state) const {
    if (!instruction.memory) return false;
    if (context_.unsafe_pointer_operands != nullptr &&
        context_.unsafe_pointer_operands->count(instruction.address) != 0)
      return true;
    const MemoryOperand& memory = *instruction.memory;
    if (memory.segment != fs_ || memory.index != 0 || memory.displacement != 0) return false;
    const auto base = gpr(memory.base);
    return base && state.registers[*base] == Value::of(kUnsafeOffset);
  }

  std::optional<unsigned> first_register_written(const Instruction& instruction) const {
    for (const unsigned family : instruction.writes)
      if (const auto reg = gpr(family)) return reg;
    return std::nullopt;
  }

  std::optional<Value> register_value(const State& state, unsigned family) const {
    if (const auto reg = gpr(family)) return state.registers[*reg];
    return std::nullopt;
  }

  const Slot* slot_at(const State& state, const Value& address) const {
    if (!address.is_frame()) return nullptr;
    for (const Slot& slot : state.slots)
      if (slot.offset == address.constant) return &slot;
    return nullptr;
  }

  // Where `address` may be when it is a frame address or a place of the
  // image plus a part whose range is known (an index bounded by its
  // object's size): the lowest and highest offsets from that base.
  struct Span {
    Symbol base;
    int64_t low, high;
  };
  // Whether a register of the memory operand may hold a frame address.
  bool names_frame(const Instruction& instruction, const State& state) const {
    const MemoryOperand& memory = *instruction.memory;
    for (const unsigned family : {memory.base, memory.index}) {
      if (family == 0 || family == rip_) continue;
      const auto reg = gpr(family);
      if (!reg || !state.registers[*reg].known || state.registers[*reg].mentions(kEntryStack))
        return true;
    }
    return false;
  }

  // The span of a memory operand whose address is too long to write down as
  // a sum: a frame address, a place of the image or of the unsafe stack in
  // its base register, and an index register whose value lies in a range.
  std::optional<Span> indexed_span(const Instruction& instruction, const State& state) const {
    if (!instruction.memory) return std::nullopt;
    const MemoryOperand& memory = *instruction.memory;
    if (memory.base == 0 || memory.base == rip_ || memory.index == 0) return std::nullopt;
    const auto base_reg = gpr(memory.base), index_reg = gpr(memory.index);
    if (!base_reg || !index_reg) return std::nullopt;
    const Value& base = state.registers[*base_reg];
    const Value& index = state.registers[*index_reg];
    if (!(base.is_frame() || base.is_image_place() || base.is_unsafe_place()) || !index.known ||
        !near(base.constant) || !near(index.constant))
      return std::nullopt;
    const Range* range = state.range_of(index.symbols_without(0));
    if (range == nullptr) return std::nullopt;
    int64_t low = 0, high = 0;
    if (__builtin_mul_overflow(range->low + index.constant, memory.scale, &low) ||
        __builtin_mul_overflow(range->high + index.constant, memory.scale, &high))
      return std::nullopt;
    if (low > high) std::swap(low, high);
    const int64_t offset = base.constant + memory.displacement;
    if (!near(low) || !near(high) || !near(offset)) return std::nullopt;
    return Span{base.terms[0].symbol, offset + low, offset + high};
  }

  // A write of `bytes` at `address`: the slots it may reach are forgotten.
  // The frame is taken to be written only through the function's own frame
  // addresses (as its saved registers and return address are): a write
  // through any other address, a callee's included, leaves the slots alone.
  // A frame address with a part the analysis does not know reaches any slot.
  void forget_slots(State& state, const std::optional<Value>& address, uint64_t bytes) const {
    if (address)
      if (const auto span = span_of(state, *address); span && span->base == kEntryStack) {
        const int64_t end = span->high + static_cast<int64_t>(bytes);
        state.drop_slots_if(
            [&](const Slot& slot) { return slot.offset < end && span->low < slot.offset + 8; });
        return;
      }
    if (address && !address->is_frame())
      if (const auto places = state.alternatives(*address)) {
        for (const Value& place : *places)
          if (place.is_frame()) forget_slots(state, place, bytes);
        return;
      }
    if (!address || !address->known || address->mentions(kEntryStack)) {
      if (!address || !address->is_frame()) {
        state.clear_slots();
        return;
      }
    } else {
      return;
    }
    const int64_t start = address->constant;
    const int64_t end = start + static_cast<int64_t>(bytes);
    state.drop_slots_if(
        [&](const Slot& slot) { return slot.offset < end && start < slot.offset + 8; });
  }

  // A new symbol for a value the instruction defines; what was known of the
  // symbol's value from an earlier run of the instruction goes.
  static Value fresh(Symbol symbol, State& state) {
    state.redefine(symbol);
    return Value::of(symbol);
  }
  static Value fresh(std::size_t index, unsigned k, State& state) {
    return fresh(defined_symbol(index, k), state);
  }

  void set(State& state, unsigned reg, const std::optional<Value>& value, std::size_t index,
           unsigned k) const {
    state.registers[reg] = value ? *value : fresh(index, k, state);
  }

  // ---- One instruction ----

  void transfer(std::size_t index, State& state) {
    const Instruction& instruction = code_[index];
    if (instruction.kind == InstructionKind::Padding) return;
    check_writes(index, state);

    const std::string_view op = instruction.opcode;
    const State before = state;
    auto read = [&](std::size_t n) -> std::optional<Value> {
      if (n >= instruction.reads.size()) return std::nullopt;
      return register_value(before, instruction.reads[n]);
    };
    std::optional<Value> result;   // of the first register written, when modelled
    std::optional<Value> product;  // of rax, by MUL64r
    std::optional<Flags> flags;
    bool modelled = true;

    if (op == "MOV64rr" || op == "MOV64rr_REV") {
      result = read(0);
    } else if (op == "LEA64r") {
      result = address_of(instruction, before);
    } else if (op == "ADD64ri8" || op == "ADD64ri32" || op == "SUB64ri8" || op == "SUB64ri32" ||
               op == "ADD64i32" || op == "SUB64i32") {  // the i32 forms: rax, implicit
      const int64_t imm = instruction.immediate.value_or(0);
      if (const auto a = read(0)) {
        result = op.starts_with("ADD") ? a->plus(imm) : a->plus(-imm);
        if (op.starts_with("SUB")) flags = Flags{*a, Value::number(imm)};
      }
    } else if (op == "INC64r" || op == "DEC64r") {
      if (const auto a = read(0)) result = a->plus(op == "INC64r" ? 1 : -1);
    } else if (op == "ADD64rr" || op == "ADD64rr_REV" || op == "SUB64rr" || op == "SUB64rr_REV") {
      const auto a = read(0), b = read(1);
      if (a && b) {
        const bool sub = op.starts_with("SUB");
        result = combine(*a, *b, sub ? -1 : 1);
        if (sub) flags = Flags{*a, *b};
      }
    } else if (op == "MUL64r" && instruction.reads.size() == 2) {
      // rdx:rax = rax * the operand: rax is the product modulo 2^64, a
      // multiple of the other factor when one is a constant.
      const auto a = read(0), b = read(1);
      if (a && b && (a->is_constant() || b->is_constant()))
        product = a->is_constant() ? combine(Value::number(0), *b, a->constant)
                                   : combine(Value::number(0), *a, b->constant);
      modelled = false;
    } else if (op == "NEG64r") {
      if (const auto a = read(0)) result = negated(*a);
    } else if (op == "NOT64r") {
      if (const auto a = read(0)) result = negated(*a).plus(-1);  // ~v = -v - 1
    } else if ((op == "SHL64ri" || op == "IMUL64rri8" || op == "IMUL64rri32") &&
               instruction.immediate) {
      // Multiplication by a constant (a shift by fewer than 32 places).
      const int64_t imm = *instruction.immediate;
      const bool shift = op == "SHL64ri";
      if (const auto a = read(0); a && (!shift || (imm >= 0 && imm < 32)))
        result = combine(Value::number(0), *a, shift ? int64_t{1} << imm : imm);
    } else if (op == "MOV64ri" || op == "MOV64ri32") {
      result = Value::number(instruction.immediate.value_or(0));
    } else if (op == "MOV32ri") {
      result = Value::number(instruction.immediate.value_or(0) & 0xffffffff);
    } else if (instruction.reads.empty() && !instruction.writes.empty() &&
               (op == "XOR32rr" || op == "XOR64rr" || op == "SUB32rr" || op == "SUB64rr")) {
      result = Value::number(0);  // the zeroing idiom
    } else if (op == "MOV64rm" && is_unsafe_pointer_access(instruction, before)) {
      result =
          before.unsafe_current ? *before.unsafe_current : fresh(unsafe_read_symbol(index), state);
    } else if (op == "MOV64rm") {
      result = memory_value(instruction, before);
    } else if (op == "ADD64rm" || op == "SUB64rm") {
      const auto a = read(0), b = memory_value(instruction, before);
      if (a && b) {
        const bool sub = op == "SUB64rm";
        result = combine(*a, *b, sub ? -1 : 1);
        if (sub) flags = Flags{*a, *b};
      }
    } else if (op.starts_with("CMP64")) {
      std::optional<Value> left, right;
      if (op == "CMP64rr" || op == "CMP64rr_REV") {
        left = read(0), right = read(1);
      } else if (op == "CMP64ri8" || op == "CMP64ri32" || op == "CMP64i32") {
        left = read(0), right = Value::number(instruction.immediate.value_or(0));
      } else {
        const std::optional<Value> memory = memory_value(instruction, before);
        if (op == "CMP64rm") left = read(0), right = memory;
        if (op == "CMP64mr") left = memory, right = read(0);
        if (op == "CMP64mi8" || op == "CMP64mi32")
          left = memory, right = Value::number(instruction.immediate.value_or(0));
      }
      if (left && right) flags = Flags{*left, *right};
    } else if (op == "CMP32ri8" || op == "CMP32ri" || op == "CMP32i32" || op == "CMP32rr" ||
               op == "CMP32rr_REV") {
      // A 32-bit compare says as much of a value whose upper half is zero
      // (one a 32-bit operation made): an index into an object, say.
      const auto left = read(0);
      const auto right =
          op.starts_with("CMP32rr")
              ? read(1)
              : std::optional<Value>(Value::number(instruction.immediate.value_or(0) & 0xffffffff));
      const auto narrow = [&](const std::optional<Value>& value) {
        return value && (value->is_constant() || made_by_32_bit_operation(*value));
      };
      if (narrow(left) && narrow(right)) flags = Flags{*left, *right};
      modelled = false;
    } else {
      modelled = false;
    }

    // The stack pointer's own moves.
    std::optional<Value> stack;
    const Value& rsp = before.registers[kRsp];
    if (op.starts_with("PUSH")) {
      stack = rsp.plus(-8);
    } else if (op.starts_with("POP")) {
      stack = rsp.plus(8);
    } else if (op == "LEAVE64") {
      stack = before.registers[5].plus(8);  // rsp = rbp, then rbp is popped
    } else if (instruction.kind == InstructionKind::Call) {
      stack = rsp;  // the callee pops what the call pushed
    } else if (instruction.kind == InstructionKind::Return) {
      stack = rsp.plus(8);
    }

    // Memory the instruction writes forgets the slots it may reach; a spill
    // into the frame records what it holds.
    if (instruction.kind == InstructionKind::Call) {
      // The return address goes below the stack pointer, outside the slots.
    } else if (op.starts_with("PUSH")) {
      const Value slot_address = rsp.plus(-8);
      forget_slots(state, slot_address, 8);
      if (op == "PUSH64r" && slot_address.is_frame())
        if (const auto value = read(0)) {
          state.add_slot(slot_address.constant, *value);
        }
    } else if (instruction.stores && instruction.memory) {
      const auto address = address_of(instruction, before);
      // An address too long to write down, of registers none of which is
      // a frame address, is not one either.
      if (address || names_frame(instruction, before))
        forget_slots(state, address, instruction.memory_bytes.value_or(kFrameReach));
      if (op == "MOV64mr" && address && address->is_frame())
        if (const auto value = read(0)) state.add_slot(address->constant, *value);
    } else if (instruction.stores && !is_string_write(op)) {
      state.clear_slots();  // somewhere the checker cannot tell
    } else if (instruction.stores) {
      forget_slots(state, before.registers[7], kFrameReach);  // at rdi, upwards
    }
    probe(instruction, before, state);

    // What the registers hold now.
    unsigned k = 0;
    bool first = true;
    for (const unsigned family : instruction.writes) {
      const auto reg = gpr(family);
      if (!reg) continue;
      if (*reg == kRsp && stack) {
        state.registers[kRsp] = *stack;
        continue;
      }
      if (first && modelled) {
        set(state, *reg, result, index, k++);
      } else if (*reg == 5 && op == "LEAVE64") {
        set(state, *reg, pop_value(before, before.registers[5]), index, k++);
      } else if (op == "POP64r" && first) {
        set(state, *reg, pop_value(before, rsp), index, k++);
      } else {
        state.registers[*reg] = fresh(index, k++, state);
      }
      first = false;
    }
    // A conditional move between frame addresses or places of the image
    // holds one of them.
    if (op == "CMOV64rr" && !instruction.writes.empty())
      if (const auto reg = gpr(instruction.writes.front()); reg && *reg != kRsp) {
        const auto kept = read(0), moved = read(1);
        auto places = kept ? before.alternatives(*kept) : std::nullopt;
        const auto others = moved ? before.alternatives(*moved) : std::nullopt;
        const Value& result = state.registers[*reg];
        if (places && others && result.known && result.count == 1) {
          places->insert(places->end(), others->begin(), others->end());
          state.choose(result.terms[0].symbol, std::move(*places));
        }
      }
    const std::optional<Counter>* descriptor = tls_descriptor_call(instruction, before);
    if (descriptor != nullptr) {
      // The resolver keeps every register but rax, which it sets to the
      // thread-local's offset: the pass's pending fuel's, the unsafe stack
      // pointer's, or another's.
      if (*descriptor == Counter::UnsafeStackPointer)
        state.registers[0] = Value::of(kUnsafeOffset);
      else if (*descriptor == Counter::PendingFuel)
        state.registers[0] = Value::of(kPendingOffset);
      else
        state.registers[0] = fresh(clobbered_symbol(index, 0), state);
    } else if (instruction.kind == InstructionKind::Call) {
      // The callee may change the registers the calling convention lets it:
      // rax, rcx, rdx, rsi, rdi, r8-r11 (the commit keeps all but r11).
      const bool commit = context_.commit_address && instruction.target == context_.commit_address;
      static constexpr unsigned kClobbered[] = {0, 1, 2, 6, 7, 8, 9, 10, 11};
      for (const unsigned reg : kClobbered)
        if (!commit || reg == 11) state.registers[reg] = fresh(clobbered_symbol(index, reg), state);
    }
    if (product) state.registers[0] = *product;
    if (op == "MOV64rm" && is_unsafe_pointer_access(instruction, before))
      if (const auto reg = first_register_written(instruction))
        if (state.registers[*reg].known) state.unsafe_current = state.registers[*reg];
    if (instruction.kind == InstructionKind::Call && descriptor == nullptr &&
        !(context_.commit_address && instruction.target == context_.commit_address))
      state.unsafe_current.reset();
    if (op == "MOV64mr" && is_unsafe_pointer_access(instruction, before))
      store_unsafe_pointer(read(0), state);
    // A setcc's result, and a test of it.
    std::optional<Symbol> tested;
    if (op == "SETCCr" && before.flags && !instruction.immediates.empty())
      if (const auto reg = first_register_written(instruction)) {
        const Value& result = state.registers[*reg];
        if (result.known && result.count == 1 &&
            !before.flags->left.mentions(result.terms[0].symbol) &&
            !before.flags->right.mentions(result.terms[0].symbol))
          state.flag_values.push_back(
              {result.terms[0].symbol, *before.flags, instruction.immediates.back()});
      }
    if ((op == "TEST8rr" || op == "TEST32rr" || op == "TEST64rr") &&
        instruction.reads.size() == 2 && instruction.reads[0] == instruction.reads[1])
      if (const auto value = read(0); value && value->known && value->count == 1 &&
                                      value->terms[0].coefficient == 1 && value->constant == 0 &&
                                      before.flag_value_of(value->terms[0].symbol))
        tested = value->terms[0].symbol;
    // A shift right by k of a multiple of 2^k: 2^k times the result is the
    // value shifted (a loop's count made from its travel), and any result is
    // below 2^(64 - k).
    if (op == "SHR64ri" && instruction.immediate && *instruction.immediate > 0 &&
        *instruction.immediate < 64 && learns_ && context_.every_write)
      if (const auto reg = first_register_written(instruction); reg && *reg != kRsp)
        if (const auto source = read(0); source && source->known) {
          const Value& result = state.registers[*reg];
          const int64_t k = *instruction.immediate;
          if (result.known && result.count == 1 && !source->mentions(result.terms[0].symbol)) {
            if (k < 63 && multiple_of(before, *source, int64_t{1} << k))
              add_once(state.relations,
                       Relation{Relation::kEqual,
                                *combine(Value::number(0), result, int64_t{1} << k), *source});
            add_once(state.relations,
                     Relation{Relation::kAtMost, result,
                              Value::number(static_cast<int64_t>(UINT64_MAX >> k))});
          }
        }
    // Low bits of a value: a 32-bit copy, an and with a constant.
    const bool copies_low_half = op == "MOV32rr" || op == "MOV32rr_REV";
    const bool ands = op == "AND32ri" || op == "AND32ri8" || op == "AND32i32" ||
                      op == "AND64ri32" || op == "AND64ri8" || op == "AND64i32";
    // (An and of two registers, one of which holds a constant, is one too.)
    std::optional<Value> masked_source;
    std::optional<uint64_t> register_mask;
    if ((op == "AND64rr" || op == "AND64rr_REV") && instruction.reads.size() >= 2) {
      const auto a = read(0), b = read(1);
      if (a && b && a->is_constant() != b->is_constant()) {
        register_mask = static_cast<uint64_t>(a->is_constant() ? a->constant : b->constant);
        masked_source = a->is_constant() ? b : a;
      }
    } else if (copies_low_half || (ands && instruction.immediate)) {
      masked_source = read(0);
    }
    if (masked_source)
      if (const auto reg = first_register_written(instruction); reg && *reg != kRsp)
        if (const auto& source = masked_source; source->known) {
          uint64_t mask = register_mask     ? *register_mask
                          : copies_low_half ? 0xffffffff
                                            : static_cast<uint64_t>(*instruction.immediate);
          if (op.starts_with("AND32")) mask &= 0xffffffff;
          Value of = *source;
          if (source->count == 1 && source->terms[0].coefficient == 1 && source->constant == 0)
            if (const Masked* inner = before.masked_of(source->terms[0].symbol)) {
              of = inner->source;
              mask &= inner->mask;
            }
          const Value& result = state.registers[*reg];
          if (const Masked* same = same_mask(before, of, mask)) {
            // The same bits of the same value, masked before: the same
            // value (the backend may mask a value twice, with masks that
            // differ only in bits the value does not have).
            state.registers[*reg] = Value::of(same->result);
          } else if (result.known && result.count == 1 && !of.mentions(result.terms[0].symbol)) {
            state.masked.push_back({result.terms[0].symbol, of, mask});
          }
        }
    const bool writes_flags = std::find(instruction.writes.begin(), instruction.writes.end(),
                                        flags_family_) != instruction.writes.end();
    if (flags)
      state.flags = flags;
    else if (writes_flags || instruction.kind == InstructionKind::Call)
      state.flags.reset();
    if (writes_flags || instruction.kind == InstructionKind::Call) state.tested = tested;
    // The stack pointer must stay a frame address within reach.
    check_stack(index, state);
  }

  // A masked value of `of` whose mask keeps the same bits as `mask` of any
  // value `of` may hold (bits above the most it may be are zero in both).
  const Masked* same_mask(const State& state, const Value& of, uint64_t mask) const {
    if (!learns_ || !context_.every_write) return nullptr;
    uint64_t kept = UINT64_MAX;
    if (const auto most = most_of(state, of))
      kept = *most == 0 ? 0 : UINT64_MAX >> __builtin_clzll(*most);
    for (const Masked& entry : state.masked)
      if (entry.source == of && (entry.mask & kept) == (mask & kept)) return &entry;
    return nullptr;
  }

  // The unsafe stack pointer after a store of `value` into it: a value read
  // from it (an epilogue's or a landing pad's restore), or one moved down
  // from such a value by at most the stack's low offset (a prologue), which
  // stays unchecked until a compare shows it above the stack's low end.
  // Any other value is refused (unsafe_pointer_problems).
  void store_unsafe_pointer(const std::optional<Value>& value, State& state) const {
    state.unsafe_unchecked.reset();
    state.unsafe_current = value;
    if (value && !dynamic_top_problem(*value, state)) {
      state.unsafe_tops.push_back(value->terms[0].symbol);
      return;
    }
    if (!value || !value->is_unsafe_place() || value->constant >= 0) return;
    if (value->constant < -kUnsafeLowOffset) return;
    const UnsafeFrame* frame = state.unsafe_frame_of(value->terms[0].symbol);
    if (frame == nullptr || frame->low > value->constant) state.unsafe_unchecked = *value;
  }

  // Whether `top` is a place of the unsafe stack a variable-size object may
  // be made below: a value read from the pointer, the bottom of the frame
  // below it that a compare checked, or the top of an earlier such object.
  static bool is_unsafe_top_value(const State& state, const Value& top) {
    if (!top.known || top.count != 1 || top.terms[0].coefficient != 1 || top.constant > 0)
      return false;
    const Symbol symbol = top.terms[0].symbol;
    if (top.constant == 0) return state.is_unsafe_top(symbol);
    const UnsafeFrame* frame = is_unsafe_read(symbol) ? state.unsafe_frame_of(symbol) : nullptr;
    return frame != nullptr && frame->low <= top.constant;
  }

  // The place of the unsafe stack whose offset in its reservation `offset`
  // holds: offset = top & (reservation - 1), or offset = v & (the
  // reservation's mask less the alignment) where the top is v & -alignment.
  static std::optional<Value> offset_of(const State& state, Symbol offset) {
    const Masked* masked = state.masked_of(offset);
    if (masked == nullptr) return std::nullopt;
    const Value& source = masked->source;
    if (masked->mask == kUnsafeReservationMask && is_unsafe_top_value(state, source)) return source;
    for (const Masked& top : state.masked)
      if (top.source == source && (top.mask & kUnsafeReservationMask) == masked->mask &&
          state.is_unsafe_top(top.result))
        return Value::of(top.result);
    return std::nullopt;
  }

  // Why `value`, stored into the unsafe stack pointer, is not the new top of
  // a variable-size object whose room the pass's check showed: value =
  // (top - bytes) & -alignment, top a place of the unsafe stack
  // (is_unsafe_top_value), after branches that showed, of top's offset in
  // its reservation, offset - low end >=u a and offset - low end - a >=u
  // bytes, a at least the alignment less one. Then offset - low end lies in
  // [0, stack size] (top is the stack's), so neither difference wraps, and
  // the new top lies between the stack's low end and top: one more place of
  // the unsafe stack.
  std::optional<std::string> dynamic_top_problem(const Value& value, const State& state) const {
    if (!value.known || value.count != 1 || value.terms[0].coefficient != 1 || value.constant != 0)
      return std::string("not a value the checker follows");
    const Masked* aligned = state.masked_of(value.terms[0].symbol);
    if (aligned == nullptr) return std::string("not aligned down");
    const uint64_t alignment = 0 - aligned->mask;  // the mask is -alignment
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 ||
        alignment > static_cast<uint64_t>(kFrameReach))
      return std::string("not aligned down to a power of two");
    const Value& below = aligned->source;  // top - bytes
    for (const Flags& room : state.not_below) {
      // offset - low end - a >=u bytes
      const Value& left = room.left;
      if (!left.known || left.count != 1 || left.terms[0].coefficient != 1 || !near(left.constant))
        continue;
      const int64_t a = -kUnsafeLowOffset - left.constant;
      if (a < 0 || static_cast<uint64_t>(a) + 1 < alignment) continue;
      const auto top = combine(below, room.right, 1);
      if (!top || !is_unsafe_top_value(state, *top)) continue;
      const Symbol offset = left.terms[0].symbol;
      if (offset_of(state, offset) != top) continue;
      // offset - low end >=u a' with a' >= a: the first difference does not wrap.
      const bool no_borrow =
          std::any_of(state.not_below.begin(), state.not_below.end(), [&](const Flags& fact) {
            return fact.left == Value::of(offset).plus(-kUnsafeLowOffset) &&
                   fact.right.is_constant() && fact.right.constant >= a;
          });
      if (no_borrow) return std::nullopt;
    }
    return std::string("no compare showed its room");
  }

  // The compare says left >=u right + extra, of `left` the offset of a
  // value in its unsafe stack reservation (value & (reservation - 1)) and
  // `right` at least the stack's low offset: when the value is one read
  // from the unsafe stack pointer less at most that offset, every byte
  // from it up to the value read is the unsafe stack's.
  void learn_unsafe_frame(State& state, const Flags& flags, int64_t extra) const {
    const Value& left = flags.left;
    if (!flags.right.is_constant() || !near(flags.right.constant) || !left.known ||
        left.count != 1 || left.terms[0].coefficient != 1 || left.constant != 0)
      return;
    const Masked* masked = state.masked_of(left.terms[0].symbol);
    if (masked == nullptr || masked->mask != kUnsafeReservationMask) return;
    if (flags.right.constant + extra < kUnsafeLowOffset) return;
    const Value checked = masked->source;
    if (!checked.is_unsafe_place() || checked.constant > 0 || checked.constant < -kUnsafeLowOffset)
      return;
    const Symbol top = checked.terms[0].symbol;
    if (const UnsafeFrame* known = state.unsafe_frame_of(top);
        !known || known->low > checked.constant) {
      std::erase_if(state.unsafe_frames, [&](const UnsafeFrame& f) { return f.top == top; });
      state.unsafe_frames.push_back({top, checked.constant});
    }
    if (state.unsafe_unchecked == checked) state.unsafe_unchecked.reset();
  }

  // A write into the frame within a page below the stack known to be there
  // either faults on the guard page or shows that the stack reaches it.
  // Only writes that cannot skip their bytes count: the return address of
  // a call, a push, a plain move into memory (not a masked or streaming
  // store, nor a prefetch).
  void probe(const Instruction& instruction, const State& before, State& state) const {
    const std::string_view op = instruction.opcode;
    std::optional<Value> at;
    if (instruction.kind == InstructionKind::Call || op.starts_with("PUSH")) {
      at = before.registers[kRsp].plus(-8);
    } else if (is_plain_move_into_memory(op) && instruction.memory &&
               instruction.memory->segment == 0) {
      at = address_of(instruction, before);
    }
    if (!at || !at->is_frame() || at->constant < before.probed - kFrameReach) return;
    state.probed = std::min(state.probed, at->constant);
  }

  static bool is_plain_move_into_memory(std::string_view op) {
    for (const std::string_view move :
         {"MOV8mi", "MOV8mr", "MOV16mi", "MOV16mr", "MOV32mi", "MOV32mr", "MOV64mi32", "MOV64mr"})
      if (op == move) return true;
    return false;
  }

  std::optional<Value> pop_value(const State& state, const Value& address) const {
    if (const Slot* slot = slot_at(state, address)) return slot->value;
    return std::nullopt;
  }

  // ---- The checks ----

  void report(std::size_t index, std::string what) {
    if (reporting_ && !retrying_) findings_.push_back({code_[index].address, std::move(what)});
  }

  void check_stack(std::size_t index, const State& state) {
    const Instruction& instruction = code_[index];
    // A call pushes its return address, whether or not the decoder lists
    // the stack pointer among what it writes.
    const bool moves = std::find(instruction.writes.begin(), instruction.writes.end(),
                                 families_[kRsp]) != instruction.writes.end() ||
                       instruction.kind == InstructionKind::Call;
    if (!moves || instruction.kind == InstructionKind::Return) return;
    const Value& rsp = state.registers[kRsp];
    if (instruction.kind == InstructionKind::Call && !retrying_) {
      if (!call_stack_seen_)
        call_stack_ = rsp.is_frame() ? std::optional(rsp.constant) : std::nullopt;
      else if (!rsp.is_frame() || call_stack_ != rsp.constant)
        call_stack_.reset();
      call_stack_seen_ = true;
    }
    // (A call's return address is a push of its own, stack_problem's part.)
    if (!context_.every_write || instruction.kind == InstructionKind::Call)
      return;  // only frame writes rely on it
    if (rsp.is_frame() && rsp.constant >= state.probed - kFrameReach && rsp.constant <= 8) return;
    report(index,
           "moves the stack pointer where the checker cannot follow it (pushes, calls "
           "and frame writes are proven harmless only within " +
               std::to_string(kFrameReach) +
               " bytes below the stack known to be there: a frame larger than that needs "
               "stack probes)");
  }

  // Why a write of `bytes` at `address` may reach the counters, or nothing.
  std::optional<std::string> sized_write_problem(const State& state, const Value& address,
                                                 uint64_t bytes) const {
    if (bytes == 0) return std::nullopt;
    if (bytes > static_cast<uint64_t>(kFrameReach) * 1024)
      return "writes " + std::to_string(bytes) + " bytes";
    const int64_t n = static_cast<int64_t>(bytes);
    if (address.known && !near(address.constant) && address.coefficient_of(kImage) != 1)
      return std::string("");
    if (!address.is_frame() && !address.is_image_place() && !address.is_unsafe_place())
      if (const auto places = state.alternatives(address)) {
        // One of a few frame addresses or places of the image: each must do.
        for (const Value& place : *places)
          if (auto problem = sized_write_problem(state, place, bytes)) return problem;
        return std::nullopt;
      }
    if (const auto span = span_of(state, address)) return span_write_problem(state, *span, n);
    if (address.is_frame()) {
      if (address.constant >= state.probed - kFrameReach && address.constant + n <= 0)
        return std::nullopt;
      return "writes the frame at " + std::to_string(address.constant) +
             " from the entry stack pointer, outside the " + std::to_string(kFrameReach) +
             " bytes below the stack known to be there (" + std::to_string(state.probed) +
             ": the return address, pushes and stack probes reach no deeper)";
    }
    if (address.is_unsafe_place()) {
      if (!near(address.constant)) return std::string("");
      return unsafe_write_problem(state, address.terms[0].symbol, address.constant,
                                  address.constant + n);
    }
    const int64_t image = address.coefficient_of(kImage);
    if (image == 1 && address.count == 1) {
      const uint64_t at = static_cast<uint64_t>(address.constant);
      const bool misses =
          at + bytes <= context_.region.start + kProtectedLead || at >= context_.region.end;
      // Naming the region other than by its start is a violation of its own
      // (region_reference_problem).
      if (!context_.every_write && context_.region.contains(at)) return std::nullopt;
      if (misses && context_.writable_data(at, bytes)) return std::nullopt;
      return "writes " + std::to_string(bytes) + " bytes at " + hex(at) +
             (misses ? ", which is not the plug-in's writable data" : ", in the counters' region");
    }
    if (!address.known || image != 0) return std::string("");
    // The bytes miss each zone [base + low, base + high):
    // key - base ∉ [low - n + 1 - d, high - d).
    const Value key = address.symbols_without(0);
    const int64_t d = address.constant;
    for (Zone zone = 0; zone < zones_.size(); ++zone)
      if (!windows_cover(state, zone, key, zones_[zone].low - n + 1 - d, zones_[zone].high - d))
        return unguarded(zone);
    return std::nullopt;
  }

  // A write of n bytes at a frame address, a place of the image or of the
  // unsafe stack plus an index in a range: every place it may reach.
  std::optional<std::string> span_write_problem(const State& state, const Span& span,
                                                int64_t n) const {
    if (span.base == kEntryStack) {
      if (span.low >= state.probed - kFrameReach && span.high + n <= 0) return std::nullopt;
      return "writes the frame from " + std::to_string(span.low) + " to " +
             std::to_string(span.high + n) + " from the entry stack pointer, outside the " +
             std::to_string(kFrameReach) + " bytes below the stack known to be there (" +
             std::to_string(state.probed) + ")";
    }
    if (span.base != kImage) return unsafe_write_problem(state, span.base, span.low, span.high + n);
    const uint64_t at = static_cast<uint64_t>(span.low);
    const uint64_t size = static_cast<uint64_t>(span.high - span.low + n);
    if ((at + size <= context_.region.start + kProtectedLead || at >= context_.region.end) &&
        context_.writable_data(at, size))
      return std::nullopt;
    return "writes up to " + std::to_string(size) + " bytes from " + hex(at) +
           ", which is not all the plug-in's writable data outside the counters";
  }

  // A write of bytes [top + low, top + high), top a value read from the
  // unsafe stack pointer: inside the frame below it that a compare checked.
  std::optional<std::string> unsafe_write_problem(const State& state, Symbol top, int64_t low,
                                                  int64_t high) const {
    const UnsafeFrame* frame = state.unsafe_frame_of(top);
    if (frame != nullptr && low >= frame->low && high <= 0) return std::nullopt;
    return "writes the unsafe stack from " + std::to_string(low) + " to " + std::to_string(high) +
           " from a value read from the unsafe stack pointer, outside the frame below it that a "
           "compare with the unsafe stack's low end has checked (" +
           (frame ? std::to_string(frame->low) + " to 0" : std::string("none")) + ")";
  }

  std::optional<Span> span_of(const State& state, const Value& address) const {
    if (!address.known || state.ranges.empty() || !near(address.constant)) return std::nullopt;
    std::array<Symbol, 3> bases = {kEntryStack, kImage, 0};
    for (uint8_t i = 0; i < address.count; ++i)
      if (is_unsafe_read(address.terms[i].symbol) && address.terms[i].coefficient == 1)
        bases[2] = address.terms[i].symbol;
    for (const Symbol base : bases) {
      if (base == 0 || address.coefficient_of(base) != 1) continue;
      const Value rest = address.symbols_without(base);
      if (rest.count == 0) continue;
      int64_t factor = 1;
      const Range* range = state.range_of(rest);
      if (range == nullptr && rest.count == 1) {
        factor = rest.terms[0].coefficient;
        range = state.range_of(Value::of(rest.terms[0].symbol));
      }
      if (range == nullptr) continue;
      int64_t low = 0, high = 0;
      if (__builtin_mul_overflow(range->low, factor, &low) ||
          __builtin_mul_overflow(range->high, factor, &high))
        continue;
      if (factor < 0) std::swap(low, high);
      if (!near(low) || !near(high)) continue;
      return Span{base, address.constant + low, address.constant + high};
    }
    return std::nullopt;
  }

  bool windows_cover(const State& state, Zone zone, const Value& key, int64_t low,
                     int64_t high) const {
    if (zones_[zone].span) {
      // Ends measured from the span, which may be anything: one window
      // must hold it all.
      return std::any_of(state.windows.begin(), state.windows.end(), [&](const Window& window) {
        return window.zone == zone && window.key == key && window.low <= low && window.high >= high;
      });
    }
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (const Window& window : state.windows)
      if (window.zone == zone && window.key == key) spans.emplace_back(window.low, window.high);
    std::sort(spans.begin(), spans.end());
    int64_t covered = low;
    for (const auto& [a, b] : spans) {
      if (a > covered) break;
      covered = std::max(covered, b);
      if (covered >= high) return true;
    }
    return covered >= high;
  }

  // A write of `length` (a value) bytes from `address`.
  std::optional<std::string> length_write_problem(const State& state, const Value& address,
                                                  const Value& length) const {
    if (length.is_constant()) {
      if (length.constant < 0) return std::string("writes a length that is negative");
      return sized_write_problem(state, address, static_cast<uint64_t>(length.constant));
    }
    if (!near(address.constant)) return std::string("");
    const Value key = address.symbols_without(0);
    const int64_t d = address.constant;
    for (Zone zone = 0; zone < zones_.size(); ++zone) {
      const bool bounded =
          std::any_of(state.lengths.begin(), state.lengths.end(), [&](const LengthBound& bound) {
            return bound.zone == zone && bound.key == key && bound.offset == d &&
                   bound.length == length;
          });
      if (!bounded || !windows_cover(state, zone, key, 1 - d, zones_[zone].high - d))
        return unguarded(zone);
    }
    return std::nullopt;
  }

  void check_writes(std::size_t index, const State& state) {
    if (!reporting_ || retrying_) return;
    std::vector<std::string> problems;
    write_problems(index, state, problems);
    if (problems.empty() || proven_on_each_edge(index, problems) ||
        proven_by_loop_range(index, state))
      return;
    for (std::string& problem : problems) report(index, std::move(problem));
  }

  // Whether the writes of instruction `index` are proven on each way into
  // its block taken apart: from each edge into the nearest block before it
  // that more than one edge enters (through the blocks between, each
  // entered by one edge only). The join of a guard's paths (an object's
  // bounds on one, the windows' compares on the other; one compare shared
  // by writes of several paths) keeps what holds on all, which may prove
  // none. When a way on which the write's place is known does not,
  // `problems` become its own.
  bool proven_on_each_edge(std::size_t index, std::vector<std::string>& problems) {
    if (blocks_.empty()) return false;  // checked without the flow
    // The blocks from the join to the write's, and the edge into each.
    std::vector<std::size_t> chain = {block_of_[index]};
    std::vector<uint64_t> entered_by;  // the one edge into chain[i + 1]
    while (incoming_[chain.front()].size() == 1 && chain.size() < kLongestChain) {
      const uint64_t key = incoming_[chain.front()].front().first;
      if (key == kSeedEdge) break;
      const std::size_t before = key >> 32;
      if (std::find(chain.begin(), chain.end(), before) != chain.end()) break;
      chain.insert(chain.begin(), before);
      entered_by.insert(entered_by.begin(), key);
    }
    const auto& edges = incoming_[chain.front()];
    if (edges.size() < 2) return false;
    retrying_ = true;
    bool proven = true;
    for (const auto& [edge, edge_state] : edges) {
      std::optional<State> state = edge_state;
      forget_earlier_joins(chain.front(), *state);
      for (std::size_t i = 0; i + 1 < chain.size() && state; ++i) {
        std::optional<State> next;
        for (auto& [out, out_state] : walk_block(chain[i], *state))
          if (out.first == chain[i + 1] &&
              ((uint64_t{chain[i]} << 32) | out.second) == entered_by[i])
            next = std::move(out_state);
        state = std::move(next);
      }
      if (!state) continue;  // this way does not reach the write
      for (std::size_t i = blocks_[chain.back()].first; i < index; ++i) transfer(i, *state);
      std::vector<std::string> found;
      write_problems(index, *state, found);
      if (found.empty()) continue;
      proven = false;
      // A way on which the write's place is known says best why.
      if (std::any_of(found.begin(), found.end(), [](const std::string& problem) {
            return problem.find("counters: writes ") != std::string::npos;
          })) {
        problems = std::move(found);
        break;
      }
    }
    retrying_ = false;
    return proven;
  }
  static constexpr std::size_t kLongestChain = 16;

  // ---- Loops checked before they run ----
  //
  // The pass checks a counted loop's write once, in the preheader: the
  // loop's count T (iterations less one) is confirmed there (the latch's
  // compare ends the loop after iteration T), bounded so that the range's
  // length does not wrap, and the range [start, start + |s| * T + b), s the
  // write's step, is compared with every window. Inside the loop the write
  // has no check. It is proven from the loop's shape and the facts on each
  // edge into its head:
  // - the loop has one head, entered from outside only there (no branch into
  //   its middle, no landing pad in it), and one back edge, from a latch
  //   that ends in a conditional jump whose other edge leaves the loop;
  // - at the head, every value the write's address and the latch's compare
  //   use is one fixed in the loop (a symbol no instruction of the loop
  //   defines) or a register or frame slot that the back edge moves by a
  //   constant (its join symbol at the head), so that in iteration k (k back
  //   edges taken since the loop was entered) each is its value on the edge
  //   in plus k times its step;
  // - the latch goes back while its compare says "not equal", and on the
  //   edge in a compare has shown that the latch's values are equal in
  //   iteration T, T some value: so no iteration after T runs (the loop
  //   ends at the first k whose compare says equal, and k = T does), and
  //   every iteration k that runs has 0 <= k <= T;
  // - T <=u C on the edge in, with |s| * C + b < 2^64, and the preheader's
  //   length compares rule out of every window the |s| * T + b bytes from
  //   the write's address in iteration 0 (s > 0) or in iteration T (s < 0),
  //   less at most b - n bytes: each iteration's n bytes lie in that range.
  struct NaturalLoop {
    std::size_t head = 0, latch = 0;
    uint64_t back_edge = 0;     // the key of the edge latch -> head
    std::vector<uint8_t> body;  // by block
    std::size_t blocks = 0;
  };

  // The natural loops of the function's retreating edges, found once.
  const std::vector<NaturalLoop>& natural_loops() const {
    if (loops_found_) return loops_;
    loops_found_ = true;
    for (std::size_t head = 0; head < blocks_.size(); ++head)
      for (const auto& [key, ignored] : incoming_[head]) {
        if (key == kSeedEdge) continue;
        const std::size_t latch = key >> 32;
        if (order_[latch] < order_[head]) continue;
        NaturalLoop loop{head, latch, key, std::vector<uint8_t>(blocks_.size(), 0), 1};
        loop.body[head] = 1;
        std::vector<std::size_t> work = {latch};
        while (!work.empty()) {
          const std::size_t block = work.back();
          work.pop_back();
          if (loop.body[block]) continue;
          loop.body[block] = 1;
          ++loop.blocks;
          for (const auto& [edge, state] : incoming_[block])
            if (edge != kSeedEdge) work.push_back(edge >> 32);
        }
        loops_.push_back(std::move(loop));
      }
    return loops_;
  }

  // Whether a symbol names one value for the whole of a run of the loop: no
  // instruction or join of the loop defines it. (The head's own join
  // symbols are the induction values, which loop_range_problem follows.)
  bool fixed_in(const NaturalLoop& loop, Symbol symbol) const {
    const uint64_t kind = symbol >> 40;
    const uint64_t low = symbol & ((uint64_t{1} << 40) - 1);
    const auto in_body = [&](std::size_t index) {
      return index < code_.size() && loop.body[block_of_[index]] != 0;
    };
    switch (kind) {
      case 0:
        return true;  // the image, the registers at entry, the thread's words
      case 1:
        return !in_body(low >> 2);
      case 2:
        return (low >> 5) < blocks_.size() && !loop.body[low >> 5];
      case 3:
        return !in_body(low >> 5);
      case 4:
        for (std::size_t block = 0; block < blocks_.size(); ++block)
          if (loop.body[block] && (block & 0xfffff) == ((low >> 20) & 0xfffff)) return false;
        return true;
      case 5:
        return !in_body(low);
      default:
        return false;
    }
  }

  // Whether the write at `index`, reached with `state`, is proven by the
  // range the preheader of its innermost loop checked.
  bool proven_by_loop_range(std::size_t index, const State& state) const {
    const Instruction& instruction = code_[index];
    if (blocks_.empty() || !context_.every_write || instruction.kind != InstructionKind::Other ||
        !instruction.stores || !instruction.memory || !instruction.memory_bytes ||
        instruction.memory->segment != 0 || is_string_write(instruction.opcode) ||
        instruction.opcode.starts_with("PUSH"))
      return false;
    const auto address = address_of(instruction, state);
    if (!address || !address->known) return false;
    const std::size_t block = block_of_[index];
    const NaturalLoop* loop = nullptr;
    for (const NaturalLoop& candidate : natural_loops())
      if (candidate.body[block] && (loop == nullptr || candidate.blocks < loop->blocks))
        loop = &candidate;
    if (loop == nullptr) return false;
    return loop_range_proves(*loop, *address, *instruction.memory_bytes);
  }

  bool loop_range_proves(const NaturalLoop& loop, const Value& address, uint64_t bytes) const {
    const std::size_t head = loop.head;
    if (!in_[head]) return false;
    // One way in from outside (the head), one way back (the back edge).
    const std::pair<uint64_t, State>* back = nullptr;
    std::vector<const State*> entries;
    for (std::size_t block = 0; block < blocks_.size(); ++block) {
      if (!loop.body[block]) continue;
      for (const auto& edge : incoming_[block]) {
        if (edge.first == kSeedEdge) return false;
        const bool inside = loop.body[edge.first >> 32] != 0;
        if (block != head) {
          if (!inside) return false;
        } else if (!inside) {
          entries.push_back(&edge.second);
        } else if (edge.first != loop.back_edge || back != nullptr) {
          return false;
        } else {
          back = &edge;
        }
      }
    }
    if (back == nullptr || entries.empty()) return false;
    // The latch: a conditional jump, one edge back, the other out.
    const std::size_t last = blocks_[loop.latch].end - 1;
    const Instruction& jump = code_[last];
    const uint64_t back_kind = loop.back_edge & 0xffffffff;
    if (jump.kind != InstructionKind::ConditionalJump || jump.indirect || !jump.target ||
        !jump.opcode.starts_with("JCC") || jump.immediates.empty() || back_kind > 1 ||
        last + 1 >= code_.size())
      return false;
    const auto target = index_of_instruction_at(code_, *jump.target);
    if (!target) return false;
    const std::size_t out = back_kind == 1 ? block_of_[last + 1] : block_of_[*target];
    if (loop.body[out]) return false;
    const int64_t condition = jump.immediates.back();
    const bool goes_on_unequal =
        (back_kind == 1 && condition == kNotEqual) || (back_kind == 0 && condition == kEqual);
    if (!goes_on_unequal || !back->second.flags) return false;
    const State& at_head = *in_[head];
    const State& at_back = back->second;

    // The induction values: the head's join symbols, each with its step.
    struct Induction {
      Symbol symbol;
      bool slot;
      unsigned reg;
      int64_t offset;
      std::optional<int64_t> step;
    };
    std::vector<Induction> inductions;
    const auto slot_value = [](const State& in, int64_t offset) -> std::optional<Value> {
      for (const Slot& slot : in.slots)
        if (slot.offset == offset) return slot.value;
      return std::nullopt;
    };
    const auto step_of = [&](const std::optional<Value>& moved, Symbol symbol) {
      std::optional<int64_t> step;
      if (moved)
        if (const auto d = combine(*moved, Value::of(symbol), -1); d && d->is_constant())
          if (near(d->constant)) step = d->constant;
      return step;
    };
    for (unsigned reg = 0; reg < kRegisters; ++reg) {
      const Symbol join = join_symbol(head, reg);
      if (at_head.registers[reg] == Value::of(join))
        inductions.push_back({join, false, reg, 0, step_of(at_back.registers[reg], join)});
    }
    for (const Slot& slot : at_head.slots) {
      const Symbol join = slot_join_symbol(head, slot.offset);
      if (slot.value == Value::of(join))
        inductions.push_back(
            {join, true, 0, slot.offset, step_of(slot_value(at_back, slot.offset), join)});
    }
    const auto induction_of = [&](Symbol symbol) -> const Induction* {
      for (const Induction& induction : inductions)
        if (induction.symbol == symbol) return &induction;
      return nullptr;
    };
    // A value's step per iteration, when it is affine in the iteration.
    const auto step_per_iteration = [&](const Value& value) -> std::optional<int64_t> {
      if (!value.known) return std::nullopt;
      int64_t step = 0;
      for (uint8_t i = 0; i < value.count; ++i) {
        const Term& term = value.terms[i];
        if (const Induction* induction = induction_of(term.symbol)) {
          int64_t moved = 0;
          if (!induction->step ||
              __builtin_mul_overflow(term.coefficient, *induction->step, &moved) ||
              __builtin_add_overflow(step, moved, &step))
            return std::nullopt;
        } else if (!fixed_in(loop, term.symbol)) {
          return std::nullopt;
        }
      }
      if (!near(step)) return std::nullopt;
      return step;
    };
    // The value in the first iteration of a run entered with `in`.
    const auto first_value = [&](const Value& value, const State& in) -> std::optional<Value> {
      std::optional<Value> out = Value::number(value.constant);
      for (uint8_t i = 0; i < value.count && out; ++i) {
        const Term& term = value.terms[i];
        std::optional<Value> part = Value::of(term.symbol);
        if (const Induction* induction = induction_of(term.symbol))
          part = induction->slot ? slot_value(in, induction->offset) : in.registers[induction->reg];
        if (!part || !part->known) return std::nullopt;
        out = combine(*out, *part, term.coefficient);
      }
      return out;
    };

    const Flags& test = *at_back.flags;
    const auto distance = combine(test.left, test.right, -1);  // zero ends the loop
    if (!distance) return false;
    const auto distance_step = step_per_iteration(*distance);
    const auto write_step = step_per_iteration(address);
    if (!distance_step || *distance_step == 0 || !write_step || *write_step == 0) return false;
    const int64_t stride = *write_step;
    const uint64_t magnitude = stride < 0 ? 0 - static_cast<uint64_t>(stride) : stride;
    for (const State* in : entries) {
      if (names_joins_of(*in, head)) return false;
      const auto distance0 = first_value(*distance, *in);
      const auto address0 = first_value(address, *in);
      if (!distance0 || !address0) return false;
      bool proven = false;
      // The equalities the compares on the way in showed, and 0 = 0: the
      // latch's difference may reach zero by itself (a count down to it).
      std::vector<Value> zeros = {Value::number(0)};
      for (const Relation& fact : in->relations)
        if (fact.kind == Relation::kEqual)
          if (const auto zero = combine(fact.left, fact.right, -1)) zeros.push_back(*zero);
      for (const std::optional<Value> zero : zeros) {
        if (proven) break;
        const int64_t q = *distance_step < 0 ? -*distance_step : *distance_step;
        for (const int64_t sign : {1, -1}) {
          // The latch's value is zero in iteration k when q * k = W
          // (modulo 2^64), W = sign * zero - distance0 (negated for a step
          // that counts down): in iteration T for W = q * T, or in
          // iteration W / q when q, a power of two, divides W's value.
          auto travelled = combine(sign == 1 ? *zero : negated(*zero), *distance0, -1);
          if (!travelled) continue;
          if (*distance_step < 0) travelled = negated(*travelled);
          if (const auto count = divided(*travelled, q);
              count && range_holds(*in, *count, magnitude, *address0, stride, bytes)) {
            proven = true;
            break;
          }
          if ((q & (q - 1)) == 0 && magnitude % static_cast<uint64_t>(q) == 0 &&
              multiple_of(*in, *travelled, q) &&
              range_holds(*in, *travelled, magnitude / static_cast<uint64_t>(q), *address0, stride,
                          bytes)) {
            proven = true;
            break;
          }
        }
      }
      if (!proven) return false;
    }
    return true;
  }

  // Whether `value` is a multiple of `power` (a power of two) whatever its
  // symbols hold: each term's coefficient, or the symbol's low bits (a
  // value masked by an and), and the constant are.
  static bool multiple_of(const State& in, const Value& value, int64_t power) {
    if (!value.known || value.constant % power != 0) return false;
    const int needed = __builtin_ctzll(static_cast<uint64_t>(power));
    for (uint8_t i = 0; i < value.count; ++i) {
      const Term& term = value.terms[i];
      int zeros = __builtin_ctzll(static_cast<uint64_t>(term.coefficient));
      if (const Masked* masked = in.masked_of(term.symbol); masked && masked->mask != 0)
        zeros += __builtin_ctzll(masked->mask);
      if (zeros < needed) return false;
    }
    return true;
  }

  // value / divisor, when every coefficient and the constant divide exactly.
  static std::optional<Value> divided(const Value& value, int64_t divisor) {
    if (!value.known || divisor == 0 || !near(value.constant)) return std::nullopt;
    Value out = value;
    for (uint8_t i = 0; i < out.count; ++i) {
      if (out.terms[i].coefficient % divisor != 0) return std::nullopt;
      out.terms[i].coefficient /= divisor;
    }
    if (value.constant % divisor != 0) return std::nullopt;
    out.constant = value.constant / divisor;
    return out;
  }

  // The greatest value `count` may have in `in` (unsigned), when bounded.
  std::optional<uint64_t> most_of(const State& in, const Value& count) const {
    std::optional<uint64_t> most;
    const auto keep = [&](uint64_t bound) { most = most ? std::min(*most, bound) : bound; };
    if (count.is_constant()) keep(static_cast<uint64_t>(count.constant));
    for (const Relation& fact : in.relations)
      if (fact.kind == Relation::kAtMost && fact.left == count)
        keep(static_cast<uint64_t>(fact.right.constant));
    if (count.constant > 0 && count.count == 1) {
      // key + c, with no wrap when the key's bound leaves room for c.
      Value key = count;
      key.constant = 0;
      for (const Relation& fact : in.relations)
        if (fact.kind == Relation::kAtMost && fact.left == key &&
            static_cast<uint64_t>(fact.right.constant) <=
                UINT64_MAX - static_cast<uint64_t>(count.constant))
          keep(static_cast<uint64_t>(fact.right.constant) + static_cast<uint64_t>(count.constant));
    }
    if (const Range* range = in.range_of(count.symbols_without(0)))
      if (range->low + count.constant >= 0)
        keep(static_cast<uint64_t>(range->high + count.constant));
    return most;
  }

  // Whether, entered with `in`, the iterations that run write inside a
  // length the preheader ruled out of every window: `bytes` at address0 +
  // k * stride each, for k from 0 to a last t with |stride| * t <= scale *
  // (the value of `units`).
  bool range_holds(const State& in, const Value& units, uint64_t scale, const Value& address0,
                   int64_t stride, uint64_t bytes) const {
    const auto most = most_of(in, units);
    if (!most || scale == 0 || scale > static_cast<uint64_t>(kFarthest)) return false;
    const int64_t per_unit = static_cast<int64_t>(scale);
    // The write's first byte in the iteration whose address is lowest.
    const auto lowest = stride > 0 ? std::optional(address0) : combine(address0, units, -per_unit);
    if (!lowest) return false;
    for (const LengthBound& bound : in.lengths) {
      if (bound.zone != 0) continue;
      const auto start = combine(bound.key, Value::number(bound.offset), 1);
      const auto lead = start ? combine(*lowest, *start, -1) : std::nullopt;
      const auto tail = combine(bound.length, units, -per_unit);
      if (!lead || !lead->is_constant() || !tail || !tail->is_constant()) continue;
      // The range is [start, start + scale * u + b), u the units' value,
      // the write's bytes from start + e + |stride| * j, j in [0, t], e the
      // lead: inside when e >= 0 and e + n <= b, as long as scale * U + b,
      // U the most u may be, stays below 2^64 (then so does the length,
      // which is what it says).
      const int64_t e = lead->constant, b = tail->constant;
      if (e < 0 || b <= 0 || static_cast<uint64_t>(e) + bytes > static_cast<uint64_t>(b)) continue;
      const unsigned __int128 end =
          static_cast<unsigned __int128>(scale) * *most + static_cast<uint64_t>(b);
      if (end > UINT64_MAX) continue;
      if (!length_write_problem(in, *start, bound.length)) return true;
    }
    return false;
  }

  // Each write of instruction `index` from `state` that is not proven, why.
  void write_problems(std::size_t index, const State& state, std::vector<std::string>& out) const {
    const Instruction& instruction = code_[index];
    const std::string_view op = instruction.opcode;
    const Value& rsp = state.registers[kRsp];
    auto flag = [&](const std::optional<std::string>& problem) {
      if (!problem) return;
      out.push_back("write not guarded against the counters: " +
                    (problem->empty() ? std::string("no compare with the counters' region "
                                                    "rules out the bytes it writes on every "
                                                    "path to it")
                                      : *problem));
    };

    unsafe_pointer_problems(index, state, out);
    if (context_.counter_operands && context_.counter_operands->count(instruction.address)) return;

    auto stack_problem = [&]() -> std::optional<std::string> {
      if (!rsp.is_frame())
        return std::string(
            "it pushes at a stack pointer the checker does not know as the "
            "function's frame");
      return sized_write_problem(state, rsp.plus(-8), 8);
    };
    if (instruction.kind == InstructionKind::Call) {
      if (!context_.every_write) return;
      flag(stack_problem());  // the return address
      if (const auto import = context_.callee_import(instruction))
        for (const LibraryWrite& write : library_writes(*import)) {
          static constexpr unsigned kArguments[] = {7, 6, 2, 1, 8, 9};  // rdi rsi rdx rcx r8 r9
          const Value pointer = state.registers[kArguments[write.pointer]];
          if (write.length)
            flag(length_write_problem(state, pointer, state.registers[kArguments[*write.length]]));
          else
            flag(sized_write_problem(state, pointer.plus(-static_cast<int64_t>(write.before)),
                                     write.before + write.bytes));
        }
      return;
    }
    if (op.starts_with("PUSH")) {
      if (context_.every_write) flag(stack_problem());
      return;
    }
    if (op == "STD") {
      out.push_back("sets the direction flag: string writes would run down from their pointer");
      return;
    }
    if (is_string_write(op)) {
      const int64_t width = op.back() == 'B' ? 1 : op.back() == 'W' ? 2 : op.back() == 'L' ? 4 : 8;
      const Value& rdi = state.registers[7];
      if (!repeated(index)) {
        flag(sized_write_problem(state, rdi, static_cast<uint64_t>(width)));
        return;
      }
      const Value& rcx = state.registers[1];
      const Value zero;
      const auto length = combine(zero, rcx, width);
      if (!length) {
        flag(std::string("a repeated string write of a length the checker cannot follow"));
        return;
      }
      flag(length_write_problem(state, rdi, *length));
      return;
    }
    if (!instruction.stores || is_cache_hint(op)) return;
    if (!instruction.memory) {
      out.push_back("write not guarded against the counters: " + std::string(op) +
                    " writes memory the checker cannot locate");
      return;
    }
    const MemoryOperand& memory = *instruction.memory;
    if (memory.segment == fs_ || memory.segment == gs_) {
      if (!context_.every_write) return;
      // The unsafe stack pointer's shapes are unsafe_pointer_problems' part.
      if (is_unsafe_pointer_access(instruction, state)) return;
      out.push_back(
          "write not guarded against the counters: it writes relative to the thread pointer, "
          "which only the pass's pending-count write-outs may");
      return;
    }
    if (op.starts_with("BTS") || op.starts_with("BTR") || op.starts_with("BTC")) {
      if (op.ends_with("mr")) {
        out.push_back("write not guarded against the counters: " + std::string(op) +
                      " writes at a bit offset the checker cannot bound");
        return;
      }
    }
    if (!instruction.memory_bytes) {
      out.push_back("write not guarded against the counters: " + std::string(op) +
                    " writes memory of a width the checker does not know");
      return;
    }
    const auto address = address_of(instruction, state);
    // By default only the writes whose address the flow knows as a constant
    // place of the image (a symbol's address plus a constant, however it was
    // computed) are held to the proof.
    const bool constant_address =
        address && address->count == 1 && address->coefficient_of(kImage) == 1;
    if (!constant_address && !context_.every_write) return;
    if (!address) {
      if (const auto span = indexed_span(instruction, state)) {
        flag(span_write_problem(state, *span, static_cast<int64_t>(*instruction.memory_bytes)));
        return;
      }
      flag(std::string("its address is not a sum of registers the checker follows"));
      return;
    }
    flag(sized_write_problem(state, *address, *instruction.memory_bytes));
  }

  // The unsafe stack pointer is written only in SafeStack's shapes (a value
  // read from it, or one moved down from such a value by at most the
  // stack's low offset) and seen by no other code (a callee, the caller, a
  // load of it) while it holds a value not yet compared with the stack's
  // low end: so it always lies inside the thread's unsafe stack where code
  // reads it, which is what makes the objects below a value read from it
  // the stack's (learn_unsafe_frame). The store guard's stop may see it: it
  // ends the process.
  void unsafe_pointer_problems(std::size_t index, const State& state,
                               std::vector<std::string>& out) const {
    const Instruction& instruction = code_[index];
    const bool access = is_unsafe_pointer_access(instruction, state);
    if (state.unsafe_unchecked) {
      // Nor does a TLS descriptor's resolver, the loader's code, which
      // reads nothing of the thread's unsafe stack.
      const bool stops = (instruction.kind == InstructionKind::Call && !instruction.indirect &&
                          context_.stop_address && instruction.target == context_.stop_address) ||
                         tls_descriptor_call(instruction, state) != nullptr;
      const bool leaves = (instruction.kind == InstructionKind::Call && !stops) ||
                          instruction.kind == InstructionKind::Return ||
                          instruction.kind == InstructionKind::Jump;
      if (leaves || (access && instruction.loads))
        out.push_back(
            "the unsafe stack pointer holds a value moved down from one read from it that no "
            "compare with the unsafe stack's low end has checked, and other code may see it here");
    }
    if (!access || !instruction.stores) return;
    const std::optional<Value> value = instruction.opcode == "MOV64mr" && !instruction.reads.empty()
                                           ? register_value(state, instruction.reads[0])
                                           : std::nullopt;
    if (value && value->is_unsafe_place() && value->constant <= 0 &&
        value->constant >= -kUnsafeLowOffset)
      return;
    if (value && !dynamic_top_problem(*value, state)) return;
    out.push_back("writes the unsafe stack pointer with " +
                  (value ? std::string("a value") : std::string(instruction.opcode)) +
                  " other than one read from it or one read from it less at most " +
                  std::to_string(kUnsafeLowOffset) +
                  " bytes (SafeStack's prologue, epilogue and restores), or the top of a "
                  "variable-size object a compare showed room for");
  }

  // Whether any instruction reads the unsafe stack pointer's GOT slot or
  // reaches the pointer otherwise.
  bool touches_unsafe_pointer() const {
    return std::any_of(code_.begin(), code_.end(), [&](const Instruction& i) {
      return reads_unsafe_slot(i) || takes_unsafe_descriptor(i) ||
             (context_.unsafe_pointer_operands != nullptr &&
              context_.unsafe_pointer_operands->count(i.address) != 0);
    });
  }

  // An instruction that makes a register hold a place of the image.
  bool takes_an_address(const Instruction& instruction) const {
    return instruction.opcode == "LEA64r" && instruction.memory && instruction.memory->base == rip_;
  }

  // Prefetches and cache-line flushes, which LLVM marks as writing, change
  // no byte of memory.
  static bool is_cache_hint(std::string_view op) {
    for (const std::string_view hint : {"PREFETCH", "CLFLUSH", "CLWB", "CLDEMOTE"})
      if (op.starts_with(hint)) return true;
    return false;
  }

  static bool is_string_write(std::string_view op) {
    return op.size() == 5 && (op.starts_with("STOS") || op.starts_with("MOVS")) &&
           std::string_view("BWLQ").find(op.back()) != std::string_view::npos;
  }

  bool repeated(std::size_t index) const {
    if (code_[index].repeat_prefix) return true;
    // A prefix the decoder gives as an instruction of its own.
    if (index == 0) return false;
    const Instruction& before = code_[index - 1];
    return (before.opcode == "REP_PREFIX" || before.opcode == "REPNE_PREFIX") &&
           before.address + before.size == code_[index].address;
  }

  static constexpr int64_t kRegionSize = VUMO_METERING_COUNTERS_SIZE;
  static constexpr int64_t kProtectedLead = VUMO_METERING_COUNTERS_FUEL_OFFSET;
  // No compare rules the write out of `zone` (the empty text: of the first
  // zone, the counters).
  std::string unguarded(Zone zone) const {
    if (zone == 0) return "";
    return "no compare with " + zones_[zone].name +
           " rules out the bytes it writes on every path to it";
  }

  const std::vector<Instruction>& code_;
  const WriteGuardContext& context_;
  // What every write must miss, one entry per zone; the counters first.
  std::vector<ZoneShape> zones_;
  std::vector<unsigned> families_;
  unsigned rip_ = 0, flags_family_ = 0, fs_ = 0, gs_ = 0;
  int64_t region_offset_ = 0;
  std::vector<Block> blocks_;
  std::vector<std::size_t> block_of_;
  std::vector<std::size_t> order_;                      // each block's place in reverse post-order
  std::vector<std::vector<std::size_t>> pads_of_call_;  // by instruction: landing pad blocks
  std::vector<std::optional<unsigned>> probe_loops_;    // by block: a probe loop's limit register
  mutable std::vector<NaturalLoop> loops_;              // found by natural_loops()
  mutable bool loops_found_ = false;
  std::vector<std::optional<State>> in_;
  // What each block's incoming edges carry: (2 * predecessor + taken, state).
  std::vector<std::vector<std::pair<uint64_t, State>>> incoming_;
  std::vector<unsigned> visits_;
  static constexpr uint64_t kSeedEdge = UINT64_MAX;
  static constexpr unsigned kVisitsBeforeWidening = 8;
  static constexpr unsigned kVisitsBeforeGivingUp = 32;
  std::optional<int64_t> call_stack_;
  bool call_stack_seen_ = false;
  bool reporting_ = false;
  bool retrying_ = false;  // proving one write again on each edge into its block
  bool learns_ = true;
  std::vector<WriteFinding> findings_;
};

}  // namespace

std::vector<WriteFinding> check_write_guards(const FunctionCode& function,
                                             const X86Decoder& decoder,
                                             const WriteGuardContext& context) {
  return WriteGuardWalker(function, decoder, context).run();
}

}  // namespace vumo::metering
