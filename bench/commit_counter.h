// Counts the commits a metered plug-in makes on the calling thread: a
// hardware execution breakpoint on its __commit_tls (perf_event_open), so the
// plug-in runs unchanged. Each hit traps into the kernel, so counting runs are
// never timed. Where the kernel refuses breakpoints (perf_event_paranoid,
// containers), available() is false and reason() says why.
#pragma once

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "elf_image.h"
#include "vumo/metering/contract.h"
#include "vumo_host/plugin.h"

namespace vumo_bench {

class CommitCounter {
 public:
  explicit CommitCounter(const vumo_host::Plugin& plugin) {
    const std::optional<uint64_t> commit = commit_address(plugin);
    if (!commit) return;
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof(attr));
    attr.type = PERF_TYPE_BREAKPOINT;
    attr.size = sizeof(attr);
    attr.bp_type = HW_BREAKPOINT_X;
    attr.bp_addr = *commit;
    attr.bp_len = sizeof(long);
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.disabled = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ < 0) reason_ = std::string("perf_event_open: ") + std::strerror(errno);
  }
  ~CommitCounter() {
    if (fd_ >= 0) close(fd_);
  }
  CommitCounter(const CommitCounter&) = delete;
  CommitCounter& operator=(const CommitCounter&) = delete;

  bool available() const { return fd_ >= 0; }
  const std::string& reason() const { return reason_; }

  // The commits `call` makes on this thread, or nothing when unavailable.
  template <class Call>
  std::optional<uint64_t> count(Call call) {
    if (fd_ < 0) return std::nullopt;
    ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
    call();
    ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t hits = 0;
    if (read(fd_, &hits, sizeof(hits)) != static_cast<ssize_t>(sizeof(hits))) return std::nullopt;
    return hits;
  }

 private:
  // The commit's address in the loaded plug-in: its place in the symbol
  // table, moved by the distance at which entry_point was loaded.
  std::optional<uint64_t> commit_address(const vumo_host::Plugin& plugin) {
    try {
      const vumo::metering::ElfImage image = vumo::metering::ElfImage::load(plugin.path());
      std::optional<uint64_t> commit;
      std::optional<uint64_t> entry;
      for (const vumo::metering::Symbol& symbol : image.symbols()) {
        if (!symbol.defined) continue;
        if (symbol.name == vumo::metering::names::commit) commit = symbol.value;
        if (symbol.name == vumo::metering::names::entry_point) entry = symbol.value;
      }
      if (!commit || !entry) {
        reason_ = std::string("no ") + vumo::metering::names::commit + " or " +
                  vumo::metering::names::entry_point + " in the symbol table";
        return std::nullopt;
      }
      return reinterpret_cast<uint64_t>(plugin.entry_point()) - *entry + *commit;
    } catch (const vumo::metering::InputError& error) {
      reason_ = error.what();
      return std::nullopt;
    }
  }

  int fd_ = -1;
  std::string reason_;
};

}  // namespace vumo_bench
