// The programs a whole-process benchmark compares in one run, given on its
// command line as `label=path` (say, a build of the previous commit and this
// one), so that both meet the same load on a shared machine.
#pragma once

#include <string>
#include <vector>

namespace kinetta::e2e {

struct Program {
  std::string label;
  std::string path;  // empty: the program of this build
};

// The programs from argv[first] on; without any, this build's program alone.
inline std::vector<Program> programs_from(int argc, char** argv, int first) {
  std::vector<Program> programs;
  for (int i = first; i < argc; ++i) {
    const std::string given = argv[i];
    const std::size_t equals = given.find('=');
    if (equals == std::string::npos) {
      programs.push_back({given, given});
    } else {
      programs.push_back({given.substr(0, equals), given.substr(equals + 1)});
    }
  }
  if (programs.empty()) programs.push_back({"this build", ""});
  return programs;
}

}  // namespace kinetta::e2e
