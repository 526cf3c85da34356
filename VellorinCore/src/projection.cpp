// The products of the start strategies' projection for a network held by
// its ties, on threads, from R.
#include <Rcpp.h>

#include "arguments.h"
#include "network_handle.h"

#include <vellorin/memory.h>
#include <vellorin/products.h>

#include <cmath>

//' Products with the relations made symmetric
//'
//' `sum over l of (A_l + t(A_l)) %*% Y` for the relations `A_l` of a
//' network held by its ties, from the ties each unit sends and receives,
//' on `threads` threads. Each row of the result sums in an order fixed by
//' the network, so the result is the same for any `threads`.
//'
//' @param network A handle from [sparseNetworkHandle()].
//' @param Y A double matrix with one row per unit of the network.
//' @param dropSelf Leave the self-ties out? (`FALSE`: each counts twice,
//'   once from `A` and once from `t(A)`.)
//' @param threads Threads to use (1 to 1024).
//' @param scale `NULL`, or one finite number per unit: the product is then
//'   `scale * (S %*% (scale * Y))`, S the symmetrised sum.
//' @return A numeric matrix shaped like `Y`.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::NumericMatrix symmetrisedProduct(SEXP network, SEXP Y, SEXP dropSelf,
                                       SEXP threads = Rcpp::IntegerVector::create(1), SEXP scale = R_NilValue) {
    const vellorin::SparseNetwork& net = vellorincore::networkOfHandle(network);
    SEXP dim = Rf_getAttrib(Y, R_DimSymbol);
    if (TYPEOF(Y) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
        static_cast<std::size_t>(INTEGER(dim)[0]) != net.N) {
        Rcpp::stop("'Y' must be a numeric (double) matrix with one row per unit of 'network' (%d)",
                   static_cast<int>(net.N));
    }
    if (TYPEOF(dropSelf) != LGLSXP || Rf_xlength(dropSelf) != 1 || LOGICAL(dropSelf)[0] == NA_LOGICAL) {
        Rcpp::stop("'dropSelf' must be TRUE or FALSE");
    }
    const int nThreads = vellorincore::oneWholeNumber(threads, "threads", 1, 1024);
    if (!Rf_isNull(scale)) {
        if (TYPEOF(scale) != REALSXP || static_cast<std::size_t>(Rf_xlength(scale)) != net.N) {
            Rcpp::stop("'scale' must be NULL or a double vector with one number per unit of 'network' (%d)",
                       static_cast<int>(net.N));
        }
        for (R_xlen_t i = 0; i < Rf_xlength(scale); ++i) {
            if (!std::isfinite(REAL(scale)[i])) Rcpp::stop("'scale' must hold finite numbers only");
        }
    }
    const std::size_t d = static_cast<std::size_t>(INTEGER(dim)[1]);
    Rcpp::NumericMatrix out(static_cast<int>(net.N), static_cast<int>(d));
    vellorin::reportOutOfMemory("symmetrisedProduct", "multiplying", [&] {
        vellorin::symmetrisedProduct(net, REAL(Y), d, LOGICAL(dropSelf)[0] != 0, out.begin(),
                                     static_cast<std::size_t>(nThreads), Rf_isNull(scale) ? nullptr : REAL(scale));
    });
    return out;
}
