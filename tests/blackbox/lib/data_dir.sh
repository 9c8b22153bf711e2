# Sourced by the black-box scripts that run the app on a data folder of their
# own. Sets BUILD (the build folder the script was given, made absolute), TMP
# (a scratch folder, removed on exit, that is XDG_DATA_HOME) and D (the app's
# data folder in it, not yet made).
BUILD=$(cd "$1" && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export XDG_DATA_HOME="$TMP"
D="$TMP/com.tamberlinsystems.zarn-vantor"
