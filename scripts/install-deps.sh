#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, and nothing
# that is already there. Safe to run again and again.
#
#   scripts/install-deps.sh            build and test dependencies
#   scripts/install-deps.sh --fixtures also the cross tools that regenerate
#                                      committed test fixtures (never in CI)
#   scripts/install-deps.sh --fuzz     also clang and its fuzzer runtime
#
# Every step that fails says so on stderr ("install-deps: ...") and ends the
# script non-zero; a list of packages is never left empty by a failed query.
#
# Tests run it without root or network, with stand-ins for apt-get, dpkg,
# dpkg-query, id, sudo and tee first on PATH, and these variables (read only
# when set) pointing away from the machine's own apt sources:
#   CV_APT_SOURCES_DIR   instead of /etc/apt/sources.list.d: where the deb822
#                        debian.sources is read and bookworm-backports.sources
#                        is written
#   CV_APT_SOURCES_LIST  instead of /etc/apt/sources.list, the one-line format
#                        read when there is no debian.sources
set -euo pipefail

sources_dir=${CV_APT_SOURCES_DIR:-/etc/apt/sources.list.d}
sources_list=${CV_APT_SOURCES_LIST:-/etc/apt/sources.list}

packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libconcurrentqueue-dev
  libxxhash-dev
  xxhash             # xxhsum -H3, the outside reference of the ROM digests in tests
  libsdl2-dev
  libtomlplusplus-dev
  nlohmann-json3-dev # mod manifests
  libzip-dev         # mod containers and texture packs
  libzstd-dev        # zstd entries (method 93) in those archives
  zlib1g-dev         # CRC-32 of ROM patches
  libarchive-zip-perl # crc32, the outside reader of the ROM patch fixtures' checksums in tests
  libglm-dev         # the outside reference of the renderer math tests (header-only)
  libgtk-3-dev
  xvfb      # window tests start their own X server
  xauth
  x11-utils # xwininfo, for the window tests
  xdotool   # synthetic key presses, for the input and ROM-dialog window tests
  util-linux # prlimit, for the out-of-memory start and oversized-ROM tests
  python3    # tomllib, the outside reader of the default config.toml in tests
  python3-numpy # the outside reference of the free camera's inverses in tests
  sox        # the outside reader of the audio dump in tests
  libvulkan-dev # VkFormat values, the outside reference of the format table tests
  libvkd3d-dev  # Direct3D 12 over Vulkan for the Direct3D 12 back end; its DXGI_FORMAT values are the outside reference of the format table tests
  libvulkan-volk-dev      # the loader is opened at run time through volk
  vulkan-validationlayers # vulkan tests fail on any validation message
  vulkan-tools            # vulkaninfo, the outside account of the driver in tests; vkcube, the first picture bench's reference
  glslang-tools           # HLSL to SPIR-V at build time
  spirv-tools             # spirv-val checks every shader the build makes
  imagemagick             # import, the screenshots of the swap-chain window tests
  libx11-dev              # Xlib: swap-chain surfaces and window sizes, bare test windows
  libxcb1-dev             # xcb: swap chains read their window's size over a connection of their own
  spirv-headers           # SPIR-V opcodes, result flags and grammar for the specializer
  spirv-cross             # --reflect, the outside account of the embedded shaders in tests
  libasmjit-dev           # x86-64 machine code for the live recompiler and call shims
  libstb-dev              # stb_image: PNG replacement images and mod thumbnails
  python3-pil             # Pillow, the outside decoder of the DDS replacement fixtures in tests
  p7zip-full              # 7z, the outside reader that tests the texture-pack archives in tests
  libimgui-dev            # Dear ImGui 1.86 with its SDL2 back end, the developer inspector's overlay
  lld                     # links the test binaries
)
# Only for regenerating fixtures by hand (tests/fixtures/*/gen.sh).
fixture_packages=(
  gcc-mips-linux-gnu
  binutils-mips-linux-gnu # mips-linux-gnu-objdump, the reference of tests/fixtures/mips_decode
  libc6-dev-mips-cross
  qemu-user
  python3
  coreutils # dd conv=swab, truncate
  binutils  # objcopy --reverse-bytes
  zstd      # the zstd entries of tests/fixtures/zip
)
# Only for `make fuzz`: libFuzzer comes with clang's runtime.
fuzz_packages=(
  clang
  libclang-rt-14-dev
)
# Packages taken from bookworm-backports, because bookworm's own are too old:
# name:lowest-acceptable-version. An older one already installed is upgraded.
backport_packages=(
  mesa-vulkan-drivers:25 # lavapipe with descriptor indexing and ray tracing
)

