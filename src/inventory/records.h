// The site inventory as it travels in reports: the inventory, its sites, the
// records the format declares for usage and declared sites (never filled here),
// their JSON forms, and the version that changes only when the sites or the
// addresses do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/instant.h"
#include "base/json.h"

namespace korvid::inventory {

struct Site {
  std::string Name;                  // "name"
  std::vector<std::string> Aliases;  // "aliases", omitted when empty
  std::vector<int64_t> Ports;        // "ports", null when empty
  bool HTTPS = false;                // "https"
  bool HTTPSRedirect = false;        // "https_redirect", omitted when false
  std::string RedirectTo;            // "redirect_to", omitted when empty
  std::string DocumentRoot;          // "document_root", omitted when empty
  std::string User;                  // "user", omitted when empty
  std::string Group;                 // "group", omitted when empty
  std::string PHP;                   // "php", omitted when empty
  std::string Cert;                  // "cert", omitted when empty
  std::vector<std::string> Files;    // "files", null when empty
};

struct SiteUsage {
  std::string Client;                  // "client"
  int64_t WebBytes = 0;                // "web_bytes"
  int64_t LogBytes = 0;                // "log_bytes", omitted when 0
  int64_t BackupBytes = 0;             // "backup_bytes", omitted when 0
  int64_t Files = 0;                   // "files"
  int64_t DBBytes = 0;                 // "db_bytes", omitted when 0
  std::vector<std::string> Databases;  // "databases", omitted when empty
};

struct Usage {
  Instant MeasuredAt;                         // "measured_at"
  bool Partial = false;                       // "partial", omitted when false
  std::map<std::string, SiteUsage> Sites;     // "sites", null when empty
  std::map<std::string, int64_t> Databases;   // "databases", null when empty
};

struct DeclaredSite {
  int64_t ID = 0;                      // "id"
  std::string Domain;                  // "domain"
  std::string Type;                    // "type"
  int64_t ParentID = 0;                // "parent_id", omitted when 0
  std::string User;                    // "user", omitted when empty
  std::string Client;                  // "client", omitted when empty
  std::string ClientName;              // "client_name", omitted when empty
  int64_t QuotaMB = 0;                 // "quota_mb", omitted when 0
  std::string PHP;                     // "php", omitted when empty
  bool Active = false;                 // "active"
  bool SSL = false;                    // "ssl", omitted when false
  std::vector<std::string> Databases;  // "databases", omitted when empty
};

struct Declared {
  Instant ReadAt;                   // "read_at"
  std::vector<DeclaredSite> Sites;  // "sites", null when empty
};

struct Inventory {
  std::string Source;                  // "source": "apache"
  std::string Version;                 // "version": 16 lower-case hex digits
  Instant ScannedAt;                   // "scanned_at"
  std::vector<Site> Sites;             // "sites", [] when empty
  std::vector<std::string> Addresses;  // "addresses", omitted when empty
  std::vector<std::string> Errors;     // "errors", omitted when empty
  std::optional<inventory::Usage> Usage;        // "usage", omitted when absent
  std::optional<inventory::Declared> Declared;  // "declared", omitted when absent
};

void writeJson(JsonWriter& w, const Site& s);
void writeJson(JsonWriter& w, const SiteUsage& u);
void writeJson(JsonWriter& w, const Usage& u);
void writeJson(JsonWriter& w, const DeclaredSite& d);
void writeJson(JsonWriter& w, const Declared& d);
void writeJson(JsonWriter& w, const Inventory& inv);

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of
// {"S":<sites>,"A":<addresses>}, sites written [] and no addresses null when
// empty. Neither the scan time nor the problems enter it.
std::string inventoryVersion(const std::vector<Site>& sites,
                             const std::vector<std::string>& addresses);

}  // namespace korvid::inventory
