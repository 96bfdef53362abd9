// vumo-sweep-bench: how close `vumo-sweep run` comes to the machine's limit.
// The limit is the runs' own CPU time (every process of each run, as the
// kernel counts it) divided by the cores (or by --jobs, when fewer); the ratio of the sweep's wall
// time to it shows what the runner adds (spawning, reading reports, writing records, idle cores
// between runs). Both are measured in the same sweep. Side by side, a bare launcher makes the same
// vumo-runtime calls on as many threads, reading nothing: when other work shares the machine, the
// ratio to it still shows what the runner itself costs.
//
// usage: vumo-sweep-bench [--runs-per-track N] [--plugin P] [--jobs J]
//   default plug-in: the tabu search solver when it is built, otherwise the
//   spinning behaviour of the sweep tests' plug-in (each run spends its budget).
//   Runs: 3 tracks x N/4 seeds x 4 budgets (4 to 256 million fuel).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vumo/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

double seconds_of(const timeval& time) { return time.tv_sec + time.tv_usec * 1e-6; }

unsigned cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

struct Finished {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // of the process and every child it waited for
};

// Runs `args` with standard output and error discarded.
Finished spawn_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Finished finished;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return finished;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  finished.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finished.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  finished.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return finished;
}

// The vumo-runtime call the sweep made for a record.
std::vector<std::string> runtime_call(const vumo::json::Object& record) {
  const auto text = [&](const char* key) {
    const vumo::json::Value* value = record.find(key);
    if (value == nullptr) return std::string();
    if (value->is_string()) return std::string(value->as_string());
    vumo::String written;
    vumo::json::write(*value, written);
    return std::string(written);
  };
  std::vector<std::string> call = {VUMO_RUNTIME_PATH,
                                   "run",
                                   "--isolate",
                                   "--plugin",
                                   text("plugin_path"),
                                   "--seed",
                                   text("seed"),
                                   "--track",
                                   text("track"),
                                   "--fuel",
                                   text("fuel_budget"),
                                   "--timeout",
                                   "60"};
  if (record.find("hyperparameters")->is_string()) {
    call.push_back("--hyperparameters");
    call.push_back(text("hyperparameters"));
  }
  return call;
}

// The calls on `jobs` threads, each spawning one and waiting for it: the
// least a runner can do. Returns the wall time.
double run_bare(const std::vector<std::vector<std::string>>& calls, unsigned jobs) {
  std::atomic<std::size_t> next{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < calls.size();) spawn_and_wait(calls[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = fs::exists(VUMO_TABU_PLUGIN) ? VUMO_TABU_PLUGIN : VUMO_BEHAVIOUR_PLUGIN;
  bool tabu = plugin == VUMO_TABU_PLUGIN;
  unsigned seeds = 60;
  unsigned jobs = cores();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--plugin") {
      plugin = argv[i + 1];
      tabu = plugin != VUMO_BEHAVIOUR_PLUGIN;
    } else if (option == "--runs-per-track") {
      seeds = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10)) / 4;
    } else if (option == "--jobs") {
      jobs = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    } else {
      std::fprintf(stderr,
                   "usage: vumo-sweep-bench [--runs-per-track N] [--plugin P] [--jobs J]\n");
      return 2;
    }
  }
  if (seeds < 1 || jobs < 1) {
    std::fprintf(stderr,
                 "vumo-sweep-bench: --runs-per-track needs at least 4, --jobs at least 1\n");
    return 2;
  }

  std::string pattern = (fs::temp_directory_path() / "vumo_sweep_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const std::string sweep_file = (dir / "sweep.json").string();
  std::ofstream(sweep_file)
      << "{\"plugins\": [\"" << plugin << "\"],\n"
      << " \"tracks\": [\"num_items=100,density=25\", \"num_items=200,density=25\","
         " \"num_items=400,density=25\"],\n"
      << " \"seeds\": {\"base\": \"" << std::string(64, '0') << "\", \"count\": " << seeds << "},\n"
      << " \"fuel\": [4000000, 16000000, 64000000, 256000000],\n"
      << " \"hyperparameters\": [" << (tabu ? "null" : "{\"behaviour\": \"spin\"}")
      << "], \"timeout\": 60}\n";
  // Two rounds, each the sweep and then the same calls from a bare launcher;
  // the faster of each counts, so a burst of other work on the machine
  // weighs on both alike.
  double wall = 1e300, bare_wall = 1e300, runner_cpu = 0, runs_cpu = 0;
  uint64_t runs = 0;
  for (int round = 0; round < 2; ++round) {
    const std::string out = (dir / ("out" + std::to_string(round))).string();
    const Finished sweep = spawn_and_wait(
        {VUMO_SWEEP_PATH, "run", sweep_file, "--out", out, "--jobs", std::to_string(jobs)});
    if (!sweep.ok) {
      std::fprintf(stderr, "vumo-sweep-bench: vumo-sweep run failed; see %s/runs.log\n",
                   out.c_str());
      return 1;
    }
    std::vector<std::vector<std::string>> calls;
    double cpu = 0;
    std::ifstream results(out + "/results.jsonl");
    for (std::string line; std::getline(results, line);) {
      auto record = vumo::json::parse(line);
      if (!record.ok()) continue;
      const vumo::json::Object& fields = record.value().as_object();
      cpu += fields.find("cpu_seconds")->get_double().value_or(0);
      calls.push_back(runtime_call(fields));
    }
    const double bare = run_bare(calls, jobs);
    if (sweep.wall < wall) {
      wall = sweep.wall;
      runner_cpu = sweep.cpu - cpu;
      runs_cpu = cpu;
    }
    bare_wall = std::min(bare_wall, bare);
    runs = calls.size();
  }
  // With fewer jobs than cores, at most `jobs` runs can be on a core at once.
  const unsigned n = std::min(cores(), jobs);
  const double ideal = runs_cpu / n;
  std::printf("vumo-sweep-bench: %llu runs of %s, %u cores, --jobs %u (best of 2 rounds)\n",
              static_cast<unsigned long long>(runs), plugin.c_str(), cores(), jobs);
  std::printf("  vumo-sweep run, wall time         %8.3f s  %8.1f runs/s\n", wall, runs / wall);
  std::printf("  runs' own CPU time / %2u           %8.3f s  %8.1f runs/s  (CPU %.3f s)\n", n,
              ideal, runs / ideal, runs_cpu);
  std::printf("  ratio wall / (CPU / %2u)           %8.3f    (goal: at most 1.10)\n", n,
              wall / ideal);
  std::printf("  the runner's own CPU time         %8.3f s  (%.3f ms a run)\n", runner_cpu,
              1e3 * runner_cpu / runs);
  std::printf(
      "  bare launcher, same calls         %8.3f s  %8.1f runs/s  (ratio sweep / bare %.3f)\n",
      bare_wall, runs / bare_wall, wall / bare_wall);
  // Other work on the machine takes cores from the sweep: say how much there was.
  std::ifstream load("/proc/loadavg");
  std::string one_minute;
  load >> one_minute;
  std::printf(
      "  load average (1 min) at the end   %8s    (the first ratio assumes the cores are free)\n",
      one_minute.c_str());
  fs::remove_all(dir);
  return 0;
}
