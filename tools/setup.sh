#!/usr/bin/env bash
# Installs what the package needs on a fresh Debian machine (when missing),
# then builds and installs Vellorin into the project-local library .rlib/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build, the demo, the tests and R CMD check need
# (future.apply, progressr, igraph and network are the suggested packages
# that the tests and the examples use).
DEB_PACKAGES=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat
              r-cran-future r-cran-future.apply r-cran-progressr r-cran-igraph
              r-cran-network)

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
