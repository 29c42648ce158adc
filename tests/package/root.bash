# Sourced by the checks that need root (clean roots, apt-get install).
# root_command NAME sets the array sudo to what runs a command as root:
# nothing as root, else sudo where it works (without a password, or asking
# for one at a terminal), with JOBS and DEBIAN_FRONTEND passed on. Otherwise it says why NAME
# cannot run and returns 77 (skipped), or 1 under CI=true, where every check
# must run.
root_command() {
  local name=$1 why
  sudo=()
  [ "$(id -u)" -ne 0 ] || return 0
  if ! command -v sudo >/dev/null; then
    why="needs root, and sudo is not installed"
  elif sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; then
    sudo=(sudo env "JOBS=${JOBS:-}" ${DEBIAN_FRONTEND:+"DEBIAN_FRONTEND=$DEBIAN_FRONTEND"})
    return 0
  else
    why="needs root, and sudo would not run it"
  fi
  if [ "${CI:-}" = true ]; then
    echo "$name: $why" >&2
    return 1
  fi
  echo "$name: skipped: $why" >&2
  return 77
}
