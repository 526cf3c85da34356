// R entry points of the exact single-unit moves and of the helpers the
// starting partitions use.
#include <Rcpp.h>

#include <climits>

#include "arguments.h"
#include "cell_mask.h"

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include <vellorin/memory.h>
#include <vellorin/products.h>
#include <vellorin/refine.h>

namespace {

std::vector<std::size_t> arrayDims(const Rcpp::NumericVector& M, const char* name) {
  Rcpp::RObject d = M.attr("dim");
  if (d.isNULL()) Rcpp::stop("'%s' must be a units x units x relations array", name);
  Rcpp::IntegerVector dim(d);
  if (dim.size() != 3 || dim[0] != dim[1] || dim[0] < 1 || dim[2] < 1) {
    Rcpp::stop("'%s' must be a units x units x relations array", name);
  }
  return {static_cast<std::size_t>(dim[0]), static_cast<std::size_t>(dim[2])};
}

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
//' @export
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
  std::vector<std::size_t> d = arrayDims(network, "M");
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

//' Products of one relation with a few vectors
//'
//' For the relation `l` (from 1) of the array `M`, returns `A %*% X` and
//' `t(A) %*% Y` (`A = M[, , l]`) from one read of the relation, without
//' copying it, on `threads` threads. The sums run in an order fixed by the
//' number of units alone, so the result is the same for any `threads`.
//'
//' @param M A units x units x relations numeric array.
//' @param l The relation, from 1.
//' @param X,Y Numeric matrices of units x d.
//' @param threads Threads to use (1 to 1024).
//' @return A list with `AX` and `AtY`.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List sliceProducts(SEXP M, SEXP l, SEXP X, SEXP Y, SEXP threads = Rcpp::IntegerVector::create(1)) {
  SEXP dim = Rf_getAttrib(M, R_DimSymbol);
  if (TYPEOF(M) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 3 || INTEGER(dim)[0] != INTEGER(dim)[1] ||
      INTEGER(dim)[0] < 1 || INTEGER(dim)[2] < 1) {
    Rcpp::stop("'M' must be a numeric (double) array of units x units x relations");
  }
  const std::size_t N = static_cast<std::size_t>(INTEGER(dim)[0]), R = static_cast<std::size_t>(INTEGER(dim)[2]);
  const int relation = vellorincore::oneWholeNumber(l, "l", 1, static_cast<int>(R));
  const std::size_t k = vellorincore::doubleMatrix(X, "X", N);
  vellorincore::doubleMatrix(Y, "Y", N, k == 0 ? 0 : k);
  if (k == 0 && Rf_ncols(Y) != 0) Rcpp::stop("'Y' must have as many columns as 'X'");
  const int nThreads = vellorincore::oneWholeNumber(threads, "threads", 1, 1024);
  Rcpp::NumericMatrix AX(static_cast<int>(N), static_cast<int>(k)), AtY(static_cast<int>(N), static_cast<int>(k));
  vellorin::reportOutOfMemory("sliceProducts", "multiplying", [&] {
    vellorin::sliceProductsParallel(REAL(M), N, static_cast<std::size_t>(relation - 1), REAL(X), REAL(Y), k,
                                    AX.begin(), AtY.begin(), static_cast<std::size_t>(nThreads));
  });
  return Rcpp::List::create(Rcpp::Named("AX") = AX, Rcpp::Named("AtY") = AtY);
}

//' Sums of squares of one relation
//'
//' Row and column sums of the squared ties of relation `l` of `M`, each
//' without the unit's self-tie, without copying the relation.
//'
//' @inheritParams sliceProducts
//' @return A list with `rows` and `cols`, one number per unit each.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::List sliceSquares(Rcpp::NumericVector M, int l) {
  std::vector<std::size_t> d = arrayDims(M, "M");
  const std::size_t N = d[0], R = d[1];
  if (l < 1 || static_cast<std::size_t>(l) > R) Rcpp::stop("'l' must be a relation of 'M'");
  Rcpp::NumericVector rows(N), cols(N);
  vellorin::sliceSquares(M.begin(), N, static_cast<std::size_t>(l - 1), rows.begin(), cols.begin());
  return Rcpp::List::create(Rcpp::Named("rows") = rows, Rcpp::Named("cols") = cols);
}

//' A key of a partition
//'
//' A 64-bit hash (16 hexadecimal digits) of the partition with its groups
//' renumbered in order of first appearance: partitions that differ only in
//' the numbering of their groups get the same key.
//'
//' @param clu Integer groups, 0 or more.
//' @return One string.
//' @keywords internal
//' @export
// [[Rcpp::export]]
std::string partitionKey(Rcpp::IntegerVector clu) {
  int maxGroup = 0;
  for (int g : clu) {
    if (g == NA_INTEGER || g < 0) Rcpp::stop("'clu' must hold groups of 0 or more");
    if (g > maxGroup) maxGroup = g;
  }
  // Group numbers far above the number of units are first numbered densely
  // (in order of first appearance, which leaves the key as it is), so that
  // the relabelling table stays as small as the partition.
  const std::size_t n = static_cast<std::size_t>(clu.size());
  std::vector<int> dense;
  const int* groups = clu.begin();
  if (static_cast<std::size_t>(maxGroup) >= n) {
    std::unordered_map<int, int> code;
    dense.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      dense[i] = code.emplace(clu[i], static_cast<int>(code.size())).first->second;
    }
    groups = dense.data();
    maxGroup = n ? static_cast<int>(code.size()) - 1 : 0;
  }
  std::vector<int> relabel(static_cast<std::size_t>(maxGroup) + 1);
  unsigned long long h = vellorin::partitionHash(groups, n, maxGroup, relabel.data());
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", h);
  return std::string(buf);
}
