/*
 * Checks how single directives fill in the fields of one virtual host, purely in memory and
 * without a configuration tree. Lines go to directive() one after another on the same vhost, so a
 * case can depend on what came before it, such as a ServerName or a rewrite condition still
 * waiting for its rule. The functions that reduce a piece of text to a host, a port or a backend
 * are also tested alone with tables of input and expected result. The removal of variable
 * references is checked against a regular expression on random texts as well.
 */
#include "inventory/vhost.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace korvid::inventory {
namespace {

using Args = std::vector<std::string>;

// The order of the lines is part of a case, since directive() works on the state left by the
// earlier ones. Names are given in lower case, as in the direct calls to directive() below;
// arguments keep the case they were written in.
vhost apply(const std::vector<std::pair<std::string, Args>>& lines) {
  vhost v;
  for (const auto& [name, args] : lines) directive(v, name, args);
  return v;
}

TEST(VhostDirective, NamesAliasesAndPlainValues) {
  vhost v = apply({
      {"servername", {"https://Example.COM:443/"}},
      {"serveralias", {"www.example.com", "  ", "http://", "Shop.Example.com:8080"}},
      {"serveralias", {"WWW.example.com"}},
      {"documentroot", {"/srv/www/example", "ignored"}},
      {"sslcertificatefile", {"/etc/ssl/example.pem"}},
      {"unknowndirective", {"whatever"}},
  });
  EXPECT_EQ(v.name, "example.com");
  // Aliases accumulate as written, empty reductions aside; duplicates are the
  // merge's business.
  EXPECT_EQ(v.aliases, (Args{"www.example.com", "shop.example.com", "www.example.com"}));
  // Of two arguments the first is taken and the second ignored.
  EXPECT_EQ(v.docRoot, "/srv/www/example");
  EXPECT_EQ(v.cert, "/etc/ssl/example.pem");

  // A later ServerName replaces the earlier one; a missing argument empties it.
  directive(v, "servername", {});
  EXPECT_EQ(v.name, "");
}

TEST(VhostDirective, SslEngineAndAccount) {
  struct Case {
    Args args;
    bool ssl;
  };
  for (const Case& c : {Case{{"On"}, true}, Case{{"on"}, true}, Case{{"off"}, false},
                        Case{{}, false}, Case{{"optional"}, false}}) {
    vhost v;
    // The field starts at the opposite of the expected value, so a directive that left it
    // untouched would fail in either direction. A missing or unknown argument must therefore
    // switch it off actively.
    v.ssl = !c.ssl;
    directive(v, "sslengine", c.args);
    EXPECT_EQ(v.ssl, c.ssl) << (c.args.empty() ? "(none)" : c.args[0]);
  }

  vhost v = apply({{"assignuserid", {"web1", "client1"}}});
  EXPECT_EQ(v.user, "web1");
  EXPECT_EQ(v.group, "client1");
  directive(v, "assignuserid", {"web2"});  // one argument clears the group
  EXPECT_EQ(v.user, "web2");
  EXPECT_EQ(v.group, "");
  // Both directives write the same two fields, so the later line replaces the account set by the
  // earlier one.
  directive(v, "suexecusergroup", {"shop", "shopgrp"});
  EXPECT_EQ(v.user, "shop");
  EXPECT_EQ(v.group, "shopgrp");
}

TEST(VhostDirective, FastCgiBackends) {
  struct Case {
    std::string name;
    Args args;
    std::string php;
  };
  // A handler counts when it begins with "proxy:", in any case, whereas the ProxyPass forms name
  // the backend directly. The prefix is matched without regard to case but the socket path keeps
  // its own, since file names can depend on it. An http target leaves the field empty.
  const Case cases[] = {
      {"sethandler", {"proxy:unix:/run/php/php8.2-fpm.sock|fcgi://localhost"}, "/run/php/php8.2-fpm.sock"},
      {"sethandler", {"PROXY:UNIX:/Run/PHP.sock|fcgi://localhost"}, "/Run/PHP.sock"},
      {"sethandler", {"proxy:fcgi://127.0.0.1:9000"}, "127.0.0.1:9000"},
      {"sethandler", {"application/x-httpd-php"}, ""},  // not a proxy: left alone
      {"proxypassmatch", {"^/(.*\\.php)$", "fcgi://127.0.0.1:9000/var/www/$1"}, "127.0.0.1:9000"},
      {"proxypass", {"/", "unix:/run/php/a.sock|fcgi://localhost/"}, "/run/php/a.sock"},
      {"proxypass", {"/app", "http://127.0.0.1:8080/"}, ""},
      // The last backend argument wins.
      {"proxypass", {"fcgi://[::1]:9001/", "FCGI://10.0.0.2:9002/x"}, "10.0.0.2:9002"},
  };
  for (const Case& c : cases) {
    vhost v;
    directive(v, c.name, c.args);
    EXPECT_EQ(v.php, c.php) << c.name << " " << c.args.back();
  }
}

TEST(FcgiBackend, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"proxy:unix:/run/php/php8.2-fpm.sock|fcgi://localhost", "/run/php/php8.2-fpm.sock"},
      {"unix:/run/php.sock", "/run/php.sock"},
      {"proxy:unix:", ""},
      {"fcgi://127.0.0.1:9000/var/www/$1", "127.0.0.1:9000"},
      {"proxy:fcgi://[2001:db8::1]:9000/", "[2001:db8::1]:9000"},
      {"fcgi://Backend.Local/", "Backend.Local"},  // as written
      {"fcgi:///no-host", "fcgi:///no-host"},
      {"fcgi://bad host/", "fcgi://bad host/"},  // not a URL: the text itself
      {"localhost:9000", "localhost:9000"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fcgiBackend(in), want) << in;
}

