// Headless Chromium for the tests that look at pages as a browser does: each
// call runs one Chromium with a throwaway profile and home folder, a bounded
// time, and nothing kept between calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"

namespace korvid::e2e {

class Browser {
 public:
  // The Chromium found on the PATH's usual places, or nothing.
  static std::optional<std::string> find();

  // workDir: where profiles and Chromium's own log go.
  Browser(std::string executable, std::string workDir) : exe_(std::move(executable)), dir_(std::move(workDir)) {}

  // The page's DOM once loaded, serialised as HTML.
  Result<std::string> dumpDom(const std::string& url);
  // A PNG of the page in a window of that size.
  Error screenshot(const std::string& url, const std::string& pngPath, int width, int height);

 private:
  Result<std::string> run(const std::string& url, const std::string& action, int width, int height);

  std::string exe_, dir_;
  int runs_ = 0;
  std::chrono::seconds budget_{60};
};

}  // namespace korvid::e2e
