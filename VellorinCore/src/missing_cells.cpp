// R entry point of the block means and criterion of one partition of a
// dense network with missing cells, counted over its observed cells.
#include <Rcpp.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <vellorin/dense_masked.h>
#include <vellorin/layout.h>

#include "arguments.h"
#include "cell_mask.h"
#include "mode_layout.h"
#include "model_options.h"

namespace {

struct CallHost {
    static void checkInterrupt() { Rcpp::checkUserInterrupt(); }
    [[noreturn]] static void cannotFill(int group, int mode) {
        Rcpp::stop(vellorin::cannotFillMessage(group, mode));
    }
};

}  // namespace

//' Block means and criterion over the observed cells
//'
//' The block means (and, under `"seperate"`, the means of the self-ties) and
//' the criterion of one partition of a dense network with missing cells,
//' each over the observed cells only, as the search with a `mask`
//' ([searchBatch()]) computes them.
//'
//' @inheritParams searchBatch
//' @param network A units x units x relations numeric array, 0 in the
//'   missing cells.
//' @param weights Weights shaped like `network`, 0 in the missing cells.
//' @param clu The partition, groups counted from 0 over all modes, each
//'   unit in a group of its mode; a group may be empty.
//' @return A list with `IM` (K x K x R), `diagMeans` (K x R under
//'   `"seperate"`, otherwise `NULL`) and `criterion`.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List maskedEvaluate(SEXP network, SEXP weights, Rcpp::RawVector mask,
                          Rcpp::NumericVector defaults, Rcpp::IntegerVector clu, Rcpp::IntegerVector nUnits,
                          Rcpp::IntegerVector nGroups, std::string diagonal, std::string borderType,
                          Rcpp::Nullable<Rcpp::List> bounds = R_NilValue) {
    const Rcpp::NumericVector M = vellorincore::numericValues(network, "network");
    const Rcpp::NumericVector W = vellorincore::numericValues(weights, "weights");
    const Rcpp::RObject d = M.attr("dim");
    const Rcpp::IntegerVector dim = d.isNULL() ? Rcpp::IntegerVector() : Rcpp::IntegerVector(d);
    if (dim.size() != 3 || dim[0] != dim[1] || dim[0] < 1 || dim[2] < 1) {
        Rcpp::stop("'network' must be a units x units x relations array");
    }
    const std::size_t N = static_cast<std::size_t>(dim[0]), R = static_cast<std::size_t>(dim[2]);
    if (static_cast<std::size_t>(W.size()) != N * N * R) {
        Rcpp::stop("'weights' must be a numeric array shaped like 'network'");
    }
    if (nUnits.size() < 1 || nUnits.size() != nGroups.size()) {
        Rcpp::stop("'nUnits' and 'nGroups' must have one entry per mode");
    }
    long long groupTotal = 0;
    for (int g : nGroups) {
        if (g == NA_INTEGER || g < 1) Rcpp::stop("'nGroups' must hold positive counts");
        groupTotal += g;
    }
    if (groupTotal > static_cast<long long>(N)) Rcpp::stop("more groups than units in 'nGroups'");
    const int K = static_cast<int>(groupTotal);
    const vellorin::CellMask cells = missingCells(mask, defaults, N * N * R, nUnits.size(), R);
    checkZeroAtMissing(M.begin(), W.begin(), cells.missing, N * N * R, "network", "weights");
    const CallOptions options(diagonal, borderType, bounds, static_cast<std::size_t>(K), R);
    // Each unit in a group of its mode.
    {
        std::size_t u = 0;
        int g0 = 0;
        for (R_xlen_t m = 0; m < nUnits.size(); ++m) {
            if (nUnits[m] == NA_INTEGER || nUnits[m] < 1) Rcpp::stop("'nUnits' must hold positive counts");
            for (int i = 0; i < nUnits[m]; ++i, ++u) {
                if (u >= static_cast<std::size_t>(clu.size()) || clu[u] == NA_INTEGER || clu[u] < g0 ||
                    clu[u] >= g0 + nGroups[m]) {
                    Rcpp::stop("'clu': unit %d is not in a group of its mode", static_cast<int>(u) + 1);
                }
            }
            g0 += nGroups[m];
        }
        if (u != N || static_cast<std::size_t>(clu.size()) != N) {
            Rcpp::stop("'nUnits' must add up to the units of 'network' and 'clu' have one group per unit");
        }
    }
    const vellorin::ModeLayout layout =
        vellorincore::denseLayout(N, R, nUnits.begin(), nUnits.size(), nGroups.begin(), K, clu.begin());
    const vellorin::ModelOptions& o = options.options();
    vellorin::MaskedDenseKernels<CallHost> kernels(M.begin(), W.begin(), layout, o.diagonale,
                                                   o.bounds, cells);
    vellorin::MaskedDenseKernels<CallHost>::Groups groups;
    groups.values.assign(clu.begin(), clu.end());
    kernels.blockMeans(groups);
    const double cf = kernels.criterion(groups);
    Rcpp::NumericVector IM(kernels.means().begin(), kernels.means().end());
    IM.attr("dim") = Rcpp::IntegerVector::create(K, K, static_cast<int>(R));
    SEXP diag = R_NilValue;
    Rcpp::NumericMatrix dm;
    if (o.diagonale == vellorin::Seperate) {
        dm = Rcpp::NumericMatrix(K, static_cast<int>(R), kernels.diagonalMeans().begin());
        diag = dm;
    }
    return Rcpp::List::create(Rcpp::Named("IM") = IM, Rcpp::Named("diagMeans") = diag,
                              Rcpp::Named("criterion") = cf);
}