TEST(VhostPort, Table) {
  // Anything that does not end in a usable number falls back to 80. A bracketed IPv6 address has
  // colons of its own: "[2001:db8::1]" gives 80, while ":8080" after the bracket counts. One sign
  // is accepted, so "+81" is 81 and "-1" comes out negative, but "+-1" is no number.
  const std::pair<std::string, int64_t> cases[] = {
      {"*:443", 443},
      {"*:80", 80},
      {"*", 80},
      {"example.org", 80},
      {"192.0.2.1:8443", 8443},
      {"[2001:db8::1]:8080", 8080},
      {"[2001:db8::1]", 80},
      {"_default_:443", 443},
      {"*:*", 80},
      {"host:", 80},
      {"host:+81", 81},
      {"host:-1", -1},
      {"host:+-1", 80},
      {"host:12a", 80},
      {"host:99999999999999999999", 80},  // out of range
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vhostPort(in), want) << in;
}

TEST(HostOnly, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://Example.COM:443/", "example.com"},
      {"  WWW.Example.org  ", "www.example.org"},
      {"example.org:8080", "example.org"},
      {"example.org/path", "example.org"},
      {"a://b://c", "b"},
      {"http://", ""},
      {":80", ""},
      {"", ""},
      // Lower case for all of Unicode, one character to one.
      {"École.EXAMPLE", "école.example"},
      {"https://ÀÉÎÕÜ.example/", "àéîõü.example"},
      {"ΣΟΦΙΑ.example", "σοφια.example"},
      {"İSTANBUL.example", "istanbul.example"},
      {"\u212Aelvin.example", "kelvin.example"},
      {"ДОМЕН.рф", "домен.рф"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hostOnly(in), want) << in;
}

TEST(RedirectFlag, Table) {
  // A flag is compared as a whole up to its "=", ignoring case and blanks around it, so "RL" and
  // "NR" do not count although they contain an R. The brackets are optional and may be doubled.
  const std::pair<std::string, bool> cases[] = {
      {"[R=301,L]", true},  {"[L,R]", true},          {"[ r ]", true},
      {"[redirect]", true}, {"[Redirect=302]", true}, {"[END,NE,R=permanent]", true},
      {"[L,NC]", false},    {"[L]", false},           {"", false},
      {"[RL]", false},      {"[NR]", false},          {"[[R]]", true},
      {"R=301", true},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redirectFlag(in), want) << in;
}

// The lines are applied in order to a fresh vhost. No case expects both results at once: a
// redirect goes either to the site's own host over https or to another host, and an empty
// redirectTo means there is no other host.
struct RedirectCase {
  const char* what;
  std::vector<std::pair<std::string, Args>> lines;
  bool httpsRedirect;
  std::string redirectTo;
};

