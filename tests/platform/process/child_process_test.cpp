// The child-process runner with real processes: the helper program is run on
// Linux and, in the Windows build, under Wine.
#include "platform/process/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process_support.h"
#include "platform/process/command_line.h"
#include "support/scratch_dir.h"

namespace korvid::platform {
namespace {

using Clock = std::chrono::steady_clock;
using korvid::testing::childHelperPath;
using korvid::testing::processGone;

// Decodes the helper's output, one value per line in hex, so that blanks, quotes and UTF-8 bytes
// survive the trip: "6162" gives "ab". An empty line gives an empty string, which is how the ""
// argument is seen. The '\r' of Windows line ends is dropped first.
std::vector<std::string> hexLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string bytes;
    for (size_t i = 0; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    lines.push_back(bytes);
  }
  return lines;
}

ChildCommand helper(std::vector<std::string> args) {
  ChildCommand cmd;
  cmd.program = childHelperPath();
  cmd.args = std::move(args);
  return cmd;
}

TEST(ChildProcess, ArgumentsArriveIntact) {
  const std::vector<std::string> tricky = {
      "plain",
      "with blank",
      "",
      "quote\"inside",
      "trailing\\",
      "trailing blank \\",
      "back\\\\slashes\\\"then quote",
      "\\\\server\\share\\",
      "tab\there",
      "'single' quotes",
      "a\"\"b\"",
      "\"",
      "C:\\Program Files (x86)\\Veeam\\x.psd1",
      "élève € ✓",
      "$env:COMPUTERNAME; & | < > ^ % ! `",
  };
  auto cmd = helper({"args"});
  // "args" stays first, as it selects what the helper does; only the arguments after it come back
  // and are compared.
  cmd.args.insert(cmd.args.end(), tricky.begin(), tricky.end());
  auto r = runProcess(Context::background(), cmd);
  ASSERT_FALSE(r.error) << r.error.text() << " / " << r.err;
  EXPECT_TRUE(r.started);
  EXPECT_EQ(hexLines(r.out), tricky);
}

TEST(ChildProcess, EnvironmentOverridesReplaceInheritedEntries) {
  // Set in the test process itself, so the child can only get KEPT by inheritance.
  korvid::testing::setEnvForTest("KORVID_TEST_KEPT", "kept");
  korvid::testing::setEnvForTest("KORVID_TEST_PROXY", "http://proxy.example:3128");
  auto cmd = helper({"env", "KORVID_TEST_KEPT", "KORVID_TEST_PROXY", "KORVID_TEST_NEW"});
  // An empty value replaces the inherited one and doesn't remove the variable: the child still
  // reports "KORVID_TEST_PROXY=".
  cmd.env = {{"KORVID_TEST_PROXY", ""}, {"KORVID_TEST_NEW", "*"}};
  auto r = runProcess(Context::background(), cmd);
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(hexLines(r.out), (std::vector<std::string>{"KORVID_TEST_KEPT=kept",
                                                        "KORVID_TEST_PROXY=", "KORVID_TEST_NEW=*"}));
}

TEST(ChildProcess, OutputStreamsApartAndExitStatus) {
  struct Case {
    std::string code;
    std::optional<std::string> error;
  };
  // A nonzero status is an error as well as an exit code, yet both streams are still returned in
  // full.
  for (const auto& c : std::vector<Case>{{"0", std::nullopt}, {"3", "statut de sortie 3"}}) {
    auto r = runProcess(Context::background(), helper({"exit", c.code, "to out", "to err"}));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, "to out");
    EXPECT_EQ(r.err, "to err");
    EXPECT_EQ(r.exitCode, std::stoi(c.code));
    if (c.error) {
      EXPECT_EQ(r.error.text(), *c.error);
    } else {
      EXPECT_FALSE(r.error) << r.error.text();
    }
  }
}

TEST(ChildProcess, ProgramNotFound) {
  ChildCommand cmd;
  cmd.program = "korvid-no-such-program";
  auto r = runProcess(Context::background(), cmd);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error.text(),
            "programme « korvid-no-such-program » introuvable dans le chemin de recherche");
  // The look-up alone fails as well, which is why nothing was started above.
  EXPECT_FALSE(lookPath("korvid-no-such-program"));
}

TEST(ChildProcess, ContextAlreadyOverStartsNothing) {
  auto ctx = Context::withCancel(Context::background());
  // Cancelled before the run, so the outcome doesn't depend on timing.
  ctx->cancel();
  auto r = runProcess(ctx, helper({"exit", "0", "", ""}));
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(is(r.error, ErrCanceled()));
}

