#!/usr/bin/env bash
# The report page in a real browser: runs a small sweep whose plug-in name is
# hostile markup, writes the report, renders it in headless Chromium and reads
# the rendered DOM: every chart canvas holds drawn pixels, no script error was
# caught, and the name shows as text in the table without running or adding
# markup. Keeps the screenshot as a test artefact.
#
# usage: report_browser_test.sh VUMO_SWEEP BEHAVIOUR_PLUGIN SCREENSHOT [sanitized]
# Exit status 77 (skipped) when chromium is missing, or under sanitizers: the
# browser draws the page; the sanitized vumo-sweep writing it is covered by
# vumo_sweep_test, and chromium carries no sanitizer.
set -euo pipefail
source "${BASH_SOURCE[0]%/*}/script_support.sh"

sweep_bin=$1
plugin=$2
screenshot=$3
skip_if_sanitized "${4:-}" "vumo_sweep_test writes and checks the page under the sanitizers"
require_programs "scripts/install-deps.sh installs it" chromium

work=$(mktemp -d /tmp/vumo_report_XXXXXX)
trap 'rm -rf "$work"' EXIT

cat > "$work/sweep.json" <<SWEEP
{"plugins": [{"name": "greedy</script><script>document.body.setAttribute('data-pwned','1')</script><b>bold</b>",
              "path": "$plugin"}],
 "tracks": ["num_items=40,density=25", "num_items=120,density=50"],
 "seeds": {"base": "00000000000000000000000000000000000000000000000000000000000000bb", "count": 3},
 "fuel": [100000, 400000, 1600000, 6400000],
 "hyperparameters": [null, {"behaviour": "crash"}, {"behaviour": "spin"}],
 "timeout": 30}
SWEEP
"$sweep_bin" run "$work/sweep.json" --out "$work/out" > /dev/null 2>&1
"$sweep_bin" report "$work/out" --html "$work/report.html" > /dev/null

rm -f "$screenshot"
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=1280,2400 --screenshot="$screenshot" --dump-dom "file://$work/report.html" \
  > "$work/dom.html" 2> "$work/chromium.log" || { cat "$work/chromium.log"; exit 1; }

body=$(grep -o '<body[^>]*>' "$work/dom.html" | head -n 1)
echo "rendered: $body"
fail() { echo "FAILED: $*"; exit 1; }
case "$body" in *'data-ready="yes"'*) ;; *) fail "the page did not report its charts drawn";; esac
charts=$(sed -n 's/.*data-charts="\([0-9]*\)".*/\1/p' <<<"$body")
drawn=$(sed -n 's/.*data-charts-drawn="\([0-9]*\)".*/\1/p' <<<"$body")
# Two tracks of value-against-fuel curves, fuel used, outcomes.
[ "$charts" = 4 ] || fail "expected 4 charts, found $charts"
[ "$drawn" = "$charts" ] || fail "$drawn of $charts charts drawn"
if grep -q 'data-pwned="1"' "$work/dom.html"; then fail "markup from a record ran"; fi
if grep -q '<b>bold</b>' "$work/dom.html"; then fail "markup from a record became an element"; fi
grep -q '&lt;b&gt;bold&lt;/b&gt;</td>' "$work/dom.html" || fail "the plug-in name is not shown as text in the table"
rows=$(grep -o '<tr>' "$work/dom.html" | wc -l)
# 2 tracks x 3 seeds x 4 budgets x 3 sets = 72 runs, plus the head row.
[ "$rows" = 73 ] || fail "expected 72 runs in the table, found $((rows - 1))"
[ -s "$screenshot" ] || fail "no screenshot"
echo "report drew $drawn charts and $((rows - 1)) table rows; screenshot $screenshot"
