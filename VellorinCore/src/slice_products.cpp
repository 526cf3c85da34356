// R entry point of the products of one relation with a few vectors.
#include <Rcpp.h>

#include "arguments.h"

#include <vellorin/memory.h>
#include <vellorin/products.h>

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
