// JSON forms of the inventory records: members in field order, the marked ones
// left out when empty.
#include "inventory/records.h"

#include "base/json_record.h"

namespace korvid::inventory {

// Each call hands m a key, the field and the rule for an empty value. A site with nothing but the
// name "a" is written as {"name":"a","ports":null,"https":false,"files":null}. The header defines
// the inventory version as a hash over the sites, so a change of key, order or rule here can
// change the version of sites that did not change.
template <RecordOf<Site> R, class Members>
void jsonMembers(R& s, Members& m) {
  m("name", s.Name);
  m("aliases", s.Aliases, written::unlessEmpty);
  m("ports", s.Ports, written::nullWhenEmpty);
  m("https", s.HTTPS);
  m("https_redirect", s.HTTPSRedirect, written::unlessEmpty);
  m("redirect_to", s.RedirectTo, written::unlessEmpty);
  m("document_root", s.DocumentRoot, written::unlessEmpty);
  m("user", s.User, written::unlessEmpty);
  m("group", s.Group, written::unlessEmpty);
  m("php", s.PHP, written::unlessEmpty);
  m("cert", s.Cert, written::unlessEmpty);
  m("files", s.Files, written::nullWhenEmpty);
}

// web_bytes and files are written even when 0; for the other numbers a reader must take a missing
// key as 0.
template <RecordOf<SiteUsage> R, class Members>
void jsonMembers(R& u, Members& m) {
  m("client", u.Client);
  m("web_bytes", u.WebBytes);
  m("log_bytes", u.LogBytes, written::unlessEmpty);
  m("backup_bytes", u.BackupBytes, written::unlessEmpty);
  m("files", u.Files);
  m("db_bytes", u.DBBytes, written::unlessEmpty);
  m("databases", u.Databases, written::unlessEmpty);
}

// Both maps iterate in key order, so equal contents are written in the same order.
template <RecordOf<Usage> R, class Members>
void jsonMembers(R& u, Members& m) {
  m("measured_at", u.MeasuredAt);
  m("partial", u.Partial, written::unlessEmpty);
  m("sites", u.Sites, written::nullWhenEmpty);
  m("databases", u.Databases, written::nullWhenEmpty);
}

// active is written even when false, whereas a false ssl is left out and must be read back as
// false.
template <RecordOf<DeclaredSite> R, class Members>
void jsonMembers(R& d, Members& m) {
  m("id", d.ID);
  m("domain", d.Domain);
  m("type", d.Type);
  m("parent_id", d.ParentID, written::unlessEmpty);
  m("user", d.User, written::unlessEmpty);
  m("client", d.Client, written::unlessEmpty);
  m("client_name", d.ClientName, written::unlessEmpty);
  m("quota_mb", d.QuotaMB, written::unlessEmpty);
  m("php", d.PHP, written::unlessEmpty);
  m("active", d.Active);
  m("ssl", d.SSL, written::unlessEmpty);
  m("databases", d.Databases, written::unlessEmpty);
}

template <RecordOf<Declared> R, class Members>
void jsonMembers(R& d, Members& m) {
  m("read_at", d.ReadAt);
  m("sites", d.Sites, written::nullWhenEmpty);
}

template <RecordOf<Inventory> R, class Members>
void jsonMembers(R& inv, Members& m) {
  m("source", inv.Source);
  m("version", inv.Version);
  m("scanned_at", inv.ScannedAt);
  m("sites", inv.Sites);  // [] when no site was found
  m("addresses", inv.Addresses, written::unlessEmpty);
  m("errors", inv.Errors, written::unlessEmpty);
  // The test is for presence, not content: a Usage that is set but holds nothing is still written,
  // with null for its sites and databases. ScanApache sets neither optional, so its reports carry
  // neither key.
  m("usage", inv.Usage, written::unlessAbsent);
  m("declared", inv.Declared, written::unlessAbsent);
}

// These plain overloads are what the header declares; the member templates above are defined only
// here, so other files write records through these.
void writeJson(JsonWriter& w, const Site& s) { writeRecord(w, s); }
void writeJson(JsonWriter& w, const SiteUsage& u) { writeRecord(w, u); }
void writeJson(JsonWriter& w, const Usage& u) { writeRecord(w, u); }
void writeJson(JsonWriter& w, const DeclaredSite& d) { writeRecord(w, d); }
void writeJson(JsonWriter& w, const Declared& d) { writeRecord(w, d); }
void writeJson(JsonWriter& w, const Inventory& inv) { writeRecord(w, inv); }

}  // namespace korvid::inventory