TEST(VhostRedirect, WholeSiteRedirects) {
  const RedirectCase cases[] = {
      {"permanent redirect to own name over https",
       {{"servername", {"example.com"}},
        {"redirect", {"permanent", "/", "https://example.com/"}}},
       true, ""},
      {"same line to another host",
       {{"servername", {"example.com"}},
        {"redirect", {"permanent", "/", "https://www.example.org/"}}},
       false, "www.example.org"},
      {"host compared without port and case",
       {{"servername", {"example.com"}}, {"redirect", {"/", "HTTPS://EXAMPLE.com:8443/x"}}},
       true, ""},
      {"own name over plain http changes nothing",
       {{"servername", {"example.com"}}, {"redirect", {"/", "http://example.com/"}}},
       false, ""},
      {"a path other than the whole site",
       {{"servername", {"example.com"}}, {"redirect", {"301", "/old", "https://other.org/"}}},
       false, ""},
      {"relative target",
       {{"servername", {"example.com"}}, {"redirectpermanent", {"/", "/new/"}}},
       false, ""},
      {"too many arguments",
       {{"servername", {"example.com"}}, {"redirect", {"301", "/", "https://o.org/", "x"}}},
       false, ""},
      {"redirectmatch of every path",
       {{"servername", {"old.example"}}, {"redirectmatch", {"301", "^/(.*)$", "https://new.example/$1"}}},
       false, "new.example"},
      {"redirect above ServerName compares with no name",
       {{"redirect", {"/", "https://example.com/"}}, {"servername", {"example.com"}}},
       false, "example.com"},
      {"https target without a host",
       {{"servername", {"example.com"}}, {"redirect", {"/", "https:///path"}}},
       true, ""},
      {"rewrite to the secure scheme of the requested host",
       {{"servername", {"whatever.example"}},
        {"rewriterule", {"^", "https://%{HTTP_HOST}%{REQUEST_URI}", "[R=301,L]"}}},
       true, ""},
      {"rewrite with SERVER_NAME behind conditions",
       {{"rewritecond", {"%{HTTPS}", "off"}},
        {"rewriterule", {"^", "https://%{SERVER_NAME}%{REQUEST_URI}", "[END,NE,R=permanent]"}}},
       true, ""},
      {"conditional rewrite to another host",
       {{"servername", {"example.com"}},
        {"rewritecond", {"%{HTTP_HOST}", "^www\\."}},
        {"rewriterule", {"^(.*)$", "https://other.example/$1", "[R=301,L]"}}},
       false, ""},
      {"unconditional rewrite to another host",
       {{"servername", {"example.com"}},
        {"rewriterule", {"^(.*)$", "https://other.example/$1", "[R=301,L]"}}},
       false, "other.example"},
      {"a rule consumes the pending condition",
       {{"servername", {"example.com"}},
        {"rewritecond", {"%{HTTPS}", "off"}},
        {"rewriterule", {"^/x$", "/y", "[L]"}},
        {"rewriterule", {"^(.*)$", "https://other.example/$1", "[R,L]"}}},
       false, "other.example"},
      {"not a redirect without the R flag",
       {{"servername", {"example.com"}},
        {"rewriterule", {"^(.*)$", "https://other.example/$1", "[L,NC]"}}},
       false, ""},
      {"rewrite with two arguments",
       {{"servername", {"example.com"}}, {"rewriterule", {"^(.*)$", "https://other.example/"}}},
       false, ""},
      {"back-references inside the host are removed first",
       {{"servername", {"example.com"}},
        {"rewriterule", {"^(.*)$", "https://%1.example.net/$1", "[R]"}}},
       false, ".example.net"},
      {"target that does not parse",
       {{"servername", {"example.com"}}, {"redirect", {"/", "https://exa mple.org/"}}},
       false, ""},
  };
  for (const RedirectCase& c : cases) {
    // State carries over between the lines of a case. A condition keeps the next rule from
    // counting as a redirect to another host, though not as one to https on the own host. That
    // next rule uses the condition up even when it is no redirect itself.
    vhost v = apply(c.lines);
    EXPECT_EQ(v.httpsRedirect, c.httpsRedirect) << c.what;
    EXPECT_EQ(v.redirectTo, c.redirectTo) << c.what;
  }
}

TEST(StripVariableRefs, Table) {
  // The text is read once from left to right and the result is not searched again. In "$$1%%2" the
  // first "$" has no digit after it and stays, "$1" goes, and the same happens with "%", leaving
  // "$%". A variable ends at its first "}", so "%{a}}%{}" leaves one "}". Without a closing brace
  // nothing is removed.
  const std::pair<std::string, std::string> cases[] = {
      {"https://%{HTTP_HOST}%{REQUEST_URI}", "https://"},
      {"https://example.com/$1", "https://example.com/"},
      {"https://%1.example.net/%2$3x", "https://.example.net/x"},
      {"%{unclosed", "%{unclosed"},
      {"%{a}}%{}", "}"},
      {"$$1%%2", "$%"},
      {"%{%1}", ""},
      {"$a%b", "$a%b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripVariableRefs(in), want) << in;
}

// The hand-written scanner answers as the pattern would, checked with the
// standard regex engine on short random texts over the characters that matter.
TEST(StripVariableRefs, AgreesWithThePattern) {
  const std::regex pattern(R"(%\{[^}]*\}|[$%][0-9])");
  const std::string alphabet = "%${}09a/";
  // The fixed seed repeats the same texts on each run with one standard library. Another library
  // may draw different ones, because the standard does not fix the algorithm of
  // uniform_int_distribution.
  std::mt19937 rng(20250307);
  // Both bounds are inclusive, hence the size minus one; a length of 0 also tries the empty text.
  std::uniform_int_distribution<size_t> len(0, 12), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    ASSERT_EQ(stripVariableRefs(s), std::regex_replace(s, pattern, "")) << s;
  }
}

// A very long unclosed server variable is scanned without deep recursion.
TEST(StripVariableRefs, LongUnclosedVariable) {
  const std::string target = "https://%{" + std::string(1 << 20, 'a');
  // The expected result is the input itself and not the answer of std::regex, whose
  // implementations may recurse for each character and run out of stack on a text of this length.
  EXPECT_EQ(stripVariableRefs(target), target);
  vhost v;
  directive(v, "redirect", {"/", target});
  EXPECT_FALSE(v.httpsRedirect);
}

}  // namespace
}  // namespace korvid::inventory
