#include "agent/service/systemd_unit.h"

namespace korvid::agent {

namespace {

constexpr std::string_view kUnitHead =
    "[Unit]\n"
    "Description=Kestrelon korvid (agent de supervision)\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "ExecStart=/usr/local/bin/korvid -key ";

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

}  // namespace

std::string systemdUnit(std::string_view key, bool autoRemediate) {
  std::string unit(kUnitHead);
  unit += key;
  if (autoRemediate) unit += " -auto-remediate";
  unit += kUnitTail;
  return unit;
}

}  // namespace korvid::agent
