# shellcheck shell=bash
# Shared by the fuzz scripts (sourced, with $top set): the clang compiler they need, the sources and
# libraries of each target, and one way to build a target.
# Each target is built with clang outside CMake: clang has no CP932 execution character set, so
# message texts stay UTF-8 there, which the readers' safety does not depend on.
# clang, its fuzzer runtime and the libraries below come with the suite's other build needs.
bash "$top/tools/setup.sh"

# The libraries the engine, the storage room and the DOS layer link, for every target; the CMake
# build names the same.
fuzz_libs=(-lz -lsodium)
fuzz_flags=(-std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
            -Wall -Wextra -Wpedantic -I"$top")
fuzz_root=${ZOL_FUZZ_DIR:-$top/build-fuzz}
fuzz_jobs=${ZOL_FUZZ_JOBS:-$(nproc)}
fuzz_targets=(archive settings helpview path cmdline)

# fuzz_sources TARGET: the sources of a target, its own first, one a line.
fuzz_sources() {
  local dos store engine
  # The fuzz builds have no test hooks, as the programs users run.
  dos=$(ls "$top"/platform/dos/*.cpp | grep -v '/fault_hooks\.cpp$')
  store=$(ls "$top"/platform/store/*.cpp)
  engine=$(ls "$top"/engine/*.cpp "$top"/engine/format/*.cpp "$top"/engine/edit/*.cpp)
  case $1 in
    archive) echo "$top/fuzz/archive/fuzz_archive.cpp"; echo "$engine"; echo "$store"; echo "$dos" ;;
    settings) printf '%s\n' "$top/fuzz/settings/fuzz_settings.cpp" "$top/win/shell/settings.cpp" \
                "$top/win/common/text.cpp"; echo "$dos" ;;
    helpview) printf '%s\n' "$top/fuzz/helpview/fuzz_loader.cpp" "$top"/helpview/{library,page,viewer}.cpp
              echo "$dos" ;;
    path) echo "$top/fuzz/path/fuzz_path.cpp"; echo "$dos" ;;
    cmdline) echo "$top/fuzz/cmdline/fuzz_cmdline.cpp"; ls "$top"/cli/*.cpp | grep -v '/main\.cpp$'
             echo "$top/stub/parse.cpp"; echo "$engine"; echo "$store"; echo "$dos" ;;
    *) echo "no fuzz target $1" >&2; return 1 ;;
  esac
}

# fuzz_object SOURCE: where its object goes. Objects are shared between the targets.
fuzz_object() {
  echo "$fuzz_root/obj/${1#"$top"/}.o"
}

# fuzz_stale OBJECT: missing, or older than its source or a header it read.
fuzz_stale() {
  local object=$1 dep
  [ -e "$object" ] && [ -e "$object.d" ] || return 0
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$object.d"); do
    [ "$dep" -nt "$object" ] && return 0
  done
  return 1
}

# fuzz_build TARGET: compiles what changed, fuzz_jobs at a time, and links
# $fuzz_root/TARGET/TARGET_fuzz, a libFuzzer program with AddressSanitizer and UBSan.
fuzz_build() {
  local target=$1 sources source object stamp
  sources=$(fuzz_sources "$target")
  # Other flags make other objects.
  stamp="$fuzz_root/obj/flags"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${fuzz_flags[*]}" ]; then
    rm -rf "$fuzz_root/obj"
    mkdir -p "$fuzz_root/obj"
    echo "${fuzz_flags[*]}" > "$stamp"
  fi
  local stale=()
  for source in $sources; do
    object=$(fuzz_object "$source")
    fuzz_stale "$object" && stale+=("$source")
  done
  if [ ${#stale[@]} -gt 0 ]; then
    export top fuzz_root
    # Each call gets the flags, then one source.
    printf '%s\0' "${stale[@]}" | xargs -0 -n1 -P"$fuzz_jobs" bash -c '
      source=${!#}
      object="$fuzz_root/obj/${source#"$top"/}.o"
      mkdir -p "$(dirname "$object")"
      clang++ "${@:1:$#-1}" -MMD -MF "$object.d" -c "$source" -o "$object"' fuzz-compile "${fuzz_flags[@]}"
  fi
  local objects=()
  for source in $sources; do objects+=("$(fuzz_object "$source")"); done
  mkdir -p "$fuzz_root/$target"
  clang++ "${fuzz_flags[@]}" -fsanitize=fuzzer "${objects[@]}" "${fuzz_libs[@]}" \
    -o "$fuzz_root/$target/${target}_fuzz"
}
