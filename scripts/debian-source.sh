# Sourced by the scripts that build a library from Debian 13's source packages
# (tls-deps.sh, curl-deps.sh). apt-get source needs deb-src lists; they are
# fetched with a private source list AND a private lists folder, so the
# machine's own package lists stay untouched.

# debian_source_lists NAME PACKAGE: checks the build tools, then sets $work (a
# folder removed at exit) and apt_private (the apt options that use the private
# lists), and fetches the lists. NAME begins the messages. The security suite
# may be out of reach: the main one is enough to go on.
debian_source_lists() {
  local name=$1 package=$2 tool keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  for tool in cmake ninja gcc dpkg-source; do
    command -v "$tool" >/dev/null || { echo "$name: $tool missing (scripts/deps.sh installs it)" >&2; exit 1; }
  done
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  mkdir -p "$work/lists/partial"
  cat >"$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security trixie-security main
deb-src [signed-by=$keyring] http://deb.debian.org/debian trixie main
LIST
  apt_private=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
               -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  echo "$name: fetching the $package source package"
  apt-get -qq "${apt_private[@]}" update || true
}
