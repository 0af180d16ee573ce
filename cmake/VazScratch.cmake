# vaz_check_scratch_root(VARIABLE)
# Stops the configuration unless the folder in VARIABLE is one the scripts
# and tests may fill and remove (see scripts/lib/scratch.sh): a plain
# absolute path strictly below /tmp/, made of [A-Za-z0-9._/+-], and short
# enough that the throwaway engine's folder below it (ROOT/engine) stays
# within the 64 characters that scripts/test-engine accepts, since Unix
# socket paths below it are limited.
set(VAZ_SCRATCH_ROOT_MAX_LENGTH 57)
function(vaz_check_scratch_root variable)
  set(path "${${variable}}")
  set(why "")
  string(LENGTH "${path}" length)
  if(path STREQUAL "")
    set(why "it is empty")
  elseif(NOT path MATCHES "^/tmp/[^/]")
    set(why "it does not lie below /tmp/")
  elseif(NOT path MATCHES "^[A-Za-z0-9._/+-]+$")
    set(why "it may hold only [A-Za-z0-9._/+-]")
  elseif("${path}/" MATCHES "/\\.\\.?/|//")
    set(why "it is not a plain path (no '.', '..' or '//' parts)")
  elseif(path MATCHES "/$")
    set(why "it ends with '/'")
  elseif(length GREATER VAZ_SCRATCH_ROOT_MAX_LENGTH)
    set(why "it is ${length} characters long, more than ${VAZ_SCRATCH_ROOT_MAX_LENGTH} (socket paths below it are limited)")
  endif()
  if(NOT why STREQUAL "")
    message(FATAL_ERROR "${variable}='${path}' cannot be a scratch folder: ${why}.")
  endif()
endfunction()
