// What loading a commit or changed-path segment file makes of a file that is not what its name
// says: damage that keeps to the format, and things other than a regular file at the path. Both
// kinds of file are loaded through the same checks, so each case runs on both.
#include "qv/index/segment_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/index/changed_path.h"
#include "qv/index/index_error.h"
#include "qv/index/index_test_util.h"
#include "qv/index/mutable.h"
#include "qv/index/readonly.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct SegmentKind {
  std::string kind_text;
  // Saves a small segment in `dir` and gives its file name.
  std::function<std::string(const fs::path& dir)> save;
  std::function<void(const fs::path& dir, const std::string& name)> load;
};

std::vector<SegmentKind> segment_kinds() {
  SegmentKind commits{"commit", testing::save_small_commit_segment,
                      [](const fs::path& dir, const std::string& name) {
                        load_commit_segment(dir, CommitIndexSegmentId(*full_hex_decode(name)), 20,
                                            16);
                      }};
  SegmentKind changed_paths{"changed-path", testing::save_small_changed_path_segment,
                            [](const fs::path& dir, const std::string& name) {
                              load_changed_path_segment(
                                  dir, ChangedPathIndexSegmentId(*full_hex_decode(name)));
                            }};
  return {commits, changed_paths};
}

// The load failure, which must say that the stored index is damaged (so that it is rebuilt).
std::string damage_cause(const SegmentKind& kind, const fs::path& dir, const std::string& name) {
  try {
    kind.load(dir, name);
  } catch (const SegmentLoadError& e) {
    EXPECT_TRUE(is_index_damage_error(e)) << e.message();
    if (e.kind() == SegmentLoadError::Kind::UnexpectedVersion) return "version";
    EXPECT_EQ(e.message(), "Failed to load " + kind.kind_text + " index file '" + name + "'");
    return e.cause() ? error_message(*e.cause()) : "";
  }
  ADD_FAILURE() << "loaded";
  return "";
}

// One bit changed anywhere: refused, whether or not the rest of the format still holds. Flips in
// commit ids, change ids or path texts used to load and answer queries wrongly.
TEST(SegmentFileTest, EveryChangedBitIsRefused) {
  for (const SegmentKind& kind : segment_kinds()) {
    SCOPED_TRACE(kind.kind_text);
    TempDir dir;
    const std::string name = kind.save(dir.path());
    const std::string good = read_file(dir / name);
    int refused_by_digest = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << (at % 8)));
      write_file(dir / name, bytes);
      SCOPED_TRACE(at);
      if (damage_cause(kind, dir.path(), name) == "file content does not match its name") {
        ++refused_by_digest;
      }
    }
    // Most flips keep to the format; the digest is what refuses them.
    EXPECT_GT(refused_by_digest, 0);
    write_file(dir / name, good);
    kind.load(dir.path(), name);
  }
}

// Something other than a regular file under a segment's name says what it is (mapping it would
// fail with "No such device"), and counts as damage so that the index is rebuilt.
TEST(SegmentFileTest, ThingsOtherThanFilesAreNamed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
      {"a character device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const SegmentKind& kind : segment_kinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind.kind_text + ", " + c.what);
      TempDir dir;
      const std::string name = kind.save(dir.path());
      fs::remove(dir / name);
      c.make(dir / name);
      EXPECT_EQ(damage_cause(kind, dir.path(), name),
                (dir / name).string() + " is " + c.what + ", not a regular file");
    }
  }
}

// The sorted-table checks compare ids a word at a time where the first eight bytes differ, and
// byte-wise otherwise: both must give unsigned byte order, at every length.
TEST(SegmentIdOrderTest, FixedLengthIdsCompareInByteOrder) {
  const std::pair<std::uint8_t, std::uint8_t> byte_pairs[] = {
      {0x00, 0x01}, {0x7f, 0x80}, {0x01, 0xff}, {0xfe, 0xff}};
  for (std::size_t len : {0, 1, 7, 8, 9, 16, 20, 32}) {
    // A base whose bytes fall and rise, so that reading a word in the wrong byte order shows.
    std::vector<std::uint8_t> base(len);
    for (std::size_t i = 0; i < len; ++i) base[i] = static_cast<std::uint8_t>(i % 2 ? 0x90 : 0x10);
    EXPECT_FALSE(fixed_id_less(base.data(), base.data(), len)) << len;
    for (std::size_t at = 0; at < len; ++at) {
      for (auto [low, high] : byte_pairs) {
        std::vector<std::uint8_t> a = base;
        std::vector<std::uint8_t> b = base;
        a[at] = low;
        b[at] = high;
        // A later byte ordered the other way must not matter.
        if (at + 1 < len) {
          a[at + 1] = 0xff;
          b[at + 1] = 0x00;
        }
        SCOPED_TRACE(::testing::Message() << "length " << len << ", differing at " << at);
        EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()));
        EXPECT_TRUE(fixed_id_less(a.data(), b.data(), len));
        EXPECT_FALSE(fixed_id_less(b.data(), a.data(), len));
      }
    }
  }
}

}  // namespace
}  // namespace qv
