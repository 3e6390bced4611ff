// BSER: exact bytes written, every type and both header versions read, damaged and hostile input
// refused with an error (never a crash or an allocation the input only claims), and agreement
// with python3-pywatchman's codec on random values in both directions.
#include "qv/fsmonitor/bser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "qv/fsmonitor/bser_test_util.h"
#include "support/watchman_service.h"

namespace qv::watchman {
namespace {

using testing::canonical;
using testing::from_hex;
using testing::oracle_loads;
using testing::run_oracle;
using testing::to_hex;

using Obj = BserValue::Object;
using Arr = BserValue::Array;

BserValue i(std::int64_t v) { return BserValue::integer(v); }
BserValue t(std::string s) { return BserValue::text(std::move(s)); }
BserValue b(std::string s) { return BserValue::bytes(std::move(s)); }

// A v2 PDU around `body`, its length written as an int32.
std::string v2_pdu(std::string_view body) {
  // The length is the fixed four-byte form, so the header is always 11 bytes (2 magic, 4 mask, 1
  // type, 4 length) and the body starts at byte 11; tests that predict error offsets count on it.
  // memcpy copies the host's byte order, which has to be little-endian to match the format.
  std::string len(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  std::memcpy(len.data(), &n, 4);
  return from_hex("00 02 00 00 00 00 05") + len + std::string(body);
}

// A v2 PDU around `body_hex` (whose length fits one byte).
std::string pdu(std::string_view body_hex) {
  // The header is 8 bytes, so byte k of `body_hex` sits at offset 8 + k in the PDU. The length is
  // a signed one-byte integer: a body may hold at most 127 bytes, since 128 would read back as
  // -128.
  const std::string body = from_hex(body_hex);
  return from_hex("00 02 00 00 00 00 03") + static_cast<char>(body.size()) + body;
}

// The encoded value inside one of our PDUs.
std::string body_of(std::string_view pdu) {
  // Byte 6 is the type of the header's length, and types 03 to 06 index the widths 1, 2, 4 and 8.
  // With type 04 the length takes two bytes, so the body starts at 7 + 2 = 9. Only a version 2
  // header fits this arithmetic; a version 1 PDU has no mask and would be cut in the wrong place.
  const std::size_t widths[] = {1, 2, 4, 8};
  return std::string(pdu.substr(7 + widths[static_cast<unsigned char>(pdu[6]) - 3]));
}

std::string decode_error(std::string_view bytes) {
  try {
    bser_decode_pdu(bytes);
  } catch (const BserDecodeError& e) {
    return e.what();
  }
  // Returned rather than asserted, so that input which decodes by mistake shows up as a readable
  // mismatch against the expected message.
  return "no error";
}

TEST(BserTest, EncodesSmallestWidthsTextsAndMembersInOrder) {
  const struct {
    BserValue value;
    std::string body_hex;
  } cases[] = {
      {BserValue(), "0a"},
      {BserValue::boolean(true), "08"},
      {BserValue::boolean(false), "09"},
      {i(0), "03 00"},
      {i(127), "03 7f"},
      {i(-128), "03 80"},
      {i(128), "04 80 00"},
      {i(-129), "04 7f ff"},
      {i(32767), "04 ff 7f"},
      {i(32768), "05 00 80 00 00"},
      {i(-2147483648LL), "05 00 00 00 80"},
      {i(2147483648LL), "06 00 00 00 80 00 00 00 00"},
      {i(INT64_MIN), "06 00 00 00 00 00 00 00 80"},
      {BserValue::real(1.5), "07 00 00 00 00 00 00 f8 3f"},
      // Texts travel as UTF-8 strings, byte strings as byte strings.
      {t("\xc3\xa9"), "0d 03 02 c3 a9"},
      {b("\xff"), "02 03 01 ff"},
      {t(""), "0d 03 00"},
      {BserValue::array({i(1), BserValue::boolean(true)}), "00 03 02 03 01 08"},
      // Members in the order given, keys as byte strings.
      {BserValue::object({{"b", i(1)}, {"a", BserValue::boolean(false)}}),
       "01 03 02 02 03 01 62 03 01 02 03 01 61 09"},
  };
  for (const auto& c : cases) {
    // pdu() writes a one-byte length, which is also the smallest width for these short bodies, so
    // the comparison covers the header as well as the value.
    EXPECT_EQ(to_hex(bser_encode_pdu(c.value)), to_hex(pdu(c.body_hex))) << c.value.debug_string();
    // Equality includes the utf8 flag of a string, so a text that came back as a byte string would
    // fail here even with the same bytes.
    EXPECT_EQ(bser_decode_pdu(bser_encode_pdu(c.value)), c.value) << c.value.debug_string();
  }
  // The header's length takes the smallest width too.
  const std::string long_pdu = bser_encode_pdu(b(std::string(300, 'x')));
  // The body is one type byte, a three-byte int16 length (300 is 0x012c, so 04 2c 01) and 300
  // bytes: 304 in all, or 0x0130, written 04 30 01. That makes the header 2 + 4 + 3 = 9 bytes.
  EXPECT_EQ(to_hex(long_pdu.substr(0, 12)),
            to_hex(from_hex("00 02 00 00 00 00 04 30 01 02 04 2c")));
  EXPECT_EQ(long_pdu.size(), 9u + 304u);
}

TEST(BserTest, TextThatIsNotUtf8CannotBeEncoded) {
  try {
    bser_encode_pdu(BserValue::array({t("watch-project"), t("/a\xff")}));
    // Without this line the test would pass when nothing is thrown. The bad text is the second
    // element of an array, so the check has to reach nested values, and the message must quote
    // that element alone.
    FAIL() << "encoded";
  } catch (const BserEncodeError& e) {
    EXPECT_STREQ(e.what(), "Cannot encode BSER: text is not valid UTF-8: \"/a\xef\xbf\xbd\"");
  }
}

TEST(BserTest, DecodesBothVersionsAndEveryType) {
  const struct {
    std::string hex;
    std::string canonical;
  } cases[] = {
      // Version 1, version 2 with capabilities set, a length written as an int64.
      {"00 01 03 02 03 05", "i5"},
      {"00 02 03 00 00 00 03 01 08", "t"},
      {"00 02 00 00 00 00 06 01 00 00 00 00 00 00 00 0a", "n"},
      {"00 01 03 09 06 ff ff ff ff ff ff ff 7f", "i9223372036854775807"},
      {"00 01 03 03 04 00 80", "i-32768"},
      {"00 01 03 09 07 00 00 00 00 00 00 f8 bf", "r000000000000f8bf"},
      // Byte strings stay bytes, whatever they hold; UTF-8 strings are marked as such.
      {"00 01 03 04 02 03 01 ff", "bff"},
      {"00 02 00 00 00 00 03 05 0d 03 02 c3 a9", "sc3a9"},
      {"00 01 03 0c 01 03 01 0d 03 01 6b 00 03 01 03 07", "{6b:[i7]}"},
      // A template: keys x and y, two rows, each missing one key.
      {"00 01 03 14 0b 00 03 02 02 03 01 78 0d 03 01 79 03 02 03 01 0c 0c 03 05",
       "[{78:i1},{79:i5}]"},
      // An empty template.
      {"00 01 03 06 0b 00 03 00 03 00", "[]"},
  };
  // Comparing canonical text rather than values tells -0.0 from 0.0 and keeps b and s strings
  // apart, and it exercises the same rendering that the oracle tests rely on.
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(bser_decode_pdu(from_hex(c.hex))), c.canonical) << c.hex;
  }
}

TEST(BserTest, DamagedInputsAreErrors) {
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "unexpected end of data in the header at byte 0"},
      {from_hex("01 02"), "not a BSER header at byte 0"},
      {from_hex("00 03 03 00"), "unknown BSER version 3 at byte 1"},
      {from_hex("00 02 00 00 00 00 0a 00"),
       "expected an integer length, found type 0x0a at byte 6"},
      {from_hex("00 02 00 00 00 00 03 ff 0a"), "negative length -1 at byte 6"},
      {from_hex("00 02 00 00 00 00 03 02 0a"), "header announces 2 bytes but 1 follow at byte 8"},
      {pdu("0a 0a"), "1 bytes after the value at byte 9"},
      {pdu("0e"), "unknown type 0x0e at byte 8"},
      {pdu("0c"), "skip marker outside a template at byte 8"},
      {pdu("00 03 05"), "count 5 exceeds the 0 bytes left at byte 9"},
      // A count no message could hold fails before anything is allocated for it.
      {pdu("00 06 00 00 00 00 00 00 00 40 0a"),
       "count 4611686018427387904 exceeds the 1 bytes left at byte 9"},
      {pdu("00 03 ff"), "negative count -1 at byte 9"},
      {pdu("00 0a"), "expected an integer, found type 0x0a at byte 9"},
      {pdu("02 03 05 61"), "count 5 exceeds the 1 bytes left at byte 9"},
      {pdu("05 01 00"), "need 4 bytes but only 2 are left at byte 9"},
      {pdu("07 00 00"), "need 8 bytes but only 2 are left at byte 9"},
      {pdu("01 03 01 03 01 0a"), "expected a string key, found type 0x03 at byte 11"},
      {pdu("01 03 01 02 03 01 61"), "unexpected end of data at byte 15"},
      {pdu("0b 03 01"), "template keys are not an array at byte 9"},
      {pdu("0b 00 03 01 03 01 03 00"), "expected a string key, found type 0x03 at byte 12"},
      // Rows of no keys would cost nothing to claim.
      {pdu("0b 00 03 00 04 00 01"),
       "template of 256 rows of 0 keys exceeds the 0 bytes left at byte 12"},
      {pdu("0b 00 03 02 02 03 01 78 02 03 01 79 03 03 03 01 03 02"),
       "template of 3 rows of 2 keys exceeds the 4 bytes left at byte 20"},
  };
  // Offsets count from the start of the PDU, so for pdu() cases the value's type byte is byte 8. A
  // bad count is reported where the count itself starts: in the last case the row count sits at
  // byte 20, and its 3 * 2 = 6 cells need at least 6 bytes where 4 are left.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.bytes), "Invalid BSER: " + c.error) << to_hex(c.bytes);
  }
}

