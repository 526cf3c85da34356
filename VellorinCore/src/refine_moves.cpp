// R entry point of the exact single-unit moves of the dense engine.
#include <Rcpp.h>

#include <climits>

#include "arguments.h"
#include "cell_mask.h"

#include <vector>

#include <vellorin/refine.h>

namespace {

const double* optionalArray(const Rcpp::Nullable<Rcpp::NumericVector>& x, std::size_t length,
                            const char* name) {
  if (x.isNull()) return nullptr;
  Rcpp::NumericVector v(x.get());
  if (static_cast<std::size_t>(v.size()) != length) Rcpp::stop("'%s' has the wrong length", name);
  return v.begin();
}

}  // namespace

//' Exact single-unit moves
//'
//' From a partition, moves one unit at a time into the group of its mode
//' that lowers the criterion most, with the block means of the groups
//' involved updated, while some move lowers it. Deterministic: units are
//' visited in index order, passes repeat until one makes no move. No group
//' is ever emptied. Called by Vellorin after its optimisation routine.
//'
//' @param M Network, a units x units x relations numeric array.
//' @param W Weights, shaped like `M`.
//' @param clu Groups of the units, numbered from 0 over all modes.
//' @param nUnits,nGroups Units and groups per mode.
//' @param diagonal 0 ("same"), 1 ("ignore") or 2 ("seperate").
//' @param border 0 (none), 1 ("inside") or 2 ("outside").
//' @param lower,upper `NULL` or groups x groups x relations bounds.
//' @param diagLower,diagUpper `NULL` or groups x relations bounds of the
//'   self-tie means.
//' @param maxPasses Largest number of passes.
//' @param mask `NULL`, or a raw vector with one entry per cell of `M`, 1
//'   for a missing cell, which counts in no block (`M` and `W` must hold 0
//'   there).
//' @return A list: `clu` (the new partition), `moves` and `passes`.
//' @keywords internal
// [[Rcpp::export]]
Rcpp::List refineMoves(SEXP M, SEXP W, Rcpp::IntegerVector clu,
                       Rcpp::IntegerVector nUnits, Rcpp::IntegerVector nGroups, SEXP diagonal,
                       SEXP border, Rcpp::Nullable<Rcpp::NumericVector> lower,
                       Rcpp::Nullable<Rcpp::NumericVector> upper,
                       Rcpp::Nullable<Rcpp::NumericVector> diagLower,
                       Rcpp::Nullable<Rcpp::NumericVector> diagUpper,
                       SEXP maxPasses = Rcpp::IntegerVector::create(100), SEXP mask = R_NilValue) {
  const Rcpp::NumericVector network = vellorincore::numericValues(M, "M");
  const Rcpp::NumericVector weights = vellorincore::numericValues(W, "W");
  std::vector<std::size_t> d = vellorincore::arrayDims(network, "M");
  const std::size_t N = d[0], R = d[1];
  if (weights.size() != network.size()) Rcpp::stop("'W' must be shaped like 'M'");
  const int diagonalCode = vellorincore::oneWholeNumber(diagonal, "diagonal", 0, 2);
  const int borderCode = vellorincore::oneWholeNumber(border, "border", 0, 2);
  const int passes = vellorincore::oneWholeNumber(maxPasses, "maxPasses", 1, INT_MAX);
  if (static_cast<std::size_t>(clu.size()) != N) Rcpp::stop("'clu' must have one entry per unit");
  if (nUnits.size() != nGroups.size() || nUnits.size() < 1) {
    Rcpp::stop("'nUnits' and 'nGroups' must have one entry per mode");
  }
  std::size_t sumUnits = 0, K = 0;
  for (int m = 0; m < nUnits.size(); ++m) {
    if (nUnits[m] == NA_INTEGER || nGroups[m] == NA_INTEGER || nUnits[m] < 1 || nGroups[m] < 1) {
      Rcpp::stop("'nUnits' and 'nGroups' must be positive");
    }
    // More groups than units cannot all be filled; refused before the
    // block tables (groups x groups x relations) are allocated.
    if (nGroups[m] > nUnits[m]) Rcpp::stop("'nGroups' must not exceed 'nUnits' in any mode");
    sumUnits += static_cast<std::size_t>(nUnits[m]);
    K += static_cast<std::size_t>(nGroups[m]);
  }
  if (sumUnits != N) Rcpp::stop("'nUnits' must add up to the units of 'M'");
  Rcpp::IntegerVector out = Rcpp::clone(clu);
  out.attr("dim") = R_NilValue;
  {
    std::size_t u = 0; int g0 = 0;
    for (int m = 0; m < nUnits.size(); ++m) {
      for (int i = 0; i < nUnits[m]; ++i, ++u) {
        int g = out[u];
        if (g == NA_INTEGER || g < g0 || g >= g0 + nGroups[m]) {
          Rcpp::stop("'clu': unit %d is not in a group of its mode", static_cast<int>(u) + 1);
        }
      }
      g0 += nGroups[m];
    }
  }
  vellorin::RefineProblem p;
  p.M = network.begin(); p.W = weights.begin(); p.N = N; p.R = R;
  p.nUnits = nUnits.begin(); p.nGroups = nGroups.begin(); p.nModes = nUnits.size();
  p.diagonal = diagonalCode; p.border = borderCode == 0 ? 0 : borderCode;
  p.lower = borderCode ? optionalArray(lower, K * K * R, "lower") : nullptr;
  p.upper = borderCode ? optionalArray(upper, K * K * R, "upper") : nullptr;
  p.diagLower = borderCode && diagonalCode == 2 ? optionalArray(diagLower, K * R, "diagLower") : nullptr;
  p.diagUpper = borderCode && diagonalCode == 2 ? optionalArray(diagUpper, K * R, "diagUpper") : nullptr;
  if (!Rf_isNull(mask)) {
    if (TYPEOF(mask) != RAWSXP || static_cast<std::size_t>(Rf_xlength(mask)) != N * N * R) {
      Rcpp::stop("'mask' must be a raw vector with one entry per cell of 'M'");
    }
    p.mask = RAW(mask);
    checkZeroAtMissing(p.M, p.W, p.mask, N * N * R, "M", "W");
  }
  vellorin::Refiner refiner(p, out.begin());
  vellorin::RefineResult r = refiner.run(passes, [] { Rcpp::checkUserInterrupt(); });
  return Rcpp::List::create(Rcpp::Named("clu") = out, Rcpp::Named("moves") = r.moves,
                            Rcpp::Named("passes") = r.passes);
}
