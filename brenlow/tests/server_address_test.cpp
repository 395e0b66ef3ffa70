#include "server_address.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/crypto.h"
#include "test_support.h"

namespace brenlow {
namespace {

constexpr auto kKey = build_settings::SERVER_ADDRESS_KEY;
const std::string kDefault(build_settings::DEFAULT_SERVER_ADDRESS);

TEST(ServerAddress, ObfuscationIsXorWithTheKeyThenBase64AndWrapsAfter32Bytes) {
  const std::string address = "https://data.example.test:8443/with/a/long/path";
  ASSERT_GT(address.size(), 32u);
  const std::string raw = *platform::base64_decode(obfuscate_server_address(address));
  ASSERT_EQ(raw.size(), address.size());
  // Each decoded byte XORed with the key byte at i % 32 gives back the address byte, so the stored
  // form is a plain XOR under Base64.
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(static_cast<char>(raw[i] ^ kKey[i % 32]), address[i]) << i;
  // Byte 32 uses key byte 0, so the key wraps instead of running out.
  EXPECT_EQ(raw[32], static_cast<char>(address[32] ^ kKey[0]));
  EXPECT_EQ(obfuscate_server_address(""), "");
}

TEST(ServerAddress, RoundTripsKeepBlanksAndNonAscii) {
  for (std::string address : {"http://127.0.0.1:58000", "http://h:1 ", " http://h:1", "http://数据.test:1"}) {
    testsupport::TempDir dir;
    ASSERT_TRUE(write_server_address(address, dir.path()));
    EXPECT_EQ(*deobfuscate_server_address(testsupport::read_file(dir / "server_addr.dat")), address);
    EXPECT_EQ(load_server_address(dir.path()), address);
  }
}

TEST(ServerAddress, ALineEndAddedByHandIsIgnored) {
  testsupport::TempDir dir;
  // Blanks and line ends around the text are trimmed before decoding.
  testsupport::write_file(dir / "server_addr.dat", "\r\n " + obfuscate_server_address("http://x:1") + "\r\n");
  EXPECT_EQ(load_server_address(dir.path()), "http://x:1");
}

TEST(ServerAddress, UnusableFilesGiveTheDefaultWhichIsWritten) {
  std::string unpadded = obfuscate_server_address("http://a:1");
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, obfuscate_server_address("http://a:1"));
  const std::optional<std::string> contents[] = {std::nullopt, "", " \r\n\t ", unpadded, "not*base64", "\xFF\xFE"};
  for (const auto& content : contents) {
    testsupport::TempDir dir;
    const auto file = dir / "server_addr.dat";
    if (content) testsupport::write_file(file, *content);
    EXPECT_EQ(load_server_address(dir.path()), kDefault) << testing::PrintToString(content);
    EXPECT_EQ(testsupport::read_file(file), obfuscate_server_address(kDefault));
  }
}

TEST(ServerAddress, DefaultIsUsedWhenTheFileCannotBeWritten) {
  testsupport::TempDir dir;
  const auto missing_dir = dir / "missing";
  // The directory does not exist, so the default cannot be written; loading still returns it and
  // creates nothing.
  EXPECT_EQ(load_server_address(missing_dir), kDefault);
  EXPECT_FALSE(std::filesystem::exists(missing_dir / "server_addr.dat"));
}

TEST(ServerAddress, DeobfuscationRefusesNonBase64AndReplacesBadUtf8) {
  // Three characters are not a whole Base64 group.
  EXPECT_FALSE(deobfuscate_server_address("abc"));
  // Bytes that XOR to 0xFF become U+FFFD instead of failing.
  std::string raw(1, static_cast<char>(0xFF ^ kKey[0]));
  EXPECT_EQ(*deobfuscate_server_address(platform::base64_encode(raw)), "\uFFFD");
}

TEST(ExeDir, IsTheDirectoryOfTheTestBinary) {
  const auto dir = exe_dir();
  EXPECT_TRUE(std::filesystem::exists(dir / "brenlow_tests"));
}

}  // namespace
}  // namespace brenlow
