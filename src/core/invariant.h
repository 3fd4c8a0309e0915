// A broken invariant (something that validation or the build guarantees) is a
// defect, not an input error: the program reports it and stops.
#pragma once

namespace kinetta {

[[noreturn]] void invariant_violation(const char* message);

}  // namespace kinetta
