/* Reference kernels for the benchmark (not part of the package).
 *
 * inCacheRate: the sweep's arithmetic on a small network that stays in the
 * first- and second-level caches: for every unit, 4 * C candidates side by
 * side, each its own sequential sum over columns and relations of an
 * outgoing and an incoming weighted squared deviation.  Returns terms per
 * second (one term = one weighted squared deviation of one candidate).
 *
 * passRate: one streaming pass over two arrays (M and weights), four
 * independent sums; returns seconds per pass.  */
#include <R.h>
#include <Rinternals.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef double Lanes __attribute__((vector_size(32)));
typedef double LanesU __attribute__((vector_size(32), aligned(8)));

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

#define KERNEL(C)                                                                  \
    __attribute__((target("avx"))) static void costs##C(                           \
        const double* row, const double* colM, const double* colW, const int* clu, \
        const double* out, const double* in, size_t N, size_t R, size_t W,         \
        double* sink) {                                                             \
        Lanes acc[C];                                                               \
        for (int c = 0; c < C; ++c) acc[c] = (Lanes){0, 0, 0, 0};                   \
        for (size_t j = 0; j < N; ++j) {                                            \
            const double* cell = row + j * R * 2;                                   \
            const double* o = out + clu[j] * R * W;                                 \
            const double* n = in + clu[j] * R * W;                                  \
            for (size_t l = 0; l < R; ++l) {                                        \
                const double x = cell[2 * l], w = cell[2 * l + 1];                  \
                const double y = colM[l * N + j], u = colW[l * N + j];              \
                for (int c = 0; c < C; ++c) {                                       \
                    const Lanes d = x - *(const LanesU*)(o + l * W + 4 * c);        \
                    acc[c] += w * (d * d);                                          \
                    const Lanes e = y - *(const LanesU*)(n + l * W + 4 * c);        \
                    acc[c] += u * (e * e);                                          \
                }                                                                   \
            }                                                                       \
        }                                                                           \
        for (int c = 0; c < C; ++c) memcpy(sink + 4 * c, &acc[c], sizeof(Lanes));   \
    }
KERNEL(1)
KERNEL(2)
KERNEL(3)
KERNEL(4)

SEXP inCacheRate(SEXP nUnits, SEXP nRelations, SEXP nCandidates, SEXP seconds) {
    const size_t N = asInteger(nUnits), R = asInteger(nRelations);
    const int K = asInteger(nCandidates), C = (K + 3) / 4;
    const size_t W = 4 * C;
    double* row = malloc(sizeof(double) * N * N * R * 2);
    double* col = malloc(sizeof(double) * N * N * R * 2);
    double* out = malloc(sizeof(double) * K * R * W);
    double* in = malloc(sizeof(double) * K * R * W);
    int* clu = malloc(sizeof(int) * N);
    double sink[16] = {0}, total = 0;
    for (size_t k = 0; k < N * N * R * 2; ++k) row[k] = col[k] = 0.5 + (k % 7) * 0.1;
    for (size_t k = 0; k < K * R * W; ++k) out[k] = in[k] = 0.3 + (k % 5) * 0.1;
    for (size_t i = 0; i < N; ++i) clu[i] = i % K;
    double terms = 0, start = now(), end = start;
    while (end - start < asReal(seconds)) {
        for (size_t i = 0; i < N; ++i) {
            const double* r = row + i * N * R * 2;
            const double* cm = col + i * N * R * 2;
            const double* cw = cm + N * R;
            switch (C) {
            case 1: costs1(r, cm, cw, clu, out, in, N, R, W, sink); break;
            case 2: costs2(r, cm, cw, clu, out, in, N, R, W, sink); break;
            case 3: costs3(r, cm, cw, clu, out, in, N, R, W, sink); break;
            default: costs4(r, cm, cw, clu, out, in, N, R, W, sink); break;
            }
            total += sink[0];
        }
        terms += 2.0 * N * N * R * K;
        end = now();
    }
    free(row); free(col); free(out); free(in); free(clu);
    return ScalarReal(total == 12345.678 ? 0 : terms / (end - start));
}

SEXP passTime(SEXP M, SEXP Wt, SEXP reps) {
    const R_xlen_t n = XLENGTH(M);
    const double* m = REAL(M);
    const double* w = REAL(Wt);
    double best = 1e300, keep = 0;
    for (int r = 0; r < asInteger(reps); ++r) {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, t = now();
        R_xlen_t k = 0;
        for (; k + 2 <= n; k += 2) {
            s0 += m[k]; s1 += w[k]; s2 += m[k + 1]; s3 += w[k + 1];
        }
        for (; k < n; ++k) s0 += m[k] + w[k];
        t = now() - t;
        keep += s0 + s1 + s2 + s3;
        if (t < best) best = t;
    }
    return ScalarReal(keep == 12345.678 ? 0 : best);
}
