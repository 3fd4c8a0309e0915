/*
 * Writes the message to stderr, flushes it, then aborts without unwinding.
 */
#include "invariant.h"

#include <cstdio>
#include <cstdlib>

namespace kinetta {

void invariant_violation(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kinetta
