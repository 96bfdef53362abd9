// The iterated tabu search: construction, tabu rounds, perturbation and
// restarts, under an iteration limit and the fuel budget.
//
// Work comes in steps of O(n): one greedy addition, one tabu move, one flip
// while the state is moved back to the best selection. Before each step the
// fuel guard asks the runtime what is left of the budget and stops the search
// while the budget still covers two steps of the largest size seen beyond the
// reserve. The best selection is copied whenever it improves (a memcpy of the
// flags) and handed to the sink once the search moves away from it, so
// nothing found before a stop is lost.
#include "algorithms/knapsack/tabu_search/search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo/containers.h"
#include "vumo/fuel.h"

namespace vumo_algorithms::knapsack::tabu_search {
namespace {

using vumo_challenges::knapsack::ChallengeRng;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Every return of a metered function commits its fuel to the shared budget
// (atomic operations on a shared cache line), so the small helpers that run
// many times per move are inlined rather than called.
#define VUMO_TABU_INLINE [[gnu::always_inline]] inline

// A randomised-greedy restart adds, at each step, one of this many best
// fitting items (by C_j / w_j), uniformly.
constexpr uint32_t kRestartChoices = 3;

// SplitMix64's finaliser.
uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The challenge seed's four little-endian words folded with the `seed`
// setting: a different setting gives an unrelated stream on the same
// challenge, and different challenges differ under the same setting.
ChallengeRng make_rng(const Challenge& challenge, uint64_t seed) {
  uint64_t x = mix64(seed + 0x9e3779b97f4a7c15ULL);
  for (int k = 0; k < 4; ++k) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | challenge.seed[8 * k + b];
    x = mix64(x ^ word);
  }
  return ChallengeRng::from_seed_number(x);
}

// 1 / w, the factor that turns C into the order key C / w. A weightless
// item's key is far above (below) every other when its contribution is
// positive (negative), and 0 when it is 0.
double inverse_weight(uint32_t weight) {
  return weight == 0 ? 1e300 : 1.0 / static_cast<double>(weight);
}

// The `limit` entries of best key seen so far (highest keys when `Highest`,
// else lowest), best first. Callers offer an entry only when its key beats
// `threshold` (the last key once the list is full), which most entries do
// not, so the test stays inline. Entries come in ascending item order and an
// equal key never displaces an entry: ties keep the lowest index.
template <bool Highest>
struct TopList {
  double keys[kMaxCandidates];
  uint32_t items[kMaxCandidates];
  uint32_t size = 0;
  uint32_t limit = 0;
  double threshold =
      Highest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

  explicit TopList(uint32_t list_limit) : limit(list_limit) {}

  static bool beats(double key, double other) { return Highest ? key > other : key < other; }

  VUMO_TABU_INLINE void insert(double key, uint32_t item) {
    uint32_t pos = size < limit ? size++ : limit - 1;
    while (pos > 0 && beats(key, keys[pos - 1])) {
      keys[pos] = keys[pos - 1];
      items[pos] = items[pos - 1];
      --pos;
    }
    keys[pos] = key;
    items[pos] = item;
    if (size == limit) threshold = keys[limit - 1];
  }
};
using HighList = TopList<true>;
using LowList = TopList<false>;

// The candidates of one side of a move: the union of the first `depth`
// entries of two top lists, in ascending item order, each with its
// contribution and weight.
struct CandidateSet {
  uint32_t items[2 * kMaxCandidates];
  int64_t contributions[2 * kMaxCandidates];
  int64_t weights[2 * kMaxCandidates];
  uint32_t size = 0;

  template <class A, class B>
  VUMO_TABU_INLINE void build(const A& a, const B& b, uint32_t depth, const int64_t* c,
                              const uint32_t* w) {
    size = 0;
    for (uint32_t r = 0; r < a.size && r < depth; ++r) add(a.items[r]);
    for (uint32_t r = 0; r < b.size && r < depth; ++r) add(b.items[r]);
    for (uint32_t k = 0; k < size; ++k) {
      contributions[k] = c[items[k]];
      weights[k] = w[items[k]];
    }
  }

