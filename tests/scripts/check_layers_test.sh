#!/usr/bin/env bash
# scripts/check-layers on the source tree (which must pass) and on small
# planted trees, one case each: every case states whether the check must
# fail and a text its output must hold.
#
#   tests/scripts/check_layers_test.sh SOURCE_DIR
set -uo pipefail
src=${1:?"usage: check_layers_test.sh SOURCE_DIR"}
check="$src/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The planted tree: low/ at the bottom, mid/ and side/ sharing a floor, high/
# on top; top/ is in the order but does not exist. tests/mid/ holds mid's
# tests, which use low's test helpers and the test support.
plant() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/docs" "$work/tree/low" "$work/tree/mid" "$work/tree/side" "$work/tree/high" "$work/tree/scripts" \
    "$work/tree/tests/mid" "$work/tree/tests/low" "$work/tree/tests/support"
  cat >"$work/tree/docs/design.md" <<'DOC'
# Design
```layers
low
mid side   # one floor
high
top
DOC
  printf '%s\n' "${allow_lines[@]}" '```' >>"$work/tree/docs/design.md"
  printf '#pragma once\n#include <vector>\n' >"$work/tree/low/a.h"
  printf '#include "low/a.h"\n#include "low/b.h"\n' >"$work/tree/low/a.cpp"
  printf '#include "low/a.h"\n' >"$work/tree/mid/m.h"
  printf '#include "low/a.h"\n' >"$work/tree/side/s.h"
  printf '#include "mid/m.h"\n#include "side/s.h"\n' >"$work/tree/high/h.cpp"
  cat >"$work/tree/README.md" <<'README'
# Planted
| folder | what it holds |
| --- | --- |
| the top: `high/` | a table before the layout's |
## Layout
Text before the table.

| folder | what it holds |
| --- | --- |
| `low/` | the bottom floor |
| `mid/`, `side/` | one floor, `top/` not yet |
| `high/` | the top floor |
README
  printf '#include "low/a.h"\n' >"$work/tree/tests/low/helpers.h"
  printf '#include "mid/m.h"\n#include "low/a.h"\n#include "tests/low/helpers.h"\n#include "tests/support/s.h"\n' \
    >"$work/tree/tests/mid/m_test.cpp"
  printf 'target_link_libraries(test_mid PRIVATE ks_testsupport)\ntarget_link_libraries(test_mid PRIVATE ks_low)\n' \
    >"$work/tree/tests/CMakeLists.txt"
  cat >"$work/tree/CMakeLists.txt" <<'CMAKE'
ks_subsystem(low DEPS PkgConfig::FFTW)
ks_subsystem(mid DEPS ks_low)
ks_subsystem(side DEPS
             ks_low)
ks_subsystem(high DEPS ks_side ks_mid)
CMAKE
}

