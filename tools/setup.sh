#!/usr/bin/env bash
# Installs what the package needs on a fresh Debian machine (when missing),
# then builds and installs VellorinCore and Vellorin into the project-local library .rlib/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build, the demo, the tests, the vignette and R CMD
# check need; all but the first three are suggested packages that the tests,
# the examples or the vignette use.
DEB_PACKAGES=(
  r-base-dev
  r-cran-rcpp
  r-cran-rcpparmadillo
  r-cran-testthat
  r-cran-future
  r-cran-future.apply
  r-cran-future.batchtools
  r-cran-processx
  r-cran-progressr
  r-cran-igraph
  r-cran-network
  r-cran-sna
  r-cran-blockmodeling
  r-cran-statnet.common
  r-cran-matrix
  r-cran-generics
  r-cran-knitr
  r-cran-rmarkdown
  pandoc
)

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
: >.rlib/install.log
# Build with -Wall -Wextra; Rcpp's and Armadillo's headers are included as
# system headers so that only warnings in this package's own code show.
inc() { Rscript -e "cat(system.file('include', package = '$1'))"; }
cat >.rlib/Makevars <<MK
CXXFLAGS = -g -O2 -Wall -Wextra -isystem $(inc Rcpp) -isystem $(inc RcppArmadillo)
MK
# VellorinCore first: Vellorin links its headers and imports its routines.
for pkg in VellorinCore .; do
  R_MAKEVARS_USER="$(pwd)/.rlib/Makevars" R_LIBS="$(pwd)/.rlib" \
    R CMD INSTALL --preclean --no-multiarch -l .rlib "$pkg" >>.rlib/install.log 2>&1 || {
    cat .rlib/install.log; echo "Building $pkg failed." >&2; exit 1; }
done
if grep -E "^[^ ]*\.(cpp|h):[0-9]+:[0-9]+: warning" .rlib/install.log; then
  echo "The package's own code compiles with warnings (above); fix them." >&2
  exit 1
fi
echo "VellorinCore and Vellorin installed into $(pwd)/.rlib"
