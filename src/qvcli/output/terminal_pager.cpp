/*
 * Collects text from pipes and either copies it to the terminal or shows it in a full-screen view
 * driven by keys. run() polls the pipes through pump(), which appends to each stream's text and
 * line index, until the streams end or until rows_needed() or the delay calls for full_screen().
 * There a ScreenGuard switches the terminal over while a loop draws a frame, waits for pipes and
 * keys together, and hands the parsed keys to Screen. Screen reads the streams that pump() fills,
 * so a new frame takes in what has arrived since. The guard and the signal handler share
 * file-level state that describes one terminal at a time.
 */
#include "qvcli/output/terminal_pager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "qvcli/output/pager_text.h"

namespace qv::cli {

namespace {

// Switches to the alternate screen and hides the cursor. kLeaveScreen undoes both in reverse
// order, after a reset of the text attributes so that a row's style does not carry over into the
// shell.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What a signal handler needs to give the terminal back; set while a pager holds the screen.
volatile sig_atomic_t g_screen_fd = -1;
// Filled before g_screen_fd is set, so a handler that finds a descriptor there also finds settings
// to put back.
termios g_saved_termios;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Both arrays match kSignals by index. g_handled marks the signals whose action was replaced;
// release() puts back g_previous for these alone.
struct sigaction g_previous[std::size(kSignals)];
bool g_handled[std::size(kSignals)];

// Runs from release() and inside the signal handler, so it keeps to write and tcsetattr, which
// POSIX allows in a handler. Failures are dropped, as neither caller could act on them.
void restore_terminal(int fd) noexcept {
  ssize_t ignored = ::write(fd, kLeaveScreen.data(), kLeaveScreen.size());
  (void)ignored;
  ::tcsetattr(fd, TCSANOW, &g_saved_termios);
}

// Gives the terminal back, reinstates the action from before the pager and raises the signal
// again. With g_screen_fd cleared, a later signal or release() does not restore a second time.
extern "C" void on_fatal_signal(int sig) {
  const int fd = g_screen_fd;
  if (fd >= 0) {
    g_screen_fd = -1;
    restore_terminal(fd);
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  // Delivered once the handler returns, under the earlier action.
  ::raise(sig);
}

// Holds the terminal in full-screen, key-by-key mode for its lifetime.
class ScreenGuard {
 public:
  explicit ScreenGuard(const File& tty) : fd_(tty.fd()) {
    const int fd = fd_;
    if (::tcgetattr(fd, &g_saved_termios) != 0) throw IoError::last();
    termios raw = g_saved_termios;
    // Without ICANON and ECHO, keys arrive at once and are not shown. Without ISIG, ^C arrives as
    // the byte 0x03, which key_of_char() maps to Quit, and not as SIGINT. Without ICRNL, Enter
    // stays a carriage return; without IXON, ^S and ^Q do not stop and resume output.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction previous {};
      ::sigaction(kSignals[i], nullptr, &previous);
      // A signal the process ignores stays ignored: it would not end the process.
      g_handled[i] = previous.sa_handler != SIG_IGN;
      if (g_handled[i]) ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    // Set before the settings change, so that a signal arriving during the change already restores
    // the terminal. Until this line the handler only passes the signal on.
    g_screen_fd = fd;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
      // The error is taken before release(), whose system calls may overwrite errno. release() is
      // called by hand here and below because a constructor that throws gets no destructor call.
      const IoError error = IoError::last();
      release();
      throw error;
    }
    try {
      write_all(tty, kEnterScreen);
    } catch (...) {
      release();
      throw;
    }
  }
  ~ScreenGuard() { release(); }
  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;

 private:
  // Clearing g_screen_fd and g_handled on the way makes a repeated call do nothing.
  void release() noexcept {
    if (g_screen_fd >= 0) {
      g_screen_fd = -1;
      restore_terminal(fd_);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (g_handled[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
      g_handled[i] = false;
    }
  }
  int fd_;
};

struct TerminalSize {
  std::size_t rows = 24;
  std::size_t columns = 80;
  bool operator==(const TerminalSize&) const = default;
};

// Falls back to 24 by 80 when the size cannot be read or either number is zero. Rows and columns
// are therefore at least 1, which run() relies on when it subtracts one from the rows.
TerminalSize terminal_size(int fd) {
  winsize size{};
  TerminalSize result;
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    result.rows = size.ws_row;
    result.columns = size.ws_col;
  }
  return result;
}

enum class Key {
  None,
  Quit,
  Down,
  Up,
  PageDown,
  PageUp,
  HalfDown,
  HalfUp,
  Top,
  Bottom,
  Left,
  Right
};

// A control character is its letter's code less 0x40: ^N is 0x4e - 0x40 = 0x0e. Enter is matched
// as carriage return and as line feed. Other characters give Key::None, which press() ignores.
Key key_of_char(char c) {
  switch (c) {
    case 'q':
    case 'Q':
    case '\x03':
      return Key::Quit;
    case 'j':
    case '\r':
    case '\n':
    case '\x0e':
    case '\x05':
      return Key::Down;
    case 'k':
    case '\x10':
    case '\x19':
      return Key::Up;
    case ' ':
    case 'f':
    case '\x06':
      return Key::PageDown;
    case 'b':
    case '\x02':
      return Key::PageUp;
    case 'd':
      return Key::HalfDown;
    case 'u':
      return Key::HalfUp;
    case 'g':
    case '<':
      return Key::Top;
    case 'G':
    case '>':
      return Key::Bottom;
    case 'h':
      return Key::Left;
    case 'l':
      return Key::Right;
    default:
      return Key::None;
  }
}

// The keys in what was typed: characters and the terminal's sequences for arrows and paging.
std::vector<Key> parse_keys(std::string_view typed) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < typed.size();) {
    // An escape that starts no '[' or 'O' sequence is dropped, and the character after it is read
    // as a key of its own.
    if (typed[i] != '\x1b' || i + 1 >= typed.size() ||
        (typed[i + 1] != '[' && typed[i + 1] != 'O')) {
      if (typed[i] != '\x1b') keys.push_back(key_of_char(typed[i]));
      ++i;
      continue;
    }
    // A sequence runs to its first byte from 0x40 to 0x7e. For ESC [ 5 ~ the scan passes '5'
    // (0x35) and stops at '~' (0x7e), which gives "5~" and Key::PageUp. ESC O A and ESC [ A both
    // give "A".
    std::size_t end = i + 2;
    while (end < typed.size() && (typed[end] < 0x40 || typed[end] > 0x7e)) ++end;
    if (end >= typed.size()) break;
    const std::string_view seq = typed.substr(i + 2, end + 1 - (i + 2));
    static const std::pair<std::string_view, Key> kSequences[] = {
        {"A", Key::Up},      {"B", Key::Down},    {"C", Key::Right},   {"D", Key::Left},
        {"H", Key::Top},     {"F", Key::Bottom},  {"1~", Key::Top},    {"7~", Key::Top},
        {"4~", Key::Bottom}, {"8~", Key::Bottom}, {"5~", Key::PageUp}, {"6~", Key::PageDown}};
    for (const auto& [text, key] : kSequences) {
      if (seq == text) keys.push_back(key);
    }
    i = end + 1;
  }
  return keys;
}

}  // namespace

