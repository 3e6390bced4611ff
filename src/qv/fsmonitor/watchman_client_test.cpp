// The Watchman client: finding the socket (WATCHMAN_SOCK, or a `watchman` on PATH that the test
// provides), the exchange rules (unilateral messages skipped, error answers, undecodable answers,
// a closed connection) and the bounded waits, against a stand-in service.
#include "qv/fsmonitor/watchman_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "support/fake_watchman.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qv::watchman {
namespace watchman_client_test {

namespace fs = std::filesystem;
using qv::testing::FakeWatchman;
using qv::testing::ScopedEnv;
using qv::testing::TempDir;
using qv::testing::write_file;
using namespace std::chrono_literals;

// No UTF-8 check happens here: the text built from 0xff in the Exchanges test is refused only when
// the request encodes it.
BserValue t(std::string s) { return BserValue::text(std::move(s)); }

// Runs `f` and joins the error's debug form and its message chain, as "Closed / Watchman
// closed...", so one comparison covers the kind, its fields and the causes. Exceptions of other
// types pass through to the test runner.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const WatchmanClientError& e) {
    return e.debug_string() + " / " + format_error_chain(e, " <- ");
  }
  // Differs from the expected errors, so a call that wrongly succeeds shows up as a plain
  // mismatch.
  return "no error";
}

// `bytes` as a shell printf format of octal escapes.
std::string printf_octal(std::string_view bytes) {
  std::string out;
  // Where `char` is signed, a byte such as 0xff would widen to a negative int and print far more
  // than three digits; as unsigned it becomes \377.
  for (const unsigned char c : bytes) {
    char buf[8];
    // Always three digits, so a digit that follows cannot be taken into the escape: 0x01 then '1'
    // gives \001\061. Escaping every byte also keeps quotes, '%' and NUL out of the script's text.
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out;
}

// A `watchman` on a PATH of its own that records its arguments and then runs `body`.
class FakeWatchmanProgram {
 public:
  explicit FakeWatchmanProgram(const std::string& body) {
    const fs::path program = dir_ / "bin/watchman";
    // The pid and arguments are written before `body` runs, so they can be read even when the body
    // fails or hangs.
    write_file(program, "#!/bin/sh\necho \"$$ $@\" > " + args_file().string() + "\n" + body + "\n");
    fs::permissions(program, fs::perms::owner_all);
    // PATH holds this one directory, so a body can use only shell built-ins such as printf and
    // echo, or absolute paths.
    env_.set("PATH", (dir_ / "bin").string());
    // A value inherited from the caller's environment would win over the program and leave it
    // unused.
    env_.unset("WATCHMAN_SOCK");
  }
  fs::path args_file() const { return dir_ / "args"; }
  ScopedEnv& env() { return env_; }

 private:
  // Declared before `env_`, so the directory is made first and is removed only after `env_` has
  // been destroyed.
  TempDir dir_;
  ScopedEnv env_;
};

TEST(WatchmanClientTest, FindsTheSocketThroughGetSockname) {
  // The 0xff in the name is not valid UTF-8; the socket path has to come through byte for byte.
  const std::string answer = bser_encode_pdu(BserValue::object(
      {{"version", t("4.9.0")}, {"sockname", BserValue::bytes("/run/w\xff/sock")}}));
  FakeWatchmanProgram program("printf '" + printf_octal(answer) + "'");
  EXPECT_EQ(find_watchman_socket(), fs::path("/run/w\xff/sock"));
  const std::string args = qv::testing::read_file(program.args_file());
  // Cuts off the pid and its space; the final newline comes from the script's echo.
  EXPECT_EQ(args.substr(args.find(' ') + 1), "--output-encoding bser-v2 get-sockname\n");

  // WATCHMAN_SOCK names the socket without running anything.
  fs::remove(program.args_file());
  program.env().set("WATCHMAN_SOCK", "/elsewhere/sock");
  EXPECT_EQ(find_watchman_socket(), fs::path("/elsewhere/sock"));
  // The script writes this file whenever it runs, so its continued absence shows that nothing was
  // started.
  EXPECT_FALSE(fs::exists(program.args_file()));
}

TEST(WatchmanClientTest, GetSocknameFailures) {
  // A well-formed PDU with a neighbouring member but no `sockname`: it must be refused, not
  // answered with "/x".
  const std::string no_sockname =
      bser_encode_pdu(BserValue::object({{"version", t("4.9.0")}, {"unix_domain", t("/x")}}));
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {"printf '" + printf_octal(no_sockname) + "'",
       "Sockname { message: \"The output of watchman get-sockname names no socket\", source: None "
       "} "
       "/ The output of watchman get-sockname names no socket"},
      {"echo boom >&2; exit 3",
       "Sockname { message: \"watchman get-sockname failed with exit status 3: boom\", source: "
       "None "
       "} / watchman get-sockname failed with exit status 3: boom"},
      {"echo '{\"sockname\": \"/x\"}'",
       "Sockname { message: \"Failed to decode the output of watchman get-sockname\", source: "
       "Error(\"Invalid BSER: not a BSER header at byte 0\") } / Failed to decode the output of "
       "watchman get-sockname <- Invalid BSER: not a BSER header at byte 0"},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so PATH leads to this case's script alone.
    FakeWatchmanProgram program(c.script);
    EXPECT_EQ(failure([] { find_watchman_socket(); }), c.error) << c.script;
  }
  // No watchman at all.
  TempDir empty;
  ScopedEnv env;
  // The directory exists but is empty, so the lookup itself fails with ENOENT, code 2.
  env.set("PATH", empty.path().string());
  env.unset("WATCHMAN_SOCK");
  // The program never started, so the cause is an OS error, whereas the script that exits with 3
  // is reported by status and stderr text with no cause.
  EXPECT_EQ(
      failure([] { find_watchman_socket(); }),
      "Sockname { message: \"Failed to run watchman get-sockname\", source: Os { code: 2, "
      "message: \"No such file or directory\" } } / Failed to run watchman get-sockname <- No "
      "such file or directory");
}

