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
# Build with -Wall -Wextra; Rcpp's and Armadillo's headers are included as
# system headers so that only warnings in this package's own code show.
inc() { Rscript -e "cat(system.file('include', package = '$1'))"; }
cat >.rlib/Makevars <<MK
CXXFLAGS = -g -O2 -Wall -Wextra -isystem $(inc Rcpp) -isystem $(inc RcppArmadillo)
MK
R_MAKEVARS_USER="$(pwd)/.rlib/Makevars" \
  R CMD INSTALL --preclean --no-multiarch -l .rlib . >.rlib/install.log 2>&1 || {
  cat .rlib/install.log; echo "Building the package failed." >&2; exit 1; }
if grep -E "^[^/ ]*\.(cpp|h):[0-9]+:[0-9]+: warning" .rlib/install.log; then
  echo "The package's own code compiles with warnings (above); fix them." >&2
  exit 1
fi
echo "Vellorin installed into $(pwd)/.rlib"
