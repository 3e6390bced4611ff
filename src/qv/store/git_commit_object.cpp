/*
 * Turns raw commit bytes into fields and back, and does the same for the identity texts inside
 * them. HeaderReader does the header scanning: parse_git_commit copies its lines into owned
 * fields, while split_git_commit_signature uses its byte ranges to cut one header out of the
 * original text. Author and committer stay raw text in the commit, so decoding them with
 * parse_git_identity is a separate step. When writing, format_git_identity does the checking and
 * encode_git_commit only concatenates.
 */
#include "qv/store/git_commit_object.h"

#include <fmt/format.h>

#include <limits>

#include "qv/core/held_error.h"
#include "qv/core/hex_util.h"
#include "qv/core/utf8.h"

namespace qv {

namespace {

constexpr std::string_view kEmptyMarker = "QV_EMPTY_STRING";
// The largest offset that two hour digits can carry: 5999 minutes, written +9959.
constexpr std::int32_t kMaxOffsetMinutes = 99 * 60 + 59;

[[noreturn]] void malformed(std::string_view what) {
  throw GitObjectFormatError(fmt::format("Malformed commit object: {}", what));
}

// Reads the header lines of a commit one at a time; continuation lines belong to the header
// before them.
class HeaderReader {
 public:
  // Keeps a view, and each Line's name points into the same bytes, so `raw` must outlive the
  // reader and its lines.
  explicit HeaderReader(std::string_view raw) : raw_(raw) {}

  struct Line {
    std::string_view name;
    // The value with continuation lines joined (see git_commit_object.h).
    std::string value;
    // Whether a space follows the name: a line that is a name alone has no value at all.
    bool has_value = false;
    // Where the header's first line starts and its last line ends (after the line feed).
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  // The next header, or nothing at the blank line that ends the headers (or at the end of the
  // object). Afterwards `message_begin` is where the message starts.
  std::optional<Line> next() {
    if (pos_ >= raw_.size()) {
      message_begin_ = raw_.size();
      return std::nullopt;
    }
    if (raw_[pos_] == '\n') {
      message_begin_ = pos_ + 1;
      return std::nullopt;
    }
    // Only the first line of the object can get here with a leading space, since each header below
    // consumes the continuation lines after it.
    if (raw_[pos_] == ' ') malformed("continuation line without a header");
    Line line;
    line.begin = pos_;
    std::string_view first = take_line();
    const std::size_t space = first.find(' ');
    line.name = first.substr(0, space);
    line.has_value = space != std::string_view::npos;
    std::string_view value =
        space == std::string_view::npos ? std::string_view() : first.substr(space + 1);
    // "x\n y\n" becomes "x\ny\n". Each joined line gets a line feed even where the object ends
    // without one.
    if (pos_ < raw_.size() && raw_[pos_] == ' ') {
      line.value.assign(value);
      line.value += '\n';
      while (pos_ < raw_.size() && raw_[pos_] == ' ') {
        ++pos_;
        line.value += take_line();
        line.value += '\n';
      }
    } else {
      line.value.assign(value);
    }
    line.end = pos_;
    return line;
  }

  std::size_t message_begin() const { return message_begin_; }

 private:
  std::string_view take_line() {
    const std::size_t nl = raw_.find('\n', pos_);
    const std::size_t stop = nl == std::string_view::npos ? raw_.size() : nl;
    std::string_view line = raw_.substr(pos_, stop - pos_);
    pos_ = nl == std::string_view::npos ? raw_.size() : nl + 1;
    return line;
  }

  std::string_view raw_;
  std::size_t pos_ = 0;
  std::size_t message_begin_ = 0;
};

std::vector<std::uint8_t> parse_object_id(std::string_view hex, std::string_view what) {
  // A value with continuation lines is refused as well: its line feeds either break the length or
  // are not hex digits.
  if (hex.size() != 40) malformed(fmt::format("{} is not a 40-digit object id", what));
  auto bytes = full_hex_decode(hex);
  if (!bytes) malformed(fmt::format("{} is not a 40-digit object id", what));
  return std::move(*bytes);
}

// Each piece keeps its own line feed and each after the first gets a leading space, so an empty
// inner line becomes a lone space, not the blank line that ends the headers: "left\n\nright\n" is
// written as "left\n \n right\n".
void append_header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ' ';
  std::size_t pos = 0;
  bool first = true;
  while (pos < value.size()) {
    const std::size_t nl = value.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? value.size() : nl + 1;
    if (!first) out += ' ';
    out.append(value.substr(pos, stop - pos));
    first = false;
    pos = stop;
  }
  if (value.empty() || value.back() != '\n') out += '\n';
}

// A decimal integer with an optional sign; nothing on any other text or on overflow.
std::optional<std::int64_t> parse_seconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, so nothing overflows. After 922337203685477580, a 7 reaches the
    // int64 maximum and passes, while an 8 lowers the bound to 922337203685477579 and is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// "+HHMM" or "-HHMM" as minutes east of UTC.
std::optional<std::int32_t> parse_offset(std::string_view text) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const std::int32_t hours = (text[1] - '0') * 10 + (text[2] - '0');
  const std::int32_t minutes = (text[3] - '0') * 10 + (text[4] - '0');
  const std::int32_t total = hours * 60 + minutes;
  // The sign covers hours and minutes together: "-0130" is -(60 + 30) = -90.
  return text[0] == '-' ? -total : total;
}

std::string identity_text(std::string_view bytes) {
  if (bytes == kEmptyMarker) return {};
  return utf8_lossy(bytes);
}

void check_identity_part(std::string_view text, std::string_view what) {
  // The length 4 is needed because the set holds a NUL; as a C string it would end after the line
  // feed.
  if (text.find_first_of(std::string_view("\n\0<>", 4)) != std::string_view::npos) {
    throw GitObjectFormatError(
        fmt::format("The {} {} cannot be written to a Git commit", what, debug_text(text)));
  }
}

}  // namespace