// One pipe and the text read from it so far. The file stays open until read_some() meets the end
// of input, which is what streams_open() and pump() go by. A view from line() lasts only until the
// next read, since appending may move the text.
struct TerminalPager::Stream {
  File file;
  std::string title;
  bool error = false;
  std::string text;
  // Where each line starts; a last start at the end of the text is not a line.
  std::vector<std::size_t> starts{0};

  // Empty text has the single start 0, equal to its size, and counts no line. "a\n" has the starts
  // 0 and 2 and size 2, so one line; "a\nb" has the same starts but size 3, so two.
  std::size_t lines() const {
    return starts.back() == text.size() ? starts.size() - 1 : starts.size();
  }
  std::string_view line(std::size_t i) const {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : text.size();
    return std::string_view(text).substr(starts[i], end - starts[i]);
  }
  // Reads once; false at the end of the stream.
  bool read_some() {
    char buffer[65536];
    ssize_t got;
    do {
      got = ::read(file.fd(), buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw IoError::last();
    if (got == 0) {
      file.close();
      return false;
    }
    const std::size_t from = text.size();
    text.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t i = from; i < text.size(); ++i) {
      if (text[i] == '\n') starts.push_back(i + 1);
    }
    return true;
  }
};

// The full-screen view: where the main stream is shown from, and the drawing of one screen.
class TerminalPager::Screen {
 public:
  Screen(TerminalPager& pager, const Stream& main) : pager_(pager), main_(main) {}