 private:
  VUMO_TABU_INLINE void add(uint32_t item) {
    uint32_t pos = size;
    while (pos > 0 && items[pos - 1] > item) --pos;
    if (pos > 0 && items[pos - 1] == item) return;
    for (uint32_t k = size; k > pos; --k) items[k] = items[k - 1];
    items[pos] = item;
    ++size;
  }
};

// What the per-move pass reads of each item besides its contribution, in
// one record: the pass then addresses one record and one contribution per
// item.
struct ItemFacts {
  double inverse_weight;  // 1 / w, see inverse_weight()
  int64_t weight;
  uint8_t selected;
  uint8_t usable;  // weight within the limit
};

// The fuel budget as the search sees it. One unit of work (a step) is O(n);
// the largest step measured so far, never below the a-priori estimate, sets
// how much must be left before the next one.
class FuelGuard {
 public:
  FuelGuard(int64_t reserve, int64_t step_estimate)
      : reserve_(reserve), step_(step_estimate), last_(vumo::fuel_remaining()) {}

  // Before a step: true while the budget covers two steps beyond the reserve.
  bool step() {
    const int64_t now = vumo::fuel_remaining();
    if (measuring_) step_ = std::max(step_, last_ - now);
    measuring_ = true;
    last_ = now;
    return covers(now, step_) && covers(now - step_, step_);
  }

  // Before work of about `cost` fuel that is not a step (the O(n^2) setup):
  // true when the budget covers it and two steps after it. The next step()
  // does not count it as a step.
  bool affords(int64_t cost) {
    const int64_t now = vumo::fuel_remaining();
    measuring_ = false;
    return covers(now, cost) && covers(now - cost, step_) && covers(now - cost - step_, step_);
  }

 private:
  // now - amount >= reserve, without overflow.
  bool covers(int64_t now, int64_t amount) const {
    return now >= reserve_ && now - reserve_ >= amount;
  }

  int64_t reserve_;
  int64_t step_;
  int64_t last_;
  bool measuring_ = false;
};

class Search {
 public:
  Search(const Challenge& challenge, const SearchSettings& settings, ImprovementSink sink)
      : settings_(settings),
        sink_(sink),
        n_(challenge.weights.size()),
        cap_(challenge.max_weight),
        weights_(challenge.weights.data()),
        rng_(make_rng(challenge, settings.seed)),
        guard_(settings.fuel_reserve, step_estimate(challenge.weights.size(), settings)),
        challenge_(challenge) {}

  SearchOutcome run() {
    outcome_.best.items.reserve(n_);
    save_best();  // the empty selection: nothing worse is ever returned
    if (n_ > 0 && set_up() && construct()) tabu_rounds();
    if (save_pending_) save_best();
    outcome_.best_value = best_value_;
    return std::move(outcome_);
  }

 private:
  // A-priori bound on one step's fuel: a few passes over the items, and the
  // evaluation of every move over the candidate lists.
  static int64_t step_estimate(uint64_t n, const SearchSettings& settings) {
    const int64_t l = static_cast<int64_t>(2 * settings.candidates);
    const int64_t k = static_cast<int64_t>(2 * settings.compound_candidates);
    const int64_t moves = l * l + k * k * k;
    return 40 * static_cast<int64_t>(n) + 30 * moves + 4000;
  }

