// Lines meant for the terminal. Modules hand them back with what they did; only the run writes
// them out, so no module prints.
#pragma once
#include <string>
#include <vector>

namespace quillet {

enum class ConsoleStream { out, err };

struct ConsoleLine {
  ConsoleStream stream = ConsoleStream::out;
  std::string text;  // without the line end
  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

using ConsoleLines = std::vector<ConsoleLine>;

// The lines of one stream as they appear on it, each ended by LF.
inline std::string stream_text(const ConsoleLines& lines, ConsoleStream stream) {
  std::string text;
  for (const ConsoleLine& line : lines)
    if (line.stream == stream) text += line.text + '\n';
  return text;
}

}  // namespace quillet
