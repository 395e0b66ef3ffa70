// Shell links (.lnk files) as the Windows shell reads them: a link to one target file with no
// arguments, icon, description or hot key.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

struct ShellLinkTarget {
  std::filesystem::path path;  // absolute, as the system spells it
  std::uint64_t file_size = 0;
};

// The bytes of a link to `target`: the header (file size, normal window, no times), the target as
// an item-ID list (My Computer, the volume of the path's root, one item per folder and the file),
// and, as Unicode strings, the relative path "./" + file name and the target's folder as working
// directory. Fails when the path is not absolute, has no file name, is not UTF-8 or is too long
// for the format's 16-bit sizes.
Result<std::string> encode_shell_link(const ShellLinkTarget& target);

// Encodes a link to an existing file, reading its size; the system's error text when it cannot.
Result<std::string> make_shell_link(const std::filesystem::path& target);

// Writes the link as a new file at `link_path` (temporary file and rename): a symbolic link
// standing there is replaced, not written through.
Status save_shell_link(const std::filesystem::path& link_path, std::string_view link);

}  // namespace platform
