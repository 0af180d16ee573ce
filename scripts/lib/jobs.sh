#!/usr/bin/env bash
# How many compilers a build may run at once on this machine: one per
# processor, but no more than the memory available holds (a compiler of
# this project takes up to about 1.5 GiB; a bare "-j" starts one per file
# and can run a machine out of memory) and at most 8. VAZ_BUILD_JOBS, when
# set, is the number instead (a machine shared with other builds).
#
#   source scripts/lib/jobs.sh; cmake --build build -j"$(build_jobs)"
#   scripts/lib/jobs.sh          (prints the number)
# shellcheck shell=bash

build_jobs() {
  local jobs available_kib by_memory
  if [[ "${VAZ_BUILD_JOBS:-}" =~ ^[1-9][0-9]*$ ]]; then
    echo "$VAZ_BUILD_JOBS"
    return
  fi
  jobs=$(nproc 2>/dev/null || echo 1)
  available_kib=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB$/\1/p' /proc/meminfo 2>/dev/null)
  if [ -n "$available_kib" ]; then
    by_memory=$((available_kib / (1536 * 1024)))
    [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
  fi
  [ "$jobs" -gt 8 ] && jobs=8
  [ "$jobs" -lt 1 ] && jobs=1
  echo "$jobs"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  build_jobs
fi
