// Exhaustive enumeration and branch and bound for the quadratic knapsack
// problem; see quadratic_knapsack.h for the bound.
#include "bench/exact/quadratic_knapsack.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vumo_bench::exact {

Instance from_challenge(const vumo_challenges::knapsack::Challenge& challenge) {
  Instance instance;
  instance.n = static_cast<int>(challenge.weights.size());
  const std::size_t n = challenge.weights.size();
  if (challenge.values.size() != n || challenge.pair_values.size() != n)
    throw std::invalid_argument("challenge: values and pair values must have one entry per weight");
  instance.weights.assign(challenge.weights.begin(), challenge.weights.end());
  instance.values.assign(challenge.values.begin(), challenge.values.end());
  instance.q.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (challenge.pair_values[i].size() != n)
      throw std::invalid_argument(
          "challenge: every row of pair values must have one entry per weight");
    for (std::size_t j = i + 1; j < n; ++j) {
      const int64_t value = challenge.pair_values[i][j];
      instance.q[i * n + j] = value;
      instance.q[j * n + i] = value;
    }
  }
  instance.capacity = challenge.max_weight;
  return instance;
}

std::optional<int64_t> objective(const Instance& instance, const std::vector<int>& items) {
  std::vector<char> seen(instance.n, 0);
  int64_t weight = 0;
  int64_t value = 0;
  for (std::size_t a = 0; a < items.size(); ++a) {
    const int i = items[a];
    if (i < 0 || i >= instance.n || seen[i]) return std::nullopt;
    seen[i] = 1;
    weight += instance.weights[i];
    value += instance.values[i];
    for (std::size_t b = 0; b < a; ++b) value += instance.pair(i, items[b]);
  }
  if (weight > instance.capacity) return std::nullopt;
  return value;
}

// ---- Enumeration ---------------------------------------------------------

namespace {

// Depth first over items 0..n-1, include after exclude. gain[k] holds
// v_k plus the pair values of k with the selected items before k, so an
// inclusion costs O(n) and every fitting selection is visited once.
class Enumerator {
 public:
  explicit Enumerator(const Instance& instance)
      : instance_(instance), gain_(instance.values), best_{0, {}} {}

  Answer run() {
    visit(0, 0, 0);
    return best_;
  }

 private:
  void visit(int k, int64_t weight, int64_t value) {
    const int n = instance_.n;
    if (k == n) {
      if (value > best_.value) best_ = {value, selected_};
      return;
    }
    visit(k + 1, weight, value);
    if (weight + instance_.weights[k] > instance_.capacity) return;
    const int64_t* row = &instance_.q[static_cast<std::size_t>(k) * n];
    for (int j = k + 1; j < n; ++j) gain_[j] += row[j];
    selected_.push_back(k);
    visit(k + 1, weight + instance_.weights[k], value + gain_[k]);
    selected_.pop_back();
    for (int j = k + 1; j < n; ++j) gain_[j] -= row[j];
  }

  const Instance& instance_;
  std::vector<int64_t> gain_;
  std::vector<int> selected_;
  Answer best_;
};

}  // namespace

Answer enumerate(const Instance& instance) {
  if (instance.n > kMaxEnumerationItems)
    throw std::invalid_argument("enumeration takes at most " +
                                std::to_string(kMaxEnumerationItems) + " items, got " +
                                std::to_string(instance.n));
  return Enumerator(instance).run();
}

// ---- Greedy incumbent ----------------------------------------------------

