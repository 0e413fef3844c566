/*
 * Exercises FlagSet in its two dialects. In the default one, parse() stores values, leaves the
 * remaining arguments in rest(), and on failure writes one message followed by the usage; in the
 * strict one, read() returns the first error and leaves the writing to its caller. Most tests are
 * tables whose rows get a fresh set and fresh variables, so no value carries over from one row to
 * the next.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/flags.h"
#include "base/text.h"

namespace korvid {
namespace {

struct Values {
  std::string name;
  bool v = false;
  bool verbose = true;
  int64_t n = 0;
  Duration d{};
};

// A small set with one flag of each kind; "verbose" defaults to true so that
// "=false" is seen to change something.
FlagSet makeSet(Values& out) {
  // The set keeps pointers into out, so out must outlive the returned set. Returning the set by
  // value is fine because the pointers lead to the caller's variables and not into the set.
  FlagSet fs("korvid");
  fs.stringFlag(&out.name, "name", "anon", "who");
  fs.boolFlag(&out.v, "v", false, "short flag");
  fs.boolFlag(&out.verbose, "verbose", true, "chatty");
  fs.intFlag(&out.n, "n", 0, "count");
  fs.durationFlag(&out.d, "d", std::chrono::seconds(60), "period");
  return fs;
}

// The member defaults repeat those given in makeSet, so a row names only what its arguments
// change; the two must be kept in step. Rows use designated initializers, which have to follow the
// order of the members here.
struct ParseCase {
  std::vector<std::string> args;
  std::string name = "anon";
  bool v = false;
  bool verbose = true;
  int64_t n = 0;
  Duration d = std::chrono::seconds(60);
  std::vector<std::string> rest = {};
};

void printArgs(const std::vector<std::string>& args, std::ostream* os) {
  // Quoting keeps an empty argument, or one with spaces, visible in the test output.
  for (size_t i = 0; i < args.size(); ++i) *os << (i ? " " : "") << quote(args[i]);
}
// GoogleTest finds this overload through the namespace of ParseCase and uses it to print the
// parameter of a failed row.
void PrintTo(const ParseCase& c, std::ostream* os) { printArgs(c.args, os); }

class FlagParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlagParseTest, Values) {
  const ParseCase& c = GetParam();
  Values got;
  FlagSet fs = makeSet(got);
  std::ostringstream out;
  // The values below mean something only after a successful parse, so the test stops here
  // otherwise and shows what parse() wrote.
  ASSERT_EQ(fs.parse(c.args, out), FlagSet::Outcome::Parsed) << out.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(got.name, c.name);
  EXPECT_EQ(got.v, c.v);
  EXPECT_EQ(got.verbose, c.verbose);
  EXPECT_EQ(got.n, c.n);
  EXPECT_EQ(got.d, c.d);
  EXPECT_EQ(fs.rest(), c.rest);
}

using std::chrono::minutes;
using std::chrono::seconds;

// Integers take base prefixes and underscores: 0x1F is 16 + 15 = 31, and 010 is octal, hence 8.
// When a flag is repeated the last value wins, so 42 and then -7 leaves -7. A lone "-" is an
// ordinary argument and stays in rest(), while "--" is dropped from it.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagParseTest,
    ::testing::Values(
        ParseCase{.args = {}},
        ParseCase{.args = {"-name", "x"}, .name = "x"},
        ParseCase{.args = {"--name", "x"}, .name = "x"},
        ParseCase{.args = {"-name=x=y"}, .name = "x=y"},
        ParseCase{.args = {"--name="}, .name = ""},
        // A value that looks like a flag is still the value.
        ParseCase{.args = {"-name", "-v"}, .name = "-v"},
        ParseCase{.args = {"-v"}, .v = true},
        ParseCase{.args = {"-verbose=false"}, .verbose = false},
        ParseCase{.args = {"--verbose=0", "-v=T"}, .v = true, .verbose = false},
        // A boolean never takes the next argument: "false" ends the flags here.
        ParseCase{.args = {"-verbose", "false", "-v"}, .rest = {"false", "-v"}},
        ParseCase{.args = {"-d", "1m30s"}, .d = minutes(1) + seconds(30)},
        ParseCase{.args = {"-d=0"}, .d = Duration(0)},
        ParseCase{.args = {"-d", "1.5h"}, .d = minutes(90)},
        ParseCase{.args = {"-n", "42", "-n", "-7"}, .n = -7},
        ParseCase{.args = {"-n=0x1F"}, .n = 31},
        ParseCase{.args = {"-n=010"}, .n = 8},
        ParseCase{.args = {"-n=1_000"}, .n = 1000},
        ParseCase{.args = {"-n=9223372036854775807"}, .n = INT64_MAX},
        ParseCase{.args = {"-n=-9223372036854775808"}, .n = INT64_MIN},
        // Parsing stops at the first argument that is not a flag, and after "--".
        ParseCase{.args = {"-v", "install", "-name", "x"}, .v = true, .rest = {"install", "-name", "x"}},
        ParseCase{.args = {"--", "-v"}, .rest = {"-v"}},
        ParseCase{.args = {"-", "-v"}, .rest = {"-", "-v"}},
        ParseCase{.args = {"-v", ""}, .v = true, .rest = {""}}));

struct FailCase {
  std::vector<std::string> args;
  std::string message;  // the first line written
};

void PrintTo(const FailCase& c, std::ostream* os) { printArgs(c.args, os); }

class FlagFailTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(FlagFailTest, MessageThenUsage) {
  const FailCase& c = GetParam();
  Values got;
  FlagSet fs = makeSet(got);
  std::ostringstream out;
  EXPECT_EQ(fs.parse(c.args, out), FlagSet::Outcome::Failed);
  // The expected usage comes from the set itself, so these rows fix only the message and its place
  // before the usage; the layout has its own test.
  std::ostringstream usage;
  fs.printUsage(usage);
  EXPECT_EQ(out.str(), c.message + "\n" + usage.str());
}

// Messages name the flag with one dash however it was typed: "--nope=1" is reported as -nope. "90"
// fails as a duration because it has no unit, and a number beyond INT64_MAX gets a different
// reason from one that is not a number.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagFailTest,
    ::testing::Values(
        FailCase{{"-x"}, "flag provided but not defined: -x"},
        FailCase{{"-v", "--nope=1"}, "flag provided but not defined: -nope"},
        FailCase{{"-d", "abc"}, "invalid value \"abc\" for flag -d: parse error"},
        FailCase{{"-d", "90"}, "invalid value \"90\" for flag -d: parse error"},
        FailCase{{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
        FailCase{{"-n", "1__0"}, "invalid value \"1__0\" for flag -n: parse error"},
        FailCase{{"-n", "9223372036854775808"},
                 "invalid value \"9223372036854775808\" for flag -n: value out of range"},
        FailCase{{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
        FailCase{{"-v="}, "invalid boolean value \"\" for -v: parse error"},
        FailCase{{"-name"}, "flag needs an argument: -name"},
        FailCase{{"---v"}, "bad flag syntax: ---v"},
        FailCase{{"-=v"}, "bad flag syntax: -=v"}));

TEST(FlagHelp, HelpWritesUsageOnly) {
  // makeSet defines neither h nor help, so it is parse() itself that answers them.
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    Values got;
    FlagSet fs = makeSet(got);
    std::ostringstream out, usage;
    // The -v before the help flag is accepted, but -name after it is never reached, which the
    // check on got.name confirms.
    EXPECT_EQ(fs.parse({"-v", h, "-name", "x"}, out), FlagSet::Outcome::Help) << h;
    fs.printUsage(usage);
    EXPECT_EQ(out.str(), usage.str()) << h;
    EXPECT_EQ(got.name, "anon") << "parsing stops at " << h;
  }
}

// korvid-cp's dialect: every argument is a flag, booleans take no value, -h is
// an ordinary flag, a value flag's own refusal is the message, and the texts are
// its own. read() writes nothing.
TEST(StrictFlags, FirstUsageErrorInTheProgramsWords) {
  // Unknown names are reported after taking off up to two dashes and anything from "=" on, then
  // putting one dash in front. So "---v=1" leaves "-v" and is shown as "--v", while "--" leaves
  // nothing and is shown as "-".
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parsed
  } cases[] = {
      {{"-name", "x", "--v", "-port=8", "-port", "9"}, ""},
      {{"-h", "-v"}, ""},
      {{"install"}, "unexpected argument install"},
      {{"-v", "-"}, "unexpected argument -"},
      {{"-v", ""}, "unexpected argument "},
      {{"-x"}, "unknown flag -x"},
      {{"--nope=1"}, "unknown flag -nope"},
      {{"--"}, "unknown flag -"},
      {{"-=v"}, "unknown flag -"},
      {{"---v=1"}, "unknown flag --v"},
      {{"-help"}, "unknown flag -help"},
      {{"-name"}, "flag -name needs a value"},
      {{"-v=true"}, "flag -v takes no value"},
      {{"-port", "http"}, "-port: want a number, got http"},
      // The first error ends parsing, even after -h.
      {{"-h", "-port=", "-x"}, "-port: want a number, got "},
  };
  for (const auto& c : cases) {
    std::string name;
    bool v = false, h = false;
    std::vector<std::string> ports;
    FlagSet fs("korvid-cp", FlagSet::Dialect::Strict);
    fs.stringFlag(&name, "name", "", "");
    fs.boolFlag(&v, "v", false, "");
    fs.boolFlag(&h, "h", false, "");
    fs.funcFlag("port", "", [&](const std::string& p) {
      // The empty value needs its own test: find_first_not_of finds nothing in it and would let it
      // pass as all digits.
      if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos)
        return Error::New("-port: want a number, got " + p);
      ports.push_back(p);
      return Error();
    });
    Error err = fs.read(c.args);
    std::ostringstream shown;
    printArgs(c.args, &shown);
    EXPECT_EQ(err ? err.text() : "", c.error) << shown.str();
    // Picks out the first row, the only one without an error that has six arguments. A new row of
    // that shape would be held to these values too.
    if (c.error.empty() && c.args.size() == 6) {
      EXPECT_EQ(name, "x");
      EXPECT_TRUE(v);
      EXPECT_EQ(ports, (std::vector<std::string>{"8", "9"})) << "every occurrence reaches the flag";
    }
  }
}

// A value flag's refusal in the agent's dialect keeps the familiar frame.
TEST(FlagFunc, RefusalInTheListingDialect) {
  FlagSet fs("korvid");
  fs.funcFlag("port", "", [](const std::string&) { return Error::New("no port"); });
  std::ostringstream out;
  EXPECT_EQ(fs.parse({"-port", "x"}, out), FlagSet::Outcome::Failed);
  // Only the first line is compared, as the usage follows it. Here the function's text is just the
  // reason at the end, and the set supplies the flag's name and value.
  EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "invalid value \"x\" for flag -port: no port");
}

TEST(FlagUsage, Layout) {
  FlagSet fs("korvid");
  // Strings, booleans and durations each come twice, once with a zero default and once with
  // another, because the usage leaves out zero defaults.
  std::string s, zs;
  bool b = false, bt = false;
  int64_t n = 0;
  Duration d{}, zd{};
  // The flags are defined out of alphabetical order on purpose: the usage lists them sorted by
  // name. The backslash and quotes in this default must come out escaped, inside quotes.
  fs.stringFlag(&s, "url", "C:\\x \"y\"", "endpoint");
  fs.stringFlag(&zs, "key", "", "clé\nsur deux lignes");
  fs.boolFlag(&b, "v", false, "court");
  fs.boolFlag(&bt, "on", true, "actif");
  fs.intFlag(&n, "apache-max-workers", 3, "MaxRequestWorkers");
  fs.durationFlag(&d, "interval", std::chrono::seconds(60), "cadence");
  fs.durationFlag(&zd, "grace", Duration(0), "délai");
  std::ostringstream out;
  fs.printUsage(out);
  // A boolean shows no type word, and one with a single letter keeps its text on the same line
  // after a tab. Each further line of a description gets the same indent as the first.
  EXPECT_EQ(out.str(),
            "Usage of korvid:\n"
            "  -apache-max-workers int\n"
            "    \tMaxRequestWorkers (default 3)\n"
            "  -grace duration\n"
            "    \tdélai\n"
            "  -interval duration\n"
            "    \tcadence (default 1m0s)\n"
            "  -key string\n"
            "    \tclé\n"
            "    \tsur deux lignes\n"
            "  -on\n"
            "    \tactif (default true)\n"
            "  -url string\n"
            "    \tendpoint (default \"C:\\\\x \\\"y\\\"\")\n"
            "  -v\tcourt\n");
}

}  // namespace
}  // namespace korvid
