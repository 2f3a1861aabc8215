#!/usr/bin/env bash
# Installs the build into a temporary folder, moves the folder, and runs the
# test title from there as an unprivileged user (nobody, when run as root):
# the executables must find their private libraries beside themselves, not in
# the building user's cache folder.
# The framework build is started bare there too, as a player starts it: its
# launcher, drawn with the installed fonts and pages (on an X server of its
# own, lavapipe), finds the configuration beside it and is quit.
# Usage: install_test.sh <cmake> <build folder> <deps prefix> <with_xvfb.sh> <lavapipe ICD>
set -euo pipefail
cmake=$1 build=$2 deps=$3 with_xvfb=$4 lavapipe=$5

tmp=$(mktemp -d "${TMPDIR:-/tmp}/krellmark-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$tmp/first" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
# Wherever the copy is put, it runs.
mv "$tmp/first" "$tmp/moved"
dir=$tmp/moved
title=$dir/bin/krellmark-test-title

for program in krellmark krellmark-test-title krellmark-test-title-kelvara; do
  exe=$dir/bin/$program
  [ -x "$exe" ] || fail "$exe was not installed"
  runpath=$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/krellmark' ] || fail "$program has RUNPATH '$runpath'"
  # Every library resolves, and none from the deps prefix.
  libs=$(ldd "$exe")
  if grep -q "not found" <<<"$libs"; then fail "$program: $(grep 'not found' <<<"$libs")"; fi
  if grep -qF "$deps/" <<<"$libs"; then fail "$program still loads from $deps: $libs"; fi
done
ls "$dir/lib/krellmark" | grep -q '^libSDL3\.so\.0$' || [ ! -e "$deps/lib/libSDL3.so.0" ] ||
  fail "SDL3 from $deps was not installed"

# What the executables read beside themselves.
for file in frontend/fonts/Inter-Regular.ttf frontend/fonts/Inter-SemiBold.ttf frontend/fonts/Inter-Bold.ttf \
  frontend/fonts/promptfont.ttf frontend/launcher.rml frontend/port.rcss README.md krellmark-test-title.toml; do
  [ -s "$dir/bin/$file" ] || fail "bin/$file was not installed"
done

# Another user: nobody, with a folder of its own for the card.
home=$tmp/home
mkdir "$home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
share=$dir/share/krellmark/test-title
status=0
(cd "$home" && HOME=$home "${as_user[@]}" "$title" --config "$share/test-title.toml" \
  --disc "$share/test-title.chd" --card "$home/card.bin" --max-frames 120) >"$tmp/run.log" 2>&1 || status=$?
if [ $status -ne 0 ] || ! grep -q "disc ok" "$tmp/run.log"; then
  cat "$tmp/run.log" >&2
  fail "the installed test title did not run as $("${as_user[@]}" id -un) (exit $status)"
fi
[ -s "$home/card.bin" ] || fail "the card was not written"

# The launcher, started bare: Change disc is offered (the disc beside it passed
# its check), and Quit below it ends the program before the game.
printf 'disc = %s\n' "$share/test-title.gdi" >"$home/settings.ini"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$home/settings.ini"
status=0
(cd "$home" && env HOME="$home" XDG_CONFIG_HOME="$home" XDG_DATA_HOME="$home/data" \
  KELVARA_SETTINGS="$home/settings.ini" KELVARA_LAUNCHER_KEYS=down,down,down,down,down,up,enter \
  VK_ICD_FILENAMES="$lavapipe" ASAN_OPTIONS=detect_leaks=0 "${as_user[@]}" \
  bash "$with_xvfb" "$dir/bin/krellmark-test-title-kelvara") \
  >"$tmp/launcher.log" 2>&1 || status=$?
if [ $status -ne 0 ] || ! grep -q "launcher: key enter        -> launcher, focus l-quit" "$tmp/launcher.log" ||
  grep -q "window: " "$tmp/launcher.log"; then
  cat "$tmp/launcher.log" >&2
  fail "the installed launcher did not run as another user (exit $status)"
fi
echo "install test: ran from $dir as $("${as_user[@]}" id -un)"