// The program and the child it started both die at the deadline; the run ends
// right after it, not after the grace period.
TEST(ChildProcess, DeadlineKillsProgramAndEverythingItStarted) {
  korvid::testing::ScratchDir dir;
  std::string pidFile = dir.path("pids");
  auto ctx = Context::withTimeout(Context::background(), 1500ms);
  auto cmd = helper({"tree", pidFile});
  // Far above the 10 s allowed below, so a run that waited out the grace period would fail the
  // test.
  cmd.grace = 20s;
  auto start = Clock::now();
  auto r = runProcess(ctx, cmd);
  auto took = Clock::now() - start;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(is(r.error, ErrDeadlineExceeded())) << r.error.text();
  // A killed program has no exit code: the optional stays empty instead of holding 0.
  EXPECT_FALSE(r.exitCode);
  EXPECT_LT(took, 10s);

  int64_t parent = 0, grandchild = 0;
  // The file holds the helper's pid, then its child's. Both start at 0, so a missing or short file
  // is caught by the two assertions before a pid is used.
  std::istringstream(korvid::testing::readBytes(pidFile)) >> parent >> grandchild;
  ASSERT_GT(parent, 0) << "the helper wrote no pids";
  ASSERT_GT(grandchild, 0);
  // Allows some time, since a process may outlast the return of runProcess for a moment.
  EXPECT_TRUE(processGone(parent, 5s));
  EXPECT_TRUE(processGone(grandchild, 5s));
}

// A program that closed its output is not done: it still runs until the
// deadline kills it.
TEST(ChildProcess, ClosedOutputButStillRunningIsKilledAtDeadline) {
  auto ctx = Context::withTimeout(Context::background(), 1s);
  auto cmd = helper({"close-and-sleep"});
  cmd.grace = 20s;
  auto start = Clock::now();
  auto r = runProcess(ctx, cmd);
  EXPECT_TRUE(is(r.error, ErrDeadlineExceeded())) << r.error.text();
  // The lower bound catches a runner that takes the end of output for the end of the program; 100
  // ms are left for timer slack. The upper bound shows that the 20 s grace wasn't waited for.
  EXPECT_GE(Clock::now() - start, 900ms);
  EXPECT_LT(Clock::now() - start, 10s);
}

// The bound is inclusive: 262144 bytes under a 256 Kio bound pass, 262145 are an error and the
// first 262144 are kept. The message picks its unit by the bound: 1000 is given in bytes, 8 << 20
// as 8 Mio.
TEST(ChildProcess, OutputBoundedPerStream) {
  struct Case {
    std::optional<size_t> bound;  // none: the default one
    size_t written;
    std::string error;  // empty: none
  };
  const size_t kDefault = ChildCommand{}.maxOutput;
  ASSERT_EQ(kDefault, size_t(8) << 20);
  const Case cases[] = {
      {256 * 1024, 256 * 1024, ""},
      {256 * 1024, 256 * 1024 + 1, "au-delà de 256 Kio : outil arrêté"},
      {1000, 1001, "au-delà de 1000 octets : outil arrêté"},
      {std::nullopt, kDefault, ""},
      {std::nullopt, kDefault + 1, "au-delà de 8 Mio : outil arrêté"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto cmd = helper({"flood", std::to_string(c.written)});
    // Left alone when there is no bound, so the last two cases test the default that ChildCommand
    // carries.
    if (c.bound) cmd.maxOutput = *c.bound;
    auto r = runProcess(Context::background(), cmd);
    EXPECT_EQ(r.out.size(), std::min(c.written, cmd.maxOutput));
    if (c.error.empty()) {
      EXPECT_FALSE(r.error) << r.error.text();
    } else {
      EXPECT_EQ(r.error.text(), "sortie de « " + cmd.program + " » " + c.error);
    }
  }
}

// Plain string work that starts no process. Backslashes are doubled only where a quote follows,
// the closing one included: a\b stays as it is, "a b\" ends in two backslashes, and two
// backslashes before a quote become four plus one to escape it. The empty argument needs its
// quotes, or it would vanish from the line.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, quoted;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"", "\"\""},
           {"a b", "\"a b\""},
           {"a\"b", "\"a\\\"b\""},
           {"a\\b", "a\\b"},
           {"a b\\", "\"a b\\\\\""},
           {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
       }) {
    EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << c.arg;
  }
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\PowerShell\\7\\pwsh.exe", {"-Command", "a b"}),
            "\"C:\\Program Files\\PowerShell\\7\\pwsh.exe\" -Command \"a b\"");
}

// Characters such as & and ? don't call for quotes; blanks and quotes do. One backslash before a
// quote gives three: two for itself, one for the quote.
TEST(WindowsCommandLine, ServiceCommandLinesKeepEveryArgument) {
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"-interval", "-interval"},
      {R"(C:\korvid\korvid.exe)", R"(C:\korvid\korvid.exe)"},
      {R"(C:\Program Files\korvid.exe)", R"("C:\Program Files\korvid.exe")"},
      {"", R"("")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {"https://cp.example/api/v1/report?a=1&b=2", "https://cp.example/api/v1/report?a=1&b=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.want) << c.arg;

  // The program path follows the same rule as the arguments: it is quoted here for its blank, like
  // the URL at the end, while -interval and 5m0s stay bare.
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Kestrelon\korvid.exe)",
                               {"-interval", "5m0s", "-url", "https://cp/a b"}),
            R"("C:\Program Files\Kestrelon\korvid.exe" -interval 5m0s -url "https://cp/a b")");
}

}  // namespace
}  // namespace korvid::platform
