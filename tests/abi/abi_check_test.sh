#!/usr/bin/env bash
# scripts/abi against small libraries built here: a record of soname 1, then
# changes to it. Additions pass; a layout change, a removed function and a
# changed parameter fail while the soname stays; the same changes pass once
# the soname moved; a library without debug information or without a record
# fails.
#
#   abi_check_test.sh SOURCE_DIR SCRATCH_ROOT
set -uo pipefail

[[ $# -eq 2 ]] || { sed -n '2,8p' "$0" >&2; exit 2; }
readonly ABI=$1/scripts/abi
mkdir -p "$2"
SCRATCH=$(mktemp -d "$2/vzabi.XXXXXX")
source "$1/tests/cli/checks.sh"
readonly SCRATCH
trap remove_scratch EXIT
cd "$SCRATCH" || exit 1

mkdir include
cat >include/thing.h <<'H'
#include <string>
#define THING_EXPORT __attribute__((visibility("default")))
struct THING_EXPORT Thing {
  int size = 0;
#ifdef INSERTED_MEMBER
  long inserted = 0;
#endif
  std::string name;
  static int count(const Thing& thing);
#ifndef REMOVED_FUNCTION
  static int twice(const Thing& thing);
#endif
#ifdef CHANGED_PARAMETER
  static int named(const std::string& name);
#else
  static int named(const char* name);
#endif
#ifdef ADDED_FUNCTION
  static int added(const Thing& thing);
#endif
};
#ifdef ADDED_CLASS
struct THING_EXPORT Other {
  int size = 0;
  static int make();
};
#endif
H
cat >thing.cpp <<'C'
#include "thing.h"
int Thing::count(const Thing& thing) { return thing.size + static_cast<int>(thing.name.size()); }
#ifndef REMOVED_FUNCTION
int Thing::twice(const Thing& thing) { return 2 * thing.size; }
#endif
#ifdef CHANGED_PARAMETER
int Thing::named(const std::string& name) { return static_cast<int>(name.size()); }
#else
int Thing::named(const char* name) { return name[0]; }
#endif
#ifdef ADDED_FUNCTION
int Thing::added(const Thing& thing) { return thing.size; }
#endif
#ifdef ADDED_CLASS
int Other::make() { return 1; }
#endif
C

# library SONAME_NUMBER [g++ options...]: libthing.so.N built from thing.cpp.
library() {
  local number=$1
  shift
  g++ -std=c++17 -fPIC -shared -fvisibility=hidden -Iinclude -Wl,-soname,libthing.so."$number" \
    -o libthing.so."$number" "$@" thing.cpp || { echo "the test library did not build" >&2; exit 1; }
}

library 1 -g
run "$ABI" check libthing.so.1 records
check "without a record: fails" rc_is 1
check "without a record: says so" err_has "no recorded ABI of libthing"

run "$ABI" record libthing.so.1 records
check "record: done" rc_is 0
check "record: the file is named after the soname" [ -s records/libthing.so.1.abi ]
check "record: no path of this machine in it" [ -z "$(grep -F "$SCRATCH" records/libthing.so.1.abi)" ]

run "$ABI" check libthing.so.1 records
check "unchanged: passes" rc_is 0
check "unchanged: says so" out_has "libthing.so.1: no change against its recorded ABI"

for change in ADDED_FUNCTION ADDED_CLASS; do
  library 1 -g -D"$change"
  run "$ABI" check libthing.so.1 records
  check "$change, same soname: passes" rc_is 0
done

for change in INSERTED_MEMBER REMOVED_FUNCTION CHANGED_PARAMETER; do
  library 1 -g -D"$change"
  run "$ABI" check libthing.so.1 records
  check "$change, same soname: fails" rc_is 1
  check "$change, same soname: says to move the soname" err_has "changes the ABI of libthing.so.1"
  check "$change, same soname: shows abidiff's report" out_has "(Removed|Changed|changed)"
  library 2 -g -D"$change"
  run "$ABI" check libthing.so.2 records
  check "$change, soname moved: passes" rc_is 0
  check "$change, soname moved: says so" out_has "the soname moved from libthing.so.1 to libthing.so.2"
  check "$change, soname moved: asks for the new record" out_has "record its ABI"
done

library 0 -g
run "$ABI" check libthing.so.0 records
check "an older soname than recorded: fails" rc_is 1

library 1
run "$ABI" check libthing.so.1 records
check "without debug information: fails" rc_is 1
check "without debug information: says so" err_has "no debug information"

echo "abi check: $checks checks, $failures failed"
[[ $failures -eq 0 ]]
