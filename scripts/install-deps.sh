#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, and nothing
# that is already there. Safe to run again and again.
#
#   scripts/install-deps.sh            build and test dependencies
#   scripts/install-deps.sh --fixtures also the cross tools that regenerate
#                                      committed test fixtures (never in CI)
#   scripts/install-deps.sh --fuzz     also clang and its fuzzer runtime
set -euo pipefail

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
  libsdl2-dev
  libtomlplusplus-dev
  nlohmann-json3-dev # mod manifests
  libzip-dev         # mod containers and texture packs
  libzstd-dev        # zstd entries (method 93) in those archives
  libglm-dev         # the outside reference of the renderer math tests (header-only)
  libgtk-3-dev
  xvfb      # window tests start their own X server
  xauth
  x11-utils # xwininfo, for the window tests
  xdotool   # synthetic key presses, for the input and ROM-dialog window tests
  util-linux # prlimit, for the out-of-memory start and oversized-ROM tests
  python3    # tomllib, the outside reader of the default config.toml in tests
  sox        # the outside reader of the audio dump in tests
  libvulkan-dev # VkFormat values, the outside reference of the format table tests
  libvkd3d-dev  # DXGI_FORMAT values, the outside reference of the format table tests
  libvulkan-volk-dev      # the loader is opened at run time through volk
  vulkan-validationlayers # vulkan tests fail on any validation message
  vulkan-tools            # vulkaninfo, the outside account of the driver in tests
  glslang-tools           # HLSL to SPIR-V at build time
  spirv-tools             # spirv-val checks every shader the build makes
  imagemagick             # import, the screenshots of the swap-chain window tests
  libx11-dev              # Xlib: swap-chain surfaces and window sizes, bare test windows
  spirv-headers           # SPIR-V opcodes, result flags and grammar for the specializer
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
  xxhash    # xxhsum -H3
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

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

missing() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      printf '%s\n' "$pkg"
    fi
  done
}

# The backports suite comes from the same mirror the machine already uses, so
# no host name is written here.
ensure_backports() {
  local list=/etc/apt/sources.list.d/bookworm-backports.sources
  [[ -f "$list" ]] && return 0
  local uris
  uris=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1 | sed 's/^URIs:[[:space:]]*//')
  if [[ -z "$uris" ]]; then
    uris=$(grep -h -m1 -E '^deb[[:space:]]' /etc/apt/sources.list 2>/dev/null | grep -v security | awk '{print $2}' | head -n1)
  fi
  if [[ -z "$uris" ]]; then
    echo "install-deps: cannot find the machine's Debian mirror for bookworm-backports" >&2
    return 1
  fi
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uris" | "${sudo_cmd[@]}" tee "$list" >/dev/null
}

# Prints each name:version entry whose package is absent or older.
missing_or_old() {
  local entry pkg min have
  for entry in "$@"; do
    pkg=${entry%%:*}
    min=${entry#*:}
    have=$(dpkg-query -W -f='${Status} ${Version}' "$pkg" 2>/dev/null | sed -n 's/^install ok installed //p')
    if [[ -z "$have" ]] || dpkg --compare-versions "$have" lt "$min"; then
      printf '%s\n' "$pkg"
    fi
  done
}

mapfile -t todo < <(missing "${packages[@]}")
mapfile -t todo_backports < <(missing_or_old "${backport_packages[@]}")
if [[ ${#todo[@]} -eq 0 && ${#todo_backports[@]} -eq 0 ]]; then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [[ ${#todo_backports[@]} -gt 0 ]]; then
  ensure_backports
fi
"${sudo_cmd[@]}" apt-get update -qq
if [[ ${#todo[@]} -gt 0 ]]; then
  echo "install-deps: installing ${todo[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${todo[@]}"
fi
if [[ ${#todo_backports[@]} -gt 0 ]]; then
  echo "install-deps: installing from bookworm-backports ${todo_backports[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends -t bookworm-backports "${todo_backports[@]}"
fi
