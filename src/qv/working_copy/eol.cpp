/*
 * Decides from a bounded prefix whether a stream is text, then either rewrites its line endings or
 * hands the bytes on as they were. Both public directions end in one helper and differ only in the
 * mode they act on and the ending they ask for. Bytes taken for the probe are gone from the
 * source, so that helper must either replay them ahead of the rest or convert them together with
 * it.
 */
#include "qv/working_copy/eol.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

namespace {

// The peeked bytes, then the rest of the stream.
class PeekedReader final : public ByteReader {
 public:
  PeekedReader(std::string peeked, std::unique_ptr<ByteReader> rest)
      : peeked_(std::move(peeked)), rest_(std::move(rest)) {}

  // A call never mixes the two sources, so the read that ends the peeked bytes may be short. The
  // rest is first touched on the call after that.
  std::size_t read(std::span<char> buf) override {
    if (pos_ < peeked_.size()) {
      const std::size_t n = std::min(buf.size(), peeked_.size() - pos_);
      std::memcpy(buf.data(), peeked_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return rest_->read(buf);
  }

 private:
  std::string peeked_;
  std::size_t pos_ = 0;
  std::unique_ptr<ByteReader> rest_;
};

std::unique_ptr<ByteReader> convert(std::unique_ptr<ByteReader> content, std::string_view eol) {
  std::string data;
  char chunk[16384];
  // One read may return less than asked, so the loop runs until the limit or the end. Capping
  // `want` keeps `data` from passing 8192 bytes, which the equality test below relies on.
  while (data.size() < kEolProbeLimit) {
    const std::size_t want = std::min(sizeof chunk, kEolProbeLimit - data.size());
    const std::size_t n = content->read(std::span<char>(chunk, want));
    if (n == 0) break;
    data.append(chunk, n);
  }
  std::string_view probe = data;
  // A CR in byte 8192 may have its LF in byte 8193, so it is not judged here. In shorter content a
  // final CR really is the end and makes it binary.
  if (probe.size() == kEolProbeLimit && probe.back() == '\r') probe.remove_suffix(1);
  if (eol_probe_is_binary(probe))
    return std::make_unique<PeekedReader>(std::move(data), std::move(content));
  while (true) {
    const std::size_t n = content->read(std::span<char>(chunk, sizeof chunk));
    if (n == 0) break;
    data.append(chunk, n);
  }
  return std::make_unique<StringReader>(convert_line_endings(data, eol));
}

}  // namespace

bool eol_probe_is_binary(std::string_view probe) {
  if (probe.find('\0') != std::string_view::npos) return true;
  for (std::size_t i = probe.find('\r'); i != std::string_view::npos; i = probe.find('\r', i + 1)) {
    if (i + 1 >= probe.size() || probe[i + 1] != '\n') return true;
  }
  return false;
}

std::string convert_line_endings(std::string_view text, std::string_view eol) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    std::size_t end = lf;
    // At most one CR goes with each LF: "a\r\r\n" with target "\n" becomes "a\r\n".
    if (end > start && text[end - 1] == '\r') --end;
    out.append(text.substr(start, end - start));
    out.append(eol);
    start = lf + 1;
  }
  out.append(text.substr(start));
  return out;
}

std::unique_ptr<ByteReader> eol_for_checkout(EolConversionMode mode,
                                             std::unique_ptr<ByteReader> content) {
  if (mode != EolConversionMode::InputOutput) return content;
  return convert(std::move(content), "\r\n");
}

std::unique_ptr<ByteReader> eol_for_snapshot(EolConversionMode mode,
                                             std::unique_ptr<ByteReader> content) {
  if (mode == EolConversionMode::None) return content;
  return convert(std::move(content), "\n");
}

}  // namespace qv
