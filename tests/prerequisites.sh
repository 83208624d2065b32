# Sourced by the test scripts. `need TOOL...` ends the script when a tool is missing: skipped (77) in a plain
# run, failed under the test command, which sets VELMORA_REQUIRE_PREREQUISITES.
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    if [ -n "${VELMORA_REQUIRE_PREREQUISITES:-}" ] && [ "$VELMORA_REQUIRE_PREREQUISITES" != 0 ]; then
      echo "FAIL: $tool is not installed, and the test command requires it (scripts/install-deps --test)"
      exit 1
    fi
    echo "SKIP: $tool is not installed"
    exit 77
  done
}
