/*
 * Asks the local backup server for its job sessions through a PowerShell child process.
 * vbrSessions picks a shell, builds the script around the module manifest found on disk, runs it
 * and hands the output to parseVBRSessions, then vbrCheck turns each session into a check. A
 * failure on the way ends as text in the answer, with hints about the module and the rights. Every
 * question to the machine goes through the VeeamCalls argument, and no state is kept between runs.
 */
#include "probes/veeam/vbr_shell.h"

#include "base/text.h"
#include "probes/veeam/vbr_sessions.h"
#include "probes/veeam/veeam_checks.h"
#include "probes/veeam/veeam_text.h"

namespace korvid::probes {
namespace {

constexpr const char* kServerKey = "SOFTWARE\\Veeam\\Veeam Backup and Replication";
constexpr const char* kManifest = "Console\\Veeam.Backup.PowerShell\\Veeam.Backup.PowerShell.psd1";
constexpr const char* kStandardFolders[] = {
    "C:\\Program Files\\Veeam\\Backup and Replication",
    "C:\\Program Files (x86)\\Veeam\\Backup and Replication",
};
constexpr const char* kPwsh7 = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
// Below the system folder.
constexpr const char* kWindowsPowerShell = "WindowsPowerShell\\v1.0\\powershell";

// Windows paths are handled as Windows paths whatever the build, so the rules
// are tested everywhere.
bool isSep(char c) { return c == '\\' || c == '/'; }

// Trailing separators must be stripped by the caller: "C:\a\b" gives "C:\a", while "C:\a\b\" would
// only lose its last character. "C:\a" gives "C:\", "C:" stays itself and a bare name gives ".".
std::string windowsParent(std::string p) {
  size_t at = p.find_last_of("\\/");
  if (at == std::string::npos) return p.size() == 2 && p[1] == ':' ? p : ".";
  // The root of a volume keeps its separator ("C:\").
  if (at == 2 && p[1] == ':') return p.substr(0, 3);
  if (at == 0) return p.substr(0, 1);
  return p.substr(0, at);
}

std::string windowsJoin(const std::string& dir, const std::string& rel) {
  if (dir.empty() || isSep(dir.back())) return dir + rel;
  return dir + "\\" + rel;
}

// Inside PowerShell single quotes nothing is expanded and a quote is written twice, so D:\it's
// becomes 'D:\it''s'. A path with blanks or "$" thus stays one literal argument.
std::string psSingleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

}  // namespace

std::string vbrModulePath(const VeeamCalls& facts) {
  auto core = facts.regString(kServerKey, "CorePath");
  if (core && !core->empty()) {
    // The manifest lies beside the CorePath folder, not in it: "D:\Veeam\Backup\" is stripped to
    // "D:\Veeam\Backup", its parent is "D:\Veeam", and kManifest is appended to that.
    std::string p = *core;
    while (!p.empty() && p.back() == '\\') p.pop_back();
    std::string candidate = windowsJoin(windowsParent(p), kManifest);
    if (facts.fileExists(candidate)) return candidate;
  }
  for (const char* folder : kStandardFolders) {
    std::string candidate = windowsJoin(folder, kManifest);
    if (facts.fileExists(candidate)) return candidate;
  }
  return {};
}

std::string vbrShell(const VeeamCalls& facts) {
  if (auto p = facts.lookTrustedPath("pwsh")) return *p;
  if (facts.fileExists(kPwsh7)) return kPwsh7;
  return facts.systemProgram(kWindowsPowerShell).value_or("");
}

// The statements are joined into one line and passed as a single argument. $n gathers the message
// of each step that failed without ending the script; it is printed only when the script gives up.
std::string vbrPSCommand(const std::string& modulePath) {
  std::string module = modulePath.empty() ? "Veeam.Backup.PowerShell" : psSingleQuoted(modulePath);
  std::string s;
  // A value that cannot be converted to a date prints as empty text, which parseVBRSessions reads
  // as the zero instant.
  s += "function _d($v){try{([datetime]$v).ToString('o')}catch{''}}; ";
  // The output is later parsed as JSON and its names are shown in checks, so accented job names
  // must not depend on the console's code page.
  s += "[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";
  s += "$n=@(); ";
  s += "try{Import-Module " + module +
       " -DisableNameChecking -ErrorAction Stop}catch{$n+='import: '+$_.Exception.Message}; ";
  // The snap-in is tried only while Get-VBRJob is still missing, that is when the import did not
  // provide it.
  s += "if(-not(Get-Command Get-VBRJob -ErrorAction SilentlyContinue)){try{Add-PSSnapin "
       "VeeamPSSnapIn -ErrorAction Stop}catch{$n+='snapin: '+$_.Exception.Message}}; ";
  s += "if(-not(Get-Command Get-VBRJob -ErrorAction SilentlyContinue)){"
       "$m=(Get-Module -ListAvailable -Name 'Veeam*' | ForEach-Object {$_.Name}) -join ','; "
       "Write-Error ('cmdlet Veeam absente. '+($n -join ' | ')+' | modules visibles: '+$m); "
       "exit 1}; ";
  // Stops at the first server name that accepts the connection. When neither does, the query below
  // still runs and its failure reports both messages.
  s += "foreach($c in @($env:COMPUTERNAME,'localhost')){try{Connect-VBRServer -Server $c "
       "-ErrorAction Stop; break}catch{$n+='connect('+$c+'): '+$_.Exception.Message}}; ";
  // Without Get-VBRSession, or when it yields nothing, the job's newest entry of
  // Get-VBRBackupSession is taken by matching identifiers. A job with no session at all is
  // reported as NeverRan, and with no job nothing is printed, which parses as an empty list.
  s += "try{$h=[bool](Get-Command Get-VBRSession -ErrorAction SilentlyContinue); "
       "$o=foreach($j in Get-VBRJob){$x=$null; "
       "if($h){$x=Get-VBRSession -Job $j -Last -ErrorAction SilentlyContinue}; "
       "if(-not $x){$x=Get-VBRBackupSession -ErrorAction SilentlyContinue | "
       "Where-Object {[string]$_.JobId -eq [string]$j.Id} | "
       "Sort-Object CreationTime -Descending | Select-Object -First 1}; "
       "if($x){[pscustomobject]@{Job=$j.Name; Result=[string]$x.Result; State=[string]$x.State; "
       "Start=(_d ($x.CreationTime ?? $x.CreationTimeUtc)); End=(_d ($x.EndTime ?? $x.EndTimeUtc))}}"
       "else{[pscustomobject]@{Job=$j.Name; Result='NeverRan'; State='None'; Start=''; End=''}}}; "
       "if($o){$o | ConvertTo-Json -Compress}}"
       "catch{Write-Error (($n -join ' | ')+' || query: '+$_.Exception.Message); exit 1}";
  // Puts the words psError searches for at the very end of the script, so that its cut drops the
  // whole echoed line.
  s += " # ConvertTo-Json -Compress";
  return s;
}

VBRAnswer vbrSessions(const ContextPtr& ctx, const VeeamCalls& facts, Duration staleAfter) {
  platform::ChildCommand cmd;
  cmd.program = vbrShell(facts);

  cmd.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
              vbrPSCommand(vbrModulePath(facts))};
  // The backup server is local: a proxy set for the agent must not reroute
  // the module's own connections.
  cmd.env = {{"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""}, {"NO_PROXY", "*"}};
  cmd.grace = 10s;
  platform::ChildOutput run;
  // No shell in a place the administrators keep: none is looked for elsewhere.
  if (cmd.program.empty()) {
    run.error = Error::New("programme « powershell » introuvable dans le dossier système");
  } else {
    run = facts.run(ctx, cmd);
  }

  if (run.error) {
    // The error stream is preferred only when the shell really ran and exited with a non-zero
    // code; otherwise run.error is the one explanation there is.
    bool failedWithText = run.started && run.exitCode && *run.exitCode != 0 && !run.err.empty();
    std::string text = failedWithText ? psError(run.err) : run.error.text();
    std::string module = vbrModulePath(facts);
    if (!module.empty()) {
      text += " [module localisé : " + module + "]";
    } else {
      text += " [module NON localisé : clé CorePath et chemins standards absents]";
    }
    std::string lower = asciiLower(text);
    // The capital É is listed apart because ASCII lowering leaves it alone: "REFUSÉ" becomes
    // "refusÉ".
    if (lower.find("denied") != std::string::npos || lower.find("refusé") != std::string::npos ||
        lower.find("refusÉ") != std::string::npos) {
      text += " [droits insuffisants : exécuter orvex en administrateur — en service LocalSystem, "
              "le problème disparaît]";
    }
    return {{}, text};
  }

  auto sessions = parseVBRSessions(run.out);
  if (!sessions) return {{}, "sortie illisible : " + compactMessage(sessions.error().text())};
  VBRAnswer answer;
  // One instant for the whole list, so that all jobs are aged against the same moment.
  Instant now = facts.now();
  for (const auto& s : *sessions) answer.checks.push_back(vbrCheck(s, now, staleAfter));
  return answer;
}

}  // namespace korvid::probes
