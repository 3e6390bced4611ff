// The file-system monitor beside its peers on the same data:
// - decoding a changed-files answer of 1,000,000 names (the size of a fresh-instance answer for a
//   large working copy) beside python3-pywatchman's C decoder (bser.loads) on the same bytes; the
//   peer's time is measured inside its own process, best of five, so interpreter start-up is not
//   counted; `vs_pywatchman` is our time divided by its;
// - one changed-files query on a working copy of 100,000 files watched by a Watchman service the
//   benchmark starts, beside `watchman -j` sending the same query: once for a query that returns
//   every name (no clock) and once for a delta that returns none. Ours connects, sends, and decodes
//   the answer into paths in-process; the peer starts one client process per query, which is most
//   of its time for the small delta. `QueryWatchman` is the whole question a snapshot asks (find
//   the socket through WATCHMAN_SOCK, watch-project, trigger removal, query).
// Each iteration of a side-by-side benchmark runs ours and the peer once each, alternately, so load
// on the machine weighs on both alike.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "bench_support.h"
#include "qv/core/process.h"
#include "qv/fsmonitor/bser.h"
#include "qv/fsmonitor/fsmonitor.h"
#include "qv/fsmonitor/watchman_client.h"
#include "qv/fsmonitor/watchman_monitor.h"

