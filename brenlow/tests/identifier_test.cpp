/*
 * Tests the machine identifier: which hardware values are taken from the management service, the
 * code derived from them, and the encrypted file that keeps it. collect_hardware_parts sends three
 * queries in a fixed order and turns each answer into at most one prefixed part.
 * compute_machine_code hashes the parts with a salt, checked against sha256sum.
 * load_or_create_machine_code reads, replaces or creates the file under APPDATA, checked against
 * the openssl command line as an independent AES-256-CBC implementation. Each fixture test runs
 * with its own temporary APPDATA.
 */
#include "identifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "build_settings.h"
#include "fake_wmi.h"
#include "platform/crypto.h"
#include "test_support.h"

namespace brenlow {
namespace {

using platform::WmiRow;
using platform::WmiValue;
using testing::FakeWmiData;
using Rows = std::vector<WmiRow>;

// The value a null property arrives as.
const WmiValue kNull = std::monostate{};
WmiValue text(std::string s) { return s; }

// One machine's three answers and the parts expected from them, in the order board, disk, cpu.
struct PartsCase {
  const char* name;
  Rows boards, volumes, processors;
  std::vector<std::string> expected;  // empty: the no-hardware failure
};

TEST(CollectHardwareParts, FollowsThePartRules) {
  const Rows c_volume = {{{"DriveLetter", text("C:")}, {"SerialNumber", WmiValue(7u)}}};
  const Rows cpu = {{{"ProcessorId", text("CPU1")}}};
  // Only the first board row and the first processor row are looked at, and only the first volume
  // whose letter is exactly "C:". A null, empty or blank-only value there gives no part rather
  // than moving on to a later row. Values are trimmed of white space, U+3000 included. The OEM
  // placeholder is dropped only when it matches exactly before trimming; with a blank on either
  // side it survives, trimmed, as a part. A disk serial is written in unsigned decimal, 0 and
  // 4294967295 included. No part at all is a failure.
  const PartsCase cases[] = {
      {"all three", {{{"SerialNumber", text("B1")}}}, c_volume, cpu, {"board:B1", "disk:7", "cpu:CPU1"}},
      {"oem placeholder", {{{"SerialNumber", text("To Be Filled By O.E.M.")}}}, c_volume, {}, {"disk:7"}},
      {"placeholder with blank before",
       {{{"SerialNumber", text(" To Be Filled By O.E.M.")}}},
       {},
       {},
       {"board:To Be Filled By O.E.M."}},
      {"placeholder with blank after",
       {{{"SerialNumber", text("To Be Filled By O.E.M. ")}}},
       {},
       {},
       {"board:To Be Filled By O.E.M."}},
      {"board blanks only", {{{"SerialNumber", text(" \t\u3000")}}}, {}, cpu, {"cpu:CPU1"}},
      {"board empty", {{{"SerialNumber", text("")}}}, {}, cpu, {"cpu:CPU1"}},
      {"board null", {{{"SerialNumber", kNull}}}, {}, cpu, {"cpu:CPU1"}},
      {"only first board", {{{"SerialNumber", kNull}}, {{"SerialNumber", text("B2")}}}, {}, cpu, {"cpu:CPU1"}},
      {"board trimmed", {{{"SerialNumber", text("  B 1\r\n")}}}, {}, {}, {"board:B 1"}},
      {"lower-case c: only", {}, {{{"DriveLetter", text("c:")}, {"SerialNumber", WmiValue(9u)}}}, cpu, {"cpu:CPU1"}},
      {"C: without serial, later C: with one",
       {},
       {{{"DriveLetter", text("C:")}, {"SerialNumber", kNull}},
        {{"DriveLetter", text("C:")}, {"SerialNumber", WmiValue(5u)}}},
       cpu,
       {"cpu:CPU1"}},
      {"volume without letter passed over",
       {},
       {{{"DriveLetter", kNull}, {"SerialNumber", WmiValue(1u)}},
        {{"DriveLetter", text("D:")}, {"SerialNumber", WmiValue(2u)}},
        {{"DriveLetter", text("C:")}, {"SerialNumber", WmiValue(3u)}}},
       {},
       {"disk:3"}},
      {"serial zero", {}, {{{"DriveLetter", text("C:")}, {"SerialNumber", WmiValue(0u)}}}, {}, {"disk:0"}},
      {"largest serial",
       {},
       {{{"DriveLetter", text("C:")}, {"SerialNumber", WmiValue(4294967295u)}}},
       {},
       {"disk:4294967295"}},
      {"first processor only", {}, {}, {{{"ProcessorId", text(" P1 ")}}, {{"ProcessorId", text("P2")}}}, {"cpu:P1"}},
      {"processor blank", {}, {}, {{{"ProcessorId", text("  ")}}}, {}},
      {"nothing at all", {}, {}, {}, {}},
  };
  for (const PartsCase& c : cases) {
    auto data = std::make_shared<FakeWmiData>();
    data->answers["Win32_BaseBoard"] = c.boards;
    data->answers["Win32_Volume"] = c.volumes;
    data->answers["Win32_Processor"] = c.processors;
    auto parts = collect_hardware_parts(testing::connect_to(data));
    if (c.expected.empty()) {
      ASSERT_FALSE(parts) << c.name;
      EXPECT_EQ(parts.error(), "Could not get valid hardware information (Motherboard/Disk/CPU)") << c.name;
    } else {
      ASSERT_TRUE(parts) << c.name << ": " << parts.error();
      EXPECT_EQ(*parts, c.expected) << c.name;
    }
  }
}

TEST(CollectHardwareParts, SendsTheExactQueryTextsInOrder) {
  auto data = testing::typical_machine();
  ASSERT_TRUE(collect_hardware_parts(testing::connect_to(data)));
  // Every query text ends in a blank, and the order is board, volume, processor.
  EXPECT_THAT(data->queries, ::testing::ElementsAre("SELECT SerialNumber FROM Win32_BaseBoard ",
                                                    "SELECT DriveLetter,SerialNumber FROM Win32_Volume ",
                                                    "SELECT ProcessorId FROM Win32_Processor "));
}

TEST(CollectHardwareParts, AFailingQueryFailsEvenWhenOthersGiveParts) {
  auto data = testing::typical_machine();
  data->answers["Win32_Processor"] = platform::fail("WMI query failed: invalid class Win32_Processor");
  auto parts = collect_hardware_parts(testing::connect_to(data));
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), "WMI query failed: invalid class Win32_Processor");
  // The processor is queried last, so three recorded queries show that the failure fails the whole
  // run even though the first two gave parts.
  EXPECT_EQ(data->queries.size(), 3u);
}

