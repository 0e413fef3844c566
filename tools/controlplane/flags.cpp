/*
 * Reads korvid-cp's command line into a Flags value and holds the help text. Each flag is bound to
 * a small function that checks its own value and stores it. Rules that join several flags wait
 * until all of them are read, because flags may come in any order. The first error ends the
 * parsing and is returned as text that names the flag.
 */
#include "flags.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <functional>

#include "base/flags.h"
#include "postgres_engine.h"
#include "platform/http/url.h"

namespace korvid::cp {

namespace {

Error usageError(const std::string& text) { return Error::New(text); }

// Bounds the list that -balancer builds up.
constexpr size_t kMaxBalancers = 64;

// An IP address written as the server sees a peer's, so that the two compare.
std::optional<std::string> canonicalAddress(const std::string& text) {
  // Sized for the larger IPv6 address, so that either family fits.
  unsigned char bytes[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN] = {};
  // Parsing and printing again brings different spellings to one: 0:0:0:0:0:0:0:1 becomes ::1. A
  // host name passes neither parse and is refused, since no lookup is made.
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1 && ::inet_ntop(AF_INET, bytes, out, sizeof out)) return out;
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1 && ::inet_ntop(AF_INET6, bytes, out, sizeof out)) return out;
  return std::nullopt;
}

