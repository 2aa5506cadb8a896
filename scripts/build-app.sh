# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by scripts/run and scripts/package (not run on its own): configures build-app/ for the
# program without its tests and builds the given targets. CMake's lines stay out of sight while it
# works; when a step fails they are shown, with the missing Debian package named where CMake names
# one, so that the reason never goes unseen.
build_app() {
  local script=scripts/${0##*/} log=build-app/configure.log launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  mkdir -p build-app
  if ! cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_BUILD_TESTS=OFF "${launcher[@]}" \
      >"$log" 2>&1; then
    echo "$script: configuring the build failed; CMake said (all of it is in $log):" >&2
    # pkg-config's word on what it did not find, CMake's error blocks, or the end of its output.
    grep -E "^--   (No package '.*' found|Package '.*not found)" "$log" >&2 || true
    if grep -q 'CMake Error' "$log"; then
      awk '/^CMake Error/{show=1} /^-- Configuring incomplete/{show=0} show' "$log" >&2
    else
      tail -n 30 "$log" >&2
    fi
    local module
    module=$(sed -n "s/.*No package '\([^']*\)' found.*/\1/p; s/.*Package '\([^']*\)'.* not found.*/\1/p;
      s/.*Could NOT find \([A-Za-z0-9_]*\).*/\1/p" "$log" | head -n 1)
    [ -n "$module" ] && echo "$script: $module is missing: run scripts/deps ${1:-run} (scripts/deps list ${1:-run} names its packages)" >&2
    return 1
  fi
  shift
  # ninja's own lines show the progress, and a compiler's error where one fails.
  cmake --build build-app --parallel "$(nproc)" "$@"
}
