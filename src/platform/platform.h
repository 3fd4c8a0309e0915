// The operating-system pieces behind the core's interfaces. Each platform
// folder implements this header; the rest of the program picks none by name.
#pragma once

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/result.h"

namespace kinetta::platform {

// The local wall clock of the machine's time zone and a monotonic clock.
std::unique_ptr<Clock> make_system_clock();

std::unique_ptr<FileSystem> make_file_system();

// The per-user configuration folder: the platform's folder for application
// data joined with the application identifier.
Result<Path> config_directory();

unsigned long current_process_id();

// The system's text for an error number: its message + " (os error N)".
std::string os_error_text(int code);

}  // namespace kinetta::platform
