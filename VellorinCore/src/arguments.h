// Checks of R arguments shared by the routines: each error names the
// argument and says what it takes.
#ifndef VELLORINCORE_ARGUMENTS_H
#define VELLORINCORE_ARGUMENTS_H

#include <Rcpp.h>

#include <cmath>
#include <vector>

namespace vellorincore {

// Whole numbers from lo to hi, NA refused; `name` names the argument.
inline std::vector<double> wholeNumbers(SEXP x, const char* name, double lo, double hi) {
    if (TYPEOF(x) == LGLSXP && Rf_xlength(x) == 1 && LOGICAL(x)[0] == NA_LOGICAL) {
        Rcpp::stop("'%s' must not hold NA", name);
    }
    if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || Rf_isFactor(x)) Rcpp::stop("'%s' must be numeric", name);
    const R_xlen_t n = Rf_xlength(x);
    std::vector<double> out(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        double v;
        if (TYPEOF(x) == INTSXP) {
            const int a = INTEGER(x)[i];
            if (a == NA_INTEGER) Rcpp::stop("'%s' must not hold NA", name);
            v = a;
        } else {
            v = REAL(x)[i];
            if (std::isnan(v)) Rcpp::stop("'%s' must not hold NA", name);
        }
        if (v != std::floor(v) || v < lo || v > hi) {
            Rcpp::stop("'%s' must hold whole numbers from %.0f to %.0f", name, lo, hi);
        }
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

// TRUE or FALSE; NA and other values refused.
inline bool oneFlag(SEXP x, const char* name) {
    if (TYPEOF(x) != LGLSXP || Rf_xlength(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL) {
        Rcpp::stop("'%s' must be TRUE or FALSE", name);
    }
    return LOGICAL(x)[0] != 0;
}

// Real numbers (double, integer or logical storage) as a double vector, its
// attributes kept; complex numbers, text and other types refused.
inline Rcpp::NumericVector numericValues(SEXP x, const char* name) {
    if (TYPEOF(x) == CPLXSXP) Rcpp::stop("'%s' must hold real numbers, not complex ones (give Re() of it)", name);
    if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) {
        Rcpp::stop("'%s' must be numeric", name);
    }
    return Rcpp::NumericVector(x);
}

inline int oneWholeNumber(SEXP x, const char* name, int lo, int hi) {
    if (Rf_xlength(x) != 1) Rcpp::stop("'%s' must be one whole number from %d to %d", name, lo, hi);
    return static_cast<int>(wholeNumbers(x, name, lo, hi)[0]);
}

// A double matrix with `rows` rows (any number of columns when cols is 0);
// its number of columns.
inline std::size_t doubleMatrix(SEXP x, const char* name, std::size_t rows, std::size_t cols = 0) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 ||
        static_cast<std::size_t>(INTEGER(dim)[0]) != rows ||
        (cols > 0 && static_cast<std::size_t>(INTEGER(dim)[1]) != cols)) {
        if (cols > 0) Rcpp::stop("'%s' must be a numeric (double) matrix of %d x %d", name, static_cast<int>(rows), static_cast<int>(cols));
        Rcpp::stop("'%s' must be a numeric (double) matrix with %d rows", name, static_cast<int>(rows));
    }
    return static_cast<std::size_t>(INTEGER(dim)[1]);
}

// The units and relations of a units x units x relations array; `name` names
// the argument.
inline std::vector<std::size_t> arrayDims(const Rcpp::NumericVector& M, const char* name) {
  Rcpp::RObject d = M.attr("dim");
  if (d.isNULL()) Rcpp::stop("'%s' must be a units x units x relations array", name);
  Rcpp::IntegerVector dim(d);
  if (dim.size() != 3 || dim[0] != dim[1] || dim[0] < 1 || dim[2] < 1) {
    Rcpp::stop("'%s' must be a units x units x relations array", name);
  }
  return {static_cast<std::size_t>(dim[0]), static_cast<std::size_t>(dim[2])};
}

}  // namespace vellorincore

#endif
