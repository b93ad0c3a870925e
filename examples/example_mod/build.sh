#!/usr/bin/env bash
# Rebuilds example_mod.o from example_mod.c with Debian's MIPS cross compiler
# (scripts/install-deps.sh --fixtures), and records the source's SHA-256
# beside it, which the tests check so that the object never falls behind its
# source. The tests turn the object into the mod with cvmod themselves.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
cd "$here"
mips-linux-gnu-gcc -O2 -march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 -mno-check-zero-division -fno-math-errno \
  -ffreestanding -fno-asynchronous-unwind-tables -Wall -Wextra -Werror \
  -I "$repo/tools/mod_tool/guest" -c example_mod.c -o example_mod.o
sha256sum example_mod.c > example_mod.c.sha256
