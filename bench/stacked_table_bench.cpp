// Stacked tables at the size of a large repository's extras table: one segment of a million
// entries with 20-byte keys (commit ids) and 60-byte values. Loading maps the file; the first load
// after the file changed (BM_LoadMillionEntrySegmentCheckingIt, the store's record of checked
// segments removed before each load) checks its digest against its name and its structure, every
// later one (BM_LoadMillionEntrySegment) only its header. Lookups are binary searches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qv/index/stacked_table.h"
#include "qv/index/verified_files.h"

namespace {

namespace fs = std::filesystem;

struct BigTable {
  fs::path dir;
  std::vector<std::string> keys;
  std::string head;

  BigTable() {
    char tmpl[] = "/tmp/qv-table-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto store = qv::init_table_store(dir, 20);
    std::mt19937_64 rng(7);
    qv::PendingTable table = qv::PendingTable::new_base(20);
    const std::string value(60, 'v');
    for (int i = 0; i < 1'000'000; ++i) {
      std::string key(20, '\0');
      for (char& c : key) c = static_cast<char>(rng());
      qv::pending_table_add_entry(table, key, value);
      keys.push_back(std::move(key));
    }
    head = qv::write_table_segment(store, table)->name();
  }
  ~BigTable() { fs::remove_all(dir); }
};

BigTable& big_table() {
  static BigTable table;
  return table;
}

void BM_LoadMillionEntrySegment(benchmark::State& state) {
  BigTable& t = big_table();
  for (auto _ : state) {
    auto store = qv::load_table_store(t.dir, 20);
    benchmark::DoNotOptimize(qv::load_table_segment_cached(store, t.head));
  }
}
BENCHMARK(BM_LoadMillionEntrySegment)->Unit(benchmark::kMillisecond);

void BM_LoadMillionEntrySegmentCheckingIt(benchmark::State& state) {
  BigTable& t = big_table();
  for (auto _ : state) {
    fs::remove(t.dir / qv::VerifiedFiles::kFileName);
    auto store = qv::load_table_store(t.dir, 20);
    benchmark::DoNotOptimize(qv::load_table_segment_cached(store, t.head));
  }
}
BENCHMARK(BM_LoadMillionEntrySegmentCheckingIt)->Unit(benchmark::kMillisecond);

void BM_LookupInMillionEntrySegment(benchmark::State& state) {
  BigTable& t = big_table();
  auto store = qv::load_table_store(t.dir, 20);
  auto table = qv::load_table_segment_cached(store, t.head);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::stacked_table_lookup(*table, t.keys[i]));
    i = (i + 7919) % t.keys.size();
  }
}
BENCHMARK(BM_LookupInMillionEntrySegment);

}  // namespace
