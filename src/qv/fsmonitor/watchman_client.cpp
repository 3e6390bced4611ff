/*
 * Finds the Watchman socket, connects to it and exchanges BSER messages under a time limit.
 * connect gets the path from the environment or from a child process and passes it to connect_to;
 * request encodes a command, sends it through exchange and throws when the answer holds an "error"
 * member. exchange reads messages until one is not unilateral, while receive_pdu cuts them out of
 * `pending_`, which carries surplus bytes from one call to the next. The socket never blocks, so
 * waiting is left to poll, where the deadline applies. Process, socket and BSER failures are
 * rethrown as WatchmanClientError.
 */
#include "qv/fsmonitor/watchman_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qv/core/process.h"
#include "qv/core/utf8.h"

namespace qv::watchman {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The output is requested in BSER because find_watchman_socket reads it with bser_decode_pdu.
constexpr std::string_view kGetSocknameArgs[] = {"watchman", "--output-encoding", "bser-v2",
                                                 "get-sockname"};
constexpr std::string_view kGetSockname = "watchman get-sockname";

// Milliseconds left until `deadline` for poll(), at least 0.
int poll_timeout(SteadyClock::time_point deadline) {
  // Rounding up matters: with 0.4 ms left, truncation would give 0, and poll would report a
  // timeout before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return 0;
  // The cap keeps a very long limit within int; 1 << 30 ms is a little over 12 days.
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

// The format drops trailing zeros: 300 ms gives "0.3" and 60000 ms gives "60".
std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0);
}

// Runs get-sockname with stdin from /dev/null and collects its output; a child that has not
// finished by `deadline` is killed.
ProcessOutput run_get_sockname(SteadyClock::time_point deadline, std::chrono::milliseconds limit) {
  ProcessSpec spec;
  spec.argv.assign(std::begin(kGetSocknameArgs), std::end(kGetSocknameArgs));
  spec.stdin_mode = Stdio::Null;
  std::optional<ProcessOutput> run;
  try {
    ChildProcess child(spec);
    run = child.wait_until(deadline);
  } catch (const ProcessError& e) {
    // When the system gave an error number, the cause is a plain IoError with that number;
    // otherwise the ProcessError itself is kept as the cause.
    throw WatchmanClientError::sockname("Failed to run " + std::string(kGetSockname),
                                        e.os_error() != 0
                                            ? std::make_exception_ptr(IoError(e.os_error()))
                                            : std::current_exception());
  }
  // No output object means that the deadline passed before the child finished.
  if (!run) throw WatchmanClientError::timeout(kGetSockname, limit);
  return std::move(*run);
}

// Recognises messages that Watchman sends unasked. A "unilateral" member that is false or not a
// boolean decides nothing, and the other two names are still checked. exchange skips what is
// accepted here; taking such a message for the answer would leave the real one in the stream for
// the next command.
bool is_unilateral(const BserValue& answer) {
  if (const BserValue* u = answer.find("unilateral")) {
    if (const bool* b = u->as_bool(); b && *b) return true;
  }
  return answer.find("log") != nullptr || answer.find("subscription") != nullptr;
}

}  // namespace

// ---- errors ----

WatchmanClientError WatchmanClientError::sockname(std::string message, std::exception_ptr cause) {
  return WatchmanClientError(Kind::Sockname, std::move(message), std::move(cause));
}

WatchmanClientError WatchmanClientError::connect(const fs::path& socket, const IoError& cause) {
  return WatchmanClientError(Kind::Connect,
                             "Failed to connect to the Watchman socket " + socket.string(),
                             std::make_exception_ptr(cause));
}

WatchmanClientError WatchmanClientError::encode(const BserEncodeError& cause) {
  return WatchmanClientError(Kind::Encode, "Failed to encode a command for Watchman",
                             std::make_exception_ptr(cause));
}

WatchmanClientError WatchmanClientError::io(const IoError& cause) {
  return WatchmanClientError(Kind::Io, "Failed to talk to Watchman",
                             std::make_exception_ptr(cause));
}

WatchmanClientError WatchmanClientError::closed() {
  return WatchmanClientError(Kind::Closed, "Watchman closed the connection before answering");
}

