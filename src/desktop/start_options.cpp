/*
 * Turns the command line into StartOptions; a kinetta: address at any position overrides the
 * options beside it.
 */
#include "start_options.h"

#include <algorithm>
#include <cctype>

namespace kinetta::desktop {

bool is_kinetta_url(std::string_view argument) {
  if (argument.size() < kUrlScheme.size()) return false;
  return std::equal(kUrlScheme.begin(), kUrlScheme.end(), argument.begin(), [](char wanted, char given) {
    // Only the given side is lowered, so kUrlScheme must stay lower case. The cast keeps negative
    // char values out of std::tolower.
    return wanted == std::tolower(static_cast<unsigned char>(given));
  });
}

StartOptions read_start_options(std::span<const std::string> arguments) {
  if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return is_kinetta_url(a); })) {
    return StartOptions{};
  }
  StartOptions options;
  for (const std::string& argument : arguments) {
    if (argument == kHiddenOption) options.hidden = true;
  }
  return options;
}

}  // namespace kinetta::desktop
