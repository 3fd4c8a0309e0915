// A child process for the process tests: it waits a minute and exits with
// code 42, so a test can tell "ended by someone else" from "ran out". With
// the argument "exit" it exits at once with code 0.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "exit") == 0) return 0;
  ::Sleep(60 * 1000);
  return 42;
}