  void resize(TerminalSize size) {
    size_ = size;
    clamp();
  }

  // Vertical moves count screen rows, not lines, and a page is the area that the ruler and the
  // error rows leave. Sideways moves go half the width: Left stops at column 0, and Right does
  // nothing while lines are wrapped.
  void press(Key key) {
    const std::size_t area = main_area();
    switch (key) {
      case Key::Down:
        down(1);
        break;
      case Key::Up:
        up(1);
        break;
      case Key::PageDown:
        down(area);
        break;
      case Key::PageUp:
        up(area);
        break;
      case Key::HalfDown:
        down(std::max<std::size_t>(area / 2, 1));
        break;
      case Key::HalfUp:
        up(std::max<std::size_t>(area / 2, 1));
        break;
      case Key::Top:
        top_ = {};
        break;
      case Key::Bottom:
        top_ = last_top();
        break;
      case Key::Left:
        left_ -= std::min(left_, size_.columns / 2);
        break;
      case Key::Right:
        if (wrapping() == BuiltinPagerWrapping::None) left_ += size_.columns / 2;
        break;
      case Key::None:
      case Key::Quit:
        break;
    }
  }

  // Every row of the screen, from the top.
  std::string draw() {
    clamp();
    const std::vector<std::string> errors = error_rows();
    const std::size_t area = main_area_for(errors.size());
    // Draws over the old frame from the top left corner. Each row clears its own remainder, so the
    // screen need not be erased first.
    std::string out = "\x1b[H";
    std::size_t drawn = 0;
    Position at = top_;
    Position last = top_;
    while (drawn < area && at.line < main_.lines()) {
      const std::vector<std::string> rows = layout(main_.line(at.line));
      for (std::size_t r = at.row; r < rows.size() && drawn < area; ++r, ++drawn) {
        put_row(rows[r], out);
      }
      last = at;
      at = {at.line + 1, 0};
    }
    for (; drawn < area; ++drawn) put_row("", out);
    for (const std::string& row : errors) put_row(row, out);
    if (pager_.options_.show_ruler) {
      std::string ruler = " ";
      if (!main_.title.empty()) ruler += main_.title + "  ";
      if (main_.lines() == 0) {
        ruler += "no lines";
      } else {
        ruler += "lines " + std::to_string(top_.line + 1) + "-" +
                 std::to_string(std::min(last.line + 1, main_.lines())) + " of " +
                 std::to_string(main_.lines());
      }
      if (pager_.streams_open()) ruler += "  (reading)";
      ruler.resize(std::max(ruler.size(), size_.columns), ' ');
      ruler.resize(size_.columns);
      out += "\x1b[0m\x1b[7m" + ruler + "\x1b[0m\x1b[K";
    }
    // The last row ends without a line end, so that the screen does not scroll.
    if (out.ends_with("\r\n")) out.resize(out.size() - 2);
    return out;
  }

 private:
  // Compared by line and then by row, in the order of the members; clamp(), up() and down() rely
  // on that.
  struct Position {
    std::size_t line = 0;
    std::size_t row = 0;
    auto operator<=>(const Position&) const = default;
  };

  BuiltinPagerWrapping wrapping() const { return pager_.options_.wrapping; }

