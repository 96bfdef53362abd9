#include "vumo_host/plugin.h"

#include "vumo/metering/contract.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <string_view>
#include <utility>

namespace vumo_host {
namespace {

std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "no explanation from the dynamic loader";
}

// The address of `name` in the loaded library, or PluginLoadError.
void* find_symbol(void* handle, const std::string& path, const char* name) {
  dlerror();  // clear any earlier report, so the one below is about this lookup
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    throw PluginLoadError("plug-in " + path + " does not export " + name + ": " + loader_error());
  }
  return address;
}

// What the loader's report means when it ran out of static TLS, and what to
// do about it. glibc reports "cannot allocate memory in static TLS block".
std::string explain_load_error(const std::string& report) {
  if (report.find("static TLS") == std::string::npos) return report;
  return report +
         ": this process has no static TLS left for another plug-in. Each distinct metered "
         "plug-in a process loads keeps its per-thread metering counters (16 bytes) in the C "
         "library's static TLS surplus, which holds about 100 of them by default; load fewer "
         "distinct plug-ins in one process (one per child process, for example), raise the "
         "surplus with GLIBC_TUNABLES=glibc.rtld.optional_static_tls=BYTES, or build with "
         "-DVUMO_METERING_TLS_DESCRIPTORS=ON";
}

}  // namespace

std::optional<std::string> missing_machine_feature(unsigned long hwcap2) {
  if ((hwcap2 & VUMO_METERING_HWCAP2_FSGSBASE) != 0) return std::nullopt;
  return VUMO_METERING_NO_FSGSBASE_TEXT;
}

Plugin Plugin::load(const std::string& path) {
  // A metered plug-in's first guarded write would trap (SIGILL) here: say
  // why before loading anything.
  // A counting build's runtime sets the GS base through arch_prctl instead.
  if (const auto missing = missing_machine_feature(getauxval(AT_HWCAP2));
      missing && !VUMO_COUNTING_BUILD) {
    throw PluginLoadError("cannot run plug-in " + path + ": " + *missing);
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    throw PluginLoadError("plug-in file not found: " + path);
  }
  if (!S_ISREG(info.st_mode)) {
    throw PluginLoadError("plug-in path is not a regular file: " + path);
  }
  // A name without a slash would be searched on the library path; the host
  // means this very file.
  const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw PluginLoadError("cannot load plug-in " + path + ": " +
                          explain_load_error(loader_error()));
  }
  Plugin plugin;
  plugin.path_ = path;
  plugin.handle_ = handle;  // owned from here: closed if a lookup below throws
  // Function and data pointers differ in C++, not in what dlsym returns.
#define VUMO_BOUNDARY_EXPORT(name, result, parameters) \
  plugin.exports_.name = reinterpret_cast<vumo_##name##_fn>(find_symbol(handle, path, #name));
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  plugin.counter_addresses_.id = static_cast<type*>(find_symbol(handle, path, #name));
#include "vumo/boundary.def"
  return plugin;
}

Plugin::Plugin(Plugin&& other) noexcept { *this = std::move(other); }

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    exports_ = std::exchange(other.exports_, {});
    counter_addresses_ = std::exchange(other.counter_addresses_, {});
  }
  return *this;
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

MeteringCounters Plugin::counters() const {
  MeteringCounters counters;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  counters.id = __atomic_load_n(counter_addresses_.id, __ATOMIC_RELAXED);
#include "vumo/boundary.def"
  return counters;
}

Plugin::CodeSpan Plugin::code_span() const {
  struct Search {
    const link_map* map;
    CodeSpan span;
  } search{nullptr, {}};
  if (handle_ == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &search.map) != 0 ||
      search.map == nullptr)
    return {};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& found = *static_cast<Search*>(data);
        if (info->dlpi_addr != found.map->l_addr || info->dlpi_name == nullptr ||
            std::string_view(info->dlpi_name) != found.map->l_name)
          return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          const uint64_t start = info->dlpi_addr + segment.p_vaddr;
          const uint64_t end = start + segment.p_memsz;
          if (found.span.end == 0 || start < found.span.start) found.span.start = start;
          if (end > found.span.end) found.span.end = end;
        }
        return 1;
      },
      &search);
  return search.span;
}

void Plugin::set_fuel_remaining(int64_t fuel) const {
  __atomic_store_n(counter_addresses_.fuel_remaining, fuel, __ATOMIC_RELAXED);
}

}  // namespace vumo_host
