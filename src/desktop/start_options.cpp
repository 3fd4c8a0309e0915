#include "start_options.h"

namespace kinetta::desktop {

StartOptions read_start_options(std::span<const std::string> arguments) {
  StartOptions options;
  for (const std::string& argument : arguments) {
    if (argument == kHiddenOption) options.hidden = true;
  }
  return options;
}

}  // namespace kinetta::desktop
