/*
 * Runs Chromium headless as a child process, one fresh process per page, and hands back either the
 * text it printed or a picture it wrote. The DOM dump and the screenshot both go through one
 * shared runner, differing in the action flag and window size. The runner gives each launch its
 * own folder for profile, cache and log, and holds it to a single time budget. Failures come back
 * as errors, with Chromium's log attached when it ran but timed out or exited non-zero.
 */
#include "e2e/browser.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "e2e/child_process.h"

namespace korvid::e2e {

std::optional<std::string> Browser::find() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return std::string(p);
  return std::nullopt;
}

Result<std::string> Browser::run(const std::string& url, const std::string& action, int width, int height) {
  // The counter grows with each run (chromium-1, then chromium-2), so no run of this object reuses
  // an earlier one's profile.
  const std::filesystem::path home = std::filesystem::path(dir_) / ("chromium-" + std::to_string(++runs_));
  std::filesystem::create_directories(home);
  const std::string logPath = (home / "chromium.log").string();
  // Tests run as root in CI, where Chromium's sandbox cannot start; the pages
  // come from korvid-cp's self-signed certificate, trusted by nothing here.
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "HOME=" + home.string(),
                                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                                   exe_,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-dev-shm-usage",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--hide-scrollbars",
                                   "--ignore-certificate-errors",
                                   "--user-data-dir=" + (home / "profile").string(),
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   action,
                                   url};
  auto child = ChildProcess::Start(argv, logPath);
  if (!child) return child.error();
  // Reading and waiting share this one deadline: with a budget of 30 s, output that takes 28 s
  // leaves 2 s for the exit.
  const auto deadline = std::chrono::steady_clock::now() + budget_;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  // Output is drained before the wait, since a child whose output nobody reads can block on
  // writing and never exit.
  std::string out;
  while (auto line = (*child)->readLine(left())) out += *line + "\n";
  auto code = (*child)->waitExit(left());
  if (!code) {
    (*child)->stop();
    return Error::New("chromium did not finish within " + std::to_string(budget_.count()) + " s; its log:\n" +
                      readFile(logPath));
  }
  if (*code != 0) return Error::New("chromium exited with " + std::to_string(*code) + "; its log:\n" + readFile(logPath));
  return out;
}

Result<std::string> Browser::dumpDom(const std::string& url) { return run(url, "--dump-dom", 1280, 900); }

Error Browser::screenshot(const std::string& url, const std::string& pngPath, int width, int height) {
  std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
  std::error_code ec;
  // An older picture has to go first, or the check after the run could accept it as new.
  std::filesystem::remove(pngPath, ec);
  auto r = run(url, "--screenshot=" + pngPath, width, height);
  if (!r) return r.error();
  // A zero exit code alone is not taken as proof of a picture. The size is asked only once the
  // file exists, because file_size throws on a missing one.
  if (!std::filesystem::exists(pngPath) || std::filesystem::file_size(pngPath) == 0)
    return Error::New("chromium wrote no screenshot to " + pngPath);
  return {};
}

}  // namespace korvid::e2e