// Accepts a number only when it fills the whole string. "12x" stops early and fails, as do a
// leading space, a leading '+' and a value too large for T. On "12x" out has already been set to
// 12, so a caller must not use it after false.
template <class T>
bool parseNumber(const std::string& s, T& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "127.0.0.1:8443", "[::1]:0", "localhost:9000".
Error parseListen(const std::string& v, Flags& f) {
  // The last colon parts the port, because an IPv6 address has colons of its own: "[::1]:0" splits
  // into "[::1]" and "0".
  size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return usageError("-listen: want ADDR:PORT, got " + v);
  std::string host = v.substr(0, colon);
  // The brackets only shield the address from the port. They are dropped here, so that the rest of
  // the program, isLoopback included, sees "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = -1;
  // An empty port, as in "localhost:", fails in parseNumber. Port 0 is let through, since it asks
  // for a free one.
  if (!parseNumber(v.substr(colon + 1), port) || port < 0 || port > 65535)
    return usageError("-listen: bad port in " + v);
  f.listenHost = host;
  f.listenPort = port;
  return {};
}

// An absolute http or https URL within the bounds, for flag name.
Error parseWebhook(const char* name, const std::string& v, bool plainText, Flags& f) {
  // -webhook and -webhook-text fill the same list, so the bound holds for both together.
  if (f.webhooks.size() >= kMaxWebhooks)
    return usageError(std::string("-") + name + ": at most " + std::to_string(kMaxWebhooks) + " webhooks");
  // Checked before parsing, and the message leaves out the URL because of its length.
  if (v.size() > kMaxWebhookUrl)
    return usageError(std::string("-") + name + ": URL longer than " + std::to_string(kMaxWebhookUrl) + " bytes");
  // The parsed form is used only to accept or refuse; the URL is kept exactly as it was typed. The
  // message shows it through shownWebhook rather than raw.
  if (auto u = platform::parseHttpURL(v); !u)
    return usageError(std::string("-") + name + ": " + shownWebhook(v) + ": " + u.error().text());
  f.webhooks.push_back({v, plainText});
  return {};
}

// A positive duration for flag name.
Error parsePositive(const char* name, const std::string& v, Duration& out) {
  // Zero is refused along with negative values, for settings where no wait at all makes no sense.
  // out keeps its earlier value on failure.
  auto d = parseDuration(v);
  if (!d || *d <= Duration::zero())
    return usageError(std::string("-") + name + ": want a duration such as 10s, got " + v);
  out = *d;
  return {};
}

// Works on the text alone, without a lookup, and expects an IPv6 address without its brackets.
bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Every flag of korvid-cp, each writing into f, which must outlive fs.
void defineFlags(FlagSet& fs, Flags& f) {
  using Setter = std::function<Error(const std::string&)>;
  // The help text is left empty, because usage() carries the listing.
  auto value = [&](const char* name, Setter set) { fs.funcFlag(name, "", std::move(set)); };
  // The member's present value serves as the default too, so the defaults of these flags live in
  // Flags and not here.
  auto text = [&](const char* name, std::string* target) { fs.stringFlag(target, name, *target, ""); };
  value("listen", [&f](const std::string& v) { return parseListen(v, f); });
  text("data", &f.dataDir);
  value("db", [&f](const std::string& v) -> Error {
    // Tested first, so that something that is no PostgreSQL target at all gets a message about the
    // expected form; checkPostgresTarget then reports what is wrong within one.
    if (!isPostgresTarget(v)) return usageError("-db: want a PostgreSQL connection string (postgresql://...), got " + v);
    if (Error e = checkPostgresTarget(v)) return usageError("-db: " + e.text());
    f.database = v;
    return {};
  });
  text("cert", &f.certFile);
  text("keyfile", &f.keyFile);
  fs.boolFlag(&f.insecureHttp, "insecure-http", false, "");
  // Collected in the order given; the NAME=KEY form is not checked at this point.
  value("fleet-key", [&f](const std::string& v) { f.fleetKeys.push_back(v); return Error(); });
  text("keys-file", &f.keysFile);
  text("answers", &f.answersDir);
  value("fail-status", [&f](const std::string& v) {
    // 0 stands for "not given" and lies outside the accepted range, so parseFlags can later tell
    // whether the flag was used.
    if (!parseNumber(v, f.failStatus) || f.failStatus < 100 || f.failStatus > 599)
      return usageError("-fail-status: want an HTTP status from 100 to 599, got " + v);
    return Error();
  });
  value("fail-body-bytes", [&f](const std::string& v) {
    if (!parseNumber(v, f.failBodyBytes)) return usageError("-fail-body-bytes: want a byte count, got " + v);
    return Error();
  });
  value("max-body", [&f](const std::string& v) {
    // A bound of 0 would refuse every body, so it is an error here and does not mean "no bound",
    // unlike the 0 of -retention-reports.
    if (!parseNumber(v, f.maxBody) || f.maxBody == 0)
      return usageError("-max-body: want a positive byte count, got " + v);
    return Error();
  });
  value("max-skew", [&f](const std::string& v) {
    auto d = parseDuration(v);
    // Unlike parsePositive, this lets zero through: it demands that time stamp and clock agree
    // exactly.
    if (!d || *d < Duration::zero()) return usageError("-max-skew: want a duration such as 5m, got " + v);
    f.maxSkew = *d;
    return Error();
  });
  value("retention-days", [&f](const std::string& v) {
    // 0 is a real setting that keeps every age, so only negative counts and those above 100000 are
    // refused.
    if (!parseNumber(v, f.retentionDays) || f.retentionDays < 0 || f.retentionDays > 100000)
      return usageError("-retention-days: want a number of days (0 keeps every age), got " + v);
    return Error();
  });
  value("retention-reports", [&f](const std::string& v) {
    if (!parseNumber(v, f.retentionReports) || f.retentionReports < 0)
      return usageError("-retention-reports: want a report count (0: no bound), got " + v);
    return Error();
  });
  text("admin-token", &f.adminToken);
  value("request-deadline", [&f](const std::string& v) {
    auto d = parseDuration(v);
    // Zero is refused, since it would leave a client no time to send anything.
    if (!d || *d <= Duration::zero())
      return usageError("-request-deadline: want a duration such as 10s, got " + v);
    f.requestDeadline = *d;
    return Error();
  });
  value("keep-alive", [&f](const std::string& v) {
    auto d = parseDuration(v);
    // Zero is allowed and has a meaning: each connection closes after its answer.
    if (!d || *d < Duration::zero()) return usageError("-keep-alive: want a duration such as 60s, got " + v);
    f.keepAlive = *d;
    return Error();
  });
  fs.boolFlag(&f.fleetOpen, "fleet-open", false, "");
  value("admin-token-file", [&f](const std::string& v) { f.adminTokenFiles.push_back(v); return Error(); });
  value("balancer", [&f](const std::string& v) -> Error {
    // The canonical text is what gets stored, so that it can be compared with a peer's address as
    // a plain string.
    auto address = canonicalAddress(v);
    if (!address) return usageError("-balancer: want the IP address of a load balancer, got " + v);
    if (f.balancers.size() >= kMaxBalancers)
      return usageError("-balancer: at most " + std::to_string(kMaxBalancers) + " balancers");
    f.balancers.push_back(*address);
    return {};
  });
  // The two flags differ only in the boolean stored beside the URL, which selects the plain text
  // body. Both add to the list in the order given.
  value("webhook", [&f](const std::string& v) { return parseWebhook("webhook", v, false, f); });
  value("webhook-text", [&f](const std::string& v) { return parseWebhook("webhook-text", v, true, f); });
  value("public-url", [&f](const std::string& v) {
    // Parsed only to check it; the text is stored as given and shares the length bound of the
    // webhook URLs.
    auto u = platform::parseHttpURL(v);
    if (!u || v.size() > kMaxWebhookUrl) return usageError("-public-url: want the http(s) URL of korvid-cp, got " + v);
    f.publicUrl = v;
    return Error();
  });
  value("silent-after", [&f](const std::string& v) { return parsePositive("silent-after", v, f.silentAfter); });
  // Stored inside webhookRetry, next to the give-up time that the following flag sets.
  value("webhook-retry", [&f](const std::string& v) {
    return parsePositive("webhook-retry", v, f.webhookRetry.firstRetry);
  });
  value("webhook-give-up", [&f](const std::string& v) {
    return parsePositive("webhook-give-up", v, f.webhookRetry.giveUpAfter);
  });
  // Both names write the same member, so either one is enough.
  fs.boolFlag(&f.help, "h", false, "");
  fs.boolFlag(&f.help, "help", false, "");
}

}  // namespace

