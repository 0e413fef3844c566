// The cost of inventory scans at the sizes the scan is built for, with the time
// per scan and the memory each one needed:
//  - a very large tree: 5,000 files (the most one scan reads) holding 10,000
//    virtual hosts, each site an http block that redirects to https and a TLS
//    block with a PHP-FPM backend (goal: 150 ms or less);
//  - one 50 MB file of 200,000 blocks for 10,000 sites, each site opened twenty
//    times over (goal: a peak of 64 MB or less: memory follows what is kept,
//    not the size of the file);
//  - the same file with every block its own site, where all of it is kept
//    (measured, no goal).
// "heap_peak_MB" is the most heap held at once during one scan; "rss_peak_MB"
// the process's peak resident size so far (run one benchmark alone with
// --benchmark_filter to read it for that one). The trees are written once into
// a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "heap_peak.h"
#include "inventory/scan.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;

constexpr int kSiteFiles = 4999;  // plus apache2.conf: 5,000 files
constexpr size_t kHugeFileBytes = 50u << 20;
constexpr int kHugeFileSites = 10000;

std::string sitePair(const std::string& name) {
  return "<VirtualHost *:80>\n"
         "    ServerName " + name + "\n"
         "    ServerAlias www." + name + "\n"
         "    DocumentRoot /var/www/" + name + "/current\n"
         "    RewriteEngine on\n"
         "    RewriteCond %{SERVER_NAME} =" + name + "\n"
         "    RewriteRule ^ https://%{SERVER_NAME}%{REQUEST_URI} [END,NE,R=permanent]\n"
         "</VirtualHost>\n"
         "<VirtualHost *:443>\n"
         "    ServerName " + name + "\n"
         "    ServerAlias www." + name + "\n"
         "    DocumentRoot /var/www/" + name + "/current\n"
         "    AssignUserID web client\n"
         "    <FilesMatch \\.php$>\n"
         "        SetHandler \"proxy:unix:/run/php/" + name + ".sock|fcgi://localhost\"\n"
         "    </FilesMatch>\n"
         "    SSLEngine on\n"
         "    SSLCertificateFile /etc/letsencrypt/live/" + name + "/fullchain.pem\n"
         "</VirtualHost>\n";
}

class TempTree {
 public:
  TempTree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("korvid-bench-apache-" + std::to_string(rd()));
    fs::create_directories(root_);
  }
  TempTree(TempTree&& o) noexcept : root_(std::move(o.root_)) { o.root_.clear(); }
  ~TempTree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  std::string root() const { return root_.string(); }
  fs::path path(const std::string& rel) const { return root_ / rel; }

 private:
  fs::path root_;
};

// 5,000 files, two blocks each.
const TempTree& largeTree() {
  static const TempTree tree = [] {
    TempTree t;
    fs::create_directories(t.path("sites-enabled"));
    std::ofstream(t.path("apache2.conf"))
        << "Include ports.conf\nIncludeOptional sites-enabled/*.conf\n" << sitePair("main.example");
    for (int i = 0; i < kSiteFiles; ++i) {
      const std::string name = "site" + std::to_string(i) + ".example";
      std::ofstream(t.path("sites-enabled/" + name + ".conf")) << sitePair(name);
    }
    return t;
  }();
  return tree;
}

// One apache2.conf of 50 MB; the blocks cycle over `sites` names (0: every
// block its own name).
TempTree hugeFile(int sites) {
  TempTree t;
  std::ofstream out(t.path("apache2.conf"), std::ios::binary);
  size_t written = 0;
  for (int i = 0; written < kHugeFileBytes; ++i) {
    const int n = sites ? i % sites : i;
    const std::string name = "site" + std::to_string(n) + ".example";
    const std::string block = "<VirtualHost *:" + std::to_string(8000 + i % 20) + ">\n"
                              "    ServerName " + name + "\n"
                              "    ServerAlias www." + name + " alias" + std::to_string(i % 20) + "." + name + "\n"
                              "    DocumentRoot /var/www/" + name + "/current\n"
                              "    SSLEngine on\n"
                              "    SSLCertificateFile /etc/letsencrypt/live/" + name + "/fullchain.pem\n"
                              "    # " + std::string(40, '-') + "\n"
                              "</VirtualHost>\n";
    out << block;
    written += block.size();
  }
  return t;
}

void scanLoop(benchmark::State& state, const std::string& root) {
  const Instant at = Instant::now();
  size_t sites = 0, heapPeak = 0;
  for (auto _ : state) {
    bench::resetHeapPeak();
    auto inv = ScanApache(Context::background(), root, at, platform::publicAddresses, machineTree(),
                          std::chrono::minutes(1));
    if (!inv) {
      state.SkipWithError(inv.error().text().c_str());
      return;
    }
    sites = inv->Sites.size();
    benchmark::DoNotOptimize(inv->Version);
    heapPeak = std::max(heapPeak, bench::heapPeakBytes());
  }
  state.counters["sites"] = static_cast<double>(sites);
  state.counters["heap_peak_MB"] = static_cast<double>(heapPeak) / (1 << 20);
  state.counters["rss_peak_MB"] = static_cast<double>(bench::residentPeakBytes()) / (1 << 20);
}

void BM_ScanApacheLargeTree(benchmark::State& state) {
  scanLoop(state, largeTree().root());
  state.counters["files"] = kSiteFiles + 1;
}
BENCHMARK(BM_ScanApacheLargeTree)->Unit(benchmark::kMillisecond);

void BM_ScanApacheHugeFile(benchmark::State& state) {
  static const TempTree tree = hugeFile(kHugeFileSites);
  scanLoop(state, tree.root());
  state.counters["file_MB"] = static_cast<double>(fs::file_size(tree.path("apache2.conf"))) / (1 << 20);
}
BENCHMARK(BM_ScanApacheHugeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanApacheHugeFileEveryBlockASite(benchmark::State& state) {
  static const TempTree tree = hugeFile(0);
  scanLoop(state, tree.root());
}
BENCHMARK(BM_ScanApacheHugeFileEveryBlockASite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace korvid::inventory
