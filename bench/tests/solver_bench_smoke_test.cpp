// vumo-solver-bench --quick as a smoke run: every section and goal line is
// there with figures of the right form, and the bench's own check of the
// exact methods (branch and bound against exhaustive enumeration) passed.
// No timing is asserted.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

vumo_testing::ChildEnd run_bench(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VUMO_SOLVER_BENCH_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return vumo_testing::run_program(argv);
}

TEST(SolverBench, QuickRunPrintsEverySectionAndPassesTheExactCheck) {
  const vumo_testing::ChildEnd finished = run_bench({"--quick"});
  ASSERT_EQ(finished.exit_code(), 0) << finished.out << finished.err;
  const std::string& out = finished.out;

  // Sections in order.
  const char* sections[] = {"== Exact methods ==",
                            "== Proven optima",
                            "== Fuel to reach the optimum ==",
                            "== Gap to an upper bound",
                            "== Quality against fuel",
                            "== Metered against unmetered ==",
                            "== Independent instances on several threads =="};
  std::size_t at = 0;
  for (const char* section : sections) {
    const std::size_t found = out.find(section, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << section << "\n" << out;
    at = found;
  }

  const std::string number = R"([0-9]+(\.[0-9]+)?(e[+-]?[0-9]+)?)";
  std::smatch match;
  // The exact methods agree on every instance checked, and there were some.
  ASSERT_TRUE(std::regex_search(
      out, match,
      std::regex(
          R"(exact check: branch and bound equals exhaustive enumeration on ([0-9]+) of ([0-9]+) instances)")));
  EXPECT_EQ(match[1], match[2]);
  EXPECT_NE(match[2], "0");
  // Every small instance was proven, and the solver was scored on them.
  ASSERT_TRUE(
      std::regex_search(out, match, std::regex(R"(optima found: ([0-9]+) of ([0-9]+) proven)")));
  EXPECT_NE(match[2], "0");
  EXPECT_EQ(out.find("not every instance proven"), std::string::npos);

  const char* lines[] = {
      R"(goal: every optimum found on n <= 150 within the default budget: not measured \(--quick limits the iterations\); here [0-9]+ of [0-9]+ found)",
      "fuel to optimum: (median NUM, 90th percentile NUM|no instance reached its optimum)",
      R"(\n +25 +NUM +NUM +NUM)",
      R"(\n +greedy +)",
      R"(\n +1e\+06 +(ok|fuel_exhausted|error|crashed|timeout)[: ])",
      R"(metered / unmetered: NUM; goal <= 1\.10 -> (met|MISSED))",
      R"(same solution from both: yes)",
      R"(\n +1 +NUM +NUM +1\.00x +1\.00x)",
      R"(same solutions on every thread count: yes)",
      R"(goal: 8 threads >= 6x one thread)",
  };
  for (std::string line : lines) {
    for (std::size_t k; (k = line.find("NUM")) != std::string::npos;) line.replace(k, 3, number);
    EXPECT_TRUE(std::regex_search(out, std::regex(line))) << "no line like " << line << "\n" << out;
  }
}

TEST(SolverBench, UnknownOptionIsAUsageError) { EXPECT_EQ(run_bench({"--fast"}).exit_code(), 2); }

}  // namespace
