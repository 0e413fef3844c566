/*
 * Builds two texts for a Linux host: the unit file, and the shell commands that prepare what the
 * unit relies on. Both must name the same account, folder and mode, because systemd places
 * StateDirectory=korvid at /var/lib/korvid; a change to one text needs the same change in the
 * other.
 */
#include "agent/service/systemd_unit.h"

namespace korvid::agent {

namespace {

// Stops right after the program path, with no line end, so that systemdUnit can still add an
// option to the ExecStart line.
constexpr std::string_view kUnitHead =
    "[Unit]\n"
    "Description=Kestrelon korvid (agent de supervision)\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "# No -key here: every local user can read a command line. The agent reads\n"
    "# the fleet key from the file fleet-key in its state folder (below), which\n"
    "# systemd names in $STATE_DIRECTORY; korvid -systemd -key KST-... says how to\n"
    "# put it there.\n"
    "ExecStart=/usr/local/bin/korvid";

// The leading line end closes ExecStart; without it Restart= would become part of the command.
constexpr std::string_view kUnitTail =
    "\n"
    "Restart=always\n"
    "RestartSec=10\n"
    "# Exit status 3 means the state file is unreadable. The agent then stops and\n"
    "# leaves the file for a person to look at (the machine falls silent on the\n"
    "# control plane); restarting would only fail again.\n"
    "RestartPreventExitStatus=3\n"
    "# A fixed system account rather than DynamicUser=: a dynamic account forces\n"
    "# NoNewPrivileges=, which would make the privileged path of the remediation\n"
    "# tool tendril impossible. The account itself holds no privilege.\n"
    "User=korvid\n"
    "Group=korvid\n"
    "# The state folder, mode 0700 and owned by the account, holds the machine's\n"
    "# private key; it is never readable by other accounts.\n"
    "StateDirectory=korvid\n"
    "StateDirectoryMode=0700\n"
    "# adm gives read access to the web server's logs, www-data to the PHP FastCGI\n"
    "# pool sockets of every site, so one unprivileged agent can query all of them.\n"
    "SupplementaryGroups=adm www-data\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// Single quotes keep the shell from reading anything in the key.
std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: a'b becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

// The order matters: install -o needs the account to exist, and the key file needs its folder. The
// id test skips useradd when the account is already there. Passing the key as an argument to %s
// keep printf from interpreting percent signs or backslashes in it.
std::string systemdKeySteps(std::string_view key) {
  return "# Before the first start, as root: the fleet key goes into the unit's state\n"
         "# folder, readable by the korvid account only.\n"
         "id -u korvid >/dev/null 2>&1 || useradd --system --user-group --home-dir /var/lib/korvid "
         "--shell /usr/sbin/nologin korvid\n"
         "install -d -o korvid -g korvid -m 0700 /var/lib/korvid\n"
         "printf '%s\\n' " + shellQuoted(key) +
         " | install -o korvid -g korvid -m 0600 /dev/stdin /var/lib/korvid/fleet-key\n";
}

std::string systemdUnit(bool autoRemediate) {
  std::string unit(kUnitHead);
  if (autoRemediate) unit += " -auto-remediate";
  unit += kUnitTail;
  return unit;
}

}  // namespace korvid::agent
