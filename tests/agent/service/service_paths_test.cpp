/*
 * Runs tables of inputs through two path helpers: one takes the executable's path out of a
 * service's command line, the other decides whether two spellings name the same executable. The
 * second table builds its absolute paths on the current folder, so its rows hold wherever the
 * tests are started.
 */
#include "agent/service/service_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/path.h"

namespace korvid::agent {
namespace {

TEST(ServicePaths, BinaryPathFromServiceConfig) {
  struct Case {
    const char* commandLine;
    const char* want;
  };
  // A quoted path ends at its closing quote and may hold spaces; an unquoted one ends at the first
  // space. An empty want means that no path could be taken from the line.
  const Case cases[] = {
      {R"("C:\Program Files\Kestrelon\korvid.exe" -interval 1m0s)",
       R"(C:\Program Files\Kestrelon\korvid.exe)"},
      {R"(  "C:\Program Files\korvid.exe"  )", R"(C:\Program Files\korvid.exe)"},
      {R"(C:\korvid\korvid.exe -interval 1m0s -url https://cp/api/v1/report)",
       R"(C:\korvid\korvid.exe)"},
      {R"(C:\korvid\korvid.exe)", R"(C:\korvid\korvid.exe)"},
      {R"("C:\Program Files\korvid.exe -interval 1m0s)", ""},  // no closing quote
      {"", ""},
      {R"("" -interval 1m0s)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(binaryPathFromServiceConfig(c.commandLine), c.want) << c.commandLine;
}

TEST(ServicePaths, SameExePath) {
  const std::string cwd = std::filesystem::current_path().string();
  auto in = [&](std::initializer_list<std::string_view> parts) {
    std::vector<std::string_view> all{cwd};
    all.insert(all.end(), parts);
    std::string out;
    for (auto p : all) out = out.empty() ? std::string(p) : platform::joinPath({out, p});
    return out;
  };
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {in({"bin", "korvid.exe"}), in({"bin", ".", "korvid.exe"}), true},
      {in({"bin", "korvid.exe"}), in({"other", "..", "bin", "korvid.exe"}), true},
      {in({"Bin", "KORVID.exe"}), in({"bin", "korvid.EXE"}), true},
      {in({"Été", "korvid.exe"}), in({"ÉTÉ", "korvid.exe"}), true},  // beyond ASCII
      {"korvid.exe", in({"korvid.exe"}), true},                      // relative to the current folder
      {in({"bin", "korvid.exe"}), in({"bin", "korvid2.exe"}), false},
      {in({"a", "korvid.exe"}), in({"b", "korvid.exe"}), false},
  };
  for (const Case& c : cases) {
    // The result can be an error instead of an answer, so it is asserted before it is
    // dereferenced; a failure here ends the test and leaves the later rows unrun.
    Result<bool> same = sameExePath(c.a, c.b);
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_EQ(*same, c.same) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace korvid::agent