TEST(BserTest, NestingIsCapped) {
  const auto nested = [](int levels) {
    std::string body;
    // Each level is a three-byte array of one element, and the null added at the end is no
    // container, so `levels` is exactly the nesting depth. At 513 levels the body is 1540 bytes,
    // too long for pdu().
    for (int k = 0; k < levels; ++k) body += from_hex("00 03 01");
    return v2_pdu(body + from_hex("0a"));
  };
  EXPECT_NO_THROW(bser_decode_pdu(nested(kBserMaxDepth)));
  // The first array over the limit is the one refused: 512 arrays of three bytes come before it,
  // after the 11-byte header, which puts it at byte 1547.
  EXPECT_EQ(
      decode_error(nested(kBserMaxDepth + 1)),
      "Invalid BSER: nesting deeper than 512 at byte " + std::to_string(11 + 3 * kBserMaxDepth));
  EXPECT_EQ(decode_error(nested(100000)).substr(0, 40), "Invalid BSER: nesting deeper than 512 at");
}

TEST(BserTest, EveryCutOfAMessageIsAnErrorAndItsSizeIsKnownOnceTheHeaderIsIn) {
  const std::string whole =
      bser_encode_pdu(BserValue::object({{"files", BserValue::array({b("a"), b("sub/b\xff")})},
                                         {"clock", t("c:1:2:3:4")},
                                         {"is_fresh_instance", BserValue::boolean(false)},
                                         {"n", i(-70000)},
                                         {"r", BserValue::real(0.25)}}));
  // Holds only while the body stays within 127 bytes, so that its length takes one byte; it is 90
  // bytes now. Members that push it past 127 widen the header to 9 bytes, and the cut at 8 would
  // then still give nullopt.
  const std::size_t header = 8;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::string_view cut = std::string_view(whole).substr(0, n);
    EXPECT_THROW(bser_decode_pdu(cut), BserDecodeError) << n;
    if (n < header) {
      EXPECT_EQ(bser_pdu_size(cut), std::nullopt) << n;
    } else {
      // The size comes from the announced length, 8 + 90 = 98, however little of the body has
      // arrived.
      EXPECT_EQ(bser_pdu_size(cut), whole.size()) << n;
    }
  }
}

