/*
 * Decides what one certificate reading means by comparing its fingerprint with the remembered one.
 * A first sighting gives OK and a mismatch gives Warn, and both return a new memory stamped with
 * the reading's time. A match returns no memory, so first_seen stays put and its age decides
 * between Warn and OK. Nothing is stored here: the caller saves the memory that comes back.
 */
#include "probes/cert.h"

#include "monitor/uptime_text.h"

namespace korvid::probes {

CertVerdict judgeCert(const CertFacts& f, Duration graceWindow) {
  const std::string port = std::to_string(f.port);
  auto check = [](monitor::Status s, std::string msg) {
    return monitor::mkCheck(kCertInfo.ID, kCertInfo.Type, s, std::move(msg));
  };
  const std::string& fp = f.cert.Thumbprint;

  // The memory created here also starts the grace window, so later runs that see the same
  // certificate warn until the window has passed.
  if (!f.memory) {
    auto c = check(monitor::Status::OK, "certificat de référence enregistré sur le port " + port);
    c = monitor::with(std::move(c), "thumbprint", fp);
    c = monitor::with(std::move(c), "subject", f.cert.Subject);
    return {{std::move(c)}, CertMemory{fp, f.now}};
  }

  const CertMemory& m = *f.memory;
  // An exact comparison: a fingerprint remembered in another case is another
  // text, and counts as a change.
  if (m.fingerprint == fp) {
    Duration age = f.now - m.first_seen;
    std::string since = m.first_seen.local().dateMinute();
    // The bound is exclusive: with a 48h window, an age of 47h still warns and exactly 48h counts
    // as stable.
    if (age < graceWindow) {
      auto c = check(monitor::Status::Warn, "certificat changé il y a " + monitor::formatUptime(age) +
                                                " (port " + port +
                                                ") — vérifier l'exception antivirus si Veeam est "
                                                "injoignable");
      c = monitor::with(std::move(c), "thumbprint", fp);
      c = monitor::with(std::move(c), "changed_at", since);
      return {{std::move(c)}, std::nullopt};
    }
    auto c = check(monitor::Status::OK, "certificat stable depuis le " + since + " (port " + port + ")");
    c = monitor::with(std::move(c), "thumbprint", fp);
    return {{std::move(c)}, std::nullopt};
  }

  auto c = check(monitor::Status::Warn,
                 "certificat changé sur le port " + port +
                     " — si Veeam redevient injoignable, l'exception SSL/TLS de l'antivirus pour ce "
                     "certificat est probablement à refaire");
  c = monitor::with(std::move(c), "previous_thumbprint", m.fingerprint);
  c = monitor::with(std::move(c), "current_thumbprint", fp);
  c = monitor::with(std::move(c), "subject", f.cert.Subject);
  // Once this memory is saved the next run matches it, so the previous fingerprint appears only in
  // this check.
  return {{std::move(c)}, CertMemory{fp, f.now}};
}

}  // namespace korvid::probes
