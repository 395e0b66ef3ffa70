/*
 * Tests cut_text and TextHead, which keep a bounded UTF-8 start of a text and add a note with the
 * whole byte count when something was dropped.
 */
#include "store/log_text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

std::string note(std::size_t size) { return "…[已截断，全文共 " + std::to_string(size) + " 字节]"; }

TEST(LogText, IsCutBeforeTheCharacterThatWouldPassTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t whole_size;
    std::string kept;
  };
  // 错 takes three bytes in UTF-8: for "a错b" with limit 3, a plus 错 would need 4 bytes, so only "a"
  // is kept and the note gives the whole size 5.
  const Case cases[] = {
      {"abc", 3, 3, "abc"},
      {"", 0, 0, ""},
      {"abcd", 3, 4, "abc" + note(4)},
      {"a错b", 3, 5, "a" + note(5)},      // the limit falls inside 错
      {"错错", 3, 6, "错" + note(6)},     // the limit falls between characters
      {"abcd", 3, 1000, "abc" + note(1000)},  // the start of a longer text
  };
  for (const Case& c : cases) EXPECT_EQ(cut_text(c.text, c.limit, c.whole_size), c.kept) << c.text;
}

TEST(LogText, AHeadTakenInPiecesKeepsWhatTheCutNeeds) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "错";
  // 3000 three-byte characters make 9000 bytes, and 4095 bytes are 1365 whole characters; pieces
  // of 1 or 7 bytes split characters across append calls, so the head must still count every byte
  // and cut on a character edge.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, text.size()}) {
    TextHead head(SERVER_TEXT_LIMIT);
    for (std::size_t at = 0; at < text.size(); at += piece) head.append(std::string_view(text).substr(at, piece));
    EXPECT_EQ(head.text(), text.substr(0, 4095) + note(9000)) << piece;
  }
  TextHead short_text(SERVER_TEXT_LIMIT);
  short_text.append("busy");
  EXPECT_EQ(short_text.text(), "busy");
}

}  // namespace
}  // namespace quillet
