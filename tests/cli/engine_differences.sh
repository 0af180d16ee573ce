# shellcheck shell=bash
# The vazctl tests' view of tests/support/engine_differences.tsv, the one
# table of the known differences between the engines under test. Source it
# with VAZ_ENGINE set as the engine's env file sets it ("podman"; empty or
# unset for the Docker Engine).
#
#   difference KEY [NAME]   prints this engine's answer, NAME replaced;
#                           exits 1 (and says so) for an unknown key.
DIFFERENCES_TABLE=$(dirname "${BASH_SOURCE[0]}")/../support/engine_differences.tsv

difference() {
  local column=3
  [[ "${VAZ_ENGINE:-}" == podman ]] && column=4
  local answer
  answer=$(awk -F'\t' -v key="$1" -v column="$column" \
    '!/^#/ && $1 == key { print $column; found = 1 } END { exit !found }' "$DIFFERENCES_TABLE") || {
    echo "no row $1 in $DIFFERENCES_TABLE" >&2
    return 1
  }
  printf '%s\n' "${answer//NAME/${2:-}}"
}