namespace fsmonitor_bench {

namespace fs = std::filesystem;
using qv::watchman::BserValue;
using Clock = std::chrono::steady_clock;

constexpr int kAnswerNames = 1'000'000;
constexpr int kDirs = 1'000;
constexpr int kFilesPerDir = 100;
constexpr const char* kPython = "/usr/bin/python3";

fs::path make_temp_dir(const char* name) {
  std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

qv::ProcessOutput run(const std::vector<std::string>& argv, std::string_view input = {}) {
  qv::ProcessSpec spec;
  spec.argv = argv;
  spec.stdin_mode = input.empty() ? qv::Stdio::Null : qv::Stdio::Pipe;
  return qv::run_process(spec, input);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- decoding ----

std::string answer_pdu() {
  std::mt19937_64 rng(30);
  BserValue::Array files;
  files.reserve(kAnswerNames);
  for (int i = 0; i < kAnswerNames; ++i) {
    files.push_back(BserValue::bytes("src/module" + std::to_string(rng() % 2000) + "/part" +
                                     std::to_string(rng() % 50) + "/file" + std::to_string(i) +
                                     ".cpp"));
  }
  return qv::watchman::bser_encode_pdu(
      BserValue::object({{"version", BserValue::text("4.9.0")},
                         {"is_fresh_instance", BserValue::boolean(false)},
                         {"files", BserValue::array(std::move(files))},
                         {"clock", BserValue::text("c:1700000000:12345:1:42")}}));
}

// pywatchman's best time for bser.loads on the bytes of `file`.
std::optional<double> pywatchman_decode_seconds(const fs::path& file) {
  const std::string script =
      "import sys, time\n"
      "from pywatchman import bser\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    start = time.perf_counter()\n"
      "    v = bser.loads(data, True)\n"
      "    best = min(best, time.perf_counter() - start)\n"
      "    assert len(v['files']) == int(sys.argv[2])\n"
      "    del v\n"
      "print(best)\n";
  const auto out = run({kPython, "-c", script, file.string(), std::to_string(kAnswerNames)});
  if (!out.success()) return std::nullopt;
  return std::stod(out.stdout_data);
}

void BM_DecodeMillionNameAnswer(benchmark::State& state) {
  const std::string pdu = answer_pdu();
  const fs::path dir = make_temp_dir("qv-fsmonitor-bench");
  const fs::path file = dir / "answer.bser";
  std::ofstream(file, std::ios::binary) << pdu;
  const auto peer = pywatchman_decode_seconds(file);
  fs::remove_all(dir);
  if (!peer) {
    state.SkipWithError("python3-pywatchman is not installed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    BserValue v = qv::watchman::bser_decode_pdu(pdu);
    benchmark::DoNotOptimize(v);
    total += seconds_since(start);
  }
  state.counters["vs_pywatchman"] = total / static_cast<double>(state.iterations()) / *peer;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["pywatchman_ms"] = *peer * 1000;
  state.counters["MB"] = static_cast<double>(pdu.size()) / 1e6;
}
BENCHMARK(BM_DecodeMillionNameAnswer)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- queries against a Watchman service ----

class Service {
 public:
  static std::unique_ptr<Service> start() {
    const auto program = qv::find_program_in_path("watchman");
    if (!program) return nullptr;
    auto s = std::unique_ptr<Service>(new Service());
    s->program_ = *program;
    s->socket_ = s->dir_ / "sock";
    qv::ProcessSpec spec;
    spec.argv = {program->string(),
                 "--foreground",
                 "--sockname=" + s->socket_.string(),
                 "--statefile=" + (s->dir_ / "state").string(),
                 "--logfile=" + (s->dir_ / "log").string(),
                 "--pidfile=" + (s->dir_ / "pid").string()};
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = qv::Stdio::Null;
    s->child_ = std::make_unique<qv::ChildProcess>(spec);
    for (int i = 0; i < 1500; ++i) {
      try {
        qv::watchman::WatchmanClient::connect_to(s->socket_);
        break;
      } catch (const qv::watchman::WatchmanClientError&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    s->wc_ = s->dir_ / "wc";
    for (int d = 0; d < kDirs; ++d) {
      const fs::path sub = s->wc_ / ("dir" + std::to_string(d));
      fs::create_directories(sub);
      for (int f = 0; f < kFilesPerDir; ++f) std::ofstream(sub / ("file" + std::to_string(f)));
    }
    s->wc_ = fs::canonical(s->wc_);
    ::setenv("WATCHMAN_SOCK", s->socket_.c_str(), 1);
    return s;
  }

  ~Service() {
    try {
      qv::watchman::WatchmanClient::connect_to(socket_).request(
          BserValue::array({BserValue::text("shutdown-server")}));
      child_->wait();
    } catch (const std::exception&) {
      child_->kill_and_wait();
    }
    ::unsetenv("WATCHMAN_SOCK");
    fs::remove_all(dir_);
  }

  // `watchman -j` sending the same query as JSON.
  void peer_query(const std::optional<std::string>& since) const {
    std::string json = "[\"query\", \"" + wc_.string() + "\", {";
    if (since) json += "\"since\": \"" + *since + "\", ";
    json +=
        "\"expression\": [\"not\", [\"anyof\", [\"name\", [\".git\", \".qv\"], \"wholename\"], "
        "[\"dirname\", \".git\"], [\"dirname\", \".qv\"]]], \"fields\": [\"name\"]}]";
    const auto out =
        run({program_.string(), "--sockname=" + socket_.string(), "--no-pretty", "-j"}, json);
    if (!out.success()) std::abort();
  }

  const fs::path& wc() const { return wc_; }

 private:
  Service() : dir_(make_temp_dir("qv-watchman-bench")) {}

  fs::path dir_;
  fs::path program_;
  fs::path socket_;
  fs::path wc_;
  std::unique_ptr<qv::ChildProcess> child_;
};

Service* service() {
  static std::unique_ptr<Service> s = Service::start();
  return s.get();
}

// Runs ours and the peer once per iteration, alternately, and reports our time over the peer's.
template <class Ours, class Peer>
void side_by_side(benchmark::State& state, Ours ours, Peer peer) {
  double ours_total = 0;
  double peer_total = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool run_ours = (side == 0) == ours_first;
      const auto start = Clock::now();
      if (run_ours) {
        ours();
      } else {
        peer();
      }
      (run_ours ? ours_total : peer_total) += seconds_since(start);
    }
    ours_first = !ours_first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["vs_watchman_j"] = ours_total / peer_total;
  state.SetLabel(qv::bench::kPeerHeapLabel);
  state.counters["ours_ms"] = ours_total / n * 1000;
  state.counters["watchman_j_ms"] = peer_total / n * 1000;
}

void BM_QueryRoundTrip(benchmark::State& state) {
  Service* s = service();
  if (!s) {
    state.SkipWithError("watchman is not installed");
    return;
  }
  const bool delta = state.range(0) == 1;
  qv::watchman::WatchmanMonitor monitor =
      qv::watchman::WatchmanMonitor::init(s->wc(), {.register_trigger = false});
  std::optional<qv::watchman::Clock> since;
  if (delta) since = monitor.query_changed_files(std::nullopt).clock;
  const std::optional<std::string> since_text =
      since ? std::optional(std::get<qv::watchman::StringClock>(*since).value) : std::nullopt;
  std::size_t names = 0;
  side_by_side(
      state,
      [&] {
        auto client = qv::watchman::WatchmanClient::connect();
        BserValue::Object params;
        if (since_text) params.emplace_back("since", BserValue::text(*since_text));
        params.emplace_back("expression", qv::watchman::watchman_ignored_dirs_expression());
        params.emplace_back("fields", BserValue::array({BserValue::text("name")}));
        const BserValue answer = client.request(
            BserValue::array({BserValue::text("query"), BserValue::text(s->wc().string()),
                              BserValue::object(std::move(params))}));
        names = answer.find("files")->as_array()->size();
      },
      [&] { s->peer_query(since_text); });
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_QueryRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_QueryWatchman(benchmark::State& state) {
  Service* s = service();
  if (!s) {
    state.SkipWithError("watchman is not installed");
    return;
  }
  const qv::fsmonitor::WatchmanConfig config{.register_trigger = false};
  const auto first = qv::fsmonitor::make_fsmonitor_matcher(s->wc(), std::nullopt, config);
  const std::string since = std::get<std::string>(first.clock->watchman_clock);
  side_by_side(
      state,
      [&] {
        const auto outcome = qv::fsmonitor::make_fsmonitor_matcher(s->wc(), first.clock, config);
        benchmark::DoNotOptimize(outcome.matcher);
      },
      [&] { s->peer_query(since); });
}
BENCHMARK(BM_QueryWatchman)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace fsmonitor_bench
