/*
 * Checks the messages and causes that lock, io and decode produce, using a real lock conflict for
 * the first and hand-made exceptions for the others.
 */
#include "vanto/forge/change_request_store_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "qv/core/file_util.h"
#include "qv/core/lock/fallback.h"
#include "support/temp_dir.h"

namespace vanto {
namespace {

TEST(ChangeRequestStoreErrorTest, LockTimeOut) {
  qv::testing::TempDir dir;
  auto path = dir / "change_requests.pb.lock";
  // Kept until the test ends, so the second attempt below finds the lock file in place.
  qv::FileLock held = qv::acquire_file_lock(path);
  std::exception_ptr lock_error;
  try {
    // The callback returns at once whatever duration it is given, so it adds no real waiting.
    qv::detail::acquire_file_lock_with(path, [](std::chrono::duration<float>) {});
  } catch (const qv::FileLockError&) {
    lock_error = std::current_exception();
  }
  ASSERT_TRUE(lock_error);
  auto e = ChangeRequestStoreError::lock(lock_error);
  EXPECT_EQ(e.kind(), ChangeRequestStoreError::Kind::Lock);
  const std::string lock_text = "Timed out while trying to create lock file: " + path.string();
  // Outermost first: the store error, the lock error whose text it repeats after the prefix, then
  // the lock error's own cause.
  EXPECT_EQ(qv::error_chain(e), (std::vector<std::string>{"failed to acquire lock: " + lock_text,
                                                          lock_text, "File exists"}));
  EXPECT_NE(dynamic_cast<const qv::FileLockError*>(e.cause()), nullptr);
}

TEST(ChangeRequestStoreErrorTest, IoAndDecodeCarryTheHeldMessageAndCause) {
  auto io = ChangeRequestStoreError::io(std::make_exception_ptr(qv::IoError(EACCES)));
  EXPECT_EQ(qv::error_chain(io),
            (std::vector<std::string>{"I/O error: Permission denied", "Permission denied"}));
  EXPECT_NE(dynamic_cast<const qv::IoError*>(io.cause()), nullptr);

  // A plain qv::Error is enough, as decode does not check the type of what it holds.
  auto decode = ChangeRequestStoreError::decode(
      std::make_exception_ptr(qv::Error("invalid wire type value: 7")));
  EXPECT_EQ(decode.message(), "failed to decode protobuf: invalid wire type value: 7");
  EXPECT_EQ(decode.cause()->what(), std::string("invalid wire type value: 7"));
  EXPECT_EQ(decode.debug_string(), "Decode(Error(\"invalid wire type value: 7\"))");
}

}  // namespace
}  // namespace vanto
