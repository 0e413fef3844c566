// The cost of one inventory scan of a very large Apache tree: 5,000 files (the
// most one scan reads) holding 10,000 virtual hosts, each site an http block that
// redirects to https and a TLS block with a PHP-FPM backend. The tree is written
// once into a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "inventory/scan.h"

namespace korvid::inventory {
namespace {

namespace fs = std::filesystem;

constexpr int kSiteFiles = 4999;  // plus apache2.conf: 5,000 files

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

class LargeTree {
 public:
  LargeTree() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("korvid-bench-apache-" + std::to_string(rd()));
    fs::create_directories(root_ / "sites-enabled");
    std::ofstream(root_ / "apache2.conf")
        << "Include ports.conf\nIncludeOptional sites-enabled/*.conf\n" << sitePair("main.example");
    for (int i = 0; i < kSiteFiles; ++i) {
      const std::string name = "site" + std::to_string(i) + ".example";
      std::ofstream(root_ / "sites-enabled" / (name + ".conf")) << sitePair(name);
    }
  }
  ~LargeTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

void BM_ScanApacheLargeTree(benchmark::State& state) {
  static const LargeTree tree;
  const Instant at = Instant::now();
  size_t sites = 0;
  for (auto _ : state) {
    auto inv = ScanApache(tree.root(), at);
    if (!inv) {
      state.SkipWithError(inv.error().text().c_str());
      return;
    }
    sites = inv->Sites.size();
    benchmark::DoNotOptimize(inv->Version);
  }
  state.counters["sites"] = static_cast<double>(sites);
  state.counters["vhosts"] = 2.0 * (kSiteFiles + 1);
}
BENCHMARK(BM_ScanApacheLargeTree)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvid::inventory
