// Whether a dense network is undirected: every relation, its weights and
// its mask of missing cells equal their transposes, cell for cell.  Read in
// place, without a copy.
#include <Rcpp.h>

#include <cstddef>

//' Is a dense network symmetric?
//'
//' `TRUE` when every relation of a units x units x relations array, the
//' weights and the mask of missing cells (if any) are symmetric, each cell
//' exactly equal to its mirror; the first asymmetric cell ends the scan.
//'
//' @param network A numeric array, units x units x relations.
//' @param weights `NULL` or weights shaped like `network`.
//' @param mask `NULL` or a raw vector with one entry per cell.
//' @return `TRUE` or `FALSE`.
//' @keywords internal
//' @export
// [[Rcpp::export]]
bool symmetricNetwork(SEXP network, SEXP weights = R_NilValue, SEXP mask = R_NilValue) {
    SEXP d = Rf_getAttrib(network, R_DimSymbol);
    if (TYPEOF(network) != REALSXP || TYPEOF(d) != INTSXP || Rf_xlength(d) != 3 ||
        INTEGER(d)[0] != INTEGER(d)[1]) {
        Rcpp::stop("'network' must be a numeric units x units x relations array");
    }
    const std::size_t N = INTEGER(d)[0], R = INTEGER(d)[2], cells = N * N * R;
    if (!Rf_isNull(weights) && (TYPEOF(weights) != REALSXP || static_cast<std::size_t>(Rf_xlength(weights)) != cells)) {
        Rcpp::stop("'weights' must be NULL or a numeric array shaped like 'network'");
    }
    if (!Rf_isNull(mask) && (TYPEOF(mask) != RAWSXP || static_cast<std::size_t>(Rf_xlength(mask)) != cells)) {
        Rcpp::stop("'mask' must be NULL or a raw vector with one entry per cell of 'network'");
    }
    const double* M = REAL(network);
    const double* W = Rf_isNull(weights) ? nullptr : REAL(weights);
    const Rbyte* m = Rf_isNull(mask) ? nullptr : RAW(mask);
    for (std::size_t l = 0; l < R; ++l) {
        const std::size_t base = l * N * N;
        for (std::size_t j = 0; j < N; ++j) {
            for (std::size_t i = j + 1; i < N; ++i) {
                const std::size_t a = base + i + j * N, b = base + j + i * N;
                // NaN equals no value: a network with NaN cells is not symmetric.
                if (!(M[a] == M[b])) return false;
                if (W && !(W[a] == W[b])) return false;
                if (m && m[a] != m[b]) return false;
            }
        }
    }
    return true;
}