// ---- random values and pywatchman ----

BserValue random_value(std::mt19937_64& rng, int depth) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // From depth 4 on only cases 0 to 5 can be picked, and those are all leaves, which is what ends
  // the recursion. Above that, 6 gives an array and both 7 and 8 fall to the object case.
  switch (pick(depth < 4 ? 9 : 6)) {
    case 0: {
      const BserValue simple[] = {BserValue(), BserValue::boolean(true), BserValue::boolean(false)};
      return simple[pick(3)];
    }
    case 1: {
      // Values on both sides of each width boundary, where a wrong choice of integer size would
      // show.
      const std::int64_t edges[] = {
          0,         1,          -1,           127,           128,
          -128,      -129,       32767,        32768,         -32768,
          -32769,    2147483647, 2147483648LL, -2147483648LL, -2147483649LL,
          INT64_MAX, INT64_MIN};
      return i(edges[pick(std::size(edges))]);
    }
    case 2: {
      const double reals[] = {0.0, -0.0, 1.5, -2.25e300, 1e-310, 3.141592653589793};
      return BserValue::real(reals[pick(std::size(reals))]);
    }
    case 3: {
      // Lengths of 0 to 7 are written in one byte and 300 needs two, so both forms of the length
      // are exercised. The contents are arbitrary bytes, NUL and invalid UTF-8 included.
      std::string s(pick(3) == 0 ? 300 : pick(8), '\0');
      for (char& c : s) c = static_cast<char>(rng());
      return b(std::move(s));
    }
    case 4: {
      // Whole sequences of one to four bytes, so any concatenation is valid UTF-8 and the encoder
      // does not refuse it.
      static const char* const pieces[] = {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                           "/"};
      std::string s;
      for (std::size_t k = pick(6); k > 0; --k) s += pieces[pick(std::size(pieces))];
      return t(std::move(s));
    }
    case 5:
      return i(static_cast<std::int64_t>(rng()));
    case 6: {
      Arr items;
      for (std::size_t k = pick(5); k > 0; --k) items.push_back(random_value(rng, depth + 1));
      return BserValue::array(std::move(items));
    }
    default: {
      Obj members;
      for (std::size_t k = pick(5); k > 0; --k) {
        // The running index keeps keys distinct. The oracle decodes objects into Python dicts,
        // where repeated keys would collapse into one and the texts would differ.
        members.emplace_back("k" + std::to_string(members.size()) + (pick(2) ? "\xc3\xa9" : ""),
                             random_value(rng, depth + 1));
      }
      return BserValue::object(std::move(members));
    }
  }
}

