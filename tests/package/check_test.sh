#!/usr/bin/env bash
# The package check that CPack runs before it makes a package: a complete
# installation passes; one that lacks the engine extension, an icon, the
# desktop entry or the metainfo, or whose entry or metainfo is invalid, fails
# with a message naming what is wrong. A failing check stops cpack itself.
# Usage: check_test.sh <build folder> <source folder>
set -uo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
work=$(mktemp -d /tmp/orvane-package-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
id=$(sed -n 's/^set(ORVANE_IDENTIFIER "\(.*\)")$/\1/p' "$build/package-contents.cmake")
failures=0 passed=0

cmake --install "$build" --prefix "$work/clean/usr" >/dev/null || { echo "cmake --install failed"; exit 1; }

# check CASE EXPECTED-STATUS EXPECTED-TEXT DAMAGE...: copies the clean tree,
# runs DAMAGE in it, runs the check, compares.
check() {
  local name=$1 want=$2 text=$3; shift 3
  rm -rf "$work/tree" && cp -a "$work/clean" "$work/tree"
  (cd "$work/tree/usr" && eval "$*")
  local output status
  output=$(cmake -DORVANE_STAGE="$work/tree/usr" -DORVANE_PREFIX="$work/clean/usr" \
    -DORVANE_CONTENTS="$build/package-contents.cmake" -P "$source/cmake/OrvanePackageCheck.cmake" 2>&1)
  status=$?
  if { [ "$want" = pass ] && [ $status -eq 0 ]; } || { [ "$want" = fail ] && [ $status -ne 0 ]; } \
     && [[ "$output" == *"$text"* ]]; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    echo "FAILED: $name (status $status, wanted $want with '$text'):"
    echo "$output" | sed 's/^/    /'
  fi
}

entry="share/applications/$id.desktop"
metainfo="share/metainfo/$id.metainfo.xml"
check "complete installation" pass "is complete" true
check "no engine extension" fail "lib/orvane/web-process-extensions/liborvane-navigation-guard.so" \
  rm lib/orvane/web-process-extensions/liborvane-navigation-guard.so
check "no 48 pixel icon" fail "share/icons/hicolor/48x48/apps/$id.png" rm "share/icons/hicolor/48x48/apps/$id.png"
check "no scalable icon" fail "share/icons/hicolor/scalable/apps/$id.svg" rm "share/icons/hicolor/scalable/apps/$id.svg"
check "icons folder only" fail "share/icons/hicolor/16x16/apps/$id.png" \
  "rm share/icons/hicolor/16x16/apps/$id.png && mkdir share/icons/hicolor/16x16/apps/$id.png"
check "no desktop entry" fail "$entry" rm "$entry"
check "no metainfo" fail "$metainfo" rm "$metainfo"
check "entry without a type" fail "desktop-file-validate refuses" sed -i /^Type=/d "$entry"
check "entry starting another program" fail "Exec=/usr/local/bin/orvane" sed -i "s,^Exec=.*,Exec=/usr/local/bin/orvane," "$entry"
check "metainfo without summary" fail "appstreamcli refuses" "sed -i '/<summary>/d' $metainfo"
check "metainfo without releases" fail "has no <release" "sed -i '/<releases>/,/<\/releases>/d' $metainfo"
check "metainfo without screenshot" fail "has no <screenshot" "sed -i '/<screenshots>/,/<\/screenshots>/d' $metainfo"

# CPack runs the same check: a package whose installation lacks a file is not made.
echo 'list(APPEND ORVANE_REQUIRED_FILES "share/doc/orvane/not-installed")' > "$work/stricter.cmake"
cat "$build/package-contents.cmake" "$work/stricter.cmake" > "$work/contents.cmake"
output=$(cd "$build" && cpack -G DEB -B "$work/cpack" -D CPACK_ORVANE_CONTENTS="$work/contents.cmake" 2>&1)
status=$?
if [ $status -ne 0 ] && [[ "$output" == *"share/doc/orvane/not-installed"* ]] \
   && ! ls "$work"/cpack/*.deb >/dev/null 2>&1; then
  passed=$((passed + 1))
else
  failures=$((failures + 1))
  echo "FAILED: cpack made a package from an incomplete installation (status $status):"
  echo "$output" | sed 's/^/    /'
fi

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