  // Rows of pair values that are symmetric (the challenge's own when they
  // are; else a symmetric copy read from the upper triangle, the part
  // scoring reads), contributions and the selection.
  bool set_up() {
    const int64_t n = static_cast<int64_t>(n_);
    if (!guard_.affords(6 * n * n + 10000)) return stop_for_budget();
    rows_.resize(n_);
    const vumo::Vector<vumo::Vector<int32_t>>& pairs = challenge_.pair_values;
    bool symmetric = true;
    for (uint64_t i = 0; i < n_ && symmetric; ++i) {
      const int32_t* row = pairs[i].data();
      for (uint64_t j = i + 1; j < n_; ++j) {
        if (row[j] != pairs[j][i]) {
          symmetric = false;
          break;
        }
      }
    }
    if (symmetric) {
      for (uint64_t i = 0; i < n_; ++i) rows_[i] = pairs[i].data();
    } else {
      symmetric_copy_.assign(n_ * n_, 0);
      for (uint64_t i = 0; i < n_; ++i) {
        const int32_t* row = pairs[i].data();
        int32_t* upper = symmetric_copy_.data() + i * n_;
        for (uint64_t j = i + 1; j < n_; ++j) {
          upper[j] = row[j];
          symmetric_copy_[j * n_ + i] = row[j];
        }
      }
      for (uint64_t i = 0; i < n_; ++i) rows_[i] = symmetric_copy_.data() + i * n_;
    }
    item_values_.resize(n_);
    inverse_weights_.resize(n_);
    facts_.resize(n_);
    for (uint64_t i = 0; i < n_; ++i) {
      item_values_[i] = challenge_.values[i];
      inverse_weights_[i] = inverse_weight(weights_[i]);
      facts_[i] = ItemFacts{inverse_weights_[i], weights_[i], 0, weights_[i] <= cap_};
    }
    selected_.assign(n_, 0);
    best_selected_.assign(n_, 0);
    contributions_.resize(n_);
    tabu_until_.assign(n_, 0);
    scratch_.resize(n_);
    const uint64_t front = 2 * settings_.compound_candidates;
    out_pairs_.resize(front * (front - (front > 0 ? 1 : 0)) / 2 + 1);
    in_pairs_.resize(out_pairs_.size());
    reset_empty();
    return true;
  }

  bool stop_for_budget() {
    outcome_.stopped_by_budget = true;
    return false;
  }

  // ---- State -----------------------------------------------------------------

  void reset_empty() {
    std::memcpy(contributions_.data(), item_values_.data(), n_ * sizeof(int64_t));
    std::memset(selected_.data(), 0, n_);
    for (ItemFacts& item : facts_) item.selected = 0;
    weight_ = 0;
    value_ = 0;
    count_ = 0;
  }

  // Every item selected; C_i = value_i + the sum of row i (diagonal excluded).
  void reset_all() {
    int64_t value_sum = 0;
    int64_t contribution_sum = 0;
    int64_t weight = 0;
    for (uint64_t i = 0; i < n_; ++i) {
      const int32_t* row = rows_[i];
      int64_t sum = 0;
      for (uint64_t j = 0; j < n_; ++j) sum += row[j];
      sum -= row[i];
      contributions_[i] = item_values_[i] + sum;
      value_sum += item_values_[i];
      contribution_sum += contributions_[i];
      weight += weights_[i];
    }
    std::memset(selected_.data(), 1, n_);
    for (ItemFacts& item : facts_) item.selected = 1;
    weight_ = weight;
    // Each pair is counted twice in the contributions.
    value_ = (value_sum + contribution_sum) / 2;
    count_ = n_;
  }

  VUMO_TABU_INLINE void flip(uint32_t i) {
    const int32_t* row = rows_[i];
    int64_t* c = contributions_.data();
    const uint64_t n = n_;
    if (selected_[i]) {
      value_ -= c[i];
      weight_ -= weights_[i];
      selected_[i] = 0;
      facts_[i].selected = 0;
      --count_;
      for (uint64_t j = 0; j < n; ++j) c[j] -= row[j];
      c[i] += row[i];
    } else {
      value_ += c[i];
      weight_ += weights_[i];
      selected_[i] = 1;
      facts_[i].selected = 1;
      ++count_;
      for (uint64_t j = 0; j < n; ++j) c[j] += row[j];
      c[i] -= row[i];
    }
  }

