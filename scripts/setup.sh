#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build, test and run the project.
# Idempotent: when everything is present it only checks and returns. Prints
# one line per step with the time it took; what apt and the builds print is
# kept in build/setup.log, which a failure points at.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=steps.sh
. "$here/steps.sh"
steps_open "$(dirname "$here")/build/setup.log" setup

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-tools glslc
  libfreetype-dev libtomlplusplus-dev libxxhash-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev
  xvfb xauth sox
  # peers of the video, sound and input tests
  libpng-dev python3-pil imagemagick pngcheck xxhash netpbm ffmpeg
  xdotool openbox x11-utils vulkan-validationlayers g++-mingw-w64-x86-64
  # the user-interface library: its fonts, the button-glyph font's builder,
  # and headless Chromium as the layout peer
  fonts-inter python3-fonttools chromium
  binutils-sh4-linux-gnu gcc-sh4-linux-gnu
  binutils-arm-none-eabi gcc-arm-none-eabi
  qemu-user genisoimage mame-tools dpkg-dev
  clang
  # what SDL3 needs for X11, Wayland, audio and input methods (IBus)
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libdecor-0-dev libpulse-dev libasound2-dev libpipewire-0.3-dev
  libegl-dev libgl-dev libdrm-dev libgbm-dev libudev-dev libdbus-1-dev
  libibus-1.0-dev
  # the file dialog SDL shows on a desktop without the portal (Load Game)
  zenity
)

# One query for the whole list; a package dpkg has never heard of is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '$4 == "installed" {print $1}' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >>"$steps_log"
  what="${#missing[@]} Debian packages"
  [ ${#missing[@]} -gt 1 ] || what="1 Debian package"
  if [ ${#missing[@]} -le 6 ]; then
    what="$what (${missing[*]})"
  fi
  # A password is asked for here, where the terminal shows the question.
  [ ${#sudo_cmd[@]} -eq 0 ] || sudo -v
  step "updating apt's package lists" "${sudo_cmd[@]}" apt-get update
  step "installing $what" "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
else
  step_note "all ${#packages[@]} Debian packages are installed"
fi

# SDL3 and libchdr: from the system when it ships them, otherwise built from
# Debian's own source packages into a prefix outside the checkout.
bash "$here/build-deps.sh" "$steps_log"
