// A process killed in the middle of writing its state must leave a file that
// opens and holds one complete content it wrote.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "support/scratch_dir.h"
#include "state/state.h"

namespace korvid::state {
namespace {

// A sanitized writer takes a few hundred milliseconds to start; fewer runs keep
// those builds within seconds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRuns = 10;
#else
constexpr int kRuns = 50;
#endif

TEST(StateCrash, KilledWriterLeavesOneCompleteContent) {
  korvid::testing::ScratchDir dir;
  const std::string path = dir.path("korvid/korvid.json");
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 8000);  // microseconds
  int64_t lastSeq = 0;
  for (int run = 0; run < kRuns; ++run) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string readyFd = std::to_string(fds[1]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ::execl(KORVID_STATE_CRASH_WRITER, "state_crash_writer", path.c_str(), readyFd.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char byte = 0;
    ssize_t n = ::read(fds[0], &byte, 1);
    ::close(fds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(n, 1) << "the writer did not complete its first write (run " << run << ")";

    Result<StatePtr> s = OpenState(path);
    ASSERT_TRUE(s.ok()) << "run " << run << ": " << s.error().text();
    std::map<std::string, int64_t> meta;
    std::vector<std::string> items;
    ASSERT_TRUE((*s)->Get("meta", meta)) << "run " << run;
    ASSERT_TRUE((*s)->Get("data", items)) << "run " << run;
    int64_t seq = meta.at("seq");
    ASSERT_GE(seq, 1);
    ASSERT_EQ(static_cast<int64_t>(items.size()), seq % 300 + 1) << "run " << run;
    for (size_t i = 0; i < items.size(); ++i)
      ASSERT_EQ(items[i], "item-" + std::to_string(i) + "-of-" + std::to_string(seq));
    lastSeq = seq;
  }
  EXPECT_GE(lastSeq, 1);
}

}  // namespace
}  // namespace korvid::state