TEST(CollectHardwareParts, AValueOfTheWrongTypeOrAFailedConnectionFails) {
  auto data = testing::typical_machine();
  // A serial given as text instead of a number is a failure, not a missing part.
  data->answers["Win32_Volume"] = Rows{{{"DriveLetter", text("C:")}, {"SerialNumber", text("123")}}};
  EXPECT_FALSE(collect_hardware_parts(testing::connect_to(data)));

  auto refused = []() -> platform::Result<std::unique_ptr<platform::WmiService>> {
    return platform::fail("connection refused");
  };
  auto parts = collect_hardware_parts(refused);
  ASSERT_FALSE(parts);
  // A refused connection passes its own error text through unchanged.
  EXPECT_EQ(parts.error(), "connection refused");
}

TEST(ComputeMachineCode, MatchesSha256sumOfThePartsAndSalt) {
  auto data = testing::typical_machine("BSN 9", 0u, "ABC");
  auto code = compute_machine_code(testing::connect_to(data));
  ASSERT_TRUE(code);
  // Parts are joined with "_", followed by "_" and the salt, for example "board:BSN
  // 9_disk:0_cpu:ABC_" plus the salt.
  const std::string input = "board:BSN 9_disk:0_cpu:ABC_" + std::string(build_settings::IDENTIFIER_SALT);
  auto digest = testsupport::run_command({"sha256sum"}, {.input = input});
  ASSERT_EQ(digest.exit_code, 0);
  // The code is the first 32 hex digits of the SHA-256 digest, split 16 and 16 by an underscore.
  EXPECT_EQ(*code, digest.out.substr(0, 16) + "_" + digest.out.substr(16, 16));
  EXPECT_THAT(*code, ::testing::MatchesRegex("[0-9a-f]{16}_[0-9a-f]{16}"));
}

