// Answer files as korvid-cp reads them: checked when they change, a bad one
// refused with its error while its last good answer is served.
#include "answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace korvid::cp {
namespace {

using korvid::testing::ScratchDir;

void write(const ScratchDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.path(name);
  std::ofstream(path + ".tmp") << text;
  std::filesystem::rename(path + ".tmp", path);
}

TEST(AnswerFiles, ABadFileIsRefusedAndItsLastGoodAnswerServed) {
  ScratchDir dir;
  AnswerSource answers(dir.path(""), 0, 0);
  write(dir, "default.json", R"({"next_report":30})");
  Answer good = answers.answerFor("m1", "alpha");
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, R"({"next_report":30})");
  EXPECT_TRUE(answers.problems().empty());

  const std::string typos[] = {
      R"({"config":{"thresholds":{"cpu":"99/100"}}})",
      R"({"next_report":)",
      R"({"status":700})",
      "[" + std::string(100, '[') + std::string(101, ']'),
  };
  for (const auto& typo : typos) {
    write(dir, "default.json", typo);
    Answer a = answers.answerFor("m1", "alpha");
    EXPECT_EQ(a.status, good.status) << typo;
    EXPECT_EQ(a.body, good.body) << typo;
    auto problems = answers.problems();
    ASSERT_EQ(problems.size(), 1u) << typo;
    EXPECT_EQ(problems[0].file, "default.json");
    EXPECT_FALSE(problems[0].error.empty());
    EXPECT_EQ(problems[0].error.find(dir.path("")), std::string::npos) << "the folder is the server's own";
  }
  write(dir, "default.json", R"({"next_report":60})");
  EXPECT_EQ(answers.answerFor("m1", "alpha").body, R"({"next_report":60})");
  EXPECT_TRUE(answers.problems().empty());
}

TEST(AnswerFiles, AFileBadFromItsFirstReadIsPassedOver) {
  ScratchDir dir;
  AnswerSource answers(dir.path(""), 0, 0);
  write(dir, "fleet-alpha.json", R"({"next_report":"soon"})");
  write(dir, "default.json", R"({"next_report":45})");
  EXPECT_EQ(answers.answerFor("m1", "alpha").body, R"({"next_report":45})");
  write(dir, "default.json", std::string(kMaxAnswerFile + 1, ' '));
  EXPECT_EQ(answers.answerFor("m1", "alpha").body, R"({"next_report":45})");
  auto problems = answers.problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].file, "default.json");
  EXPECT_EQ(problems[0].error, "larger than 262144 bytes");
  EXPECT_EQ(problems[1].file, "fleet-alpha.json");
  // Without any good file: the plain answer, never an error.
  std::filesystem::remove(dir.path("default.json"));
  EXPECT_EQ(answers.answerFor("m1", "alpha").status, 204);
}

}  // namespace
}  // namespace korvid::cp
