// R entry point of the block means and criterion of one partition of a
// dense network with missing cells, counted over its observed cells.
#include <Rcpp.h>

#include <cfloat>
#include <string>
#include <vector>

#include <vellorin/dense_masked.h>
#include <vellorin/layout.h>

#include "cell_mask.h"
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
Rcpp::List maskedEvaluate(Rcpp::NumericVector network, Rcpp::NumericVector weights, Rcpp::RawVector mask,
                          Rcpp::NumericVector defaults, Rcpp::IntegerVector clu, Rcpp::IntegerVector nUnits,
                          Rcpp::IntegerVector nGroups, std::string diagonal, std::string borderType,
                          Rcpp::Nullable<Rcpp::List> bounds = R_NilValue) {
    const Rcpp::RObject d = network.attr("dim");
    const Rcpp::IntegerVector dim = d.isNULL() ? Rcpp::IntegerVector() : Rcpp::IntegerVector(d);
    if (dim.size() != 3 || dim[0] != dim[1] || dim[0] < 1 || dim[2] < 1) {
        Rcpp::stop("'network' must be a units x units x relations array");
    }
    const std::size_t N = static_cast<std::size_t>(dim[0]), R = static_cast<std::size_t>(dim[2]);
    if (static_cast<std::size_t>(weights.size()) != N * N * R) {
        Rcpp::stop("'weights' must be a numeric array shaped like 'network'");
    }
    if (nUnits.size() < 1 || nUnits.size() != nGroups.size()) {
        Rcpp::stop("'nUnits' and 'nGroups' must have one entry per mode");
    }
    int K = 0;
    for (int g : nGroups) {
        if (g == NA_INTEGER || g < 1) Rcpp::stop("'nGroups' must hold positive counts");
        K += g;
    }
    const vellorin::CellMask cells = missingCells(mask, defaults, N * N * R, nUnits.size(), R);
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
    vellorin::CallShape s;
    s.rows = s.cols = N;
    s.relations = R;
    s.clu = clu.begin();
    s.cluLength = N;
    s.nClusters = K;
    s.unitCounts = nUnits.begin();
    s.nModes = nUnits.size();
    s.groupCounts = nGroups.begin();
    s.nGroupCounts = nGroups.size();
    vellorin::ModeLayout layout;
    if (!vellorin::regularLayout(s, layout)) Rcpp::stop("the modes and groups do not fit 'network'");
    const vellorin::ModelOptions& o = options.options();
    vellorin::MaskedDenseKernels<CallHost> kernels(network.begin(), weights.begin(), layout, o.diagonale,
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
