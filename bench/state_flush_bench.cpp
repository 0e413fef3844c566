// The cost of writing the agent's state file as it looks after a week of
// running: identity, pushed configuration, a week of hourly trends for four
// volumes, and the two small probe memories.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "state/state.h"

namespace korvid {
namespace {

// Builds the section through JsonWriter from fixed values, so every run encodes the same text.
std::string identityJson() {
  JsonWriter w;
  w.beginObject();
  w.key("machine_id");
  w.string("m-3f9c2a71-8d4e-4b6a-9f12-6c0b7e5d4a38");
  w.key("public_key");
  w.string("qQ7m2n0r8S1XxY4uJf3k9LwV6pZcT5hB0dGe2aRi1oM=");
  w.key("private_key");
  w.string("Jm4Yt8Qw2Er6Ty0Ui3Op7As1Df5Gh9Jk2Lz4Xc8Vb6Nm0Qw3Er7Ty1Ui5Op9As2Df6Gh0Jk4Lz8Xc2Vb6Nm==");
  w.key("enrolled_at");
  w.string("2025-03-07T22:15:00.123456789+01:00");
  w.endObject();
  return *w.finish();
}

// Begin and end calls have to stay paired, and each key needs exactly one value after it, for
// finish to yield one complete object.
std::string configJson() {
  JsonWriter w;
  w.beginObject();
  w.key("version");
  w.string("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  w.key("thresholds");
  w.beginArray();
  for (const char* rule : {"cpu=85/95", "mem:physical=90/97", "mem:commit=85/95", "disk:*=80/90",
                           "disk:D:=90/95", "uptime=30/60"})
    w.string(rule);
  w.endArray();
  w.key("disabled_probes");
  w.beginArray();
  w.string("update");
  w.endArray();
  w.key("disabled_checks");
  w.beginArray();
  w.string("service:wuauserv");
  w.string("disk:E:");
  w.endArray();
  w.key("intervals");
  w.beginObject();
  w.key("disk");
  w.integer(300'000'000'000);
  w.key("smart");
  w.integer(3'600'000'000'000);
  w.endObject();
  w.endObject();
  return *w.finish();
}

// Four volumes with 168 hourly points each give 672 objects, far more text than the other sections
// hold.
std::string trendsJson() {
  const Instant start = Instant::fromUnixNanos(1741385700'000000000, 3600);
  JsonWriter w;
  w.beginObject();
  for (const char* volume : {"C:", "D:", "E:", "F:"}) {
    w.key(volume);
    w.beginArray();
    for (int h = 0; h < 168; ++h) {
      w.beginObject();
      w.key("t");
      w.string((start + std::chrono::hours(h)).rfc3339());
      w.key("free");
      // The unsigned subtraction stays well above zero: at the last hour, h=167, about 9.0 GB has
      // been taken off 412 GB, leaving about 403 GB.
      w.uinteger(412'316'860'416ULL - static_cast<uint64_t>(h) * 53'687'091ULL);
      w.key("total");
      w.uinteger(1'099'511'627'776ULL);
      w.key("pct");
      w.number(37.5 + h * 0.0123);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return *w.finish();
}

// A store in a temporary folder of its own, filled with the sample sections and deleted with the
// object. The folder name depends only on the process id, so two of these must not be alive at
// once in one process: the second constructor would delete the first one's files.
struct BenchState {
  BenchState() {
    dir = std::filesystem::temp_directory_path() / ("korvid-bench-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the store does not open on
    // old content.
    std::filesystem::remove_all(dir);
    Logger quiet;
    store = *state::OpenState((dir / "korvid.json").string(), &quiet);
    store->putRaw("identity", identityJson());
    store->putRaw("config", configJson());
    store->putRaw("disk_trends", trendsJson());
    store->putRaw("eset_log", R"({"count":1234,"size":4718592})");
    store->putRaw("veeam_cert",
                  R"({"thumbprint":"3A7F1C9E2B8D4F6A0C5E7B9D1F3A5C7E9B2D4F6A",)"
                  R"("first_seen":"2025-02-11T08:30:00+01:00"})");
  }
  ~BenchState() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  state::StatePtr store;
};

// Times a Put followed by a forced Flush. The store is filled before the loop, and one instant
// taken up front serves every flush, so neither the setup nor the clock reading is timed.
void BM_StateForcedFlush(benchmark::State& st) {
  BenchState b;
  Instant now = Instant::now();
  int64_t count = 0;
  for (auto _ : st) {
    // The count goes up on each pass, so no two flushes are given the same value for this section.
    b.store->Put("eset_log", std::map<std::string, int64_t>{{"count", ++count}});
    if (Error e = b.store->Flush(true, now)) st.SkipWithError(e.text().c_str());
  }
  // The file is measured once, after the loop, and that size stands for every iteration; the
  // digits of count are all that vary between passes.
  st.SetBytesProcessed(st.iterations() *
                       static_cast<int64_t>(std::filesystem::file_size(b.dir / "korvid.json")));
}
BENCHMARK(BM_StateForcedFlush)->Unit(benchmark::kMicrosecond);

// The encoding part of a flush alone: compaction and re-indentation.
void BM_StateFileText(benchmark::State& st) {
  // The three largest sections are joined by hand into one object, outside the timed loop. No
  // store or file is involved here.
  std::string sections = "{\"config\":" + configJson() + ",\"disk_trends\":" + trendsJson() +
                         ",\"identity\":" + identityJson() + "}";
  for (auto _ : st) {
    JsonWriter w;
    // The sections are already JSON, so raw inserts them as they are instead of quoting them as a
    // string.
    w.raw(sections);
    Result<std::string> text = indentJson(*w.finish());
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(sections.size()));
}
BENCHMARK(BM_StateFileText)->Unit(benchmark::kMicrosecond);

// Times OpenState on a file that already holds all the sample sections.
void BM_StateOpen(benchmark::State& st) {
  BenchState b;
  // The file has to be on disk before the loop, since the sections have only been put into the
  // store so far. If writing fails, the benchmark ends here instead of timing an open without it.
  if (Error e = b.store->Flush(true, Instant::now())) {
    st.SkipWithError(e.text().c_str());
    return;
  }
  std::string path = (b.dir / "korvid.json").string();
  for (auto _ : st) {
    Logger quiet;
    // The result goes out of scope at the end of each pass, so releasing the opened state is timed
    // along with opening it.
    Result<state::StatePtr> s = state::OpenState(path, &quiet);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StateOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvid
