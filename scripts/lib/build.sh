# Sourced by the scripts that build: configure a preset (its output shown only when it fails)
# and build it, all of it or the targets named.
#
#   build_preset <preset> [target...]
build_preset() {
  local preset=$1
  shift
  local log
  log=$(mktemp)
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  local targets=()
  [ "$#" -gt 0 ] && targets=(--target "$@")
  cmake --build --preset "$preset" -j "$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
}
