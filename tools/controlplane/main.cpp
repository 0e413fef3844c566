// korvid-cp: wires the flags, the database, the certificate and the handlers,
// announces where it listens, and serves until interrupted.
#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "answers.h"
#include "auth.h"
#include "backup.h"
#include "base/log.h"
#include "flags.h"
#include "handlers.h"
#include "retention.h"
#include "server.h"
#include "postgres_engine.h"
#include "storage.h"
#include "tls.h"
#include "webhook_sender.h"

namespace {

using namespace korvid;
using namespace korvid::cp;

int usageFailure(const std::string& text) {
  std::cerr << "korvid-cp: " << text << "\n(korvid-cp -h lists the flags)\n";
  return 2;
}

int startFailure(const std::string& text) {
  std::cerr << "korvid-cp: " << text << "\n";
  return 1;
}

int64_t wallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Error prepareDataDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::New("data folder " + dir + ": " + ec.message());
  // The database holds public keys only, but the generated private key lives here too.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Error::New("data folder " + dir + ": " + ec.message());
  return {};
}

// The silence watcher and the webhook sender; listenUrl is where korvid-cp
// listens, the base of the links in events unless -public-url says otherwise.
Result<std::unique_ptr<AlertTasks>> startAlerts(const Flags& flags, Storage& storage, const std::string& listenUrl) {
  using namespace std::chrono_literals;
  AlertSettings s;
  s.webhooks = flags.webhooks;
  s.publicUrl = flags.publicUrl.empty() ? listenUrl : flags.publicUrl;
  s.silentAfterMs = toMillis(flags.silentAfter);
  s.retry = flags.webhookRetry;
  // A short threshold is watched more often, so that it shows when it says.
  if (flags.silentAfter > Duration::zero()) s.watchEvery = std::clamp<Duration>(flags.silentAfter / 4, 100ms, 5s);
  s.sendEvery = std::clamp<Duration>(flags.webhookRetry.firstRetry / 2, 100ms, 1s);
  platform::HttpClientOptions options;
  options.timeout = s.postDeadline;
  auto client = platform::NewHttpClient(options);
  if (!client) return Error::Wrap("webhook client: " + client.error().text(), client.error());
  return std::make_unique<AlertTasks>(storage, std::move(s), std::move(*client), defaultLogger(), wallClockMs);
}

int run(const Flags& flags) {
  FleetKeys keys;
  for (const auto& entry : flags.fleetKeys)
    if (Error e = keys.add(entry)) return usageFailure("-fleet-key: " + e.text());
  if (!flags.keysFile.empty())
    if (Error e = keys.addFile(flags.keysFile)) return usageFailure(e.text());
  if (keys.empty()) return usageFailure("no fleet key: give -keys-file FILE or -fleet-key NAME=KEY");
  AdminTokens adminTokens;
  for (const auto& spec : flags.adminTokenFiles)
    if (Error e = adminTokens.addFile(spec)) return usageFailure("-admin-token-file: " + e.text());
  if (flags.adminTokenFiles.empty() && !flags.adminToken.empty())
    if (Error e = adminTokens.add(kDefaultAdminName, flags.adminToken)) return usageFailure("-admin-token: " + e.text());

  if (Error e = prepareDataDir(flags.dataDir)) return startFailure(e.text());
  auto storage = flags.database.empty()
                     ? Storage::Open((std::filesystem::path(flags.dataDir) / "korvid-cp.db").string())
                     : Storage::OpenPostgres(flags.database);
  if (!storage) return startFailure(storage.error().text());
  if (!flags.database.empty()) defaultLogger().info("database", {{"postgres", postgresPlace(flags.database)}});
  (*storage)->setWebhooks(flags.webhooks);

  std::string certPath;
  CertFiles files{flags.certFile, flags.keyFile, false};
  if (!flags.insecureHttp) {
    if (files.cert.empty()) {
      auto made = ensureCertificate(flags.dataDir, flags.listenHost);
      if (!made) return startFailure("certificate: " + made.error().text());
      files = *made;
    }
    certPath = std::filesystem::absolute(files.cert).string();
  }
  ServerLimits limits;
  limits.maxBody = flags.maxBody;
  limits.requestDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(flags.requestDeadline);
  limits.idleTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(flags.keepAlive);
  limits.balancers = flags.balancers;
  raiseOpenFileLimit();
  auto server = Server::New(flags.insecureHttp ? "" : files.cert, flags.insecureHttp ? "" : files.key, limits);
  if (!server) return startFailure(server.error().text());
  Server* srv = server->get();
  if (files.generated) defaultLogger().info("certificate generated", {{"path", certPath}});

  AnswerSource answers(flags.answersDir, flags.failStatus, flags.failBodyBytes, defaultLogger());
  ControlPlaneSettings settings;
  settings.maxSkew = flags.maxSkew;
  settings.adminTokens = adminTokens;
  settings.maxBody = flags.maxBody;
  settings.fleetOpen = flags.fleetOpen;
  settings.secureCookie = !flags.insecureHttp;
  settings.webhooks = flags.webhooks;
  settings.silentAfterMs = toMillis(flags.silentAfter);
  // Without an age bound, the timeline still shows a bounded span.
  if (flags.retentionDays > 0) settings.historySpanMs = flags.retentionDays * 24 * 3600 * 1000;
  ControlPlane cp(**storage, keys, answers, settings, defaultLogger(), wallClockMs);
  cp.install(*srv);

  auto bound = srv->bind(flags.listenHost, flags.listenPort);
  if (!bound) return startFailure("cannot listen on " + flags.listenHost + ":" + std::to_string(flags.listenPort));
  const int port = *bound;

  std::string host = flags.listenHost.find(':') != std::string::npos ? "[" + flags.listenHost + "]" : flags.listenHost;
  // Tests read these lines to learn the port and the certificate to trust.
  std::cout << "korvid-cp listening on " << (flags.insecureHttp ? "http" : "https") << "://" << host << ":" << port
            << std::endl;
  if (!certPath.empty()) std::cout << "korvid-cp certificate " << certPath << std::endl;
  if (flags.fleetOpen || !adminTokens.empty())
    std::cout << "korvid-cp fleet page " << (flags.insecureHttp ? "http" : "https") << "://" << host << ":" << port
              << "/fleet" << std::endl;

  // Interrupts are taken by one thread that stops the server; every other thread
  // (the server's pool included) inherits the blocked mask set here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    srv->stop();  // also when it comes before the accept loop runs
  });

  RetentionPolicy retention{flags.retentionDays * 24 * 3600 * 1000, flags.retentionReports};
  RetentionTask pruner(**storage, retention, kRetentionEvery, defaultLogger(), wallClockMs);
  auto alerts = startAlerts(flags, **storage,
                            (flags.insecureHttp ? "http://" : "https://") + host + ":" + std::to_string(port));
  if (!alerts) return startFailure(alerts.error().text());
  bool served = srv->listen();
  (*alerts)->stop();
  pruner.stop();
  pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter when the server ended on its own
  waiter.join();
  defaultLogger().info("stopped");
  return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) return startFailure("libsodium cannot start");

  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.front() == "backup")
    return runBackup(std::vector<std::string>(args.begin() + 1, args.end()), Flags{}.dataDir);
  auto flags = parseFlags(args);
  if (!flags) return usageFailure(flags.error().text());
  if (flags->help) {
    std::cout << usage();
    return 0;
  }
  return run(*flags);
}