// The identifier file, against the OpenSSL command line as an independent implementation.
class IdentifierFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // APPDATA points at the temporary directory for the fixture's lifetime, so the file lands inside
  // it.
  testsupport::ScopedEnv app_data{"APPDATA", dir.path().string()};
  // A test may replace the machine before a run; run() connects to whatever it holds at that
  // moment.
  std::shared_ptr<FakeWmiData> machine = testing::typical_machine();
  std::filesystem::path file = dir / "KelvaneApp" / "machine_code.txt";

  std::string expected_code() { return *compute_machine_code(testing::connect_to(machine)); }

  // -A keeps the Base64 on one line, and -K and -iv take the raw key and IV in hex, so openssl
  // uses the same fixed key and IV as the code under test.
  std::vector<std::string> openssl(bool decrypt) {
    std::vector<std::string> argv = {"openssl",
                                     "enc",
                                     "-aes-256-cbc",
                                     "-base64",
                                     "-A",
                                     "-K",
                                     platform::hex_lower(build_settings::IDENTIFIER_FILE_KEY),
                                     "-iv",
                                     platform::hex_lower(build_settings::IDENTIFIER_FILE_IV)};
    if (decrypt) argv.push_back("-d");
    return argv;
  }

  // The console text is returned so tests can check that nothing, or exactly one line, was
  // printed.
  std::pair<Result<std::string>, std::string> run() {
    std::ostringstream console;
    auto code = load_or_create_machine_code(console, testing::connect_to(machine));
    return {code, console.str()};
  }
};

TEST_F(IdentifierFile, AbsentFileIsCreatedAndDecryptsWithOpenssl) {
  auto [code, console] = run();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, expected_code());
  EXPECT_EQ(console, "");
  const std::string content = testsupport::read_file(file);
  // The 33-byte code pads to 48 bytes of cipher text, which Base64 writes as 64 characters.
  EXPECT_EQ(content.size(), 64u);
  auto plain = testsupport::run_command(openssl(true), {.input = content});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, *code);
}

TEST_F(IdentifierFile, OpensslOutputIsReadAsTheSameIdentifierAndLeftUntouched) {
  auto cipher = testsupport::run_command(openssl(false), {.input = expected_code()});
  ASSERT_EQ(cipher.exit_code, 0) << cipher.err;
  // openssl ends its output with a line end, which is stripped so the file holds exactly the text
  // the code itself writes.
  std::string content = cipher.out;
  while (!content.empty() && content.back() == '\n') content.pop_back();
  std::filesystem::create_directories(file.parent_path());
  testsupport::write_file(file, content);
  // The time is moved an hour back so that any rewrite would show in the modification time.
  const auto old_time = std::filesystem::last_write_time(file) - std::chrono::hours(1);
  std::filesystem::last_write_time(file, old_time);

  auto [code, console] = run();
  ASSERT_TRUE(code);
  EXPECT_EQ(console, "");
  EXPECT_EQ(testsupport::read_file(file), content);
  // A file that decrypts to the current code is neither rewritten nor touched.
  EXPECT_EQ(std::filesystem::last_write_time(file), old_time);
}

