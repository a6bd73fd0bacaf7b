# Sourced by the scripts that need Debian packages.
#   apt_ensure PACKAGE...   installs those of PACKAGE... that are missing
# Refreshes the package lists first, once, and only when something is
# missing, so that a fresh machine (empty lists) works and a set-up one
# costs no network.

apt_missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

apt_ensure() {
  local missing
  mapfile -t missing < <(apt_missing "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing system packages: ${missing[*]}" >&2
  # Another installation may hold the package lock for a while: wait for it.
  local wait_lock=(-o DPkg::Lock::Timeout=600)
  $sudo_cmd apt-get "${wait_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${wait_lock[@]}" install -y -qq "${missing[@]}" >/dev/null
}
