#!/usr/bin/env bash
# SDL3 and libchdr. Where the system ships them (pkg-config finds them, or apt
# has libsdl3-dev / libchdr-dev) the system's are used. Otherwise Debian's own
# source packages are fetched from the newer suites with `apt-get source`,
# through a private apt configuration derived from the system's sources, built
# with CMake and installed into ZARN_DEPS_PREFIX (outside the checkout, so every
# clone on this machine shares them). Quick when everything is in place.
# Each step is one line; what the tools print goes to the set-up log, given as
# the argument by scripts/setup.sh (build/setup.log by default).
# Usage: build-deps.sh [log file]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=steps.sh
. "$here/steps.sh"
if [ $# -gt 0 ]; then
  steps_join "$1" setup
else
  steps_open "$here/../build/setup.log" setup
fi

prefix=${ZARN_DEPS_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/krellmark-deps}
# Suites searched for the source packages.
suites=${ZARN_DEPS_SUITES:-"trixie sid"}
# The SDL release series the code is written for.
sdl3_series=${ZARN_SDL3_SERIES:-3.2}
# Bump when the build options below change, so existing builds are redone.
recipe=1

stamps=$prefix/share/krellmark-deps
work=$prefix/work
apt_dir=$work/apt
etc_apt=/etc/apt

die() {
  steps_fail "$*"
  exit 1
}

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The stamp holds "<source> <version> recipe <n>" and then every installed file.
stamp_ok() {
  local stamp=$stamps/$1.stamp
  [ -f "$stamp" ] || return 1
  local header
  read -r header <"$stamp" || return 1
  [[ "$header" == "$1 "*" recipe $recipe" ]] || return 1
  local f
  while IFS= read -r f; do
    [ -e "$f" ] || [ -L "$f" ] || return 1
  done < <(tail -n +2 "$stamp")
}

# The system's Debian archive URIs for its own release: deb entries of the
# release's main component, with the keyring they are signed by. Emitted as
# deb822 deb-src stanzas for the newer suites.
private_sources() {
  local codename=$1
  # URIs that apt reports as Debian's own archive for this release.
  local debian_uris
  debian_uris=$(apt-cache policy 2>/dev/null | awk -v n="$codename" '
    /^ *[0-9]+ [a-z+]+:\/\// { uri = $2; sub(/\/$/, "", uri); next }
    /^ *release / { if ($0 ~ ("o=Debian,") && $0 ~ (",n=" n ",")) print uri }
  ' | sort -u | tr '\n' ' ')

  local files=()
  [ -f "$etc_apt/sources.list" ] && files+=("$etc_apt/sources.list")
  local f
  for f in "$etc_apt"/sources.list.d/*.list "$etc_apt"/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0

  awk -v codename="$codename" -v suites="$suites" -v debian_uris="$debian_uris" '
    function has(list, word,   n, a, i) {
      n = split(list, a, /[ \t]+/)
      for (i = 1; i <= n; i++) if (a[i] == word) return 1
      return 0
    }
    function wanted(uri) {
      sub(/\/$/, "", uri)
      return debian_uris == "" || has(debian_uris, uri)
    }
    function emit(uri, signed) {
      if (!wanted(uri) || (uri in seen)) return
      seen[uri] = 1
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n", uri, suites
      if (signed != "") printf "Signed-By:%s\n", signed
      printf "\n"
    }
    function flush(   n, u, i) {
      if (st["types"] != "" && has(st["types"], "deb") && has(st["suites"], codename) &&
          has(st["components"], "main") && tolower(st["enabled"]) != "no") {
        n = split(st["uris"], u, /[ \t]+/)
        for (i = 1; i <= n; i++) if (u[i] != "") emit(u[i], st["signed-by"])
      }
      delete st
      field = ""
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    # One-line format: deb [options] uri suite components...
    !deb822 {
      line = $0
      sub(/#.*/, "", line)
      if (line !~ /^[ \t]*deb[ \t]/) next
      signed = ""
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
        if (match(opts, /signed-by=[^ \t]+/)) signed = " " substr(opts, RSTART + 10, RLENGTH - 10)
      }
      n = split(line, w, /[ \t]+/)
      k = (w[1] == "") ? 2 : 1
      comps = ""
      for (i = k + 3; i <= n; i++) comps = comps " " w[i]
      if (w[k + 2] == codename && has(comps, "main")) emit(w[k + 1], signed)
      next
    }
    # deb822: stanzas separated by blank lines; continuation lines start with white space.
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (field == "signed-by") st[field] = st[field] "\n" $0; next }
    {
      i = index($0, ":")
      if (i == 0) next
      field = tolower(substr($0, 1, i - 1))
      value = substr($0, i + 1)
      if (field != "signed-by") gsub(/^[ \t]+|[ \t]+$/, "", value)
      st[field] = value
    }
    END { flush() }
  ' "${files[@]}"
}

