#include "qv/core/error.h"

#include <gtest/gtest.h>

#include <system_error>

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

}  // namespace
}  // namespace qv
