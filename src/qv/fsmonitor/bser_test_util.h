// Test helpers for BSER: hex literals, a canonical text of a value that both sides of an oracle
// comparison can print, and python3-pywatchman's own BSER codec as that oracle. Used by tests
// only (header-only so that it stays out of the library).
//
// The canonical text: n, t, f; i<decimal>; r<the 8 bytes of the double, little-endian, hex>;
// b<hex> for a byte string and s<hex> for a UTF-8 string; [a,b,...]; {<key hex>:<value>,...} with
// members in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/hex_util.h"
#include "qv/core/process.h"
#include "qv/fsmonitor/bser.h"
#include "support/hex_text.h"

namespace qv::watchman::testing {

using ::qv::testing::from_hex;

inline std::string to_hex(std::string_view bytes) { return hex_encode(as_byte_view(bytes)); }

// With `drop_null_members`, object members whose value is null are left out (the oracle fills a
// template's skipped keys with null where we leave them out).
inline void append_canonical(std::string& out, const BserValue& v, bool drop_null_members) {
  switch (v.type()) {
    case BserValue::Type::Null:
      out += 'n';
      return;
    case BserValue::Type::Bool:
      out += *v.as_bool() ? 't' : 'f';
      return;
    case BserValue::Type::Int:
      out += 'i' + std::to_string(*v.as_int());
      return;
    case BserValue::Type::Real: {
      char bytes[8];
      const double d = *v.as_real();
      std::memcpy(bytes, &d, 8);
      out += 'r' + to_hex(std::string_view(bytes, 8));
      return;
    }
    case BserValue::Type::String:
      out += v.as_string()->utf8 ? 's' : 'b';
      out += to_hex(v.as_string()->bytes);
      return;
    case BserValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const BserValue& item : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, item, drop_null_members);
      }
      out += ']';
      return;
    }
    case BserValue::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : *v.as_object()) {
        if (drop_null_members && member.is_null()) continue;
        if (!first) out += ',';
        first = false;
        out += to_hex(key) + ':';
        append_canonical(out, member, drop_null_members);
      }
      out += '}';
      return;
    }
  }
}

inline std::string canonical(const BserValue& v, bool drop_null_members = false) {
  std::string out;
  append_canonical(out, v, drop_null_members);
  return out;
}

// The Python interpreter that has pywatchman (the Debian package installs it for the system
// interpreter, which another python3 earlier in PATH may shadow).
inline constexpr const char* kSystemPython = "/usr/bin/python3";

inline constexpr const char* kOracleScript = R"PY(
import random, struct, sys
from pywatchman import bser

def canon(v, drop):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + struct.pack('<d', v).hex()
    if isinstance(v, bytes): return 'b' + v.hex()
    if isinstance(v, str): return 's' + v.encode('utf-8', 'surrogateescape').hex()
    if isinstance(v, list): return '[' + ','.join(canon(x, drop) for x in v) + ']'
    if isinstance(v, dict):
        return '{' + ','.join(k.encode('utf-8', 'surrogateescape').hex() + ':' + canon(x, drop)
                              for k, x in v.items() if not (drop and x is None)) + '}'
    raise TypeError(type(v))

def rand_value(r, depth):
    kind = r.randrange(9 if depth < 4 else 6)
    if kind == 0: return r.choice([None, True, False])
    if kind == 1:
        return r.choice([0, 1, -1, 127, 128, -128, -129, 32767, 32768, -32768, -32769,
                         2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**63 - 1, -2**63,
                         r.randrange(-2**63, 2**63)])
    if kind == 2: return r.choice([0.0, -0.0, 1.5, -2.25e300, float('inf'), r.random()])
    if kind == 3: return bytes(r.randrange(256) for _ in range(r.choice([0, 1, 5, 200, 300])))
    if kind == 4: return ''.join(chr(r.choice([0x41, 0xe9, 0x4e2d, 0x1f600])) for _ in range(r.randrange(6)))
    if kind == 5: return r.randrange(-2**63, 2**63)
    if kind == 6: return [rand_value(r, depth + 1) for _ in range(r.randrange(5))]
    return {('k%d' % i) + chr(r.choice([0x41, 0xe9])): rand_value(r, depth + 1) for i in range(r.randrange(5))}

mode = sys.argv[1]
if mode in ('loads', 'loads-drop-null'):
    for line in sys.stdin:
        try:
            print('ok ' + canon(bser.loads(bytes.fromhex(line.strip()), True), mode == 'loads-drop-null'))
        except Exception as e:
            print('err ' + type(e).__name__)
elif mode == 'dumps':
    r = random.Random(int(sys.argv[2]))
    for _ in range(int(sys.argv[3])):
        v = rand_value(r, 0)
        for version in (1, 2):
            data = bser.dumps(v, version=version)
            print(data.hex() + ' ' + canon(bser.loads(data, True), False))
)PY";

// Runs the oracle script in `mode`; its output lines.
inline std::vector<std::string> run_oracle(const std::vector<std::string>& args,
                                           std::string_view input) {
  ProcessSpec spec;
  spec.argv = {kSystemPython, "-c", kOracleScript};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  const ProcessOutput out = run_process(spec, input);
  EXPECT_TRUE(out.success()) << out.stderr_data;
  std::vector<std::string> lines;
  std::istringstream in(out.stdout_data);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// pywatchman's reading of each PDU: "ok <canonical>" or "err <exception type>".
inline std::vector<std::string> oracle_loads(const std::vector<std::string>& pdus,
                                             bool drop_null_members = false) {
  std::string input;
  for (const std::string& pdu : pdus) input += to_hex(pdu) + '\n';
  return run_oracle({drop_null_members ? "loads-drop-null" : "loads"}, input);
}

}  // namespace qv::watchman::testing
