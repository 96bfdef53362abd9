// vumo-solver-bench --quick as a smoke run: every section and goal line is
// there with figures of the right form, and the bench's own check of the
// exact methods (branch and bound against exhaustive enumeration) passed.
// No timing is asserted.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct Finished {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
};

Finished run_bench(std::vector<std::string> args) {
  std::string program = VUMO_SOLVER_BENCH_PATH;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  Finished finished;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_ends[0], buffer, sizeof buffer)) > 0) finished.out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
  return finished;
}

TEST(SolverBench, QuickRunPrintsEverySectionAndPassesTheExactCheck) {
  const Finished finished = run_bench({"--quick"});
  ASSERT_EQ(finished.status, 0) << finished.out;
  const std::string& out = finished.out;

  // Sections in order.
  const char* sections[] = {"== Exact methods ==", "== Proven optima", "== Fuel to reach the optimum ==",
                            "== Gap to an upper bound", "== Quality against fuel", "== Metered against unmetered ==",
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
  ASSERT_TRUE(std::regex_search(out, match, std::regex(
      R"(exact check: branch and bound equals exhaustive enumeration on ([0-9]+) of ([0-9]+) instances)")));
  EXPECT_EQ(match[1], match[2]);
  EXPECT_NE(match[2], "0");
  // Every small instance was proven, and the solver was scored on them.
  ASSERT_TRUE(std::regex_search(out, match, std::regex(R"(optima found: ([0-9]+) of ([0-9]+) proven)")));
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

TEST(SolverBench, UnknownOptionIsAUsageError) {
  EXPECT_EQ(run_bench({"--fast"}).status, 2);
}

}  // namespace
