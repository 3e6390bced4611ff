/*
 * Serves one client at a time from a background thread that starts in the constructor and ends in
 * the destructor. The thread accepts a connection, cuts its bytes into whole PDUs, records each
 * decoded command and sends back what the handler returns. Commands are shared with the test's
 * thread under a mutex, while a pipe tells the service thread to stop.
 */
#include "support/fake_watchman.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qv::testing {

using watchman::BserValue;

FakeWatchman::FakeWatchman(Handler handler) : handler_(std::move(handler)) {
  socket_ = dir_ / "sock";
  listener_ = File(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listener_.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.fd(), 8) != 0) {
    throw std::runtime_error("fake watchman: cannot listen on " + socket_.string());
  }
  // Nothing is ever written to this pipe: closing its write end makes poll report a hang-up on the
  // read end. That condition lasts, so it ends serve_connection() and then serve() as well.
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("fake watchman: pipe failed");
  stop_read_ = File(stop[0]);
  stop_write_ = File(stop[1]);
  // Started last, because serve() uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

FakeWatchman::~FakeWatchman() {
  // The close has to come before the join, or the thread would wait in poll without end.
  stop_write_.close();
  thread_.join();
}

std::vector<BserValue> FakeWatchman::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeWatchman::command_names() const {
  std::vector<std::string> names;
  for (const BserValue& c : commands()) {
    const auto* items = c.as_array();
    const auto* name = items && !items->empty() ? items->front().as_string() : nullptr;
    // A command without a text name still gets an entry, so indexes match those of commands().
    names.push_back(name ? name->bytes : "?");
  }
  return names;
}

std::string FakeWatchman::answer(BserValue::Object members) {
  members.emplace_back("version", BserValue::text("4.9.0"));
  return watchman::bser_encode_pdu(BserValue::object(std::move(members)));
}

void FakeWatchman::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stop_read_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    File connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.is_open()) serve_connection(std::move(connection));
  }
}

void FakeWatchman::serve_connection(File connection) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {stop_read_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char buf[65536];
    const ssize_t got = ::read(connection.fd(), buf, sizeof buf);
    if (got <= 0) return;
    pending.append(buf, static_cast<std::size_t>(got));
    for (;;) {
      const auto size = watchman::bser_pdu_size(pending);
      // One read may bring part of a PDU or several; an incomplete one stays in `pending` for the
      // next read.
      if (!size || pending.size() < *size) break;
      const BserValue command = watchman::bser_decode_pdu(pending.substr(0, *size));
      pending.erase(0, *size);
      {
        // The lock is released before the handler runs, so a handler may call commands() and finds
        // this command already there.
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
      }
      if (const auto reply = handler_(command)) {
        if (reply->empty()) return;
        std::string_view rest = *reply;
        while (!rest.empty()) {
          // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE
          // that would kill the test process.
          const ssize_t sent = ::send(connection.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
          if (sent <= 0) return;
          rest.remove_prefix(static_cast<std::size_t>(sent));
        }
      }
    }
  }
}

}  // namespace qv::testing
