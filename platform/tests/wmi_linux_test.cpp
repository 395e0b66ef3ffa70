/*
 * Checks connect_wmi on Linux. Each of the three hardware queries gives rows keyed by the
 * requested property names, with values held in a variant whose alternative is checked. Other
 * classes, properties and statement forms give an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/wmi.h"

namespace platform {
namespace {

TEST(LinuxWmi, AnswersTheThreeHardwareQueriesWithTheRequestedProperties) {
  auto wmi = connect_wmi();
  ASSERT_TRUE(wmi);
  auto volumes = (*wmi)->query("SELECT DriveLetter,SerialNumber FROM Win32_Volume ");
  ASSERT_TRUE(volumes) << volumes.error();
  ASSERT_EQ(volumes->size(), 1u);
  // Exactly one volume row is expected, its drive letter a string and its serial a 32-bit unsigned
  // number.
  EXPECT_EQ(std::get<std::string>(volumes->front().at("DriveLetter")), "C:");
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(volumes->front().at("SerialNumber")));

  auto processors = (*wmi)->query("SELECT ProcessorId FROM Win32_Processor ");
  ASSERT_TRUE(processors);
  ASSERT_EQ(processors->size(), 1u);
  const auto& id = processors->front().at("ProcessorId");
  // Only a string ProcessorId is checked for sixteen uppercase hex digits; other alternatives
  // pass.
  if (const auto* text = std::get_if<std::string>(&id)) {
    EXPECT_THAT(*text, ::testing::MatchesRegex("[0-9A-F]{16}"));
  }

  auto boards = (*wmi)->query("SELECT SerialNumber FROM Win32_BaseBoard ");
  ASSERT_TRUE(boards);
  // Any number of board rows is accepted, each holding only SerialNumber as null or text.
  for (const WmiRow& row : *boards) {
    EXPECT_EQ(row.size(), 1u);
    const auto& serial = row.at("SerialNumber");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(serial) || std::holds_alternative<std::string>(serial));
  }
}

TEST(LinuxWmi, UnknownClassesPropertiesAndQueryFormsFail) {
  auto wmi = connect_wmi();
  ASSERT_TRUE(wmi);
  EXPECT_FALSE((*wmi)->query("SELECT Name FROM Win32_Fan "));
  EXPECT_FALSE((*wmi)->query("SELECT Colour FROM Win32_Processor "));
  EXPECT_FALSE((*wmi)->query("DELETE FROM Win32_Processor"));
}

}  // namespace
}  // namespace platform
