/*
 * Runs parse_color_name over a table of texts it must accept and a list it must refuse. Accepted
 * texts are compared as whole variants, so the kind of colour counts as well as its number.
 * Refused texts must throw InvalidColorError with the text unchanged in the message.
 */
#include "qvcli/output/style_color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::cli {
namespace {

TEST(StyleColorTest, ColorNames) {
  const std::vector<std::pair<std::string, StyleColor>> accepted = {
      {"default", DefaultColor{}},
      {"black", NamedColor{0}},
      {"white", NamedColor{7}},
      {"bright black", NamedColor{8}},
      {"bright blue", NamedColor{12}},
      {"bright white", NamedColor{15}},
      {"ansi-color-0", IndexedColor{0}},
      {"ansi-color-7", IndexedColor{7}},
      {"ansi-color-+7", IndexedColor{7}},
      {"ansi-color-255", IndexedColor{255}},
      {"#238636", RgbColor{0x23, 0x86, 0x36}},
      {"#FFaa00", RgbColor{0xff, 0xaa, 0x00}},
  };
  for (const auto& [text, color] : accepted) {
    EXPECT_EQ(parse_color_name(text), color) << text;
  }
  // A named colour and the palette entry of the same number are different values.
  EXPECT_NE(parse_color_name("red"), parse_color_name("ansi-color-1"));

  // Mostly near misses of accepted forms: wrong case or spacing, 256 just past the range, leading
  // zeros, a sign without digits, and hex of five or seven digits.
  for (const std::string text :
       {"Red", "bright  red", "brightred", "bright default", "light red", "", "ansi-color-256",
        "ansi-color-00", "ansi-color-007", "ansi-color-", "ansi-color--1", "ansi-color-+",
        "ansi-color-1 ", "#23863", "#2386361", "#23863g", "238636", "rgb(1,2,3)"}) {
    try {
      parse_color_name(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const InvalidColorError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid color: " + text);
    }
  }
}

}  // namespace
}  // namespace qv::cli
