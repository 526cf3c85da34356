/* Reference kernels for the benchmark (not part of the package).
 *
 * inCacheRate: the sweep's arithmetic with its data already in cache: one
 * unit's candidate costs, 4 candidates per AVX register, each its own
 * sequential sum over columns and relations of an outgoing and an incoming
 * weighted squared deviation.  Returns terms per second (one term = one
 * weighted squared deviation of one candidate).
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

/* The package's sweep kernel for 4 * C candidates of one unit: rows of M
 * and W by column then relation, columns of M and W relation by relation
 * (nn apart), tables of block means by column group, relation, candidate. */
#define KERNEL(C)                                                                   \
    __attribute__((target("avx"))) static void costs##C(                            \
        const double* rowM, const double* rowW, const double* colM, const double* colW, \
        const int* clu, const double* out, const double* in, size_t N, size_t R,    \
        size_t nn, size_t W, size_t i, double* sink) {                               \
        Lanes acc[C];                                                                \
        _Pragma("GCC unroll 4") for (int c = 0; c < C; ++c) acc[c] = (Lanes){0, 0, 0, 0}; \
        for (size_t j = 0; j < N; ++j) {                                             \
            if (j == i) continue;                                                    \
            const double* o = out + clu[j] * R * W;                                  \
            const double* n = in + clu[j] * R * W;                                   \
            for (size_t l = 0; l < R; ++l) {                                         \
                const double x = rowM[j * R + l], w = rowW[j * R + l];               \
                const double y = colM[l * nn + j], u = colW[l * nn + j];             \
                _Pragma("GCC unroll 4") for (int c = 0; c < C; ++c) {                \
                    const Lanes d = x - *(const LanesU*)(o + l * W + 4 * c);         \
                    acc[c] += w * (d * d);                                           \
                    const Lanes e = y - *(const LanesU*)(n + l * W + 4 * c);         \
                    acc[c] += u * (e * e);                                           \
                }                                                                    \
            }                                                                        \
        }                                                                            \
        _Pragma("GCC unroll 4") for (int c = 0; c < C; ++c) memcpy(sink + 4 * c, &acc[c], sizeof(Lanes)); \
    }
KERNEL(1)
KERNEL(2)
KERNEL(3)
KERNEL(4)

/* One unit's data (its row and column of M and W: 4 N R doubles, which
 * stay in the second-level cache for N R up to about 15000) evaluated again
 * and again for K candidates, as many as the sweep gives the kernel at once
 * (up to 16 per call). */
SEXP inCacheRate(SEXP nUnits, SEXP nRelations, SEXP nCandidates, SEXP seconds) {
    const size_t N = asInteger(nUnits), R = asInteger(nRelations), nn = N;
    const int K = asInteger(nCandidates);
    const size_t W = (K + 3) / 4 * 4;
    double* rowM = malloc(sizeof(double) * N * R);
    double* rowW = malloc(sizeof(double) * N * R);
    double* colM = malloc(sizeof(double) * N * R);
    double* colW = malloc(sizeof(double) * N * R);
    double* out = malloc(sizeof(double) * K * R * W);
    double* in = malloc(sizeof(double) * K * R * W);
    int* clu = malloc(sizeof(int) * N);
    double sink[16] = {0}, total = 0;
    for (size_t k = 0; k < N * R; ++k) {
        rowM[k] = colM[k] = 0.5 + (k % 7) * 0.1;
        rowW[k] = colW[k] = 1.0 + (k % 3) * 0.1;
    }
    for (size_t k = 0; k < K * R * W; ++k) out[k] = in[k] = 0.3 + (k % 5) * 0.1;
    for (size_t j = 0; j < N; ++j) clu[j] = (j * 7) % K;
    double terms = 0, start = now(), end = start;
    size_t i = 0;
    while (end - start < asReal(seconds)) {
        for (int rep = 0; rep < 16; ++rep, i = (i + 1) % N) {
            for (int k = 0; k < K; k += 16) {
                const int lanes = K - k < 16 ? K - k : 16;
                const double* o = out + k;
                const double* n = in + k;
                switch ((lanes + 3) / 4) {
                case 1: costs1(rowM, rowW, colM, colW, clu, o, n, N, R, nn, W, i, sink); break;
                case 2: costs2(rowM, rowW, colM, colW, clu, o, n, N, R, nn, W, i, sink); break;
                case 3: costs3(rowM, rowW, colM, colW, clu, o, n, N, R, nn, W, i, sink); break;
                default: costs4(rowM, rowW, colM, colW, clu, o, n, N, R, nn, W, i, sink); break;
                }
                total += sink[0];
            }
            terms += 2.0 * (N - 1) * R * K;
        }
        end = now();
    }
    free(rowM); free(rowW); free(colM); free(colW); free(out); free(in); free(clu);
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