TEST(BserTest, PywatchmanReadsWhatWeWrite) {
  QV_REQUIRE_PYWATCHMAN();
  std::mt19937_64 rng(30);
  std::vector<BserValue> values;
  std::vector<std::string> pdus;
  for (int k = 0; k < 1500; ++k) {
    values.push_back(random_value(rng, 0));
    pdus.push_back(bser_encode_pdu(values.back()));
  }
  // All PDUs go to a single interpreter run, one hex line each, so answer k belongs to value k.
  const auto answers = oracle_loads(pdus);
  ASSERT_EQ(answers.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_EQ(answers[k], "ok " + canonical(values[k])) << to_hex(pdus[k]);
  }
}

TEST(BserTest, WeReadWhatPywatchmanWritesInBothVersions) {
  QV_REQUIRE_PYWATCHMAN();
  const auto lines = run_oracle({"dumps", "30", "1500"}, "");
  // Each of the 1500 values is dumped in version 1 and again in version 2. The text beside the
  // bytes is pywatchman's reading of its own output, not of the original value, so the comparison
  // is reader against reader.
  ASSERT_EQ(lines.size(), 3000u);
  for (const std::string& line : lines) {
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string bytes = from_hex(line.substr(0, space));
    EXPECT_EQ(canonical(bser_decode_pdu(bytes)), line.substr(space + 1)) << line;
  }
}

