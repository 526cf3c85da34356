// R entry point of the sums of squares of one relation.
#include <Rcpp.h>

#include "arguments.h"

#include <vector>

#include <vellorin/products.h>

//' Sums of squares of one relation
//'
//' Row and column sums of the squared ties of relation `l` of `M`, each
//' without the unit's self-tie, without copying the relation.
//'
//' @inheritParams sliceProducts
//' @return A list with `rows` and `cols`, one number per unit each.
//' @keywords internal
// [[Rcpp::export]]
Rcpp::List sliceSquares(Rcpp::NumericVector M, int l) {
  std::vector<std::size_t> d = vellorincore::arrayDims(M, "M");
  const std::size_t N = d[0], R = d[1];
  if (l < 1 || static_cast<std::size_t>(l) > R) Rcpp::stop("'l' must be a relation of 'M'");
  Rcpp::NumericVector rows(N), cols(N);
  vellorin::sliceSquares(M.begin(), N, static_cast<std::size_t>(l - 1), rows.begin(), cols.begin());
  return Rcpp::List::create(Rcpp::Named("rows") = rows, Rcpp::Named("cols") = cols);
}
