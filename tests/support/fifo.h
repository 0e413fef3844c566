// A FIFO in a test folder, and a watch that frees a reader stuck on it: a
// fault that makes korvid wait on the FIFO then fails the test instead of
// hanging it. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace korvid::testing {

inline void makeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

inline bool isFifo(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs what and gives its result. Still running after two seconds, it is
// taken to be waiting on the FIFO: a writer opens and closes it so that the
// read ends, and the test fails.
template <class F>
auto promptlyBeside(const std::string& fifo, F what) {
  std::atomic<bool> done{false};
  std::atomic<bool> freed{false};
  std::thread watch([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done) return;
    freed = true;
    // An open for reading may itself be waiting for a writer; a writer that
    // only appears and goes lets it return.
    for (int i = 0; i < 500 && !done; ++i) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto result = what();
  done = true;
  watch.join();
  EXPECT_FALSE(freed) << "waited on the FIFO " << fifo;
  return result;
}

}  // namespace korvid::testing
