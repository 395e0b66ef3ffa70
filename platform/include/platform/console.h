// The process's standard output, for programs that may have none.
#pragma once
#include <string_view>

namespace platform {

// Writes `text` to standard output when that can be done at once: with no standard output, a
// closed pipe or a full one, the text is dropped. Never blocks, never raises a signal. Meant for
// short lines (a few hundred bytes).
void write_stdout_if_possible(std::string_view text);

}  // namespace platform