  std::vector<std::string> layout(std::string_view line) const {
    return layout_pager_line(line, wrapping(), size_.columns, left_);
  }
  std::size_t rows_of(std::size_t line) const {
    if (wrapping() == BuiltinPagerWrapping::None) return 1;
    return layout(main_.line(line)).size();
  }

  void put_row(const std::string& row, std::string& out) const {
    out += "\x1b[0m";
    out += row;
    out += "\x1b[K\r\n";
  }

  // The error streams under their titles, as many of their last rows as a third of the screen
  // holds.
  std::vector<std::string> error_rows() const {
    const std::size_t ruler = pager_.options_.show_ruler ? 1 : 0;
    const std::size_t room = size_.rows > ruler + 1 ? (size_.rows - ruler) / 3 : 0;
    std::vector<std::string> rows;
    for (const auto& stream : pager_.streams_) {
      if (!stream->error || stream->lines() == 0) continue;
      rows.push_back("\x1b[1m\x1b[7m " + stream->title + " \x1b[0m");
      for (std::size_t i = 0; i < stream->lines(); ++i) {
        for (std::string& row : layout(stream->line(i))) rows.push_back(std::move(row));
      }
    }
    if (room < 2) return {};
    if (rows.size() > room) {
      // Keeps the first title and the newest rows. With 10 rows and room for 4, the rows at index
      // 1 to 6 go, and the title stays with the last 3.
      rows.erase(rows.begin() + 1,
                 rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - room + 1));
    }
    return rows;
  }

  // At least 1 even when ruler and errors use up the screen, so that last_top() has a row to fill
  // and paging still moves.
  std::size_t main_area_for(std::size_t error_rows) const {
    const std::size_t ruler = pager_.options_.show_ruler ? 1 : 0;
    const std::size_t used = ruler + error_rows;
    return size_.rows > used ? size_.rows - used : 1;
  }
  std::size_t main_area() const { return main_area_for(error_rows().size()); }

  // The top from which the last rows fill the area: scrolling stops there.
  Position last_top() const {
    std::size_t need = main_area();
    for (std::size_t line = main_.lines(); line-- > 0;) {
      const std::size_t rows = rows_of(line);
      if (rows >= need) return {line, rows - need};
      need -= rows;
    }
    return {};
  }

  void clamp() { top_ = std::min(top_, last_top()); }

  void down(std::size_t n) {
    const Position limit = last_top();
    while (n-- > 0 && top_ < limit) {
      if (top_.row + 1 < rows_of(top_.line)) {
        ++top_.row;
      } else {
        top_ = {top_.line + 1, 0};
      }
    }
  }
  void up(std::size_t n) {
    while (n-- > 0 && top_ > Position{}) {
      if (top_.row > 0) {
        --top_.row;
      } else {
        --top_.line;
        top_.row = rows_of(top_.line) - 1;
      }
    }
  }

  TerminalPager& pager_;
  const Stream& main_;
  TerminalSize size_;
  Position top_;
  std::size_t left_ = 0;
};

TerminalPager::TerminalPager(const BuiltinPagerOptions& options) : options_(options) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw Error("Cannot open the terminal", IoError::last());
  }
  tty_ = File(fd);
}

TerminalPager::~TerminalPager() = default;

// The first stream added is the main one in full screen, and write_out() copies the streams in the
// order they were added.
void TerminalPager::add_stream(File read_end, std::string title) {
  auto stream = std::make_unique<Stream>();
  stream->file = std::move(read_end);
  stream->title = std::move(title);
  streams_.push_back(std::move(stream));
}

void TerminalPager::add_error_stream(File read_end, std::string title) {
  add_stream(std::move(read_end), std::move(title));
  streams_.back()->error = true;
}

bool TerminalPager::streams_open() const {
  return std::any_of(streams_.begin(), streams_.end(),
                     [](const auto& s) { return s->file.is_open(); });
}