  int64_t pair(uint32_t a, uint32_t b) const { return rows_[a][b]; }
  int64_t free_weight() const { return cap_ - weight_; }
  bool is_tabu(uint32_t i) const { return tabu_until_[i] >= iteration_; }

  void make_tabu(uint32_t i, uint64_t tenure) { tabu_until_[i] = iteration_ + tenure; }

  // Uniform enough in 0..bound-1 for bounds this small (the bias is below
  // bound / 2^64): the high word of one 64-bit output times the bound. Inline,
  // unlike the rejection draw, since it runs on every move.
  VUMO_TABU_INLINE uint64_t draw_below(uint64_t bound) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(rng_.draw_u64()) * bound) >> 64);
  }

  VUMO_TABU_INLINE uint64_t draw_tenure() {
    return settings_.tenure_min + draw_below(settings_.tenure_max - settings_.tenure_min + 1);
  }

  // ---- Best selection --------------------------------------------------------

  // After every change of a feasible state.
  VUMO_TABU_INLINE void note_state() {
    if (value_ > best_value_) {
      best_value_ = value_;
      std::memcpy(best_selected_.data(), selected_.data(), n_);
      outcome_.best_iteration = iteration_;
      save_pending_ = true;
    } else if (save_pending_) {
      save_best();
    }
  }

  void save_best() {
    vumo::Vector<uint64_t>& items = outcome_.best.items;
    items.clear();
    for (uint64_t i = 0; i < best_selected_.size(); ++i) {
      if (best_selected_[i]) items.push_back(i);
    }
    save_pending_ = false;
    ++outcome_.saves;
    if (sink_.save != nullptr) sink_.save(sink_.context, outcome_.best);
  }

  // Moves the state to the best selection, one flip per differing item.
  bool restore_best() {
    for (uint32_t i = 0; i < n_; ++i) {
      if (selected_[i] != best_selected_[i]) {
        if (!guard_.step()) return stop_for_budget();
        flip(i);
      }
    }
    return true;
  }

  // ---- Construction ----------------------------------------------------------

  // The fitting unselected item of largest C_j / w_j with C_j > 0.
  uint32_t best_ratio_addition() const {
    const int64_t free = free_weight();
    const int64_t* c = contributions_.data();
    uint32_t best = kNone;
    double best_key = 0;
    for (uint32_t j = 0; j < n_; ++j) {
      if (selected_[j] || weights_[j] > free || c[j] <= 0) continue;
      const double key = static_cast<double>(c[j]) * inverse_weights_[j];
      if (best == kNone || key > best_key) {
        best = j;
        best_key = key;
      }
    }
    return best;
  }

  // The selected item of most negative C_i, if any.
  uint32_t worst_negative_selected() const {
    const int64_t* c = contributions_.data();
    uint32_t worst = kNone;
    int64_t worst_c = 0;
    for (uint32_t i = 0; i < n_; ++i) {
      if (selected_[i] && c[i] < worst_c) {
        worst = i;
        worst_c = c[i];
      }
    }
    return worst;
  }

  // From a feasible state: add by ratio while something positive fits, drop
  // items of negative contribution, until neither applies (each step raises
  // the value, so this ends).
  bool fill_up() {
    note_state();
    for (;;) {
      if (!guard_.step()) return stop_for_budget();
      uint32_t item = best_ratio_addition();
      if (item == kNone) item = worst_negative_selected();
      if (item == kNone) return true;
      flip(item);
      note_state();
    }
  }

  // The better of add-greedy (from nothing) and drop-greedy (from
  // everything, dropping the smallest C_i / w_i until it fits), both filled
  // up; the first on a tie.
  bool construct() {
    if (!fill_up()) return false;
    const int64_t n = static_cast<int64_t>(n_);
    if (!guard_.affords(3 * n * n + 10000)) return stop_for_budget();
    reset_all();
    while (weight_ > cap_) {
      if (!guard_.step()) return stop_for_budget();
      const int64_t* c = contributions_.data();
      uint32_t drop = kNone;
      double drop_key = 0;
      for (uint32_t i = 0; i < n_; ++i) {
        if (!selected_[i] || weights_[i] == 0) continue;
        const double key = static_cast<double>(c[i]) * inverse_weights_[i];
        if (drop == kNone || key < drop_key) {
          drop = i;
          drop_key = key;
        }
      }
      flip(drop);
    }
    if (!fill_up()) return false;
    if (save_pending_) save_best();
    return restore_best();
  }

  // ---- Tabu rounds -----------------------------------------------------------

  struct Pair {
    uint32_t first;
    uint32_t second;
    int64_t weight;
    int64_t gain;
  };

  struct Move {
    int64_t gain = std::numeric_limits<int64_t>::min();
    uint32_t items[3] = {kNone, kNone, kNone};
    bool found = false;
  };

  // A move may be taken when none of its items is tabu, or when it would beat
  // the best value (aspiration).
  bool allowed(int64_t gain, uint32_t a, uint32_t b = kNone, uint32_t c = kNone) const {
    if (value_ + gain > best_value_) return true;
    return !is_tabu(a) && (b == kNone || !is_tabu(b)) && (c == kNone || !is_tabu(c));
  }

  void consider(Move& best, int64_t gain, uint32_t a, uint32_t b = kNone, uint32_t c = kNone) {
    if (gain <= best.gain || !allowed(gain, a, b, c)) return;
    best.found = true;
    best.gain = gain;
    best.items[0] = a;
    best.items[1] = b;
    best.items[2] = c;
  }

  // One pass over the items: the best allowed fitting addition of positive
  // gain (ties: lowest index) into `addition`, and the four candidate lists.
  // Most items enter no list and are no addition. So the pass goes in chunks:
  // a loop marks the items of a chunk that beat a threshold (or the best
  // gain) as they stood when the chunk began, then only the marked ones are
  // looked at again and inserted. The marking loop is innermost and
  // call-free, which the metering charges mostly at its exit.
  void scan(uint32_t& addition, LowList& out_c, LowList& out_r, HighList& in_c,
            HighList& in_r) const {
    constexpr uint64_t kChunk = 64;
    const int64_t free = free_weight();
    const int64_t* c = contributions_.data();
    const ItemFacts* facts = facts_.data();
    int64_t best_gain = 0;
    addition = kNone;
    for (uint64_t start = 0; start < n_; start += kChunk) {
      const uint64_t end = std::min<uint64_t>(n_, start + kChunk);
      const double out_c_limit = out_c.threshold;
      const double out_r_limit = out_r.threshold;
      const double in_c_limit = in_c.threshold;
      const double in_r_limit = in_r.threshold;
      const int64_t gain_limit = best_gain;
      uint32_t marked[kChunk];
      uint32_t count = 0;
      for (uint64_t j = start; j < end; ++j) {
        const int64_t cj = c[j];
        const ItemFacts& item = facts[j];
        const double key = static_cast<double>(cj);
        const double key_r = key * item.inverse_weight;
        const bool hit = item.selected ? (key < out_c_limit) | (key_r < out_r_limit)
                                       : ((key > in_c_limit) | (key_r > in_r_limit) |
                                          ((cj > gain_limit) & (item.weight <= free))) &
                                             (item.usable != 0);
        if (hit) [[unlikely]]
          marked[count++] = static_cast<uint32_t>(j);
      }
      for (uint32_t m = 0; m < count; ++m) {
        const uint32_t j = marked[m];
        const int64_t cj = c[j];
        const ItemFacts& item = facts[j];
        const double key = static_cast<double>(cj);
        const double key_r = key * item.inverse_weight;
        if (item.selected) {
          if (key < out_c.threshold) out_c.insert(key, j);
          if (key_r < out_r.threshold) out_r.insert(key_r, j);
          continue;
        }
        if (key > in_c.threshold) in_c.insert(key, j);
        if (key_r > in_r.threshold) in_r.insert(key_r, j);
        if (cj > best_gain && item.weight <= free && (!is_tabu(j) || value_ + cj > best_value_)) {
          addition = j;
          best_gain = cj;
        }
      }
    }
  }

  // The best allowed move over the candidate lists: additions, drops, swaps,
  // two-out-one-in, one-out-two-in. A move is looked at further only when
  // it fits and beats the best gain so far.
  Move best_candidate_move(const CandidateSet& outs, const CandidateSet& ins,
                           const CandidateSet& outs_front, const CandidateSet& ins_front) {
    const int64_t free = free_weight();
    Move best;
    for (uint32_t b = 0; b < ins.size; ++b) {
      if (ins.weights[b] <= free) consider(best, ins.contributions[b], ins.items[b]);
    }
    for (uint32_t a = 0; a < outs.size; ++a) consider(best, -outs.contributions[a], outs.items[a]);
    for (uint32_t a = 0; a < outs.size; ++a) {
      const uint32_t i = outs.items[a];
      const int64_t room = free + outs.weights[a];
      const int64_t base = -outs.contributions[a];
      const int32_t* row = rows_[i];
      for (uint32_t b = 0; b < ins.size; ++b) {
        const int64_t gain = base + ins.contributions[b] - row[ins.items[b]];
        if ((ins.weights[b] <= room) & (gain > best.gain)) [[unlikely]] {
          consider(best, gain, i, ins.items[b]);
        }
      }
    }
    // Two out, one in, and one out, two in, over the front-runners: each
    // side's pairs are listed once with their weight and joint gain, so each
    // single item of the other side meets them in one long loop.
    const uint32_t out_pairs = list_pairs(outs_front, out_pairs_.data(), -1);
    const uint32_t in_pairs = list_pairs(ins_front, in_pairs_.data(), 1);
    for (uint32_t b = 0; b < ins_front.size; ++b) {
      const uint32_t j = ins_front.items[b];
      const int32_t* row = rows_[j];
      const int64_t need = ins_front.weights[b] - free;  // what the pair must free
      const int64_t base = ins_front.contributions[b];
      const Pair* pairs = out_pairs_.data();
      for (uint32_t p = 0; p < out_pairs; ++p) {
        const Pair& pair = pairs[p];
        const int64_t gain = base + pair.gain - row[pair.first] - row[pair.second];
        if ((pair.weight >= need) & (gain > best.gain)) [[unlikely]] {
          consider(best, gain, pair.first, pair.second, j);
        }
      }
    }
    for (uint32_t a = 0; a < outs_front.size; ++a) {
      const uint32_t i = outs_front.items[a];
      const int32_t* row = rows_[i];
      const int64_t room = free + outs_front.weights[a];
      const int64_t base = -outs_front.contributions[a];
      const Pair* pairs = in_pairs_.data();
      for (uint32_t p = 0; p < in_pairs; ++p) {
        const Pair& pair = pairs[p];
        const int64_t gain = base + pair.gain - row[pair.first] - row[pair.second];
        if ((pair.weight <= room) & (gain > best.gain)) [[unlikely]] {
          consider(best, gain, i, pair.first, pair.second);
        }
      }
    }
    return best;
  }

  // The pairs of a candidate set in ascending order (first, then second), each
  // with its joint weight and `sign` times the gain of flipping both:
  // C_a + C_b + pair(a, b) for an addition (sign 1), C_a + C_b - pair(a, b)
  // negated for a drop (sign -1).
  VUMO_TABU_INLINE uint32_t list_pairs(const CandidateSet& set, Pair* pairs, int64_t sign) const {
    uint32_t count = 0;
    for (uint32_t a = 0; a < set.size; ++a) {
      const int32_t* row = rows_[set.items[a]];
      for (uint32_t b = a + 1; b < set.size; ++b) {
        const int64_t joint = set.contributions[a] + set.contributions[b];
        pairs[count++] = Pair{set.items[a], set.items[b], set.weights[a] + set.weights[b],
                              sign > 0 ? joint + row[set.items[b]] : row[set.items[b]] - joint};
      }
    }
    return count;
  }

  // One tabu move. False when no move exists at all.
  bool tabu_move() {
    ++iteration_;
    ++outcome_.iterations;
    const uint32_t limit = static_cast<uint32_t>(settings_.candidates);
    LowList out_c(limit), out_r(limit);
    HighList in_c(limit), in_r(limit);
    uint32_t addition = kNone;
    scan(addition, out_c, out_r, in_c, in_r);
    if (addition != kNone) {
      flip(addition);
      make_tabu(addition, draw_tenure());
      return true;
    }
    const int64_t* c = contributions_.data();
    const uint32_t front = static_cast<uint32_t>(settings_.compound_candidates);
    CandidateSet outs, ins, outs_front, ins_front;
    outs.build(out_c, out_r, limit, c, weights_);
    ins.build(in_c, in_r, limit, c, weights_);
    if (outs.size == 0 && ins.size == 0) return false;
    outs_front.build(out_c, out_r, front, c, weights_);
    ins_front.build(in_c, in_r, front, c, weights_);
    const Move move = best_candidate_move(outs, ins, outs_front, ins_front);
    if (!move.found) return true;  // everything tabu: wait for tenures to run out
    for (const uint32_t item : move.items) {
      if (item == kNone) continue;
      flip(item);
      make_tabu(item, draw_tenure());
    }
    return true;
  }

  // The next round from the best selection, a few of its items dropped and
  // barred for longer than a tenure.
  bool perturb() {
    if (save_pending_) save_best();
    if (!restore_best()) return false;
    // A kick that grows, at random, with the rounds since the best last
    // improved: a search stuck in one basin tries ever wider exchanges.
    uint64_t dropped = std::max<uint64_t>(settings_.perturbation_percent * count_ / 100, 2);
    dropped += draw_below(std::min<uint64_t>(stale_rounds_, count_ / 3) + 1);
    dropped = std::min<uint64_t>(dropped, count_);
    uint32_t listed = 0;
    for (uint32_t i = 0; i < n_; ++i) {
      if (selected_[i]) scratch_[listed++] = i;
    }
    for (uint64_t k = 0; k < dropped; ++k) {
      if (!guard_.step()) return stop_for_budget();
      const uint32_t pick = static_cast<uint32_t>(k + draw_below(listed - k));
      std::swap(scratch_[k], scratch_[pick]);
      const uint32_t item = scratch_[k];
      flip(item);
      make_tabu(item, settings_.tenure_max + draw_tenure());
    }
    return true;
  }

  // The next round from a randomised greedy selection: from nothing, add one
  // of the few best fitting items by C_j / w_j at random while any has a
  // positive contribution. Bars are lifted.
  bool restart() {
    if (save_pending_) save_best();
    reset_empty();
    std::fill(tabu_until_.begin(), tabu_until_.end(), 0);
    for (;;) {
      if (!guard_.step()) return stop_for_budget();
      HighList choices(kRestartChoices);
      const int64_t free = free_weight();
      const int64_t* c = contributions_.data();
      for (uint32_t j = 0; j < n_; ++j) {
        if (selected_[j] || weights_[j] > free || c[j] <= 0) continue;
        const double key = static_cast<double>(c[j]) * inverse_weights_[j];
        if (key > choices.threshold) choices.insert(key, j);
      }
      if (choices.size == 0) return true;
      flip(choices.items[draw_below(choices.size)]);
      note_state();
    }
  }

  void tabu_rounds() {
    const uint64_t stall_limit =
        std::max<uint64_t>(kMinimumStall, settings_.stall_percent * n_ / 100);
    int64_t round_best = value_;
    int64_t best_at_round_start = best_value_;
    uint64_t stall = 0;
    while (outcome_.iterations < settings_.max_iterations) {
      if (stall >= stall_limit) {
        ++outcome_.rounds;
        stale_rounds_ = best_value_ > best_at_round_start ? 0 : stale_rounds_ + 1;
        best_at_round_start = best_value_;
        const bool restarting =
            settings_.restart_rounds != 0 && outcome_.rounds % settings_.restart_rounds == 0;
        if (!(restarting ? restart() : perturb())) return;
        round_best = value_;
        stall = 0;
        continue;
      }
      if (!guard_.step()) {
        stop_for_budget();
        return;
      }
      if (!tabu_move()) return;
      note_state();
      if (value_ > round_best) {
        round_best = value_;
        stall = 0;
      } else {
        ++stall;
      }
    }
  }

  const SearchSettings settings_;
  const ImprovementSink sink_;
  const uint64_t n_;
  const int64_t cap_;
  const uint32_t* const weights_;
  ChallengeRng rng_;
  FuelGuard guard_;
  const Challenge& challenge_;

  vumo::Vector<const int32_t*> rows_;
  vumo::Vector<int32_t> symmetric_copy_;
  vumo::Vector<int64_t> item_values_;
  vumo::Vector<double> inverse_weights_;
  vumo::Vector<ItemFacts> facts_;
  vumo::Vector<int64_t> contributions_;
  vumo::Vector<uint8_t> selected_;
  vumo::Vector<uint8_t> best_selected_;
  vumo::Vector<uint64_t> tabu_until_;
  vumo::Vector<uint32_t> scratch_;
  vumo::Vector<Pair> out_pairs_;  // pair lists of the compound moves, refilled every move
  vumo::Vector<Pair> in_pairs_;
  int64_t weight_ = 0;
  int64_t value_ = 0;
  uint64_t count_ = 0;
  int64_t best_value_ = 0;
  bool save_pending_ = false;
  uint64_t iteration_ = 0;
  uint64_t stale_rounds_ = 0;  // rounds since the best value last improved
  SearchOutcome outcome_;
};

