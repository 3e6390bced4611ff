// The connection to the Watchman service: finding its socket, sending one command at a time and
// reading its answer.
//
// The socket is named by the environment variable WATCHMAN_SOCK; without it, the program
// `watchman` (found through PATH) is run as `watchman --output-encoding bser-v2 get-sockname`
// and the `sockname` member of the one PDU it prints names the socket. Every message on the
// socket is a BSER version-2 PDU (bser.h): a command is an array whose first element is the
// command's name; the answer is an object. Objects marked "unilateral" (or carrying "log" or
// "subscription") are messages Watchman sends on its own; they are read and dropped while an
// answer is awaited. An answer holding "error" becomes a ServerError that keeps Watchman's text
// and a rendering of the command.
//
// Every wait is bounded: running get-sockname, connecting, and each exchange (sending the command
// and receiving its answer) must finish within the client's timeout, 60 seconds by default
// (Watchman's own limit for settling a query), so a wedged service cannot hang a snapshot; the
// overrun is a Timeout error. A get-sockname that overruns is killed.
//
// Threading: a client is one connection and belongs to one thread at a time; an exchange holds
// it from the sending of the command to the arrival of its answer, so answers never mix.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/file_util.h"
#include "qv/core/held_error.h"
#include "qv/fsmonitor/bser.h"

namespace qv::watchman {

inline constexpr std::chrono::milliseconds kWatchmanTimeout{60'000};

enum class WatchmanClientErrorKind {
  // get-sockname could not be run, failed, or printed no usable socket name.
  Sockname,
  // The socket could not be opened.
  Connect,
  // The command could not be encoded (a text that is not UTF-8).
  Encode,
  // Sending or receiving failed.
  Io,
  // Watchman closed the connection before its answer was complete.
  Closed,
  // The step did not finish within the client's timeout.
  Timeout,
  // The answer is not BSER, or not the answer the command expects.
  Decode,
  // Watchman answered with an error.
  ServerError,
};

class WatchmanClientError : public VariantError<WatchmanClientErrorKind> {
 public:
  using Kind = WatchmanClientErrorKind;

  // `message` says what failed; `cause` (if any) why.
  static WatchmanClientError sockname(std::string message, std::exception_ptr cause = nullptr);
  // "Failed to connect to the Watchman socket <path>".
  static WatchmanClientError connect(const std::filesystem::path& socket, const IoError& cause);
  // "Failed to encode a command for Watchman".
  static WatchmanClientError encode(const BserEncodeError& cause);
  // "Failed to talk to Watchman".
  static WatchmanClientError io(const IoError& cause);
  // "Watchman closed the connection before answering".
  static WatchmanClientError closed();
  // "<what> took longer than <n> seconds".
  static WatchmanClientError timeout(std::string_view what, std::chrono::milliseconds limit);
  // "Failed to decode Watchman's answer", caused by `cause`.
  static WatchmanClientError decode(std::exception_ptr cause);
  // "Failed to decode Watchman's answer", caused by an error with `reason` as its message.
  static WatchmanClientError decode(std::string reason);
  // "Watchman answered <command> with an error: <message>".
  static WatchmanClientError server_error(std::string message, std::string command);

  // ServerError only: Watchman's text and the rendered command.
  const std::string& server_message() const { return server_message_; }
  const std::string& command() const { return command_; }

  std::string debug_string() const override;

 private:
  using VariantError::VariantError;

  std::string server_message_;
  std::string command_;
};

// The socket to connect to: WATCHMAN_SOCK, else what get-sockname prints. Throws
// WatchmanClientError (Sockname or Timeout).
std::filesystem::path find_watchman_socket(std::chrono::milliseconds timeout = kWatchmanTimeout);

class WatchmanClient {
 public:
  // Finds the socket the default way and connects to it. Throws WatchmanClientError.
  static WatchmanClient connect(std::chrono::milliseconds timeout = kWatchmanTimeout);
  // Connects to `socket`. Throws WatchmanClientError (Connect or Timeout).
  static WatchmanClient connect_to(const std::filesystem::path& socket,
                                   std::chrono::milliseconds timeout = kWatchmanTimeout);

  // Sends `command` and returns Watchman's answer, which is an object without "error". Throws
  // WatchmanClientError.
  BserValue request(const BserValue& command);

  // Sends the encoded PDU `pdu` and returns the bytes of the first answer PDU that is not a
  // unilateral message, undecoded beyond what telling them apart takes. Throws WatchmanClientError.
  std::string exchange_pdu(std::string_view pdu);

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  WatchmanClient(File socket, std::chrono::milliseconds timeout)
      : socket_(std::move(socket)), timeout_(timeout) {}

  using Deadline = std::chrono::steady_clock::time_point;
  // Sends `pdu`; returns the first answer that is not a unilateral message, as bytes and decoded.
  std::pair<std::string, BserValue> exchange(std::string_view pdu);
  void send_all(std::string_view bytes, Deadline deadline);
  // The next whole PDU from the socket (bytes already read past an earlier PDU come first).
  std::string receive_pdu(Deadline deadline);
  // Waits until the socket is ready for `events`; throws Timeout at the deadline.
  void wait_ready(short events, Deadline deadline);

  File socket_;
  std::chrono::milliseconds timeout_;
  std::string pending_;
};

}  // namespace qv::watchman