WatchmanClientError WatchmanClientError::timeout(std::string_view what,
                                                 std::chrono::milliseconds limit) {
  return WatchmanClientError(
      Kind::Timeout, fmt::format("{} took longer than {} seconds", what, seconds_text(limit)));
}

WatchmanClientError WatchmanClientError::decode(std::exception_ptr cause) {
  return WatchmanClientError(Kind::Decode, "Failed to decode Watchman's answer", std::move(cause));
}

WatchmanClientError WatchmanClientError::decode(std::string reason) {
  return decode(std::make_exception_ptr(Error(std::move(reason))));
}

WatchmanClientError WatchmanClientError::server_error(std::string message, std::string command) {
  // The message is formatted first, since both strings are moved into their fields right after.
  // They are stored separately because debug_string prints them one by one.
  WatchmanClientError e(Kind::ServerError,
                        fmt::format("Watchman answered {} with an error: {}", command, message));
  e.server_message_ = std::move(message);
  e.command_ = std::move(command);
  return e;
}

// This text reaches the `err` field of the monitor's warning, where the tests compare it exactly,
// so a change of format is visible outside this class.
std::string WatchmanClientError::debug_string() const {
  switch (kind()) {
    case Kind::Sockname:
      return fmt::format("Sockname {{ message: {}, source: {} }}", debug_text(message()),
                         debug_of(held_exception()));
    case Kind::Connect:
      return debug_variant("Connect");
    case Kind::Encode:
      return debug_variant("Encode");
    case Kind::Io:
      return debug_variant("Io");
    case Kind::Closed:
      return "Closed";
    case Kind::Timeout:
      return fmt::format("Timeout({})", debug_text(message()));
    case Kind::Decode:
      return debug_variant("Decode");
    case Kind::ServerError:
      return fmt::format("ServerError {{ message: {}, command: {} }}", debug_text(server_message_),
                         debug_text(command_));
  }
  return "WatchmanClientError";
}

// ---- finding the socket ----

fs::path find_watchman_socket(std::chrono::milliseconds timeout) {
  // The variable is used as it stands and no child is started. An empty or overlong value is
  // refused later, by connect_to.
  if (const char* sock = std::getenv("WATCHMAN_SOCK")) return fs::path(sock);
  const ProcessOutput run = run_get_sockname(SteadyClock::now() + timeout, timeout);
  if (!run.success()) {
    std::string message = fmt::format("{} failed with {}", kGetSockname, run.status_text());
    // The child's own explanation is added only if something remains after trimming. Its bytes
    // need not be UTF-8, hence the lossy conversion.
    const std::string_view err = trim_unicode_white_space(run.stderr_data);
    if (!err.empty()) message += ": " + utf8_lossy(err);
    throw WatchmanClientError::sockname(std::move(message));
  }
  BserValue answer;
  try {
    answer = bser_decode_pdu(run.stdout_data);
  } catch (const BserDecodeError&) {
    throw WatchmanClientError::sockname(
        "Failed to decode the output of " + std::string(kGetSockname), std::current_exception());
  }
  const BserValue* sockname = answer.find("sockname");
  const BserString* text = sockname ? sockname->as_string() : nullptr;
  // A missing member, a value that is not a string and an empty string all end here. So does a
  // path with a NUL inside, which would be cut short in the C string of a socket address.
  if (!text || text->bytes.empty() || text->bytes.find('\0') != std::string::npos) {
    throw WatchmanClientError::sockname("The output of " + std::string(kGetSockname) +
                                        " names no socket");
  }
  return fs::path(text->bytes);
}

// ---- the connection ----

WatchmanClient WatchmanClient::connect(std::chrono::milliseconds timeout) {
  // The limit applies to each half separately, because connect_to starts a deadline of its own:
  // with 60 seconds, finding the socket and connecting may together take about 120.
  return connect_to(find_watchman_socket(timeout), timeout);
}

