// `--plugin-dir DIR`: a benchmark loads its plug-ins by their file names from
// DIR instead of from this build, so the plug-ins of another build (a copy
// of an earlier build's lib/) can be measured by the same benchmark binary,
// run after run, alternating with this build's.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace vumo_bench {

class PluginDir {
 public:
  // Takes `--plugin-dir DIR` or `--plugin-dir=DIR` out of argv (so that the
  // remaining arguments can go to another parser). A missing value is a
  // usage error: false, with the message on standard error.
  bool take_from(int& argc, char** argv, const char* program) {
    int kept = 1;
    for (int a = 1; a < argc; ++a) {
      const std::string_view arg = argv[a];
      if (arg == "--plugin-dir") {
        if (a + 1 >= argc || argv[a + 1][0] == '\0') return missing(program);
        dir_ = argv[++a];
      } else if (arg.starts_with("--plugin-dir=")) {
        dir_ = std::string(arg.substr(std::strlen("--plugin-dir=")));
        if (dir_.empty()) return missing(program);
      } else {
        argv[kept++] = argv[a];
      }
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
  }

  // `built` (a plug-in of this build) or the file of the same name in DIR.
  std::string path(const char* built) const {
    if (dir_.empty()) return built;
    const std::string_view path = built;
    const std::size_t slash = path.rfind('/');
    return dir_ + "/" +
           std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }

  // For the output: which plug-ins were measured.
  void print_source() const {
    std::printf("plug-ins from %s\n", dir_.empty() ? "this build" : dir_.c_str());
  }

 private:
  static bool missing(const char* program) {
    std::fprintf(stderr, "%s: --plugin-dir needs a directory\n", program);
    return false;
  }

  std::string dir_;
};

}  // namespace vumo_bench
