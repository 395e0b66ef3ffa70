/*
 * Builds the JSON answer for GET /config, including a small picture that it encodes as PNG itself.
 * sample_png compresses raw RGB rows with zlib and frames them in chunks through put_chunk, whose
 * big-endian numbers come from put_u32. config_reply base64-encodes that picture into the reply
 * and adds the ip member only when the options hold one.
 */
#include "sample_config.h"

#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"

namespace dataserver {
namespace {

// Writes v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& png, const char* type, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  // The length written first counts only the data, but the CRC covers the four type bytes followed
  // by the data, which is why it is taken over body.
  put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string sample_png() {
  constexpr int kWidth = 96, kHeight = 48;
  std::string raw;
  for (int y = 0; y < kHeight; ++y) {
    // Every scanline starts with its filter byte, so a row is 1 + 96 * 3 = 289 bytes, and 48 rows
    // come to 13872 bytes.
    raw += '\0';  // no filter
    for (int x = 0; x < kWidth; ++x) {
      raw += static_cast<char>(200 - x);
      raw += static_cast<char>(60 + 3 * y);
      raw += static_cast<char>(40 + 2 * x);
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  // compress2 overwrites packed_size with the number of bytes it actually wrote, and the resize
  // trims the buffer to that length.
  packed.resize(packed_size);

  std::string header;
  put_u32(header, kWidth);
  put_u32(header, kHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

std::string config_reply(const Options& options, const std::string& machine_code) {
  nlohmann::ordered_json reply;
  reply["status"] = "ok";
  reply["auth"] = {{"machine_code", machine_code}, {"expires", "2027-12-31"}};
  reply["queue_time"] = options.queue_time;
  reply["ad_mtime"] = 1765432100;
  if (options.ip) reply["ip"] = *options.ip;
  reply["announcement"] = {{"title", "系统公告"},
                           {"content", "龙虎榜数据每日收盘后更新。"},
                           {"publish_time", "2026-12-01 09:30:00"}};
  reply["advertisement"] = {{"filename", "banner.png"}, {"data", platform::base64_encode(sample_png())}};
  reply["msg"] = nullptr;
  return reply.dump();
}

}  // namespace dataserver
