# Shared by the fuzz scripts (sourced): the clang compiler they need and one way to build a target.
# Each target is built with clang outside CMake: clang has no CP932 execution character set, so
# message texts stay UTF-8 there, which the readers' safety does not depend on.
if ! command -v clang++ >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y clang
fi

# fuzz_build OUTPUT SOURCE...: a libFuzzer program with AddressSanitizer and UBSan.
fuzz_build() {
  local output=$1
  shift
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$top" "$@" -o "$output"
}