# name, expected status (pass|fail), text the output must hold, then the
# command that plants the case's fault (run inside the tree).
run_case() {
  local name=$1 expect=$2 text=$3 plant_cmd=$4 out status
  plant
  (cd "$work/tree" && eval "$plant_cmd")
  out=$("$check" "$work/tree" 2>&1)
  status=$?
  if { [ "$expect" = pass ] && [ "$status" -ne 0 ]; } || { [ "$expect" = fail ] && [ "$status" -eq 0 ]; } ||
     [[ "$out" != *"$text"* ]]; then
    echo "FAILED: $name (status $status, expected $expect and \"$text\"):"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

allow_lines=()
run_case "clean planted tree" pass "4 folders follow the layer order" ":"
run_case "upward include" fail "low/a.cpp:3: low -> high: high is above low" \
  'printf "#include \"high/h.h\"\n" >>low/a.cpp'
run_case "upward include from a header in a subfolder" fail "mid/deep/x.h:1: mid -> high" \
  'mkdir -p mid/deep && printf "#include \"high/h.h\"\n" >mid/deep/x.h'
run_case "same floor without an allow line" fail "mid/m.h:2: mid -> side: side is on the same floor" \
  'printf "#include \"side/s.h\"\n" >>mid/m.h; sed -i "s/(mid DEPS ks_low)/(mid DEPS ks_side ks_low)/" CMakeLists.txt'
allow_lines=("allow mid -> side")
run_case "same floor with an allow line" pass "follow the layer order" \
  'printf "#include \"side/s.h\"\n" >>mid/m.h; sed -i "s/(mid DEPS ks_low)/(mid DEPS ks_side ks_low)/" CMakeLists.txt'
run_case "the allow line goes one way only" fail "side/s.h:2: side -> mid" \
  'printf "#include \"mid/m.h\"\n" >>side/s.h; sed -i "s/^             ks_low)/ks_mid ks_low)/" CMakeLists.txt'
allow_lines=()
run_case "a folder the order does not name" fail "high/h.cpp:3: high -> stray: stray is not in the layer order" \
  'mkdir stray && printf "#include \"stray/x.h\"\n" >>high/h.cpp'
run_case "pending include is reported, not failed" pass "pending: low/a.cpp:3: low -> high (scripts/layers-pending:2)" \
  'printf "#include \"high/h.h\"\n" >>low/a.cpp; printf "# known\nlow/a.cpp high/h.h\n" >scripts/layers-pending; sed -i "s/PkgConfig::FFTW/ks_high PkgConfig::FFTW/" CMakeLists.txt'
run_case "pending line with nothing left to match" fail "scripts/layers-pending:1: low/a.cpp no longer includes high/h.h" \
  'printf "low/a.cpp high/h.h\n" >scripts/layers-pending'
run_case "library missing a dependency" fail "CMakeLists.txt:5: ks_high lists ks_mid; its sources include: ks_mid ks_side" \
  'sed -i "s/(high DEPS ks_side ks_mid)/(high DEPS ks_mid)/" CMakeLists.txt'
run_case "library listing one it does not include" fail "CMakeLists.txt:2: ks_mid lists ks_low ks_side" \
  'sed -i "s/(mid DEPS ks_low)/(mid DEPS ks_side ks_low)/" CMakeLists.txt'
run_case "an include in a comment line is not an include" pass "follow the layer order" \
  'printf "// #include \"high/h.h\"\n" >>low/a.cpp'
run_case "a test including a folder above its own" fail "tests/mid/m_test.cpp:5: tests/mid -> high: high is above mid" \
  'printf "#include \"high/h.h\"\n" >>tests/mid/m_test.cpp'
run_case "a test including the test helpers of a folder above" fail \
  "tests/mid/m_test.cpp:5: tests/mid -> tests/high: high is above mid" \
  'printf "#include \"tests/high/helpers.h\"\n" >>tests/mid/m_test.cpp'
run_case "a test including a folder on its floor" fail "tests/mid/m_test.cpp:5: tests/mid -> side: side is on the same floor" \
  'printf "#include \"side/s.h\"\n" >>tests/mid/m_test.cpp'
run_case "a test executable linking a library above its folder" fail \
  "tests/CMakeLists.txt:3: test_mid links ks_high, which tests/mid may not use" \
  'printf "target_link_libraries(test_mid PRIVATE ks_low\n  ks_high)\n" >>tests/CMakeLists.txt'
run_case "a test executable of a subfolder linking above its folder" fail \
  "tests/mid/deep/CMakeLists.txt:2: test_deep links ks_high, which tests/mid may not use" \
  'mkdir -p tests/mid/deep && printf "add_executable(test_deep d.cpp)\ntarget_link_libraries(test_deep ks_high)\n" >tests/mid/deep/CMakeLists.txt'
run_case "no layer block" fail 'has no ```layers block' 'printf "# Design\n" >docs/design.md'
# The README's layout table: a row for every folder of the order that exists
# (top/ does not), and for each sub-folder of native/; rows are read from the
# first cell of the table under "## Layout" only (the planted README names
# high/ in a table before it, which does not count).
run_case "a folder of the order without a row" fail "README.md: high/ has no row in the layout table" \
  'sed -i "/^| \`high\/\`/d" README.md'
run_case "a row for a folder that does not exist" fail "README.md:13: the layout table has a row for gone/, which does not exist" \
  'printf "| \`gone/\` | nothing |\n" >>README.md'
run_case "a sub-folder of native/ without a row" fail "README.md: native/audio/ has no row" \
  'mkdir -p native/audio native/device; printf "| \`native/\`, \`native/device/\` | the C surface |\n" >>README.md'
run_case "every sub-folder of native/ with a row" pass "each with its row in README.md" \
  'mkdir -p native/audio; printf "| \`native/\` | the C surface |\n| \`native/audio/\` | audio files |\n" >>README.md'
run_case "no layout table" fail 'has no table under "## Layout"' 'sed -i "s/^## Layout/## Folders/" README.md'

# The real tree follows its own order.
out=$("$check" "$src" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAILED: the source tree does not follow its layer order:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok: source tree"
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
