// Telling the user why the program ends. A windowed program has no console:
// started from Explorer it has no standard error stream, and the text is
// shown in a message box instead.
#pragma once

#include <string>

namespace kinetta::desktop::win32 {

// Writes `text` and a line break to the standard error stream (UTF-8), or,
// when the process has none or the stream takes nothing (a launcher may
// leave a closed handle there), shows it in a message box.
void report_to_user(const std::string& text);

// Writes one line to the standard error stream, if there is one; false when
// the line did not get there.
bool write_error_line(const std::string& text);

}  // namespace kinetta::desktop::win32
