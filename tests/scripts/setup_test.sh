#!/usr/bin/env bash
# The set-up script's output: one line per step with its time, the tools'
# output in build/setup.log, and on failure the log's end and where it is.
# dpkg-query, apt-get, apt-cache, sudo and pkg-config are stand-ins on PATH
# that answer as a machine would and record how they were called; the scripts
# run from a copy, so the checkout's own log is left alone.
# Usage: setup_test.sh <scripts folder>
set -euo pipefail
scripts=$1

tmp=$(mktemp -d "${TMPDIR:-/tmp}/krellmark-setup-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "setup test: $*" >&2
  failures=$((failures + 1))
}

mkdir -p "$tmp/checkout/scripts" "$tmp/bin"
cp "$scripts/setup.sh" "$scripts/build-deps.sh" "$scripts/steps.sh" "$tmp/checkout/scripts/"
log=$tmp/checkout/build/setup.log

# Every package is installed but those named in $MISSING; $QUERIED counts them.
cat >"$tmp/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
n=0
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  n=$((n + 1))
  case " $MISSING " in *" $p "*) ;; *) echo "$p install ok installed" ;; esac
done
echo $n >"$QUERIED"
EOF
# Prints what apt would and fails with $APT_FAILS.
cat >"$tmp/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$CALLS"
echo "Reading package lists..."
if [ -n "${APT_FAILS:-}" ] && [ "$1" = "$APT_FAILS" ]; then
  echo "E: Unable to locate package sox" >&2
  exit 100
fi
echo "Setting up $*"
EOF
cat >"$tmp/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
echo "apt-cache $*" >>"$CALLS"
exit 100
EOF
cat >"$tmp/bin/sudo" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -v ] && exit 0
exec "$@"
EOF
# SDL3 and libchdr come from the system unless $NO_SYSTEM_LIBS.
cat >"$tmp/bin/pkg-config" <<'EOF'
#!/usr/bin/env bash
[ -z "${NO_SYSTEM_LIBS:-}" ] || exit 1
case "$*" in
  *--modversion*sdl3*) echo 3.2.10 ;;
  *--modversion*libchdr*) echo 0.3.0 ;;
esac
EOF
chmod +x "$tmp/bin/"*

# run_setup <name>: runs the set-up with the stand-ins; status in $status.
run_setup() {
  status=0
  : >"$tmp/calls"
  PATH="$tmp/bin:$PATH" CALLS=$tmp/calls QUERIED=$tmp/queried ZARN_DEPS_PREFIX=$tmp/prefix \
    bash "$tmp/checkout/scripts/setup.sh" >"$tmp/$1.out" 2>"$tmp/$1.err" || status=$?
}

# expect_lines <file> <regular expressions...>: the file is those lines.
expect_lines() {
  local file=$1
  shift
  local i=0 line
  while IFS= read -r line; do
    if [ $i -ge $# ]; then
      fail "$file: unexpected line '$line'"
    else
      local pattern=${*:i+1:1}
      [[ "$line" =~ ^${pattern}$ ]] || fail "$file: line $((i + 1)) is '$line', not /$pattern/"
    fi
    i=$((i + 1))
  done <"$file"
  [ $i -ge $# ] || fail "$file: $i lines, $# expected"
}

time_re='[0-9]+\.[0-9] s'

# Two packages missing: the lists are updated and the two installed, each a
# line; what apt printed is in the log only.
MISSING="sox clang" run_setup install
[ $status -eq 0 ] || fail "install: exit $status"
expect_lines "$tmp/install.out" \
  "setup: updating apt's package lists \.\.\. $time_re" \
  "setup: installing 2 Debian packages \(sox clang\) \.\.\. $time_re" \
  "setup: libsdl3 3\.2\.10: the system's" \
  "setup: libchdr 0\.3\.0: the system's"
[ ! -s "$tmp/install.err" ] || fail "install: standard error: $(cat "$tmp/install.err")"
grep -qx "apt-get install -y --no-install-recommends sox clang" "$tmp/calls" ||
  fail "install: apt-get was called as: $(cat "$tmp/calls")"
grep -qx "Setting up install -y --no-install-recommends sox clang" "$log" || fail "install: apt's output is not in the log"

# Nothing missing: one line for the packages, and apt is not run.
MISSING="" run_setup present
[ $status -eq 0 ] || fail "present: exit $status"
count=$(cat "$tmp/queried")
expect_lines "$tmp/present.out" \
  "setup: all $count Debian packages are installed" \
  "setup: libsdl3 3\.2\.10: the system's" \
  "setup: libchdr 0\.3\.0: the system's"
[ ! -s "$tmp/calls" ] || fail "present: called $(cat "$tmp/calls")"

# The libraries built earlier into the prefix: one line each, nothing rebuilt.
mkdir -p "$tmp/prefix/share/krellmark-deps" "$tmp/prefix/lib"
for pkg in libsdl3 libchdr; do
  touch "$tmp/prefix/lib/$pkg.so"
  printf '%s 1.0-1 recipe 1\n%s\n' "$pkg" "$tmp/prefix/lib/$pkg.so" >"$tmp/prefix/share/krellmark-deps/$pkg.stamp"
done
NO_SYSTEM_LIBS=1 MISSING="" run_setup built
[ $status -eq 0 ] || fail "built: exit $status"
expect_lines "$tmp/built.out" \
  "setup: all $count Debian packages are installed" \
  "setup: libsdl3 1\.0-1: built in $tmp/prefix" \
  "setup: libchdr 1\.0-1: built in $tmp/prefix"

# apt fails: the step says so and how long it ran, standard error shows the
# log's end and where the whole log is, and nothing runs after it.
APT_FAILS=install MISSING="sox" run_setup failure
[ $status -ne 0 ] || fail "failure: exit 0"
expect_lines "$tmp/failure.out" \
  "setup: updating apt's package lists \.\.\. $time_re" \
  "setup: installing 1 Debian package \(sox\) \.\.\. failed after $time_re"
grep -qx "  E: Unable to locate package sox" "$tmp/failure.err" || fail "failure: the log's end is not shown"
[ "$(tail -n 1 "$tmp/failure.err")" = \
  "setup: error: installing 1 Debian package (sox) failed; the full log is $log" ] ||
  fail "failure: last line of standard error: $(tail -n 1 "$tmp/failure.err")"
grep -qx "E: Unable to locate package sox" "$log" || fail "failure: apt's message is not in the log"

[ $failures -eq 0 ] || exit 1
echo "setup test: passed"