WatchmanClient WatchmanClient::connect_to(const fs::path& socket,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& name = socket.native();
  // Using `>=` reserves a byte for the terminating NUL: with the 108 bytes of sun_path on Linux,
  // the longest name accepted has 107.
  if (name.empty() || name.size() >= sizeof addr.sun_path || name.find('\0') != std::string::npos) {
    throw WatchmanClientError::connect(socket, IoError(ENAMETOOLONG));
  }
  // The terminator is not copied; `addr{}` has already zeroed the rest of the path.
  std::memcpy(addr.sun_path, name.data(), name.size());
  // Being non-blocking from the start, the socket makes connect, send and recv return at once.
  // Close-on-exec keeps it out of programs this process starts later.
  File fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) throw WatchmanClientError::connect(socket, IoError::last());
  // A listener whose backlog is full refuses a non-blocking connect with EAGAIN; try again until
  // the deadline rather than block without one.
  for (;;) {
    if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw WatchmanClientError::connect(socket, IoError::last());
    // The time is checked only after a failed attempt, so even a zero limit gets one try.
    if (SteadyClock::now() >= deadline)
      throw WatchmanClientError::timeout("Connecting to Watchman", timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WatchmanClient(std::move(fd), timeout);
}

// Returns on any event, errors and hang-ups included, and leaves it to the following send or recv
// to report what happened. After an interruption the remaining time is computed anew, so signals
// do not extend the wait. The error names the full limit, not the part that was left.
void WatchmanClient::wait_ready(short events, Deadline deadline) {
  for (;;) {
    pollfd p{socket_.fd(), events, 0};
    const int ready = ::poll(&p, 1, poll_timeout(deadline));
    if (ready > 0) return;
    if (ready == 0) throw WatchmanClientError::timeout("Waiting for Watchman", timeout_);
    if (errno != EINTR) throw WatchmanClientError::io(IoError::last());
  }
}

void WatchmanClient::send_all(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process. One call may take only part of the bytes, so the loop goes on
    // with the rest.
    const ssize_t sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw WatchmanClientError::io(IoError::last());
    wait_ready(POLLOUT, deadline);
  }
}

// Returns exactly one message and leaves what follows it in `pending_`: with 130 bytes buffered
// and a message of 100, the other 30 stay for the next call.
std::string WatchmanClient::receive_pdu(Deadline deadline) {
  for (;;) {
    std::optional<std::size_t> size;
    try {
      // The buffer is examined before any read, since an earlier read may already have brought the
      // whole message. Waiting first could time out with the answer at hand.
      size = bser_pdu_size(pending_);
    } catch (const BserDecodeError&) {
      throw WatchmanClientError::decode(std::current_exception());
    }
    if (size && pending_.size() >= *size) {
      std::string pdu = pending_.substr(0, *size);
      pending_.erase(0, *size);
      return pdu;
    }
    // The buffer grows by what actually arrives, never by what a header claims.
    char buf[65536];
    const ssize_t got = ::recv(socket_.fd(), buf, sizeof buf, 0);
    if (got > 0) {
      pending_.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) throw WatchmanClientError::closed();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw WatchmanClientError::io(IoError::last());
    wait_ready(POLLIN, deadline);
  }
}

std::pair<std::string, BserValue> WatchmanClient::exchange(std::string_view pdu) {
  // One deadline covers the sending and the reading; skipping a unilateral message does not start
  // it again.
  const Deadline deadline = SteadyClock::now() + timeout_;
  send_all(pdu, deadline);
  for (;;) {
    std::string bytes = receive_pdu(deadline);
    BserValue answer;
    try {
      answer = bser_decode_pdu(bytes);
    } catch (const BserDecodeError&) {
      throw WatchmanClientError::decode(std::current_exception());
    }
    // Both forms are returned because the callers differ: exchange_pdu wants the raw bytes,
    // request the decoded value.
    if (!is_unilateral(answer)) return {std::move(bytes), std::move(answer)};
  }
}

std::string WatchmanClient::exchange_pdu(std::string_view pdu) { return exchange(pdu).first; }

BserValue WatchmanClient::request(const BserValue& command) {
  std::string pdu;
  try {
    pdu = bser_encode_pdu(command);
  } catch (const BserEncodeError& e) {
    throw WatchmanClientError::encode(e);
  }
  BserValue answer = exchange(pdu).second;
  if (!answer.as_object()) throw WatchmanClientError::decode("the answer is not an object");
  // The member's presence alone marks a failure, whatever its type: a string is shown as text,
  // anything else in its debug form.
  if (const BserValue* error = answer.find("error")) {
    const BserString* text = error->as_string();
    throw WatchmanClientError::server_error(text ? utf8_lossy(text->bytes) : error->debug_string(),
                                            command.debug_string());
  }
  return answer;
}

}  // namespace qv::watchman
