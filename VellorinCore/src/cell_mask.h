// The mask of missing cells of a dense network, from R: a raw vector of one
// byte per cell (1: missing) and the default means, one per mode and
// relation, checked and viewed as the kernels' CellMask.
#ifndef VELLORINCORE_CELL_MASK_H
#define VELLORINCORE_CELL_MASK_H

#include <Rcpp.h>

#include <cmath>
#include <cstddef>

#include <vellorin/dense_masked.h>

inline vellorin::CellMask missingCells(SEXP mask, SEXP defaults, std::size_t cells, std::size_t nModes,
                                       std::size_t R) {
    if (TYPEOF(mask) != RAWSXP || static_cast<std::size_t>(Rf_xlength(mask)) != cells) {
        Rcpp::stop("'mask' must be a raw vector with one entry per cell of 'network'");
    }
    if (TYPEOF(defaults) != REALSXP || static_cast<std::size_t>(Rf_xlength(defaults)) != nModes * R) {
        Rcpp::stop("'defaults' must be a numeric vector with one mean per mode and relation");
    }
    const double* d = REAL(defaults);
    for (std::size_t k = 0; k < nModes * R; ++k) {
        if (!std::isfinite(d[k])) Rcpp::stop("'defaults' must be finite");
    }
    vellorin::CellMask m;
    m.missing = RAW(mask);
    m.defaults = d;
    m.nModes = nModes;
    return m;
}

// The cells a mask marks missing must hold 0 in the network and the
// weights (zeroMissing() makes them so): the kernels add every cell.
inline void checkZeroAtMissing(const double* M, const double* W, const Rbyte* mask, std::size_t cells,
                               const char* network, const char* weights) {
    for (std::size_t c = 0; c < cells; ++c) {
        if (!mask[c]) continue;
        if (M[c] != 0) Rcpp::stop("'%s' must hold 0 in the missing cells that 'mask' marks (cell %.0f holds %g); give zeroMissing(%s, mask)",
                                  network, static_cast<double>(c) + 1, M[c], network);
        if (W[c] != 0) Rcpp::stop("'%s' must hold 0 in the missing cells that 'mask' marks (cell %.0f holds %g); give zeroMissing(%s, mask)",
                                  weights, static_cast<double>(c) + 1, W[c], weights);
    }
}

#endif