// Tree, parents, author and committer are positional; whatever follows the committer, even another
// "parent", goes to the extra headers in order.
GitCommitObject parse_git_commit(std::string_view raw) {
  HeaderReader reader(raw);
  GitCommitObject commit;
  auto line = reader.next();
  if (!line || line->name != "tree") malformed("the first header is not the tree");
  commit.tree = parse_object_id(line->value, "tree");
  line = reader.next();
  while (line && line->name == "parent") {
    commit.parents.push_back(parse_object_id(line->value, "parent"));
    line = reader.next();
  }
  if (!line || line->name != "author") malformed("missing author");
  commit.author = std::move(line->value);
  line = reader.next();
  if (!line || line->name != "committer") malformed("missing committer");
  commit.committer = std::move(line->value);
  for (line = reader.next(); line; line = reader.next()) {
    commit.extra_headers.push_back({std::string(line->name), std::move(line->value)});
  }
  // The loop above ended because next() gave nothing, which is what sets message_begin(). It is at
  // most raw.size(), so substr cannot throw.
  commit.message.assign(raw.substr(reader.message_begin()));
  return commit;
}

// Writes the fields as they are, without checking. Author and committer must be free of line
// feeds, or the text after one would become a header line of its own.
std::string encode_git_commit(const GitCommitObject& commit) {
  std::string out;
  out.reserve(512 + commit.message.size());
  out += "tree ";
  out += hex_encode(commit.tree);
  out += '\n';
  for (const auto& parent : commit.parents) {
    out += "parent ";
    out += hex_encode(parent);
    out += '\n';
  }
  out += "author ";
  out += commit.author;
  out += '\n';
  out += "committer ";
  out += commit.committer;
  out += '\n';
  for (const GitCommitHeader& header : commit.extra_headers) {
    append_header(out, header.name, header.value);
  }
  out += '\n';
  out += commit.message;
  return out;
}

// The pointer leads into `commit` and lasts only until its extra headers change or it is
// destroyed.
const std::string* find_git_commit_header(const GitCommitObject& commit, std::string_view name) {
  for (const GitCommitHeader& header : commit.extra_headers) {
    if (header.name == name) return &header.value;
  }
  return nullptr;
}

// Cuts the raw bytes instead of re-encoding a parsed commit, so the signed data keeps the original
// bytes exactly. Reading stops at the blank line, so the message is not searched, and a second
// "gpgsig" header stays in the signed data.
std::optional<GitCommitSignature> split_git_commit_signature(std::string_view raw) {
  HeaderReader reader(raw);
  while (auto line = reader.next()) {
    // As Git reads it: the signature is the value after "gpgsig" and a space. A bare "gpgsig"
    // line is an ordinary header of the signed data, and the commit is unsigned.
    if (line->name != "gpgsig" || !line->has_value) continue;
    GitCommitSignature split;
    split.signature = std::move(line->value);
    split.signed_data.reserve(raw.size() - (line->end - line->begin));
    split.signed_data.append(raw.substr(0, line->begin));
    split.signed_data.append(raw.substr(line->end));
    return split;
  }
  return std::nullopt;
}

Signature parse_git_identity(std::string_view text) {
  const std::size_t lt = text.find('<');
  const std::size_t gt = lt == std::string_view::npos ? lt : text.find('>', lt + 1);
  if (gt == std::string_view::npos) malformed("identity without an e-mail address in <>");
  std::string_view name = text.substr(0, lt);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  Signature signature;
  signature.name = identity_text(name);
  signature.email = identity_text(text.substr(lt + 1, gt - lt - 1));

  std::string_view rest = text.substr(gt + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return signature;
  const auto seconds = parse_seconds(rest.substr(0, space));
  std::string_view zone = rest.substr(space + 1);
  while (!zone.empty() && zone.front() == ' ') zone.remove_prefix(1);
  const auto offset = parse_offset(zone);
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  // Time and zone are taken together or not at all. The limit is 9223372036854775 seconds; one
  // more would overflow when multiplied by 1000.
  if (!seconds || !offset || *seconds > kLimit || *seconds < -kLimit) return signature;
  signature.timestamp = Timestamp{*seconds * 1000, *offset};
  return signature;
}

std::string format_git_identity(const Signature& signature) {
  check_identity_part(signature.name, "name");
  check_identity_part(signature.email, "e-mail address");
  const std::int32_t offset = signature.timestamp.tz_offset;
  // Tested before the sign is dropped, so negating the offset cannot overflow.
  if (offset > kMaxOffsetMinutes || offset < -kMaxOffsetMinutes) {
    throw GitObjectFormatError(fmt::format(
        "The time-zone offset of {} minutes cannot be written to a Git commit", offset));
  }
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  // The sign is printed apart from the magnitude: -90 gives '-', then 90 / 60 as 01 and 90 % 60 as
  // 30.
  return fmt::format("{} <{}> {} {}{:02}{:02}",
                     signature.name.empty() ? kEmptyMarker : std::string_view(signature.name),
                     signature.email.empty() ? kEmptyMarker : std::string_view(signature.email),
                     git_whole_seconds(signature.timestamp.timestamp), offset < 0 ? '-' : '+',
                     magnitude / 60, magnitude % 60);
}

std::int64_t git_whole_seconds(std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  // Division truncates toward zero, so a negative remainder means one step down: -1001 gives -1
  // remainder -1, hence -2, while -1000 stays -1.
  if (millis % 1000 < 0) --seconds;
  return seconds;
}

}  // namespace qv