vumo::Status check_settings(const SearchSettings& s) {
  if (s.tenure_min > s.tenure_max) {
    return vumo::make_error("hyperparameter 'tenure_min' must not exceed 'tenure_max'");
  }
  if (s.tenure_max > kMaxTenure) {
    return vumo::make_error("hyperparameter 'tenure_max' must not exceed 1000000");
  }
  if (s.candidates < 1 || s.candidates > kMaxCandidates) {
    return vumo::make_error("hyperparameter 'candidates' must be an integer from 1 to 64");
  }
  if (s.compound_candidates > s.candidates) {
    return vumo::make_error("hyperparameter 'compound_candidates' must not exceed 'candidates'");
  }
  if (s.stall_percent > kMaxStallPercent) {
    return vumo::make_error("hyperparameter 'stall_percent' must not exceed 100000");
  }
  if (s.perturbation_percent > 100) {
    return vumo::make_error("hyperparameter 'perturbation_percent' must not exceed 100");
  }
  if (s.fuel_reserve < 0) {
    return vumo::make_error("hyperparameter 'fuel_reserve' must not be negative");
  }
  return vumo::ok_status();
}

}  // namespace

vumo::Result<SearchOutcome> search(const Challenge& challenge, const SearchSettings& settings,
                                   ImprovementSink sink) {
  if (vumo::Status shape = vumo_challenges::knapsack::check_item_lengths(challenge); !shape) {
    return std::move(shape).error();
  }
  if (vumo::Status valid = check_settings(settings); !valid) return std::move(valid).error();
  if (challenge.weights.size() >= kNone) {
    return vumo::make_error("the tabu search handles fewer than 2^32 - 1 items");
  }
  return Search(challenge, settings, sink).run();
}

}  // namespace vumo_algorithms::knapsack::tabu_search
