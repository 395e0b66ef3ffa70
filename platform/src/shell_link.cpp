/*
 * Builds the bytes of a Windows shell link to a file: a fixed header, then an item-ID list from My
 * Computer through the volume and each folder to the file, then a relative path and a working
 * directory as counted UTF-16 strings. Writer appends little-endian integers to a growing string.
 * id_list and file_entry_item build the list, and encode_shell_link joins the parts.
 * make_shell_link reads the target's size first.
 */
#include "platform/shell_link.h"

#include <array>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/utf16.h"

namespace platform {
namespace {

constexpr std::uint32_t kHasLinkTargetIdList = 0x01;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;
constexpr std::uint32_t kShowNormal = 1;

// 00021401-0000-0000-C000-000000000046, the shell link class, in its stored byte order.
constexpr std::array<unsigned char, 16> kLinkClsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// 20D04FE0-3AEA-1069-A2D8-08002B30309D, My Computer.
constexpr std::array<unsigned char, 16> kMyComputer = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                       0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Writes least significant byte first; u16 and u32 keep only the low bits of their argument.
class Writer {
 public:
  void u8(std::uint32_t v) { bytes_ += static_cast<char>(v & 0xFF); }
  void u16(std::uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void zeros(std::size_t n) { bytes_.append(n, '\0'); }
  void raw(std::string_view b) { bytes_ += b; }
  template <std::size_t N>
  void raw(const std::array<unsigned char, N>& b) {
    for (unsigned char c : b) u8(c);
  }
  std::string take() { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// A file entry item with a Unicode name: class 0x35 for a folder, 0x36 for a file; the name is
// followed by an empty secondary name, so the item carries no extension block.
Result<std::string> file_entry_item(std::string_view name, bool is_folder, std::uint32_t size) {
  auto name16 = encode_utf16le(name);
  if (!name16) return fail(fmt::format("the name \"{}\" is not UTF-8", name));
  Writer item;
  // The parts are the size field, class, a pad byte, file size, time, attributes, the UTF-16 name,
  // its terminator and the empty secondary name. Example: "a" is 2 bytes in UTF-16, so
  // 2+1+1+4+4+2+2+2+2 = 20.
  const std::size_t length = 2 + 1 + 1 + 4 + 4 + 2 + name16->size() + 2 + 2;
  if (length > 0xFFFF) return fail(fmt::format("the name \"{}\" is too long", name));
  item.u16(static_cast<std::uint32_t>(length));
  item.u8(is_folder ? 0x35 : 0x36);
  item.u8(0);
  item.u32(size);
  item.u32(0);  // no modification time
  item.u16(is_folder ? kAttributeDirectory : kAttributeArchive);
  item.raw(*name16);
  item.u16(0);
  item.u16(0);
  return item.take();
}

Result<std::string> id_list(const std::filesystem::path& path, std::uint32_t size) {
  Writer list;
  // 0x14 is 20 bytes: the size field, two type bytes and the 16-byte identifier.
  list.u16(0x14);  // the root: My Computer
  list.u8(0x1F);
  list.u8(0x50);
  list.raw(kMyComputer);
  const std::string root = path.root_path().string();
  // The volume item keeps its name in a fixed 22-byte field padded with zeros, so a longer root or
  // one holding a NUL cannot be stored.
  if (root.size() > 22 || root.find('\0') != std::string::npos)
    return fail(fmt::format("the root \"{}\" cannot name a volume", root));
  // 0x19 is 25 bytes: the size field, the class byte and the 22-byte name.
  list.u16(0x19);  // the volume, named by the path's root ("C:\")
  list.u8(0x2F);
  list.raw(root);
  list.zeros(22 - root.size());
  std::vector<std::string> names;
  for (const auto& part : path.relative_path()) names.push_back(part.string());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Every part but the last is a folder with size 0; the last is the file and carries the
    // target's size.
    const bool last = i + 1 == names.size();
    auto item = file_entry_item(names[i], !last, last ? size : 0);
    if (!item) return item;
    list.raw(*item);
  }
  list.u16(0);  // terminal item
  // The header stores the list's length in 16 bits.
  if (list.size() > 0xFFFF) return fail("the path is too long for an item-ID list");
  return list.take();
}

Status string_data(Writer& out, std::string_view text) {
  auto units = encode_utf16le(text);
  if (!units) return fail(fmt::format("the text \"{}\" is not UTF-8", text));
  // `units` holds bytes, while the count written is in two-byte UTF-16 code units.
  if (units->size() / 2 > 0xFFFF) return fail("a path is too long for the link");
  out.u16(static_cast<std::uint32_t>(units->size() / 2));
  out.raw(*units);
  return {};
}

}  // namespace

Result<std::string> encode_shell_link(const ShellLinkTarget& target) {
  const auto& path = target.path;
  if (!path.is_absolute()) return fail(fmt::format("the target \"{}\" is not an absolute path", path.string()));
  if (!path.has_filename()) return fail(fmt::format("the target \"{}\" names no file", path.string()));
  // Example: a 5 GiB file, 0x140000000 bytes, is stored as 0x40000000.
  const auto size = static_cast<std::uint32_t>(target.file_size & 0xFFFFFFFF);  // the format keeps the low 32 bits

  auto ids = id_list(path, size);
  if (!ids) return fail(ids.error());

  Writer out;
  // The header is 76 bytes: size, class id, flags, attributes, three times, file size, icon index,
  // show command, hot key and 10 reserved bytes.
  out.u32(0x4C);
  out.raw(kLinkClsid);
  out.u32(kHasLinkTargetIdList | kHasRelativePath | kHasWorkingDir | kIsUnicode);
  out.u32(kAttributeArchive);
  out.zeros(24);  // creation, access and write times
  out.u32(size);
  out.u32(0);  // icon index
  out.u32(kShowNormal);
  out.u16(0);  // hot key
  out.zeros(10);
  out.u16(static_cast<std::uint32_t>(ids->size()));
  out.raw(*ids);
  // The strings follow flag order: the relative path first, then the working directory, which is
  // the target's folder.
  if (auto s = string_data(out, "./" + path.filename().string()); !s) return fail(s.error());
  if (auto s = string_data(out, path.parent_path().string()); !s) return fail(s.error());
  out.u32(0);  // no extra data blocks
  return out.take();
}

Result<std::string> make_shell_link(const std::filesystem::path& target) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(target, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return encode_shell_link({target, size});
}

Status save_shell_link(const std::filesystem::path& link_path, std::string_view link) {
  return write_new_file(link_path, link);
}

}  // namespace platform