//' Missing cells of a dense network
//'
//' `missingMask()` gives the mask of the `NA` and `NaN` cells of a numeric
//' array (a raw vector of one byte per cell, 1 for a missing cell) and their
//' number, without a logical array of its own; `zeroMissing()` a copy of an
//' array shaped like it with 0 in those cells; `observedModeMeans()` the mean
//' of the observed cells among the units of each mode (off the diagonal),
//' or for a two-mode network (two modes, the ties from the first to the
//' second) of all its observed cells, per relation (0 where no cell is
//' observed): the default mean of a block without observed cells.
//'
//' @param x A numeric array.
//' @param mask The mask that `missingMask()` gives for an array of the
//'   shape of `x`.
//' @return `missingMask()`: a list with `mask` and `count`.
//'   `zeroMissing()`: the copy. `observedModeMeans()`: a modes x relations
//'   matrix.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List missingMask(Rcpp::NumericVector x) {
    const R_xlen_t n = x.size();
    Rcpp::RawVector mask(n);
    double count = 0;
    const double* v = x.begin();
    unsigned char* m = RAW(mask);
    for (R_xlen_t k = 0; k < n; ++k) {
        m[k] = std::isnan(v[k]) ? 1 : 0;
        count += m[k];
    }
    return Rcpp::List::create(Rcpp::Named("mask") = mask, Rcpp::Named("count") = count);
}

//' @rdname missingMask
//' @export
// [[Rcpp::export]]
Rcpp::NumericVector zeroMissing(Rcpp::NumericVector x, Rcpp::RawVector mask) {
    if (mask.size() != x.size()) Rcpp::stop("'mask' must have one entry per element of 'x'");
    Rcpp::NumericVector out(x.size());
    const double* v = x.begin();
    const unsigned char* m = RAW(mask);
    double* o = out.begin();
    for (R_xlen_t k = 0; k < x.size(); ++k) o[k] = m[k] ? 0.0 : v[k];
    out.attr("dim") = x.attr("dim");
    out.attr("dimnames") = x.attr("dimnames");
    return out;
}

//' @rdname missingMask
//' @param M A units x units x relations array with 0 in its missing cells.
//' @param nUnits Units per mode.
//' @param twoMode Is the network two-mode?
//' @export
// [[Rcpp::export]]
Rcpp::NumericMatrix observedModeMeans(Rcpp::NumericVector M, Rcpp::RawVector mask, Rcpp::IntegerVector nUnits,
                                      bool twoMode) {
    const Rcpp::IntegerVector dim = M.attr("dim");
    if (dim.size() != 3 || dim[0] != dim[1] || mask.size() != M.size()) {
        Rcpp::stop("'M' must be a units x units x relations array and 'mask' have one entry per cell");
    }
    const std::size_t N = static_cast<std::size_t>(dim[0]), R = static_cast<std::size_t>(dim[2]);
    const std::size_t nModes = static_cast<std::size_t>(nUnits.size());
    if (twoMode && nModes != 2) Rcpp::stop("a two-mode network has two modes");
    std::vector<std::size_t> start(nModes + 1, 0);
    for (std::size_t m = 0; m < nModes; ++m) start[m + 1] = start[m] + static_cast<std::size_t>(nUnits[m]);
    if (start[nModes] != N) Rcpp::stop("'nUnits' must add up to the units of 'M'");
    Rcpp::NumericMatrix out(static_cast<int>(nModes), static_cast<int>(R));
    const double* v = M.begin();
    const unsigned char* mk = RAW(mask);
    for (std::size_t l = 0; l < R; ++l) {
        for (std::size_t m = 0; m < (twoMode ? 1 : nModes); ++m) {
            // Rows of the mode against its own columns, or rows of the first
            // mode against the columns of the second.
            const std::size_t r0 = start[m], r1 = start[m + 1];
            const std::size_t c0 = twoMode ? start[1] : r0, c1 = twoMode ? start[2] : r1;
            long double sum = 0;
            double seen = 0;
            for (std::size_t j = c0; j < c1; ++j) {
                const std::size_t col = (l * N + j) * N;
                for (std::size_t i = r0; i < r1; ++i) {
                    if (i == j || mk[col + i]) continue;
                    sum += v[col + i];
                    seen += 1;
                }
            }
            const double mean = seen > 0 ? static_cast<double>(sum / seen) : 0.0;
            if (twoMode) {
                out(0, l) = mean;
                out(1, l) = mean;
            } else {
                out(m, l) = mean;
            }
        }
    }
    return out;
}