Result<Flags> parseFlags(const std::vector<std::string>& args) {
  // Declared before the flag set, whose setters hold references to it, so it is destroyed after
  // them.
  Flags f;
  // The usage text below is korvid-cp's own listing; the set only reads.
  FlagSet fs("korvid-cp", FlagSet::Dialect::Strict);
  defineFlags(fs, f);
  if (Error e = fs.read(args)) return e;
  // Returned ahead of the checks on combinations, so that asking for help is not answered with a
  // complaint about, say, a missing -keyfile.
  if (f.help) return f;
  // True when exactly one of the two is empty: a certificate without its key, or a key without its
  // certificate.
  if (f.certFile.empty() != f.keyFile.empty()) return usageError("-cert and -keyfile go together");
  // Testing the certificate alone is enough, because the line above has made sure that a key comes
  // with one.
  if (f.insecureHttp && !f.certFile.empty()) return usageError("-insecure-http and -cert exclude each other");
  // Has to wait until all flags are read: -insecure-http may come before the -listen that makes it
  // acceptable or not.
  if (f.insecureHttp && !isLoopback(f.listenHost))
    return usageError("-insecure-http serves loopback addresses only, not " + f.listenHost);
  if (f.fleetOpen && !isLoopback(f.listenHost))
    return usageError("-fleet-open serves loopback addresses only, not " + f.listenHost);
  // Relies on 0 meaning that -fail-status was not given.
  if (f.failBodyBytes > 0 && f.failStatus == 0) return usageError("-fail-body-bytes needs -fail-status");
  return f;
}