TEST(WatchmanClientTest, AGetSocknameThatHangsIsKilledAtTheTimeout) {
  // `exec` lets sleep take over the shell's pid, so the pid recorded through $$ is that of the
  // process that hangs. The absolute path is needed because PATH holds only the test's directory.
  FakeWatchmanProgram program("exec /bin/sleep 1000");
  EXPECT_EQ(failure([] { find_watchman_socket(200ms); }),
            "Timeout(\"watchman get-sockname took longer than 0.2 seconds\") / watchman "
            "get-sockname took longer than 0.2 seconds");
  const std::string args = qv::testing::read_file(program.args_file());
  const pid_t pid = std::stoi(args.substr(0, args.find(' ')));
  // Killed and reaped: the pid names no process of ours any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  // Signal 0 sends nothing and still succeeds for a zombie, so ESRCH shows that the child was
  // waited for, not merely killed.
  EXPECT_EQ(errno, ESRCH);
}

TEST(WatchmanClientTest, Exchanges) {
  const std::string answer = FakeWatchman::answer({{"watch", BserValue::bytes("/w")}});
  // The second and third messages carry only "subscription" and only "log", so each of these keys
  // must be enough by itself for a message to be dropped.
  const std::string unilateral =
      FakeWatchman::answer({{"unilateral", BserValue::boolean(true)}, {"log", t("hello")}}) +
      FakeWatchman::answer({{"subscription", t("s")}}) + FakeWatchman::answer({{"log", t("x")}});
  // Chooses the reply by the command's first element. The returned bytes are sent as they are,
  // which allows several PDUs or a malformed one.
  FakeWatchman fake([&](const BserValue& command) -> std::optional<std::string> {
    const std::string& name = command.as_array()->front().as_string()->bytes;
    if (name == "plain") return answer;
    // Four PDUs leave as one string, so the client has to cut the stream at PDU boundaries and
    // skip three before it returns the last.
    if (name == "after-unilateral") return unilateral + answer;
    // 3 << 20 is 3,145,728 bytes, more than a socket buffer usually holds, so the answer has to be
    // put together from several reads.
    if (name == "in-pieces")
      return bser_encode_pdu(
          BserValue::object({{"big", BserValue::bytes(std::string(3 << 20, 'x'))}}));
    if (name == "error")
      return FakeWatchman::answer({{"error", BserValue::bytes("unable to resolve root /x")}});
    if (name == "not-object") return bser_encode_pdu(BserValue::array({}));
    // The explicit length 9 is needed because the bytes begin with NUL; built from the literal
    // alone, the string would be empty. Decoding gets as far as the last byte, index 8.
    if (name == "garbage") return std::string("\x00\x02\x00\x00\x00\x00\x03\x01\x0e", 9);
    if (name == "close") return std::string();
    // Names not listed above get no reply while the connection stays open; "silent" depends on
    // this to reach the timeout.
    return std::nullopt;
  });
  {
    // One client serves all the requests of this block, so the one after "error" also shows that
    // an error answer leaves the connection usable.
    WatchmanClient client = WatchmanClient::connect_to(fake.socket(), 20s);
    EXPECT_EQ(client.request(BserValue::array({t("plain")})), bser_decode_pdu(answer));
    EXPECT_EQ(client.request(BserValue::array({t("after-unilateral")})), bser_decode_pdu(answer));
    EXPECT_EQ(
        client.request(BserValue::array({t("in-pieces")})).find("big")->as_string()->bytes.size(),
        3u << 20);
    EXPECT_EQ(failure([&] {
                client.request(BserValue::array({t("error"), t("/x")}));
              }),
              "ServerError { message: \"unable to resolve root /x\", command: \"[\\\"error\\\", "
              "\\\"/x\\\"]\" } / Watchman answered [\"error\", \"/x\"] with an error: unable to "
              "resolve root /x");
    EXPECT_EQ(
        failure([&] { client.request(BserValue::array({t("not-object")})); }),
        "Decode(Error(\"the answer is not an object\")) / Failed to decode Watchman's answer <- "
        "the answer is not an object");
    EXPECT_EQ(failure([&] { client.request(BserValue::array({t("garbage")})); }),
              "Decode(Error(\"Invalid BSER: unknown type 0x0e at byte 8\")) / Failed to decode "
              "Watchman's answer <- Invalid BSER: unknown type 0x0e at byte 8");
    EXPECT_EQ(
        failure([&] {
          client.request(BserValue::array({t("bad"), t("\xff")}));
        }),
        "Encode(Error(\"Cannot encode BSER: text is not valid UTF-8: \\\"\xef\xbf\xbd\\\"\")) / "
        "Failed to encode a command for Watchman <- Cannot encode BSER: text is not valid "
        "UTF-8: \"\xef\xbf\xbd\"");
  }
  // The stand-in serves one connection at a time; each block's client has gone before the next.
  {
    // A service that does not answer costs the timeout, not forever.
    WatchmanClient client = WatchmanClient::connect_to(fake.socket(), 300ms);
    // Taken after connecting, so only the wait for the answer is measured.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        failure([&] { client.request(BserValue::array({t("silent")})); }),
        "Timeout(\"Waiting for Watchman took longer than 0.3 seconds\") / Waiting for Watchman "
        "took longer than 0.3 seconds");
    // Only the lower bound is checked, since a busy machine may add any delay on top of the 300
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }
  WatchmanClient other = WatchmanClient::connect_to(fake.socket(), 300ms);
  // The end of the stream must be reported as Closed at once, not waited out until it turns into a
  // Timeout.
  EXPECT_EQ(failure([&] { other.request(BserValue::array({t("close")})); }),
            "Closed / Watchman closed the connection before answering");
}

TEST(WatchmanClientTest, ConnectFailures) {
  TempDir dir;
  // A regular file exists but has no listener behind it, so Linux refuses the connection (111)
  // instead of reporting a missing path (2).
  write_file(dir / "file", "");
  const std::string path = (dir / "missing").string();
  EXPECT_EQ(
      failure([&] { WatchmanClient::connect_to(dir / "missing"); }),
      "Connect(Os { code: 2, message: \"No such file or directory\" }) / Failed to connect to "
      "the Watchman socket " +
          path + " <- No such file or directory");
  EXPECT_EQ(failure([&] { WatchmanClient::connect_to(dir / "file"); }),
            "Connect(Os { code: 111, message: \"Connection refused\" }) / Failed to connect to the "
            "Watchman socket " +
                (dir / "file").string() + " <- Connection refused");
  // The path has 201 characters, while a Unix socket address on Linux holds 108 bytes. Only the
  // start is compared, which leaves the long path out of the expectation.
  EXPECT_TRUE(failure([&] {
                WatchmanClient::connect_to(fs::path("/" + std::string(200, 'x')));
              }).starts_with("Connect(Os { code: 36, message: \"File name too long\" })"));
}

}  // namespace watchman_client_test
}  // namespace qv::watchman
