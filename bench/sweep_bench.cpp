// vumo-sweep-bench: how close `vumo-sweep run` comes to the machine's limit.
// The limit is the runs' own CPU time (every process of each run, as the
// kernel counts it) divided by the cores; the ratio of the sweep's wall time
// to it shows what the runner adds (spawning, reading reports, writing
// records, idle cores between runs). Both are measured in the same sweep.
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
      std::fprintf(stderr, "usage: vumo-sweep-bench [--runs-per-track N] [--plugin P] [--jobs J]\n");
      return 2;
    }
  }
  if (seeds < 1 || jobs < 1) {
    std::fprintf(stderr, "vumo-sweep-bench: --runs-per-track needs at least 4, --jobs at least 1\n");
    return 2;
  }

  std::string pattern = (fs::temp_directory_path() / "vumo_sweep_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const std::string sweep_file = (dir / "sweep.json").string();
  std::ofstream(sweep_file) << "{\"plugins\": [\"" << plugin << "\"],\n"
                            << " \"tracks\": [\"num_items=100,density=25\", \"num_items=200,density=25\","
                               " \"num_items=400,density=25\"],\n"
                            << " \"seeds\": {\"base\": \"" << std::string(64, '0') << "\", \"count\": " << seeds
                            << "},\n"
                            << " \"fuel\": [4000000, 16000000, 64000000, 256000000],\n"
                            << " \"hyperparameters\": [" << (tabu ? "null" : "{\"behaviour\": \"spin\"}")
                            << "], \"timeout\": 60}\n";
  const std::string out = (dir / "out").string();
  const std::string jobs_text = std::to_string(jobs);
  std::vector<std::string> args = {VUMO_SWEEP_PATH, "run", sweep_file, "--out", out, "--jobs", jobs_text};
  std::vector<char*> argv_spawn;
  for (std::string& arg : args) argv_spawn.push_back(arg.data());
  argv_spawn.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv_spawn[0], &actions, nullptr, argv_spawn.data(), environ) != 0) {
    std::fprintf(stderr, "vumo-sweep-bench: cannot start %s\n", VUMO_SWEEP_PATH);
    return 1;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vumo-sweep-bench: vumo-sweep run failed; see %s/runs.log\n", out.c_str());
    return 1;
  }

  std::ifstream results(out + "/results.jsonl");
  double runs_cpu = 0;
  uint64_t runs = 0;
  for (std::string line; std::getline(results, line);) {
    auto record = vumo::json::parse(line);
    if (!record.ok()) continue;
    const vumo::json::Value* cpu = record.value().as_object().find("cpu_seconds");
    if (cpu != nullptr) runs_cpu += cpu->get_double().value_or(0);
    ++runs;
  }
  const double all_cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  const unsigned n = cores();
  const double ideal = runs_cpu / n;
  std::printf("vumo-sweep-bench: %llu runs of %s, %u cores, --jobs %u\n",
              static_cast<unsigned long long>(runs), plugin.c_str(), n, jobs);
  std::printf("  vumo-sweep run, wall time         %8.3f s  %8.1f runs/s\n", wall, runs / wall);
  std::printf("  runs' own CPU time / %2u cores     %8.3f s  %8.1f runs/s  (CPU %.3f s)\n", n, ideal,
              runs / ideal, runs_cpu);
  std::printf("  the runner's own CPU time         %8.3f s\n", all_cpu - runs_cpu);
  std::printf("  ratio wall / (CPU / cores)        %8.3f    (goal: at most 1.10)\n", wall / ideal);
  // Other work on the machine takes cores from the sweep: say how much there was.
  std::ifstream load("/proc/loadavg");
  std::string one_minute;
  load >> one_minute;
  std::printf("  load average (1 min) at the end   %8s    (the ratio assumes the cores are free)\n",
              one_minute.c_str());
  fs::remove_all(dir);
  return 0;
}
