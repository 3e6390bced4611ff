#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  libgit2-dev libre2-dev libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev
  libutf8proc-dev libtbb-dev
  # The archives the program links in (CMakeLists.txt, start-up block), named for themselves.
  libmbedtls-dev libhttp-parser-dev libpcre2-dev zlib1g-dev
  # OpenSSL for the tests' fake forge.
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  protobuf-compiler python3 python3-jsonschema tmux gnupg gpgsm openssh-client openssl curl iproute2 util-linux ca-certificates
  faketime tzdata watchman python3-pywatchman time
  zsh fish elvish
)

# node and npm run the forge API checks (tests/forge_api). A node that came from elsewhere (with
# its own npm) is used as it is: Debian's npm package would conflict with it.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The pinned npm packages of the forge API checks, into tests/forge_api/node_modules.
"$(cd "$(dirname "$0")/.." && pwd)/tests/forge_api/install.sh"