apt_ready=0
setup_private_apt() {
  [ $apt_ready -eq 0 ] || return 0
  local codename
  # shellcheck disable=SC1091
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || die "cannot tell the system's release from /etc/os-release"
  mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d,preferences.d}
  : >"$apt_dir/state/status"
  : >"$apt_dir/sources.list"
  cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::Etc::preferences "$apt_dir/preferences";
Dir::Etc::preferencesparts "$apt_dir/preferences.d";
Acquire::Languages "none";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
  # The private directories belong to this user, so apt need not drop to its sandbox user.
  [ "$(id -u)" -ne 0 ] || echo 'APT::Sandbox::User "root";' >>"$apt_dir/apt.conf"

  private_sources "$codename" >"$apt_dir/sources.list.d/newer.sources.new"
  [ -s "$apt_dir/sources.list.d/newer.sources.new" ] ||
    die "no Debian archive for '$codename' found in /etc/apt/sources.list or /etc/apt/sources.list.d/"
  mv "$apt_dir/sources.list.d/newer.sources.new" "$apt_dir/sources.list.d/newer.sources"

  step "updating the private source lists ($suites)" update_private_lists
  apt_ready=1
}

# A suite that fails to update leaves the others usable; the version search decides.
update_private_lists() {
  apt_get update || echo "warning: some source lists did not update"
}

apt_get() { apt-get -c "$apt_dir/apt.conf" "$@"; }
apt_cache() { apt-cache -c "$apt_dir/apt.conf" "$@"; }