void TerminalPager::pump(int timeout_ms, bool keys, std::string* typed) {
  // Entries for the open streams come first and match owners by index. The terminal, if asked for,
  // comes last, so fds.back() is its entry.
  std::vector<pollfd> fds;
  std::vector<Stream*> owners;
  for (const auto& stream : streams_) {
    if (!stream->file.is_open()) continue;
    fds.push_back({stream->file.fd(), POLLIN, 0});
    owners.push_back(stream.get());
  }
  if (keys) fds.push_back({tty_.fd(), POLLIN, 0});
  if (fds.empty()) return;
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return;
    throw IoError::last();
  }
  for (std::size_t i = 0; i < owners.size(); ++i) {
    // POLLHUP leads to a read as well, because only a read that returns nothing closes the file.
    // One read per stream and call keeps a busy stream from holding up the keys.
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) owners[i]->read_some();
  }
  if (keys && (fds.back().revents & POLLIN)) {
    char buffer[256];
    const ssize_t got = ::read(tty_.fd(), buffer, sizeof buffer);
    if (got > 0) typed->append(buffer, static_cast<std::size_t>(got));
    // End of input on the terminal acts as a typed q, which ends the loop in full_screen().
    if (got == 0) typed->push_back('q');
  }
}

std::size_t TerminalPager::rows_needed(std::size_t width, std::size_t limit) const {
  std::size_t rows = 0;
  for (const auto& stream : streams_) {
    const std::size_t lines = stream->lines();
    if (stream->error && lines > 0) ++rows;
    for (std::size_t i = 0; i < lines && rows <= limit; ++i) {
      rows += options_.wrapping == BuiltinPagerWrapping::None
                  ? 1
                  : layout_pager_line(stream->line(i), options_.wrapping, width).size();
    }
    if (rows > limit) break;
  }
  return rows;
}

void TerminalPager::write_out() {
  for (const auto& stream : streams_) {
    if (stream->text.empty()) continue;
    write_all(tty_, stream->text);
    // Ends an unfinished last line, so that the next stream or the shell starts on a row of its
    // own.
    if (!stream->text.ends_with('\n')) write_all(tty_, "\n");
  }
}

void TerminalPager::full_screen() {
  ScreenGuard guard(tty_);
  Screen screen(*this, *streams_.front());
  TerminalSize size = terminal_size(tty_.fd());
  screen.resize(size);
  std::string shown;
  while (true) {
    std::string frame = screen.draw();
    // Written only when it differs from the last frame, so idle wake-ups send nothing.
    if (frame != shown) {
      write_all(tty_, frame);
      shown = std::move(frame);
    }
    std::string typed;
    // Wakes up now and then to notice a resized terminal.
    pump(200, true, &typed);
    const TerminalSize now = terminal_size(tty_.fd());
    if (now != size) {
      size = now;
      screen.resize(size);
      // Forgetting the last frame forces a redraw even if the new one has the same bytes, since
      // resizing may have disturbed the screen.
      shown.clear();
    }
    for (Key key : parse_keys(typed)) {
      if (key == Key::Quit) return;
      screen.press(key);
    }
  }
}

void TerminalPager::run() {
  if (streams_.empty()) return;
  const auto start = std::chrono::steady_clock::now();
  bool full = options_.mode == BuiltinPagerMode::FullScreen;
  while (!full && streams_open()) {
    int timeout = -1;
    if (options_.mode == BuiltinPagerMode::Delayed) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (waited >= options_.delay) {
        full = true;
        break;
      }
      // waited is below the delay here, so the timeout is positive and cannot be taken for the -1
      // that waits without end.
      timeout = static_cast<int>((options_.delay - waited).count());
    }
    pump(timeout, false, nullptr);
    const TerminalSize size = terminal_size(tty_.fd());
    // One row is kept for the cursor, which moves to a new row after the last line: on 24 rows, 23
    // rows of text are written out and 24 go full screen.
    full = rows_needed(size.columns, size.rows - 1) > size.rows - 1;
  }
  if (full) {
    full_screen();
  } else {
    write_out();
  }
  // Writers see a closed pipe from now on.
  for (auto& stream : streams_) stream->file.close();
}

}  // namespace qv::cli