for arg in "$@"; do
  case "$arg" in
    --fixtures) packages+=("${fixture_packages[@]}") ;;
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

die() {
  echo "install-deps: $*" >&2
  exit 1
}

uid=$(id -u) || die "id -u failed"
sudo_cmd=()
if [[ $uid -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# Runs a command as root. Its own exit code is kept, so apt-get's 100 reaches
# whoever called the script.
as_root() {
  local rc=0
  "${sudo_cmd[@]}" "$@" || rc=$?
  if ((rc != 0)); then
    echo "install-deps: $* failed (exit $rc)" >&2
    exit "$rc"
  fi
}

# Sets `have` to the installed version of a package, empty when it is not
# installed. dpkg-query exits 1 for a package it has never heard of (a fresh
# machine without mesa-vulkan-drivers): that is an answer, not a failure.
installed_version() {
  local out line rc=0
  out=$(dpkg-query -W -f='${Status} ${Version}\n' "$1" 2>/dev/null) || rc=$?
  ((rc <= 1)) || die "dpkg-query failed (exit $rc) for $1"
  have=
  while IFS= read -r line; do
    if [[ $line == "install ok installed "* ]]; then
      have=${line#install ok installed }
      return 0
    fi
  done <<<"$out"
}

# True when version $1 is older than $2, by dpkg's ordering (~ before all).
older_than() {
  local rc=0
  dpkg --compare-versions "$1" lt "$2" || rc=$?
  ((rc <= 1)) || die "dpkg --compare-versions $1 lt $2 failed (exit $rc)"
  return "$rc"
}

# Sets `mirror` to the URIs of the machine's own Debian archive, so that no
# host name is written here: the first non-security entry of debian.sources,
# else of sources.list.
find_mirror() {
  local line
  mirror=
  if [[ -r $sources_dir/debian.sources ]]; then
    while IFS= read -r line || [[ -n $line ]]; do
      if [[ $line =~ ^URIs:[[:space:]]*(.*[^[:space:]]) && ${BASH_REMATCH[1]} != *security* ]]; then
        mirror=${BASH_REMATCH[1]}
        return 0
      fi
    done <"$sources_dir/debian.sources"
  fi
  if [[ -r $sources_list ]]; then
    while IFS= read -r line || [[ -n $line ]]; do
      # deb [options] uri suite components...
      if [[ $line =~ ^deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([a-z+]+://[^[:space:]]+) &&
            ${BASH_REMATCH[2]} != *security* ]]; then
        mirror=${BASH_REMATCH[2]}
        return 0
      fi
    done <"$sources_list"
  fi
}

ensure_backports() {
  local list=$sources_dir/bookworm-backports.sources
  [[ -f $list ]] && return 0
  find_mirror
  [[ -n $mirror ]] ||
    die "cannot find the machine's Debian mirror for bookworm-backports in $sources_dir/debian.sources or $sources_list"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | as_root tee "$list" >/dev/null
}

todo=()
for pkg in "${packages[@]}"; do
  installed_version "$pkg"
  [[ -n $have ]] || todo+=("$pkg")
done
todo_backports=()
for entry in "${backport_packages[@]}"; do
  pkg=${entry%%:*}
  installed_version "$pkg"
  if [[ -z $have ]] || older_than "$have" "${entry#*:}"; then
    todo_backports+=("$pkg")
  fi
done
if [[ ${#todo[@]} -eq 0 && ${#todo_backports[@]} -eq 0 ]]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [[ ${#todo_backports[@]} -gt 0 ]]; then
  ensure_backports
fi
as_root apt-get update -qq
if [[ ${#todo[@]} -gt 0 ]]; then
  echo "install-deps: installing ${todo[*]}"
  as_root apt-get install -y -qq --no-install-recommends "${todo[@]}"
fi
if [[ ${#todo_backports[@]} -gt 0 ]]; then
  echo "install-deps: installing from bookworm-backports ${todo_backports[*]}"
  as_root apt-get install -y -qq --no-install-recommends -t bookworm-backports "${todo_backports[@]}"
fi