TEST_F(IdentifierFile, ChangedHardwareRewritesTheFileWithTheConsoleLine) {
  ASSERT_TRUE(run().first);
  const std::string before = testsupport::read_file(file);
  // A different board gives a different code, so the stored one no longer matches; it is replaced
  // and one console line is printed.
  machine = testing::typical_machine("OTHER-BOARD");
  auto [code, console] = run();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, expected_code());
  EXPECT_EQ(console, "🔄 检测到硬件变更，已自动更新机器码\n");
  EXPECT_NE(testsupport::read_file(file), before);
  EXPECT_EQ(*decrypt_text(testsupport::read_file(file)), *code);
}

TEST_F(IdentifierFile, UnreadableContentIsReplacedSilently) {
  const std::string good = *encrypt_text(expected_code());
  // The expected file equals `good` because the key and IV are fixed, so a given code always
  // encrypts to the same text. Each unreadable content is replaced without any console line,
  // unlike a hardware change, and a line end after valid text also counts as unreadable.
  const std::string contents[] = {
      "",
      "not base64!",
      good + "\n",                                    // a line end added by hand
      good.substr(0, 60),                             // truncated
      *encrypt_text("\xFF\xFE"),                      // decrypts to bytes that are not UTF-8
      "\xFF\xFE garbage",                             // not UTF-8 at all
      platform::base64_encode(std::string(32, 'x')),  // wrong padding after decryption
  };
  std::filesystem::create_directories(file.parent_path());
  for (const std::string& content : contents) {
    testsupport::write_file(file, content);
    auto [code, console] = run();
    ASSERT_TRUE(code) << ::testing::PrintToString(content) << ": " << code.error();
    EXPECT_EQ(*code, expected_code());
    EXPECT_EQ(console, "");
    EXPECT_EQ(testsupport::read_file(file), good);
  }
}

TEST_F(IdentifierFile, HardwareFailureLeavesTheFileUntouched) {
  std::filesystem::create_directories(file.parent_path());
  testsupport::write_file(file, "old");
  // An empty machine answers no class, so no part is collected.
  machine = std::make_shared<FakeWmiData>();
  auto [code, console] = run();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "Could not get valid hardware information (Motherboard/Disk/CPU)");
  // Nothing is written when no code can be computed, so the old content stays.
  EXPECT_EQ(testsupport::read_file(file), "old");
}

TEST_F(IdentifierFile, FileThatCannotBeWrittenFailsTheRun) {
  std::filesystem::create_directories(file);  // a directory where the file belongs
  auto [code, console] = run();
  ASSERT_FALSE(code);
  // The error carries the operating system's message.
  EXPECT_THAT(code.error(), ::testing::HasSubstr("os error"));
}

TEST(IdentifierFilePath, WithoutAppDataTheRunFails) {
  // The other two variables are unset as well, to show that neither serves as a fallback.
  testsupport::ScopedEnv a{"APPDATA", std::nullopt}, x{"XDG_CONFIG_HOME", std::nullopt}, h{"HOME", std::nullopt};
  std::ostringstream console;
  auto code = load_or_create_machine_code(console, testing::connect_to(testing::typical_machine()));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "无法获取APPDATA环境变量");
  // Set but empty or relative, it would name a folder below the working directory.
  for (const char* value : {"", "relative"}) {
    testsupport::ScopedEnv set{"APPDATA", value};
    auto again = load_or_create_machine_code(console, testing::connect_to(testing::typical_machine()));
    ASSERT_FALSE(again) << value;
    EXPECT_EQ(again.error(), "无法获取APPDATA环境变量") << value;
  }
}

TEST(EncryptText, ThirtyThreeBytesGiveSixtyFourCharacters) {
  auto encrypted = encrypt_text("0123456789abcdef_0123456789abcdef");
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(encrypted->size(), 64u);
  EXPECT_EQ(*decrypt_text(*encrypted), "0123456789abcdef_0123456789abcdef");
  // Sixteen bytes that do not decrypt to validly padded text fail with a fixed error text.
  auto bad = decrypt_text(platform::base64_encode(std::string(16, 'z')));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "解密失败");
}

}  // namespace
}  // namespace brenlow
