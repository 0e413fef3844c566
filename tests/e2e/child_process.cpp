/*
 * Runs one program with its standard output on a pipe and its standard error in a file, and
 * collects its exit code. Start forks and hands the pid and the pipe's read end to the new object,
 * whose readLine cuts the stream into lines through a buffer kept between calls. waitExit and stop
 * both go through reap, which stores the exit code the first time it sees it; after that the pid
 * is neither signalled nor waited for again.
 */
#include "e2e/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvid::e2e {

using namespace std::chrono;

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv,
                                                          const std::string& stderrPath) {
  if (argv.empty()) return Error::New("no program");
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Error::New("pipe failed");
  int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (errFd < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return Error::New("cannot create " + stderrPath);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(errFd);
    return Error::New("fork failed");
  }
  if (pid == 0) {
    // A crashed or killed test must not leave a server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal was armed too late to fire; a
    // changed parent pid gives that away.
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops its copy of the write end, or read would never see the end of output.
  close(pipeFds[1]);
  close(errFd);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipeFds[0]));
}

ChildProcess::~ChildProcess() {
  stop();
  if (out_ >= 0) close(out_);
}

std::optional<std::string> ChildProcess::readLine(milliseconds wait) {
  auto deadline = steady_clock::now() + wait;
  while (true) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[4096];
    ssize_t got = read(out_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // After the end of output or a read error the loop runs once more and finds no full line, so
      // an unfinished last line is not handed out.
      close(out_);
      out_ = -1;
      continue;
    }
    pending_.append(buf, static_cast<size_t>(got));
  }
}

bool ChildProcess::reap(bool block) {
  if (exit_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  // A child ended by SIGKILL, signal 9, is recorded as 137.
  exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<int> ChildProcess::waitExit(milliseconds wait) {
  auto deadline = steady_clock::now() + wait;
  while (!reap(false)) {
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return exit_;
}

int ChildProcess::stop(milliseconds grace) {
  if (exit_) return *exit_;
  kill(pid_, SIGTERM);
  if (!waitExit(grace)) {
    kill(pid_, SIGKILL);
    reap(true);
  }
  return *exit_;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace korvid::e2e
