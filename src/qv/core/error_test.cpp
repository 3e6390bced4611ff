#include "qv/core/error.h"

#include <gtest/gtest.h>

#include <system_error>

#include "qv/core/held_error.h"

namespace qv {
namespace {

class InnerError : public Error {
 public:
  InnerError() : Error("inner", std::make_exception_ptr(std::runtime_error("os failure"))) {}
};

TEST(ErrorTest, ChainKeepsDynamicTypesAndOrder) {
  Error outer("outer", InnerError());
  EXPECT_EQ(error_chain(outer), (std::vector<std::string>{"outer", "inner", "os failure"}));
  EXPECT_EQ(format_error_chain(outer, "\n  caused by: "),
            "outer\n  caused by: inner\n  caused by: os failure");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_NE(dynamic_cast<const InnerError*>(outer.cause()), nullptr);

  // Copies share the cause.
  Error copy = outer;
  EXPECT_EQ(copy.cause(), outer.cause());
}

TEST(ErrorTest, CurrentExceptionKeepsTheThrownType) {
  try {
    try {
      throw InnerError();
    } catch (const Error&) {
      throw Error("wrapped", std::current_exception());
    }
  } catch (const Error& e) {
    EXPECT_NE(dynamic_cast<const InnerError*>(e.cause()), nullptr);
    EXPECT_EQ(error_chain(e).size(), 3u);
  }
}

TEST(ErrorTest, NoCause) {
  Error e("alone");
  EXPECT_EQ(e.cause(), nullptr);
  EXPECT_EQ(format_error_chain(e, "; "), "alone");
  EXPECT_EQ(format_error_chain(std::runtime_error("std"), "; "), "std");
}

// Messages often quote what the user gave; the whole message must reach the user, and its control
// bytes must show as text rather than act on the terminal.
TEST(ErrorTest, MessagesAreShownWholeWithControlBytesEscaped) {
  using std::string_literals::operator""s;
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"Invalid component \"..\" in repo-relative path \"d/..\0x\""s,
       R"(Invalid component ".." in repo-relative path "d/..\0x")"},
      {"name \x1b[31mred\x1b[0m", R"(name \u{1b}[31mred\u{1b}[0m)"},
      {"tab\tcr\rdel\x7f", R"(tab\tcr\rdel\u{7f})"},
      {"first line\n  second line", "first line\n  second line"},
      {"back\\slash \\0 \"quoted\" \xc3\xa9", "back\\slash \\0 \"quoted\" \xc3\xa9"},
  };
  for (const Case& c : cases) {
    const Error error(c.message);
    EXPECT_EQ(raw_error_message(error), c.message);
    EXPECT_EQ(error_message(error), c.shown);
    EXPECT_EQ(format_error_chain(Error("outer", error), ": "), "outer: " + c.shown);
    EXPECT_EQ(format_error_chain(Error(c.message, Error("inner")), ": "), c.shown + ": inner");
    // Showing a shown message again changes nothing.
    EXPECT_EQ(error_message(Error(c.shown)), c.shown);
    // A wrapper that takes over the message takes it as held, and its debug form escapes it once.
    EXPECT_EQ(inner_message_of(std::make_exception_ptr(error)).message, c.message);
    EXPECT_EQ(debug_of(std::make_exception_ptr(std::runtime_error(c.message.c_str()))),
              "Error(" + debug_text(c.message.substr(0, c.message.find('\0'))) + ")");
  }
  EXPECT_EQ(error_message(std::runtime_error("esc \x1b")), R"(esc \u{1b})");
}

}  // namespace
}  // namespace qv
