// The products of the start strategies' projection for a network held by
// its ties, on threads, from R.
#include <Rcpp.h>

#include "arguments.h"
#include "network_handle.h"

#include <vellorin/memory.h>
#include <vellorin/products.h>
#include <vellorin/sparse_projection.h>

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
    const vellorin::SparseNetwork& net = vellorincore::networkWithIncoming(network);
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

//' The start projection of a network held by its ties
//'
//' The units' coordinates for the projection starts of a network held by
//' its ties: block power iterations on the relations made symmetric
//' (summed over the relations), both sides scaled by
//' `1 / sqrt(d + mean(d))`, `d` the units' absolute degrees (sums of the
//' absolute values of their ties), from a random block of the package's
//' generator. The block is made orthonormal every `every` steps and after
//' the last one, and rescaled in between; the result is the block times
//' each unit's scale. Every sum over units runs in an order fixed by the
//' network, so the result depends on `seed` alone, not on `threads`.
//'
//' @param network A handle from [sparseNetworkHandle()].
//' @param d The number of columns, from 1 to the number of units.
//' @param iterations The number of power steps (0 to 10000).
//' @param every Make the block orthonormal every this many steps (1 to 10000).
//' @param dropSelf Leave the self-ties out?
//' @param seed The seed of the random start block, a whole number from 0 to
//'   2147483647.
//' @param threads Threads to use (1 to 1024).
//' @return A numeric matrix with one row per unit and `d` columns.
//' @keywords internal
//' @export
// [[Rcpp::export]]
Rcpp::NumericMatrix sparseProjection(SEXP network, SEXP d, SEXP iterations, SEXP every, SEXP dropSelf,
                                     SEXP seed, SEXP threads = Rcpp::IntegerVector::create(1)) {
    const vellorin::SparseNetwork& net = vellorincore::networkWithIncoming(network);
    const int N = static_cast<int>(net.N);
    vellorin::ProjectionSettings s;
    if (N < 1) Rcpp::stop("'network' must have at least one unit");
    s.d = static_cast<std::size_t>(vellorincore::oneWholeNumber(d, "d", 1, N));
    s.iterations = static_cast<std::size_t>(vellorincore::oneWholeNumber(iterations, "iterations", 0, 10000));
    s.every = static_cast<std::size_t>(vellorincore::oneWholeNumber(every, "every", 1, 10000));
    if (TYPEOF(dropSelf) != LGLSXP || Rf_xlength(dropSelf) != 1 || LOGICAL(dropSelf)[0] == NA_LOGICAL) {
        Rcpp::stop("'dropSelf' must be TRUE or FALSE");
    }
    s.dropSelf = LOGICAL(dropSelf)[0] != 0;
    s.seed = static_cast<std::uint64_t>(vellorincore::oneWholeNumber(seed, "seed", 0, 2147483647));
    const int nThreads = vellorincore::oneWholeNumber(threads, "threads", 1, 1024);
    Rcpp::NumericMatrix out = Rcpp::no_init_matrix(N, static_cast<int>(s.d));  // written whole below
    vellorin::reportOutOfMemory("sparseProjection", "projecting", [&] {
        vellorin::sparseProjection(net, s, out.begin(), static_cast<std::size_t>(nThreads));
    });
    return out;
}
