// Child processes on Linux: posix_spawn into a process group of their own, so
// one kill reaches the program and everything it started; a pidfd and an
// eventfd let one poll() wait for output, the program's end and the context.
#include "platform/process/child_process.h"
#include "platform/process/child_process_found.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>


extern char** environ;

namespace korvid::platform {
namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Error sysError(const std::string& what) {
  return Error::New(what + " : " + std::strerror(errno));
}

std::vector<std::string> childEnvironment(const ChildCommand& cmd) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : cmd.env) replaced = replaced || k == name;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : cmd.env) env.push_back(k + "=" + v);
  return env;
}

// The spawn attributes and file actions, released on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reaps a child that did not die within the grace period after SIGKILL (stuck in
// the kernel), so it leaves no zombie once it finally goes.
void reapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ChildOutput runFound(const ContextPtr& ctx, const ChildCommand& cmd, const std::string& program) {
  ChildOutput result;

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.error = sysError("pipe");
    return result;
  }
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.error = sysError("pipe");
    return result;
  }
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, errWrite.fd, 2);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);  // a group of its own, led by the child
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvText{cmd.program};
  argvText.insert(argvText.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envText = childEnvironment(cmd);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp.data());
  if (rc != 0) {
    result.error = Error::New("démarrage de « " + cmd.program + " » : " + std::strerror(rc));
    return result;
  }
  result.started = true;
  // Only the child holds the write ends now: the pipes end when it and its
  // descendants are gone.
  outWrite.reset();
  errWrite.reset();
  ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);

  Fd pidfd(pidfdOpen(pid));
  // The context's end reaches poll() through this descriptor; the callback may
  // still run after its registration ends, so it owns the descriptor too.
  auto wake = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto registration = ctx->onDone([wake] {
    uint64_t one = 1;
    if (wake->fd >= 0) (void)!::write(wake->fd, &one, sizeof one);
  });

  using Clock = std::chrono::steady_clock;
  bool exited = false, killed = false;
  int status = 0;
  std::optional<Clock::time_point> endedAt;  // the program ended or was killed
  Error failure;                             // the kill's reason, when we killed it

  auto killGroup = [&](Error why) {
    if (exited || killed) return;
    ::kill(-pid, SIGKILL);
    killed = true;
    failure = std::move(why);
    endedAt = Clock::now();
  };
  // Called once the program has ended: the rest of its group goes too, while
  // the unreaped child still holds the group's number.
  auto reap = [&] {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exited = true;
    if (!endedAt) endedAt = Clock::now();
  };
  auto drain = [&](Fd& fd, std::string& into) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.fd, buf, sizeof buf);
      if (n > 0) {
        size_t room = cmd.maxOutput - std::min(cmd.maxOutput, into.size());
        into.append(buf, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) {
          killGroup(outputTooLongError(cmd.program, cmd.maxOutput));
          fd.reset();
          return;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      fd.reset();  // end of output, or an error that ends it
      return;
    }
  };

  for (;;) {
    if (!exited && !killed && ctx->done()) killGroup(ctx->err());
    if (exited && outRead.fd < 0 && errRead.fd < 0) break;
    int timeoutMs = -1;
    if (endedAt) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt + cmd.grace -
                                                                        Clock::now());
      if (left.count() <= 0) break;
      timeoutMs = static_cast<int>(left.count());
    }
    if (!exited && pidfd.fd < 0) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);

    pollfd fds[4];
    int n = 0;
    int iOut = -1, iErr = -1, iPid = -1;
    if (outRead.fd >= 0) fds[iOut = n++] = {outRead.fd, POLLIN, 0};
    if (errRead.fd >= 0) fds[iErr = n++] = {errRead.fd, POLLIN, 0};
    if (!exited && pidfd.fd >= 0) fds[iPid = n++] = {pidfd.fd, POLLIN, 0};
    if (!killed && !exited && wake->fd >= 0) fds[n++] = {wake->fd, POLLIN, 0};
    int ready = ::poll(fds, n, timeoutMs);
    if (ready < 0 && errno != EINTR) break;

    if (iOut >= 0 && fds[iOut].revents) drain(outRead, result.out);
    if (iErr >= 0 && fds[iErr].revents) drain(errRead, result.err);
    if (!exited) {
      if (iPid >= 0 ? fds[iPid].revents != 0 : false) {
        reap();
      } else if (pidfd.fd < 0) {
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
          reap();
      }
    }
  }
  registration.reset();

  if (!exited) {
    // Killed but not gone within the grace period.
    reapLater(pid);
  }
  if (failure) {
    result.error = failure;
  } else if (exited && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
    if (*result.exitCode != 0) {
      result.error = exitStatusError(*result.exitCode);
    } else if (outRead.fd >= 0 || errRead.fd >= 0) {
      result.error = outputNotClosedError(cmd.program, cmd.grace);
    }
  } else if (exited && WIFSIGNALED(status)) {
    result.error = Error::New("arrêté par le signal " + std::to_string(WTERMSIG(status)));
  }
  return result;
}

}  // namespace korvid::platform
