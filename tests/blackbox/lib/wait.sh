# Sourced by the black-box scripts: waiting for what another process brings
# about, looked at again every few hundredths of a second up to a deadline.

# wait_for SECONDS COMMAND...: runs COMMAND until it succeeds; fails (returns
# 1) once SECONDS have passed without it.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# answered FILE NAME [COUNT]: whether the runner's output FILE holds at least
# COUNT (1 unless given) answers to the command NAME.
answered() {
  [ "$(grep -c "^{\"cmd\":\"$2\"" "$1" 2>/dev/null)" -ge "${3:-1}" ]
}
