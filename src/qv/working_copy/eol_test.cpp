/*
 * Runs a set of inputs through both conversion directions and compares the results with a separate
 * Python implementation of the same rules. Two further tests use an instrumented reader to see how
 * far a source is consumed and whether its errors reach the caller. The comparison depends on
 * answers coming back in the order the inputs were fed.
 */
#include "qv/working_copy/eol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/core/hex_util.h"
#include "support/hex_text.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

std::string read_all(ByteReader& reader) {
  std::string out;
  copy_async_reader_blocking(reader, [&](std::string_view chunk) { out += chunk; });
  return out;
}

// Owns a copy of the input through the reader, so the result can be drained after the conversion
// call returns.
std::string through(EolConversionMode mode, bool checkout, const std::string& input) {
  auto in = std::make_unique<StringReader>(input);
  std::unique_ptr<ByteReader> out =
      checkout ? eol_for_checkout(mode, std::move(in)) : eol_for_snapshot(mode, std::move(in));
  return read_all(*out);
}

// python3 converts each input (hex per line) to CRLF and to LF by the rules, written afresh:
// binary when the first 8192 bytes (without a CR in the last of exactly 8192) hold a NUL or a CR
// not followed by LF.
const char* kOracle = R"(
import re, sys
for line in sys.stdin.read().split():
    data = bytes.fromhex(line) if line != '-' else b''
    probe = data[:8192]
    if len(probe) == 8192 and probe.endswith(b'\r'):
        probe = probe[:-1]
    binary = b'\0' in probe or re.search(rb'\r(?!\n)', probe) is not None
    crlf = data if binary else re.sub(rb'\r?\n', b'\r\n', data)
    lf = data if binary else re.sub(rb'\r?\n', b'\n', data)
    print((crlf.hex() or '-') + ' ' + (lf.hex() or '-'))
)";

TEST(EolTest, ConversionsAgreeWithPython) {
  // The long inputs surround the 8192-byte limit. With 8191 "x" and then CR LF, the CR is byte
  // 8192 and is left out of the probe, so the content is text. The lone CR after 8000 "y", LF and
  // 300 "z" lies at offset 8301, past the probe, so it does not make the content binary.
  std::vector<std::string> inputs = {
      "",
      "a\nb\r\nc",
      "a\r\nb\r\n",
      "a\rb",
      "a\r",
      "x\0y\n",
      "\r\n\r\n\n",
      "a\r\r\nb\n",
      std::string(8191, 'x') + "\r\nz\n",
      std::string(8192, 'x') + "\0\r\n",
      std::string(8000, 'y') + "\n" + std::string(300, 'z') + "\rq\r\n",
      std::string(8191, 'x') + "\r",
      std::string(8191, 'x') + "\r" + "\n" + "tail",
      std::string(10000, '\n'),
  };
  // A string built from a plain literal stops at the first NUL, which would leave slot 5 as "x".
  // The explicit length keeps all four bytes; the index must follow the order of the list.
  inputs[5] = std::string("x\0y\n", 4);
  std::string feed;
  // Empty input travels as "-" because the script splits on whitespace: a blank line would vanish
  // and shift every later answer by one.
  for (const std::string& input : inputs)
    feed += (input.empty() ? std::string("-") : hex_encode(as_byte_view(input))) + "\n";
  const std::string out = testing::run_ok(".", {"python3", "-c", kOracle}, feed);
  std::size_t pos = 0;
  for (const std::string& input : inputs) {
    const std::size_t space = out.find(' ', pos);
    const std::size_t end = out.find('\n', space);
    // Covers a missing space too: `space` is then npos, and a search starting there finds nothing.
    ASSERT_NE(end, std::string::npos);
    const auto decode = [](std::string hex) {
      return hex == "-" ? std::string() : testing::from_hex(hex);
    };
    const std::string crlf = decode(out.substr(pos, space - pos));
    const std::string lf = decode(out.substr(space + 1, end - space - 1));
    pos = end + 1;
    const std::string shown = input.substr(0, 20);
    EXPECT_EQ(through(EolConversionMode::InputOutput, true, input), crlf) << shown;
    EXPECT_EQ(through(EolConversionMode::InputOutput, false, input), lf) << shown;
    EXPECT_EQ(through(EolConversionMode::Input, false, input), lf) << shown;
    // The modes that leave a direction alone pass the content through untouched.
    EXPECT_EQ(through(EolConversionMode::Input, true, input), input) << shown;
    EXPECT_EQ(through(EolConversionMode::None, true, input), input) << shown;
    EXPECT_EQ(through(EolConversionMode::None, false, input), input) << shown;
  }
}

// Counts what is read from it, and fails after `fail_after` bytes when set.
class CountingReader final : public ByteReader {
 public:
  CountingReader(std::string data, std::size_t fail_after = std::string::npos)
      : data_(std::move(data)), fail_after_(fail_after) {}
  std::size_t read(std::span<char> buf) override {
    // Tested before the end of the data, so a limit of 0 fails the very first read, while the
    // default npos is never reached.
    if (pos_ >= fail_after_) throw IoError(EIO);
    // Stopping at the limit delivers exactly `fail_after_` bytes before the next call throws.
    const std::size_t n = std::min({buf.size(), data_.size() - pos_, fail_after_ - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  // Public so that a test can look at the position after handing the reader over.
  std::size_t pos_ = 0;

 private:
  std::string data_;
  std::size_t fail_after_;
};

TEST(EolTest, BinaryAndUntouchedContentIsNotReadAhead) {
  auto binary = std::make_unique<CountingReader>("a\rb" + std::string(20000, 'x'));
  // Ownership moves into the conversion's result, so this pointer is good only while `out` holds
  // that reader.
  CountingReader* raw = binary.get();
  std::unique_ptr<ByteReader> out = eol_for_checkout(EolConversionMode::InputOutput, std::move(binary));
  // The CR at offset 1 already settles the verdict, yet the probe fills up to its limit and takes
  // nothing beyond it.
  EXPECT_EQ(raw->pos_, kEolProbeLimit);
  EXPECT_EQ(read_all(*out), "a\rb" + std::string(20000, 'x'));

  auto plain = std::make_unique<CountingReader>("a\n");
  raw = plain.get();
  out = eol_for_snapshot(EolConversionMode::None, std::move(plain));
  EXPECT_EQ(raw->pos_, 0u);
}

TEST(EolTest, ReadFailuresPassThrough) {
  // Limits 0 and 100 fail while probing. With 9000 the probe passes as text and the read of the
  // remainder fails after 808 more bytes. Text is read whole during the call, so the error comes
  // from the call itself.
  for (const std::size_t fail_after : {std::size_t{0}, std::size_t{100}, std::size_t{9000}}) {
    EXPECT_THROW((void)eol_for_checkout(EolConversionMode::InputOutput,
                                        std::make_unique<CountingReader>(
                                            std::string(20000, 'a'), fail_after)),
                 IoError)
        << fail_after;
  }
}

}  // namespace
}  // namespace qv
