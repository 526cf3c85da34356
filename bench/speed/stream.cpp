// One streaming read of a double array (and of a second one of the same
// length when given): four independent sums, so that the read, not the
// additions, sets the time.  Returns the sum, so that nothing is optimised
// away.
#include <R.h>
#include <Rinternals.h>

extern "C" SEXP streamRead(SEXP M, SEXP W) {
    const R_xlen_t n = XLENGTH(M);
    const double* m = REAL(M);
    const double* w = Rf_isNull(W) ? nullptr : REAL(W);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    R_xlen_t k = 0;
    if (w) {
        for (; k + 2 <= n; k += 2) { s0 += m[k]; s1 += w[k]; s2 += m[k + 1]; s3 += w[k + 1]; }
        for (; k < n; ++k) s0 += m[k] + w[k];
    } else {
        for (; k + 4 <= n; k += 4) { s0 += m[k]; s1 += m[k + 1]; s2 += m[k + 2]; s3 += m[k + 3]; }
        for (; k < n; ++k) s0 += m[k];
    }
    return Rf_ScalarReal((s0 + s1) + (s2 + s3));
}
