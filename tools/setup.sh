#!/usr/bin/env bash
# Installs what the package needs on a fresh Debian machine (when missing),
# then builds and installs Vellorin into the project-local library .rlib/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build, the demo and the tests need.
DEB_PACKAGES=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

mkdir -p .rlib
R CMD INSTALL --preclean --no-multiarch -l .rlib . >.rlib/install.log 2>&1 || {
  cat .rlib/install.log; echo "Building the package failed." >&2; exit 1; }
echo "Vellorin installed into $(pwd)/.rlib"
