/*
 * Pins the text forms, ordering, lookup and content hash of names. Display cases go through the
 * fmt formatters and expect quoting where needed; debug cases expect the type name around the
 * escaped text. Static assertions turn a lost distinction between kinds into a compile error.
 */
#include "qv/core/ref_name.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "qv/core/content_hash.h"

namespace qv {
namespace {

TEST(RefNameTest, DisplayIsTheSymbolForm) {
  EXPECT_EQ(fmt::format("{}", RefNameBuf("main")), "main");
  EXPECT_EQ(fmt::format("{}", RefNameBuf("feature/x-1")), "feature/x-1");
  EXPECT_EQ(fmt::format("{}", RefNameBuf("a b")), "\"a b\"");
  EXPECT_EQ(fmt::format("{}", RefName("a-")), "\"a-\"");  // only a leading part is an identifier
  EXPECT_EQ(fmt::format("{}", RemoteNameBuf("my\"remote")), "\"my\\\"remote\"");
  EXPECT_EQ(fmt::format("{}", WorkspaceNameBuf("default")), "default");
  // Width and precision apply to the printed form, quotes included.
  EXPECT_EQ(fmt::format("[{:>7}]", RefNameBuf("a b")), "[  \"a b\"]");
  EXPECT_EQ(fmt::format("[{:<6}]", RefName("main")), "[main  ]");
  EXPECT_EQ(fmt::format("[{:.2}]", RefNameBuf("a b")), "[\"a]");

  RemoteRefSymbolBuf symbol{RefNameBuf("a b"), RemoteNameBuf("origin")};
  EXPECT_EQ(fmt::format("{}", symbol), "\"a b\"@origin");
  // The quoted name, the @ and the remote make 5 + 1 + 6 = 12 characters, so width 15 adds three
  // spaces.
  EXPECT_EQ(fmt::format("{:>15}", symbol), "   \"a b\"@origin");
  EXPECT_EQ(fmt::format("{}", RemoteRefSymbol{RefName("main"), RemoteName("git")}), "main@git");

  // kHasDisplay is false for this kind, so the constrained formatter does not apply.
  static_assert(!fmt::is_formattable<GitRefNameBuf>::value);
  static_assert(fmt::is_formattable<RefNameBuf>::value);
}

TEST(RefNameTest, DebugShowsTheRawText) {
  EXPECT_EQ(debug_string(RefNameBuf("a b")), "RefNameBuf(\"a b\")");
  EXPECT_EQ(debug_string(GitRefNameBuf("refs/heads/main")), "GitRefNameBuf(\"refs/heads/main\")");
  EXPECT_EQ(debug_string(RemoteNameBuf("o\"x")), "RemoteNameBuf(\"o\\\"x\")");
  EXPECT_EQ(debug_string(WorkspaceNameBuf("w")), "WorkspaceNameBuf(\"w\")");
  EXPECT_EQ(debug_string(RemoteRefSymbolBuf{RefNameBuf("m"), RemoteNameBuf("o")}),
            "RemoteRefSymbolBuf { name: RefNameBuf(\"m\"), remote: RemoteNameBuf(\"o\") }");
}

TEST(RefNameTest, KindsAreDistinctAndCompareAsText) {
  static_assert(!std::is_convertible_v<RemoteNameBuf, RefName>);
  static_assert(!std::is_convertible_v<RefNameBuf, RemoteNameBuf>);
  static_assert(!std::is_constructible_v<RefNameBuf, RemoteName>);

  // std::less<> lets find() take a borrowed RefName without building an owned key.
  std::map<RefNameBuf, int, std::less<>> bookmarks = {
      {RefNameBuf("b"), 2}, {RefNameBuf("a"), 1}, {RefNameBuf("\xc3\xa9"), 3}};
  EXPECT_EQ(bookmarks.find(RefName("b"))->second, 2);
  // 0xC3 is 195, above 'b' at 98; as a signed char it would be -61 and sort first.
  EXPECT_EQ(bookmarks.rbegin()->second, 3);  // bytes compare unsigned
  // Lookup by a borrowed name needs both the hash and the equality to be transparent.
  std::unordered_set<RemoteNameBuf, NameHash<detail::RemoteNameKind>, std::equal_to<>> remotes = {
      RemoteNameBuf("origin")};
  EXPECT_TRUE(remotes.contains(RemoteName("origin")));

  RemoteRefSymbolBuf a{RefNameBuf("x"), RemoteNameBuf("b")};
  RemoteRefSymbolBuf b{RefNameBuf("x"), RemoteNameBuf("c")};
  // The names are equal, so the remotes decide: "b" before "c".
  EXPECT_LT(a, b);
  EXPECT_EQ(a.view(), (RemoteRefSymbol{RefName("x"), RemoteName("b")}));
}

TEST(RefNameTest, ContentHashWritesTheText) {
  // The kind adds nothing to the digest, so a name hashes like the plain string.
  EXPECT_EQ(content_hash_digest(RefNameBuf("main")), content_hash_digest(std::string("main")));
}

}  // namespace
}  // namespace qv