// The listing is written by hand: its defaults and bounds are plain text that nothing ties to
// Flags or the constants. A flag that is added or changed in defineFlags must be changed here as
// well, or the help will disagree with the program.
std::string usage() {
  // A raw string prints exactly as it stands, indentation and line ends included. The text starts
  // right behind the parenthesis, so that no blank line comes first.
  return R"(usage: korvid-cp [flags]

The development control plane: enrols agents with fleet keys, verifies their KRV1
signed reports, stores both in SQLite (or PostgreSQL, with -db) and answers each report from answer files.

The first line on standard output is "korvid-cp listening on SCHEME://HOST:PORT";
with a generated certificate the second is "korvid-cp certificate PATH" (the PEM
file an agent must trust); then "korvid-cp fleet page URL" when the fleet pages
are served. One log line per exchange goes to standard error.

flags:
  -listen ADDR:PORT     address to listen on (default 127.0.0.1:8443); port 0 picks
                        a free port, printed on the first line
  -data DIR             folder of the database (korvid-cp.db) and of the generated
                        certificate (cert.pem, key.pem) (default korvid-cp-data)
  -db CONNINFO          keep everything in this PostgreSQL database instead of
                        SQLite (postgresql://USER@HOST:PORT/DB?passfile=PATH or
                        libpq's key=value form); several korvid-cp nodes may
                        share it. A password is refused here: it goes in a
                        password file (passfile= or PGPASSFILE)
  -balancer ADDR        a load balancer at this IP address puts a PROXY header
                        (version 2: haproxy's send-proxy-v2) before each
                        connection; the client it names counts for the
                        connection bound, the failure throttle and the log. A
                        connection from ADDR without one is closed. Repeatable
  -cert FILE            PEM certificate to serve instead of a generated one
  -keyfile FILE         PEM private key of -cert
  -insecure-http        serve plain HTTP (loopback addresses only; for tests)
  -keys-file FILE       NAME=KEY lines: accept KEY as a key of fleet NAME; blank
                        lines and lines starting with # are skipped. The file must
                        be readable by its owner only (mode 0600 or 0400)
  -fleet-key NAME=KEY   one more key, for development: the command line is
                        visible to every local user; repeatable. At least one key
                        is needed, from either source
  -answers DIR          answer files, looked at each report: <machine_id>.json,
                        else fleet-<NAME>.json, else default.json. Without a file
                        the answer is 204 with no body. A file that does not
                        hold is refused (logged, listed on the fleet page) and
                        its last good answer is served meanwhile
  -fail-status N        answer every report with status N (after verifying and
                        storing it); overrides answer files
  -fail-body-bytes M    with -fail-status: a text body of M bytes (default empty)
  -max-body BYTES       largest request body accepted; larger ones get 413
                        (default 8388608: a report listing 10,000 sites fits;
                        an enrolment is held to 65536 whatever this says)
  -retention-days N     prune reports older than N days, every hour in the
                        background; a machine's latest report is always kept;
                        0 keeps every age (default 30)
  -retention-reports M  keep at most M reports per machine, the newest; 0: no
                        bound (default 0)
  -request-deadline DURATION
                        time a client has to send a whole request, from its
                        connection on (on a kept connection, from the request's
                        first byte); slower ones get 408 (default 10s)
  -keep-alive DURATION  how long a connection waits for its next request once a
                        request was answered; 0 closes every connection after
                        its answer (default 1m0s)
  -max-skew DURATION    largest distance between a signature's time stamp and the
                        server's clock (default 5m)
  -admin-token-file [NAME=]FILE
                        enable GET /api/v1/machines and GET /api/v1/reports?machine=ID
                        for "Authorization: Bearer TOKEN", TOKEN being the first
                        line of FILE (owner-only, as -keys-file) (default: disabled);
                        repeatable, one token per holder: NAME (default "admin")
                        is who the audit log names for changes made with it
  -admin-token TOKEN    the same with TOKEN given here (named "admin"), for
                        development; a file given too takes precedence
                        A token also opens the fleet pages (GET /fleet): sent
                        as that header, or typed once into their sign-in form,
                        which opens a session of 12 hours (kept over restarts)
  -fleet-open           serve the fleet pages without the token (development;
                        loopback addresses only)
  -webhook URL          POST a JSON event to URL when a machine's worst status
                        changes, when it goes silent and when it comes back;
                        repeatable (at most 16 with -webhook-text). https is
                        the norm; http is sent as it is, readable on the way
  -webhook-text URL     the same with the body {"text": "…"} that chat tools take
  -public-url URL       korvid-cp's address as readers reach it, for the links
                        in events (default: made from -listen)
  -silent-after DURATION  a machine is silent once no report came for this long
                        (default: three of its report intervals, 60 s each
                        when the answers ask none)
  -webhook-retry DURATION  first retry of a failed delivery; each next one
                        waits twice as long, at most 10 min (default 10s)
  -webhook-give-up DURATION  abandon a delivery this long after its event
                        (default 6h0m0s)
  -h, -help             print this text and exit

answer file (JSON object, every member optional):
  "next_report"  seconds until the next report (integer)
  "refresh"      list of probe or check identifiers to run again
  "config"       pushed configuration: "thresholds", "disabled", "intervals",
                 "site_paths"; its "version" is computed by the server, empty
                 members are dropped (the agent does not keep them)
  "status"       HTTP status of the answer (default 200; 204 sends no body)
  "body"         text sent verbatim instead of the answer built from the above
  "body_bytes"   instead of "body": a text body of that many bytes
)";
}

}  // namespace korvid::cp
