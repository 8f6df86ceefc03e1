// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

TEST(CharacterClasses, WhiteSpaceAndDigitsOfTheCLocale) {
  for (int c : std::initializer_list<int>{' ', '\t', '\n', '\v', '\f', '\r'}) EXPECT_TRUE(is_white(c)) << c;
  for (int c : std::initializer_list<int>{'a', '0', ':', '(', 0, 0xA0, 0x85, kEof}) EXPECT_FALSE(is_white(c)) << c;
  for (int c = '0'; c <= '9'; ++c) EXPECT_TRUE(is_digit(c));
  for (int c : std::initializer_list<int>{'/', ':', '+', '-', '.', 'a', kEof, 0xB2}) EXPECT_FALSE(is_digit(c)) << c;
}

TEST(SkipBlanks, ReturnsAndConsumesTheFirstOtherCharacter) {
  ByteStream in{" \t\r\n\v\fx y"};
  EXPECT_EQ(skip_blanks(in), 'x');
  EXPECT_EQ(in.pos, 7u);
  EXPECT_EQ(skip_blanks(in), 'y');
  EXPECT_EQ(skip_blanks(in), kEof);
  EXPECT_EQ(skip_blanks(in), kEof);  // stays at the end
}

TEST(SkipBlanksInLine, StopsAtANewline) {
  ByteStream in{" \t\r\n 5"};
  EXPECT_EQ(skip_blanks_in_line(in), '\n');
  EXPECT_EQ(skip_blanks_in_line(in), '5');
  EXPECT_EQ(skip_blanks_in_line(in), kEof);
}

TEST(ReadFileBytes, ReadsEveryByteAndFailsOnWhatCannotBeRead) {
  testing::TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  testing::write_file(dir.file("f"), bytes);
  std::string got = "old";
  ASSERT_TRUE(read_file_bytes(dir.file("f"), got));
  EXPECT_EQ(got, bytes);

  EXPECT_FALSE(read_file_bytes(dir.file("missing"), got));
  EXPECT_FALSE(read_file_bytes(dir.path().string(), got));  // a folder
}

TEST(MessageText, QuotesAndEscapesBytes) {
  EXPECT_EQ(describe_char('x'), "'x'");
  EXPECT_EQ(describe_char(1), "'\\x01'");
  EXPECT_EQ(describe_char(kEof), "the end of the file");
  EXPECT_EQ(describe_token("ab many\n", 3), "\"many\"");
  EXPECT_EQ(describe_token("ab", 2), "the end of the file");
  EXPECT_EQ(quote_bytes(std::string(41, 'q')), "\"" + std::string(40, 'q') + "...\"");
  EXPECT_EQ(line_of("a\nb\nc", 0), 1);
  EXPECT_EQ(line_of("a\nb\nc", 4), 3);
}

}  // namespace
}  // namespace stepco