# Versions of a source package known to the private lists, newest first.
source_versions() {
  local versions=() v i j t
  mapfile -t versions < <(apt_cache showsrc --only-source "$1" 2>/dev/null |
    awk '/^Version:/ { print $2 }' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      dpkg --compare-versions "${versions[j - 1]}" lt "${versions[j]}" || break
      t=${versions[j]}
      versions[j]=${versions[j - 1]}
      versions[j - 1]=$t
    done
  done
  for v in "${versions[@]}"; do echo "$v"; done
}

# Downloads and unpacks the newest version of source package $1 whose upstream
# version matches $2 and whose files can be fetched. Sets fetched_version and src_dir.
fetch_source() {
  local pkg=$1 pattern=$2 v
  setup_private_apt
  local versions=()
  mapfile -t versions < <(source_versions "$pkg")
  [ ${#versions[@]} -gt 0 ] || die "no source package '$pkg' in the suites $suites"
  for v in "${versions[@]}"; do
    if ! [[ "${v#*:}" =~ $pattern ]]; then
      echo "$pkg $v: not the wanted series, skipped" >>"$steps_log"
      continue
    fi
    local dl=$work/$pkg/download
    rm -rf "${work:?}/$pkg"
    mkdir -p "$dl"
    # One that cannot be fetched is passed over for an older one.
    if step_try "$pkg $v: downloading the source" download_source "$dl" "$pkg=$v"; then
      src_dir=$work/$pkg/source
      step "$pkg $v: unpacking the source" dpkg-source --no-copy -x "$(ls "$dl"/*.dsc)" "$src_dir" ||
        exit 1
      fetched_version=$v
      return 0
    fi
  done
  die "no version of '$pkg' matching '$pattern' could be downloaded"
}

download_source() {
  cd "$1" && apt_get source --download-only "$2"
}

# Removes what an earlier build of $1 installed.
remove_installed() {
  local stamp=$stamps/$1.stamp f
  [ -f "$stamp" ] || return 0
  while IFS= read -r f; do
    case "$f" in "$prefix"/*) rm -f "$f" ;; esac
  done < <(tail -n +2 "$stamp")
  rm -f "$stamp"
}

# cmake_build <source package> <version> <source dir> <cmake options...>
cmake_build() {
  local pkg=$1 version=$2 src=$3
  shift 3
  local build=$work/$pkg/build
  step "$pkg $version: configuring" cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    "$@" || exit 1
  step "$pkg $version: building" cmake --build "$build" || exit 1
}

# install_build <source package> <version> [required installed files...]
install_build() {
  local pkg=$1 version=$2
  shift 2
  local build=$work/$pkg/build
  remove_installed "$pkg"
  step "$pkg $version: installing into $prefix" cmake --install "$build" || exit 1
  local f
  for f in "$@"; do
    [ -e "$prefix/$f" ] || die "$pkg: $prefix/$f was not installed"
  done
  mkdir -p "$stamps"
  {
    echo "$pkg $version recipe $recipe"
    cat "$build/install_manifest.txt"
    echo
  } | sed '/^$/d' >"$stamps/$pkg.stamp"
  # Drop the sources and the build tree.
  rm -rf "$work/$pkg/download" "$work/$pkg/source" "$build"
}

build_sdl3() {
  fetch_source libsdl3 "^${sdl3_series//./\\.}\\."
  local version=$fetched_version src=$src_dir
  cmake_build libsdl3 "$version" "$src" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_INSTALL_DOCS=OFF -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_VULKAN=ON \
    -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_ALSA=ON
  # Without its X11/Wayland/audio development packages SDL still builds, but
  # without a window or sound: refuse such a build.
  local config
  config=$(find "$work/libsdl3/build" -name SDL_build_config.h | head -n 1)
  local want
  for want in SDL_VIDEO_DRIVER_X11 SDL_VIDEO_DRIVER_WAYLAND SDL_VIDEO_VULKAN \
    SDL_AUDIO_DRIVER_PULSEAUDIO SDL_AUDIO_DRIVER_PIPEWIRE SDL_AUDIO_DRIVER_ALSA; do
    grep -Eq "^#define $want( |$)" "$config" ||
      die "libsdl3: built without $want; install its development packages (scripts/setup.sh)"
  done
  install_build libsdl3 "$version" lib/cmake/SDL3/SDL3Config.cmake include/SDL3/SDL.h lib/pkgconfig/sdl3.pc
}

# zlib and zstd come from the system; libchdr's LZMA decoder is the LZMA SDK
# bundled in its source, which its build cannot replace with liblzma.
build_chdr() {
  fetch_source libchdr '.'
  local version=$fetched_version src=$src_dir
  cmake_build libchdr "$version" "$src" \
    -DBUILD_SHARED_LIBS=ON -DINSTALL_STATIC_LIBS=OFF -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON \
    -DCMAKE_C_FLAGS=-D_LARGEFILE64_SOURCE
  install_build libchdr "$version" include/libchdr/chd.h lib/pkgconfig/libchdr.pc
}

# deps <source package> <pkg-config module> <Debian development package> <builder>
deps() {
  local pkg=$1 module=$2 dev=$3 builder=$4
  if pkg-config --exists "$module"; then
    step_note "$pkg $(pkg-config --modversion "${module%% *}"): the system's"
    return 0
  fi
  if stamp_ok "$pkg"; then
    step_note "$(built_version "$pkg"): built in $prefix"
    return 0
  fi
  if apt-cache show --no-all-versions "$dev" >/dev/null 2>&1; then
    step "installing $dev from the system's release" "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "$dev"
    return 0
  fi
  mkdir -p "$prefix"
  exec 9>"$prefix/.lock"
  if ! flock -n 9; then
    step_note "waiting for another set-up that builds into $prefix"
    flock 9
  fi
  # Another run may have built it while this one waited.
  if stamp_ok "$pkg"; then
    step_note "$(built_version "$pkg"): built in $prefix"
  else
    "$builder"
  fi
  exec 9>&-
}

# "<source package> <version>" from the stamp.
built_version() {
  local header
  read -r header <"$stamps/$1.stamp"
  echo "${header% recipe *}"
}

deps libsdl3 "sdl3 >= 3.2.0" libsdl3-dev build_sdl3
deps libchdr libchdr libchdr-dev build_chdr
