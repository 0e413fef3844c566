// A fresh folder under the system's temporary folder, removed with everything
// in it when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace korvid::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    std::mt19937_64 rng(rd() ^ static_cast<uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
    dir_ = std::filesystem::temp_directory_path() / ("korvid-test-" + std::to_string(rng()));
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of name inside the folder (name may hold '/').
  std::string path(const std::string& name) const {
    return (dir_ / std::filesystem::path(name).make_preferred()).string();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace korvid::testing
