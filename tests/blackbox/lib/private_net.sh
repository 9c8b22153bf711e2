# Sourced by the black-box scripts that need the runtime's real address to
# themselves. run_in_private_network LINE runs the shell command line LINE in
# a network namespace of its own, its loopback up (as root, or else in a user
# namespace), in place of the script; where no such namespace can be made the
# script is skipped (exit 77).
run_in_private_network() {
  local run="ip link set lo up && exec $1"
  if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c "$run"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c "$run"
  fi
  echo "SKIP: no private network namespace available"
  exit 77
}
