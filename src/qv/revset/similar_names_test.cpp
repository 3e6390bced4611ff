#include "qv/revset/similar_names.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

TEST(SimilarNamesTest, JaroSimilarityMatchesKnownValues) {
  // Values from the literature on the Jaro measure.
  struct Case {
    const char* a;
    const char* b;
    double jaro;
  };
  const Case cases[] = {
      {"MARTHA", "MARHTA", 0.944444},
      {"DIXON", "DICKSONX", 0.766667},
      {"JELLYFISH", "SMELLYFISH", 0.896296},
      {"CRATE", "TRACE", 0.733333},
      {"DWAYNE", "DUANE", 0.822222},
      {"abc", "abc", 1.0},
      {"", "", 1.0},
      {"abc", "", 0.0},
      {"ab", "ba", 0.0},
      {"a", "b", 0.0},
      // Characters, not bytes: "é" and "e" differ by one character.
      {"café", "cafe", 0.833333},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(jaro_similarity(c.a, c.b), c.jaro, 1e-6) << c.a << " " << c.b;
    EXPECT_NEAR(jaro_similarity(c.b, c.a), c.jaro, 1e-6) << c.b << " " << c.a;
  }
}

TEST(SimilarNamesTest, KeepsCandidatesStrictlyAboveTheThresholdInByteOrder) {
  // Eleven of twenty characters match in place: (0.55 + 0.55 + 1) / 3 is exactly 0.7, which does
  // not count; 0.7 plus rounding must not count either.
  const std::string name = "abcdefghijkXXXXXXXXX";
  const std::string at_threshold = "abcdefghijkYYYYYYYYY";
  ASSERT_NEAR(jaro_similarity(name, at_threshold), 0.7, 1e-12);
  EXPECT_EQ(
      similar_names(name, {at_threshold, "abcdefghijkXYYYYYYYY", "Abcdefghijk", "zzz",
                           "abcdefghijkXYYYYYYYY"}),
      (std::vector<std::string>{"Abcdefghijk", "abcdefghijkXYYYYYYYY", "abcdefghijkXYYYYYYYY"}));
  EXPECT_EQ(similar_names("ancestor", {"ancestors", "author", "parents", "root"}),
            (std::vector<std::string>{"ancestors", "author"}));
}

}  // namespace
}  // namespace qv