Answer greedy_local_search(const Instance& instance) {
  const int n = instance.n;
  std::vector<char> in(n, 0);
  std::vector<int64_t> gain(instance.values);  // v_i + sum over selected j of q_ij
  int64_t weight = 0;
  int64_t value = 0;
  auto flip = [&](int i) {
    const int64_t* row = &instance.q[static_cast<std::size_t>(i) * n];
    if (in[i]) {
      in[i] = 0;
      weight -= instance.weights[i];
      value -= gain[i];
      for (int j = 0; j < n; ++j) gain[j] -= row[j];
    } else {
      in[i] = 1;
      weight += instance.weights[i];
      value += gain[i];
      for (int j = 0; j < n; ++j) gain[j] += row[j];
    }
  };

  // Construction: the fitting item of best gain per unit of weight.
  for (;;) {
    int pick = -1;
    double pick_ratio = 0.0;
    for (int i = 0; i < n; ++i) {
      if (in[i] || gain[i] <= 0 || weight + instance.weights[i] > instance.capacity) continue;
      const double ratio = static_cast<double>(gain[i]) / static_cast<double>(instance.weights[i]);
      if (pick < 0 || ratio > pick_ratio) pick = i, pick_ratio = ratio;
    }
    if (pick < 0) break;
    flip(pick);
  }

  // Improvement: the best single add, drop or swap while one gains.
  for (int round = 0; round < 20 * n + 20; ++round) {
    int64_t best_gain = 0;
    int out_item = -1, in_item = -1;
    for (int i = 0; i < n; ++i) {
      if (in[i]) {
        if (-gain[i] > best_gain) best_gain = -gain[i], out_item = i, in_item = -1;
      } else if (weight + instance.weights[i] <= instance.capacity && gain[i] > best_gain) {
        best_gain = gain[i], out_item = -1, in_item = i;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (!in[i]) continue;
      for (int j = 0; j < n; ++j) {
        if (in[j] || weight - instance.weights[i] + instance.weights[j] > instance.capacity)
          continue;
        const int64_t delta = gain[j] - gain[i] - instance.pair(i, j);
        if (delta > best_gain) best_gain = delta, out_item = i, in_item = j;
      }
    }
    if (best_gain <= 0) break;
    if (out_item >= 0) flip(out_item);
    if (in_item >= 0) flip(in_item);
  }

  Answer answer{value, {}};
  for (int i = 0; i < n; ++i)
    if (in[i]) answer.items.push_back(i);
  if (answer.value < 0) answer = {0, {}};
  return answer;
}

// ---- Branch and bound ----------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

enum : signed char { kFree = 0, kIn = 1, kOut = -1 };

struct Candidate {
  double ratio;
  int item;
};

class Search {
 public:
  Search(const Instance& instance, const SolveOptions& options)
      : instance_(instance),
        options_(options),
        n_(instance.n),
        split_(static_cast<std::size_t>(n_) * n_),
        state_(n_, kFree),
        linear_(instance.values),
        capacity_left_(instance.capacity),
        start_(Clock::now()) {
    for (std::size_t k = 0; k < split_.size(); ++k)
      split_[k] = 0.5 * static_cast<double>(instance.q[k]);
  }

  SolveResult run(bool root_only) {
    SolveResult result;
    take_incumbent(greedy_local_search(instance_));
    if (!options_.initial_items.empty()) {
      std::vector<int> items = options_.initial_items;
      if (const std::optional<int64_t> value = objective(instance_, items))
        take_incumbent({*value, std::move(items)});
    }
    for (int i = 0; i < n_; ++i)
      if (instance_.weights[i] > instance_.capacity) fix_out(i);

    // Root: tune the split, fix what the bound allows, and again while that
    // shrinks the problem.
    int iterations = options_.root_subgradient_iterations;
    double bound = subgradient(iterations);
    result.root_bound = std::max(bound, static_cast<double>(best_.value));
    for (int round = 0; round < 6 && !prunable(bound); ++round) {
      const int free_before = free_count();
      if (!reduce(/*sorted_rows=*/false)) {
        bound = static_cast<double>(best_.value);
        break;
      }
      if (free_count() == free_before) break;
      iterations = std::max(50, iterations / 2);
      bound = std::min(bound, subgradient(iterations));
    }
    result.fixed_at_root = n_ - free_count();
    const double reduced_bound = std::max(bound, static_cast<double>(best_.value));

    if (root_only) {
      result.proven = prunable(bound);
    } else {
      if (!prunable(bound)) {
        sort_rows();
        trail_.clear();
        visit();
      } else {
        nodes_ = 1;
      }
      result.proven = !stopped_;
    }
    result.best = best_;
    std::sort(result.best.items.begin(), result.best.items.end());
    result.upper_bound = result.proven ? static_cast<double>(best_.value) : reduced_bound;
    result.nodes = nodes_;
    result.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return result;
  }

 private:
  // ---- State: fixed items, with an undo trail ----

  void fix_in(int i) {
    state_[i] = kIn;
    capacity_left_ -= instance_.weights[i];
    in_value_ += linear_[i];
    const int64_t* row = &instance_.q[static_cast<std::size_t>(i) * n_];
    for (int j = 0; j < n_; ++j) linear_[j] += row[j];
    trail_.push_back(i);
  }
  void fix_out(int i) {
    state_[i] = kOut;
    trail_.push_back(i);
  }
  void undo_to(std::size_t mark) {
    while (trail_.size() > mark) {
      const int i = trail_.back();
      trail_.pop_back();
      if (state_[i] == kIn) {
        const int64_t* row = &instance_.q[static_cast<std::size_t>(i) * n_];
        for (int j = 0; j < n_; ++j) linear_[j] -= row[j];
        in_value_ -= linear_[i];
        capacity_left_ += instance_.weights[i];
      }
      state_[i] = kFree;
    }
  }
  int free_count() const {
    return static_cast<int>(std::count(state_.begin(), state_.end(), kFree));
  }

  void take_incumbent(Answer answer) {
    if (answer.value > best_.value) best_ = std::move(answer);
  }

  // A bound that cannot reach best + 1 closes the subproblem (values are
  // integers); the tolerance keeps rounding in the bound from closing one
  // that could.
  bool prunable(double bound) const {
    const double tolerance = 1e-9 * std::fabs(bound) + 1e-6;
    return bound + tolerance < static_cast<double>(best_.value) + 1.0;
  }

  // ---- The bound ----

  // Fills `capacity` fractionally from `candidates` (profit = ratio * weight)
  // in order of ratio; returns the profit and the fraction of each item.
  double fill(const std::vector<Candidate>& candidates, int64_t capacity,
              std::vector<std::pair<int, double>>* taken) const {
    double profit = 0.0;
    int64_t left = capacity;
    for (const Candidate& c : candidates) {
      if (left <= 0) break;
      const int64_t w = instance_.weights[c.item];
      if (w <= left) {
        profit += c.ratio * static_cast<double>(w);
        left -= w;
        if (taken) taken->push_back({c.item, 1.0});
      } else {
        const double part = static_cast<double>(left) / static_cast<double>(w);
        profit += c.ratio * static_cast<double>(left);
        left = 0;
        if (taken) taken->push_back({c.item, part});
      }
    }
    return profit;
  }

  static bool higher_ratio(const Candidate& a, const Candidate& b) {
    return a.ratio > b.ratio || (a.ratio == b.ratio && a.item < b.item);
  }
  static void by_ratio(std::vector<Candidate>& candidates) {
    std::sort(candidates.begin(), candidates.end(), higher_ratio);
  }

  // The same filling as fill() after by_ratio(), without sorting everything:
  // split the candidates at a median ratio, take the upper half whole when
  // it fits and go on in the lower half, else go on in the upper half.
  // Expected time linear in the number of candidates.
  double fill_by_selection(std::vector<Candidate>& candidates, int64_t capacity,
                           std::vector<std::pair<int, double>>* taken) const {
    double profit = 0.0;
    int64_t left = capacity;
    auto first = candidates.begin();
    auto last = candidates.end();
    while (left > 0 && last - first > 16) {
      const auto middle = first + (last - first) / 2;
      std::nth_element(first, middle, last, higher_ratio);
      int64_t upper_weight = 0;
      for (auto it = first; it != middle; ++it) upper_weight += instance_.weights[it->item];
      if (upper_weight <= left) {
        for (auto it = first; it != middle; ++it) {
          profit += it->ratio * static_cast<double>(instance_.weights[it->item]);
          if (taken) taken->push_back({it->item, 1.0});
        }
        left -= upper_weight;
        first = middle;
      } else {
        last = middle;
      }
    }
    std::sort(first, last, higher_ratio);
    for (auto it = first; it != last && left > 0; ++it) {
      const int64_t w = instance_.weights[it->item];
      const int64_t used = std::min(w, left);
      profit += it->ratio * static_cast<double>(used);
      left -= used;
      if (taken) taken->push_back({it->item, static_cast<double>(used) / static_cast<double>(w)});
    }
    return profit;
  }

  // The best fractional choice of partners of free item i in the capacity
  // left beside it, from a fresh sort (rows_ == nullptr) or the sorted rows.
  double row_bound(int i, std::vector<std::pair<int, double>>* taken) {
    const int64_t capacity = capacity_left_ - instance_.weights[i];
    if (capacity <= 0) return 0.0;
    const double* split = &split_[static_cast<std::size_t>(i) * n_];
    if (!sorted_rows_.empty()) {
      double profit = 0.0;
      int64_t left = capacity;
      for (const int j : sorted_rows_[i]) {
        if (state_[j] != kFree) continue;
        const int64_t w = instance_.weights[j];
        if (w <= left) {
          profit += split[j];
          left -= w;
          if (left == 0) break;
        } else {
          profit += split[j] * static_cast<double>(left) / static_cast<double>(w);
          break;
        }
      }
      return profit;
    }
    scratch_.clear();
    for (int j = 0; j < n_; ++j)
      if (j != i && state_[j] == kFree && split[j] > 0.0)
        scratch_.push_back({split[j] / static_cast<double>(instance_.weights[j]), j});
    return fill_by_selection(scratch_, capacity, taken);
  }

  // Credits of the free items (linear part plus partner bound) and the outer
  // fractional knapsack over them. Returns the bound of the subproblem; the
  // outer candidates stay in outer_ (sorted), the credits in credit_.
  double bound(std::vector<std::vector<std::pair<int, double>>>* rows,
               std::vector<std::pair<int, double>>* outer) {
    credit_.assign(n_, 0.0);
    outer_.clear();
    for (int i = 0; i < n_; ++i) {
      if (state_[i] != kFree) continue;
      if (rows) (*rows)[i].clear();
      const double credit =
          static_cast<double>(linear_[i]) + row_bound(i, rows ? &(*rows)[i] : nullptr);
      credit_[i] = credit;
      if (credit > 0.0 && instance_.weights[i] <= capacity_left_)
        outer_.push_back({credit / static_cast<double>(instance_.weights[i]), i});
    }
    by_ratio(outer_);
    outer_position_.assign(n_, -1);
    outer_weight_prefix_.assign(outer_.size() + 1, 0);
    outer_profit_prefix_.assign(outer_.size() + 1, 0.0);
    for (std::size_t k = 0; k < outer_.size(); ++k) {
      const int64_t w = instance_.weights[outer_[k].item];
      outer_position_[outer_[k].item] = static_cast<int>(k);
      outer_weight_prefix_[k + 1] = outer_weight_prefix_[k] + w;
      outer_profit_prefix_[k + 1] =
          outer_profit_prefix_[k] + outer_[k].ratio * static_cast<double>(w);
    }
    return static_cast<double>(in_value_) + fill(outer_, capacity_left_, outer);
  }

  // Subgradient steps on the split (a_ij + a_ji = q_ij stays true), keeping
  // the split of the lowest bound. Returns that bound.
  double subgradient(int iterations) {
    std::vector<std::vector<std::pair<int, double>>> rows(n_);
    std::vector<std::pair<int, double>> outer;
    std::vector<double> gradient(static_cast<std::size_t>(n_) * n_, 0.0);
    std::vector<double> best_split = split_;
    double best_bound = std::numeric_limits<double>::infinity();
    double step_scale = 2.0;
    int stall = 0;
    for (int it = 0; it < iterations; ++it) {
      outer.clear();
      const double value = bound(&rows, &outer);
      if (value < best_bound - 1e-9) {
        best_bound = value;
        best_split = split_;
        stall = 0;
      } else if (++stall >= 8) {
        step_scale *= 0.5;
        stall = 0;
      }
      if (prunable(best_bound) || step_scale < 1e-3 || timed_out()) break;

      std::fill(gradient.begin(), gradient.end(), 0.0);
      for (const auto& [i, xi] : outer)
        for (const auto& [j, xj] : rows[i])
          gradient[static_cast<std::size_t>(i) * n_ + j] += xi * xj;
      double norm = 0.0;
      for (int i = 0; i < n_; ++i) {
        if (state_[i] != kFree) continue;
        for (int j = i + 1; j < n_; ++j) {
          if (state_[j] != kFree) continue;
          const double g = gradient[static_cast<std::size_t>(i) * n_ + j] -
                           gradient[static_cast<std::size_t>(j) * n_ + i];
          gradient[static_cast<std::size_t>(i) * n_ + j] = g;
          norm += g * g;
        }
      }
      if (norm <= 0.0) break;
      const double step = step_scale * (value - static_cast<double>(best_.value)) / norm;
      for (int i = 0; i < n_; ++i) {
        if (state_[i] != kFree) continue;
        for (int j = i + 1; j < n_; ++j) {
          if (state_[j] != kFree) continue;
          const double delta = step * gradient[static_cast<std::size_t>(i) * n_ + j];
          split_[static_cast<std::size_t>(i) * n_ + j] -= delta;
          split_[static_cast<std::size_t>(j) * n_ + i] += delta;
        }
      }
    }
    split_ = std::move(best_split);
    return best_bound;
  }

  // Partners of each free item by split profit per weight, for fast node
  // bounds with the split fixed.
  void sort_rows() {
    sorted_rows_.assign(n_, {});
    for (int i = 0; i < n_; ++i) {
      if (state_[i] != kFree) continue;
      const double* split = &split_[static_cast<std::size_t>(i) * n_];
      scratch_.clear();
      for (int j = 0; j < n_; ++j)
        if (j != i && state_[j] == kFree && split[j] > 0.0)
          scratch_.push_back({split[j] / static_cast<double>(instance_.weights[j]), j});
      by_ratio(scratch_);
      sorted_rows_[i].reserve(scratch_.size());
      for (const Candidate& c : scratch_) sorted_rows_[i].push_back(c.item);
    }
  }

  // Profit of the outer fractional knapsack without item `skip`, from the
  // prefix sums over outer_: the largest prefix that fits without `skip`
  // (a binary search, as dropping an item keeps the prefix weights
  // non-decreasing), then a part of the next item.
  double outer_without(int skip, int64_t capacity) const {
    if (capacity < 0) return 0.0;
    const std::size_t m = outer_.size();
    const std::size_t p =
        outer_position_[skip] >= 0 ? static_cast<std::size_t>(outer_position_[skip]) : m;
    const int64_t skip_weight = p < m ? instance_.weights[skip] : 0;
    const double skip_profit = p < m ? outer_profit_prefix_[p + 1] - outer_profit_prefix_[p] : 0.0;
    auto weight_without = [&](std::size_t k) {
      return outer_weight_prefix_[k] - (k > p ? skip_weight : 0);
    };
    std::size_t low = 0, high = m;  // weight_without(low) <= capacity
    while (low < high) {
      const std::size_t mid = (low + high + 1) / 2;
      if (weight_without(mid) <= capacity)
        low = mid;
      else
        high = mid - 1;
    }
    double profit = outer_profit_prefix_[low] - (low > p ? skip_profit : 0.0);
    if (low < m) profit += outer_[low].ratio * static_cast<double>(capacity - weight_without(low));
    return profit;
  }

  // Fixes free items whose forced value cannot lead past the incumbent,
  // from the credits of the last bound() call. Returns false when the
  // subproblem holds nothing better than the incumbent.
  bool reduce_from_bound() {
    std::vector<int> to_in, to_out;
    for (int i = 0; i < n_; ++i) {
      if (state_[i] != kFree) continue;
      const int64_t w = instance_.weights[i];
      const bool can_be_in =
          w <= capacity_left_ && !prunable(static_cast<double>(in_value_) + credit_[i] +
                                           outer_without(i, capacity_left_ - w));
      const bool can_be_out =
          !prunable(static_cast<double>(in_value_) + outer_without(i, capacity_left_));
      if (!can_be_in && !can_be_out) return false;
      if (!can_be_in)
        to_out.push_back(i);
      else if (!can_be_out)
        to_in.push_back(i);
    }
    for (const int i : to_out) fix_out(i);
    for (const int i : to_in) fix_in(i);
    if (capacity_left_ < 0) return false;
    for (int i = 0; i < n_; ++i)
      if (state_[i] == kFree && instance_.weights[i] > capacity_left_) fix_out(i);
    return true;
  }

  bool reduce(bool sorted_rows) {
    if (!sorted_rows) sorted_rows_.clear();
    bound(nullptr, nullptr);
    return reduce_from_bound();
  }

  // The fixed-in items plus the outer knapsack's whole items: a selection
  // that fits, tried as an incumbent.
  void try_outer_selection(const std::vector<std::pair<int, double>>& outer) {
    std::vector<int> items;
    for (int i = 0; i < n_; ++i)
      if (state_[i] == kIn) items.push_back(i);
    for (const auto& [i, x] : outer)
      if (x >= 1.0) items.push_back(i);
    int64_t value = in_value_;
    for (std::size_t a = 0; a < items.size(); ++a) {
      if (state_[items[a]] == kIn) continue;
      value += linear_[items[a]];
      for (std::size_t b = 0; b < a; ++b)
        if (state_[items[b]] != kIn) value += instance_.pair(items[a], items[b]);
    }
    if (value > best_.value) best_ = {value, std::move(items)};
  }

  bool timed_out() {
    if (stopped_) return true;
    if (nodes_ >= options_.node_limit ||
        std::chrono::duration<double>(Clock::now() - start_).count() > options_.time_limit_seconds)
      stopped_ = true;
    return stopped_;
  }

  void visit() {
    ++nodes_;
    if ((nodes_ & 255) == 0 && timed_out()) return;
    if (stopped_) return;
    std::vector<std::pair<int, double>> outer;
    const double value = bound(nullptr, &outer);
    try_outer_selection(outer);
    if (prunable(value)) return;
    const std::size_t mark = trail_.size();
    if (!reduce_from_bound()) {
      undo_to(mark);
      return;
    }
    // Branch on the free item of best credit per weight, taking it first.
    int pick = -1;
    double pick_ratio = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < n_; ++i) {
      if (state_[i] != kFree) continue;
      const double ratio = credit_[i] / static_cast<double>(instance_.weights[i]);
      if (ratio > pick_ratio) pick = i, pick_ratio = ratio;
    }
    if (pick < 0) {
      if (in_value_ > best_.value) {
        std::vector<int> items;
        for (int i = 0; i < n_; ++i)
          if (state_[i] == kIn) items.push_back(i);
        best_ = {in_value_, std::move(items)};
      }
      undo_to(mark);
      return;
    }
    const std::size_t branch = trail_.size();
    fix_in(pick);
    visit();
    undo_to(branch);
    if (!stopped_) {
      fix_out(pick);
      visit();
      undo_to(branch);
    }
    undo_to(mark);
  }

  const Instance& instance_;
  const SolveOptions& options_;
  const int n_;
  std::vector<double> split_;  // a_ij, row-major; a_ij + a_ji = q_ij
  std::vector<signed char> state_;
  std::vector<int64_t> linear_;  // v_i + sum over fixed-in j of q_ij
  int64_t in_value_ = 0;
  int64_t capacity_left_;
  std::vector<int> trail_;
  std::vector<std::vector<int>> sorted_rows_;
  std::vector<double> credit_;
  std::vector<Candidate> outer_;
  std::vector<int> outer_position_;  // index in outer_, or -1
  std::vector<int64_t> outer_weight_prefix_;
  std::vector<double> outer_profit_prefix_;
  std::vector<Candidate> scratch_;
  Answer best_{0, {}};
  uint64_t nodes_ = 0;
  bool stopped_ = false;
  Clock::time_point start_;
};

}  // namespace

SolveResult solve(const Instance& instance, const SolveOptions& options) {
  return Search(instance, options).run(/*root_only=*/false);
}

SolveResult bound_at_root(const Instance& instance, const SolveOptions& options) {
  return Search(instance, options).run(/*root_only=*/true);
}

}  // namespace vumo_bench::exact