// A template of random rows, some keys skipped, written by hand since we never write templates.
std::string random_template_body(std::mt19937_64& rng) {
  const std::size_t key_count = 1 + rng() % 4;
  std::string body = from_hex("0b 00 03") + static_cast<char>(key_count);
  for (std::size_t k = 0; k < key_count; ++k) {
    // Keys alternate between byte strings and UTF-8 strings, since a template may use either. Each
    // is two bytes long, "ka", "kb" and so on, to match the fixed length 02.
    body += from_hex(k % 2 ? "0d 03 02 6b" : "02 03 02 6b") + static_cast<char>('a' + k);
  }
  const std::size_t rows = rng() % 5;
  body += from_hex("03") + static_cast<char>(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < key_count; ++k) {
      if (rng() % 3 == 0) {
        body += from_hex("0c");
        continue;
      }
      // Any value but null, which the oracle also uses for a skipped key.
      BserValue v;
      // Starting at depth 2 keeps cells small, as containers can then nest only two deep.
      do v = random_value(rng, 2);
      while (v.is_null());
      // A cell is a bare value, so the header that the encoder adds has to come off first.
      body += body_of(bser_encode_pdu(v));
    }
  }
  return body;
}

TEST(BserTest, TemplatesReadAsPywatchmanReadsThem) {
  QV_REQUIRE_PYWATCHMAN();
  std::mt19937_64 rng(7);
  std::vector<std::string> pdus;
  for (int k = 0; k < 300; ++k) pdus.push_back(v2_pdu(random_template_body(rng)));
  // Nulls must be dropped on both sides: the oracle fills skipped keys with None, while our reader
  // omits them. The flag also drops null members of objects nested in a cell, but nulls inside
  // arrays are kept and compared.
  const auto answers = oracle_loads(pdus, /*drop_null_members=*/true);
  ASSERT_EQ(answers.size(), pdus.size());
  for (std::size_t k = 0; k < pdus.size(); ++k) {
    EXPECT_EQ(answers[k], "ok " + canonical(bser_decode_pdu(pdus[k]), true)) << to_hex(pdus[k]);
  }
}

TEST(BserTest, MutatedMessagesDecodeOrFailCleanly) {
  std::mt19937_64 rng(99);
  std::vector<std::string> seeds;
  for (int k = 0; k < 40; ++k) seeds.push_back(bser_encode_pdu(random_value(rng, 0)));
  std::mt19937_64 trng(5);
  for (int k = 0; k < 20; ++k) {
    const std::string body = random_template_body(trng);
    // These seeds cover what our encoder never writes: version 1, an eight-byte header length and
    // templates. The eight zero bytes are a placeholder at offset 3, filled in below.
    seeds.push_back(from_hex("00 01 06") + std::string(8, '\0') + body);
    const std::uint64_t n = body.size();
    std::memcpy(seeds.back().data() + 3, &n, 8);
  }
  int decoded = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string m = seeds[rng() % seeds.size()];
    // An edit can leave the message empty, and the next `rng() % m.size()` would then divide by
    // zero, hence the check before each edit.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !m.empty(); --edits) {
      const std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[at] = static_cast<char>(rng());
          break;
        case 1:
          m.erase(at, 1 + rng() % 4);
          break;
        case 2:
          // Inserted bytes stay below 16, so most of them are valid type bytes and lead the reader
          // further in than random ones would.
          m.insert(at, 1, static_cast<char>(rng() % 16));
          break;
        default:
          m.resize(at);
          break;
      }
    }
    try {
      const BserValue v = bser_decode_pdu(m);
      ++decoded;
      // What decodes, encodes again to the same value (unless it holds text that is not UTF-8).
      std::string again;
      try {
        again = bser_encode_pdu(v);
      } catch (const BserEncodeError&) {
        continue;
      }
      // Values are compared, not bytes: a template comes back as an array of objects, and version
      // 1 headers or wide integers are rewritten in our own form.
      EXPECT_EQ(bser_decode_pdu(again), v) << to_hex(m);
    } catch (const BserDecodeError&) {
    }
  }
  // Guards against a run in which nearly every mutation is rejected and the re-encoding step is
  // hardly reached.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace qv::watchman
