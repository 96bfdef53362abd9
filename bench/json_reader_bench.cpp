// The JSON reader on large and hostile texts. Three ratios, measured in one
// run:
//   - cost per member of an object with 2^20 keys in random order (about
//     12 MB of text) against one with 2^14 keys: a reader that inserted
//     members one by one into a sorted array would be near 64 times slower
//     per member; sorting once keeps the ratio near log(2^20)/log(2^14);
//   - the same 2^20 members all under one repeated key, and under distinct
//     keys that share a 24-byte prefix, against distinct short keys;
//   - reading an array of 2^20 numbers against converting the same number
//     tokens directly with fast_float, as a scale for the reader's own cost.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "vumo/json.h"

namespace json = vumo::json;

namespace {

enum class Keys { distinct, one_repeated, long_common_prefix };

// {"k<random>":<i>,...} in random order.
std::string object_text(std::size_t members, Keys keys) {
  const bool repeat = keys == Keys::one_repeated;
  const std::string stem = keys == Keys::long_common_prefix ? "a-long-prefix-shared-by-k" : "k";
  std::mt19937_64 random(members);
  std::vector<uint64_t> ids(members);
  for (std::size_t i = 0; i < members; ++i) ids[i] = repeat ? 0 : i * 2654435761u % 10000019u;
  std::shuffle(ids.begin(), ids.end(), random);
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i != 0) text += ',';
    text += "\"" + stem + std::to_string(ids[i]) + "\":" + std::to_string(i);
  }
  text += '}';
  return text;
}

std::string numbers_text(std::size_t count) {
  std::mt19937_64 random(count);
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += i % 2 == 0 ? std::to_string(random() % 1000000)
                       : std::to_string(static_cast<double>(random() % 1000000) / 1024.0);
  }
  text += ']';
  return text;
}

void read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto result = json::parse(text);
    if (!result.ok()) {
      state.SkipWithError("the text did not parse");
      return;
    }
    benchmark::DoNotOptimize(result.value().kind());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadObject(benchmark::State& state) {
  read(state, object_text(static_cast<std::size_t>(state.range(0)), Keys::distinct));
}

void BM_ReadObjectOneRepeatedKey(benchmark::State& state) {
  read(state, object_text(static_cast<std::size_t>(state.range(0)), Keys::one_repeated));
}

void BM_ReadObjectLongCommonPrefix(benchmark::State& state) {
  read(state, object_text(static_cast<std::size_t>(state.range(0)), Keys::long_common_prefix));
}

void BM_ReadNumbers(benchmark::State& state) {
  const std::string text = numbers_text(static_cast<std::size_t>(state.range(0)));
  read(state, text);
}

// The number tokens of the same text, converted one by one with nothing else.
void BM_ConvertNumberTokens(benchmark::State& state) {
  const std::string text = numbers_text(static_cast<std::size_t>(state.range(0)));
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  for (std::size_t start = 1; start < text.size();) {
    const std::size_t end = std::min(text.find(',', start), text.size() - 1);
    tokens.emplace_back(start, end);
    start = end + 1;
  }
  for (auto _ : state) {
    double sum = 0;
    for (const auto& [start, end] : tokens) {
      double number = 0;
      fast_float::from_chars(text.data() + start, text.data() + end, number);
      sum += number;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr int64_t kSmall = 1 << 14;
constexpr int64_t kLarge = 1 << 20;

BENCHMARK(BM_ReadObject)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadObjectOneRepeatedKey)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadObjectLongCommonPrefix)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadNumbers)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertNumberTokens)->Arg(kLarge)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's real time per iteration, by name, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] =
            run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name + "/real_time");
    return found == seconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

void print_ratio(const char* what, double numerator, double denominator) {
  if (numerator > 0 && denominator > 0) std::printf("%s: %.2f\n", what, numerator / denominator);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string large = std::to_string(kLarge);
  const double small_object = reporter.seconds("BM_ReadObject/" + std::to_string(kSmall));
  const double large_object = reporter.seconds("BM_ReadObject/" + large);
  print_ratio("per-member time, 2^20 shuffled keys / 2^14 shuffled keys (64 would be quadratic)",
              large_object / kLarge, small_object / kSmall);
  print_ratio("2^20 members under one key / 2^20 distinct keys",
              reporter.seconds("BM_ReadObjectOneRepeatedKey/" + large), large_object);
  print_ratio("2^20 distinct keys sharing a 24-byte prefix / 2^20 distinct short keys",
              reporter.seconds("BM_ReadObjectLongCommonPrefix/" + large), large_object);
  print_ratio("reading 2^20 numbers as JSON / converting their tokens alone",
              reporter.seconds("BM_ReadNumbers/" + large),
              reporter.seconds("BM_ConvertNumberTokens/" + large));
  benchmark::Shutdown();
  return 0;
}
