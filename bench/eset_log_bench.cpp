// Parsing a 64 MB threat log, as the antivirus probe does on every run: records
// of the size ESET writes, with every tagged field in UTF-16 text, and paths
// full of the letters whose UTF-16 form looks like half a tag (B, F, N).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "heap_peak.h"
#include "probes/eset/eset_log.h"
#include "probes/eset/eset_threats.h"

namespace korvid {
namespace {

std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string textField(const char* tag, const std::string& value) {
  return std::string(tag, 4) + le(2 * value.size() + 2, 4) + utf16(value) + std::string(4, '\0');
}

std::string hashField(const char* tag, std::mt19937_64& rng) {
  std::string out(tag, 4);
  out += le(20, 4);
  for (int i = 0; i < 20; ++i) out += static_cast<char>(rng());
  return out;
}

std::string syntheticLog(size_t size) {
  static const char kSeparator[] = "\x24\x00\x00\x00\x01\x00\x01\x00";
  std::mt19937_64 rng(42);
  std::string log = "ESET log header, version 4, 64 bytes long, padded with blanks...";
  uint64_t filetime = 133'860'000'000'000'000;
  for (uint64_t n = 0; log.size() < size; ++n) {
    filetime += rng() % 36'000'000'000;
    std::string rec = le(n, 4) + le(filetime, 8) + std::string(24, '\x07');
    rec += textField("\x17\x27\x4E\x00", "31245 (20250307)");
    rec += textField("\xBE\x0B\x4E\x00", "C:\\Users\\Bernard\\AppData\\Local\\Temp\\NewFolder\\file_" +
                                             std::to_string(rng() % 100000) + ".exe");
    rec += hashField("\x9E\x13\x42\x00", rng);
    rec += textField("\x4D\x1D\x4E\x00", "Win32/Filecoder.NSF trojan variant " + std::to_string(n % 97));
    rec += textField("\xEE\x03\x4E\x00", "NT AUTHORITY\\SYSTEM");
    rec += textField("\xC4\x0B\x4E\x00", "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
    rec += hashField("\x9D\x13\x42\x00", rng);
    rec += std::string("\x9F\x13\x46\x00", 4) + le(1'741'000'000 + n, 4);
    rec += std::string(64 + rng() % 128, '\x01');  // ESET's own trailing data
    log += std::string(kSeparator, 8) + rec;
  }
  return log;
}

void BM_ParseESETThreatLog64MB(benchmark::State& state) {
  static const std::string log = syntheticLog(64u << 20);
  const probes::ByteView bytes(reinterpret_cast<const uint8_t*>(log.data()), log.size());
  size_t records = 0;
  for (auto _ : state) {
    auto parsed = probes::ParseESETThreatLog(bytes);
    records = parsed.records().size();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(log.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ParseESETThreatLog64MB)->Unit(benchmark::kMillisecond);

// The usual run: every record already seen, so only counted.
void BM_CountESETThreatLog64MB(benchmark::State& state) {
  static const std::string log = syntheticLog(64u << 20);
  const probes::ByteView bytes(reinterpret_cast<const uint8_t*>(log.data()), log.size());
  for (auto _ : state) {
    auto tail = probes::ParseESETThreatLogTail(bytes, SIZE_MAX, 0);
    benchmark::DoNotOptimize(tail);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * log.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(log.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CountESETThreatLog64MB)->Unit(benchmark::kMillisecond);

// A 300 MB log read by the probe's own reading, from a file written for the
// run: the log is streamed, so the heap it takes stays that of a few pieces
// and of the records one run reports, whatever the file's size.
void BM_ReadESETThreatLogFile300MB(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("korvid-eset-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "virlog.dat").string();
  {
    // An 8 MB log, then its records again and again up to 300 MB.
    const std::string block = syntheticLog(8u << 20);
    const size_t records = block.find(std::string("\x24\x00\x00\x00\x01\x00\x01\x00", 8));
    std::ofstream out(path, std::ios::binary);
    out << block;
    for (size_t written = block.size(); written < (300u << 20); written += block.size() - records)
      out.write(block.data() + records, static_cast<std::streamsize>(block.size() - records));
  }
  const auto fileSize = static_cast<double>(fs::file_size(path));
  size_t reported = 0;
  size_t peak = 0;
  for (auto _ : state) {
    probes::ThreatLogSource src;
    src.logPath = path;
    src.statePath = (dir / "eset-log-state.json").string();
    fs::remove(src.statePath);
    bench::resetHeapPeak();
    probes::ThreatLog log(src);
    auto checks = log.Run(Context::background());
    peak = bench::heapPeakBytes();
    reported = checks.size();
    benchmark::DoNotOptimize(checks);
  }
  fs::remove_all(dir);
  state.counters["MB/s"] = benchmark::Counter(fileSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["file_MB"] = fileSize / 1e6;
  state.counters["heap_peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["reported"] = static_cast<double>(reported);
}
BENCHMARK(BM_ReadESETThreatLogFile300MB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace korvid
