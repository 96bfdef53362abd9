/*
 * Spreads runs over threads that take the next index from a shared counter, so no run is started
 * twice and a free thread goes straight on to the next. Results are handed over under one mutex,
 * which also guards the count of ended runs. The calling thread waits on that count, calls tick in
 * between, and joins the workers before it returns.
 */
#include "worker_pool.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vumo_sweep {

unsigned usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void run_all(const std::vector<const PlannedRun*>& runs, const RunnerSettings& settings,
             unsigned jobs, const std::function<void(const PlannedRun&, RunResult&)>& finished,
             double tick_seconds, const std::function<void()>& tick) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t ended = 0;
  const auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= runs.size()) return;
      RunResult result = run_isolated(*runs[i], settings);
      std::lock_guard lock(mutex);
      finished(*runs[i], result);
      if (++ended == runs.size()) all_done.notify_all();
    }
  };
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(jobs, runs.size()));
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    const auto period = std::chrono::duration<double>(tick_seconds);
    while (ended < runs.size()) {
      all_done.wait_for(lock, period);
      // Tested again because the wait ends on the period, on a spurious wake-up or on the last
      // run.
      if (ended < runs.size()) tick();
    }
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace vumo_sweep
