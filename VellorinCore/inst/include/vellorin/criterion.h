// The criterion of a regular partition, bit for bit as the checked code
// computes it: one sum in the order row unit, column unit, relation.
#ifndef VELLORIN_CRITERION_H
#define VELLORIN_CRITERION_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "options.h"
#include "rows.h"

namespace vellorin {

namespace detail {

// How many columns ahead bandTermsByColumns() fetches.
const std::size_t termsAhead = 16;

// bandTerms() four columns at a time, relation by relation, each column
// read down the band's rows, so that the terms of a row are written four
// cells at a time.
inline void bandTermsByColumns(const NetworkView& v, const int* clu, std::size_t K,
                               const double* means, std::size_t i0, std::size_t i1,
                               double* __restrict__ out) {
    const std::size_t N = v.N, R = v.R, nn = N * N, B = i1 - i0;
    std::size_t j = 0;
    for (; j + 4 <= N; j += 4) {
        const std::size_t h0 = clu[j] * R, h1 = clu[j + 1] * R, h2 = clu[j + 2] * R, h3 = clu[j + 3] * R;
        for (std::size_t l = 0; l < R; ++l) {
            // The runs of the columns termsAhead on are fetched ahead.
            if (j + termsAhead + 4 <= N) {
                for (std::size_t c = 0; c < 4; ++c) {
                    const std::size_t at = l * nn + (j + termsAhead + c) * N + i0;
                    const char* runM = reinterpret_cast<const char*>(v.M + at);
                    const char* runW = reinterpret_cast<const char*>(v.W + at);
                    for (std::size_t b = 0; b < B * sizeof(double); b += 64) {
                        __builtin_prefetch(runM + b);
                        __builtin_prefetch(runW + b);
                    }
                }
            }
            const double* __restrict__ m = v.M + l * nn + j * N + i0;
            const double* __restrict__ w = v.W + l * nn + j * N + i0;
            for (std::size_t r = 0; r < B; ++r) {
                const double* rowMeans = means + clu[i0 + r] * K * R + l;
                double* __restrict__ to = out + (r * N + j) * R + l;
                const double d0 = m[r] - rowMeans[h0], d1 = m[r + N] - rowMeans[h1];
                const double d2 = m[r + 2 * N] - rowMeans[h2], d3 = m[r + 3 * N] - rowMeans[h3];
                const double s0 = d0 * d0, s1 = d1 * d1, s2 = d2 * d2, s3 = d3 * d3;
                to[0] = s0 * w[r]; to[R] = s1 * w[r + N];
                to[2 * R] = s2 * w[r + 2 * N]; to[3 * R] = s3 * w[r + 3 * N];
            }
        }
    }
    for (; j < N; ++j) {
        for (std::size_t r = 0; r < B; ++r) {
            const double* mean = means + (clu[i0 + r] * K + clu[j]) * R;
            for (std::size_t l = 0; l < R; ++l) {
                const double deviation = v.M[i0 + r + j * N + l * nn] - mean[l];
                const double square = deviation * deviation;
                out[(r * N + j) * R + l] = square * v.W[i0 + r + j * N + l * nn];
            }
        }
    }
}

// The criterion's terms (M - mean)^2 * W of rows i0 .. i1 - 1, stored by
// row, column, relation; read in tiles of 32 columns like copyRows.
// Diagonal cells are measured against the block mean here and fixed up by
// the caller.  means: [g][h][l].
inline void bandTerms(const NetworkView& v, const int* clu, std::size_t K, const double* means,
                      std::size_t i0, std::size_t i1, double* __restrict__ out) {
    if (v.R <= 4) {
        bandTermsByColumns(v, clu, K, means, i0, i1, out);
        return;
    }
    const std::size_t N = v.N, R = v.R, nn = N * N, colTile = 32;
    for (std::size_t j0 = 0; j0 < N; j0 += colTile) {
        const std::size_t j1 = std::min(N, j0 + colTile);
        for (std::size_t i = i0; i < i1; ++i) {
            double* to = out + ((i - i0) * N + j0) * R;
            const double* rowMeans = means + clu[i] * K * R;
            for (std::size_t j = j0; j < j1; ++j) {
                const double* mean = rowMeans + clu[j] * R;
                const double* m = v.M + i + j * N;
                const double* w = v.W + i + j * N;
                for (std::size_t l = 0; l < R; ++l) {
                    const double deviation = m[l * nn] - mean[l];
                    const double square = deviation * deviation;
                    *to++ = square * w[l * nn];
                }
            }
        }
    }
}

// Adds row i's cells to the criterion's running sum, in column, relation
// order.  Not inlined: across the band refills of the caller the compiler
// would keep the sum in memory, lengthening every addition.
__attribute__((noinline)) inline double addRowTerms(double sum, const double* rowM,
                                                    const double* rowW, const int* clu,
                                                    std::size_t N, std::size_t R, std::size_t i,
                                                    const double* rowMeans,
                                                    const double* diagonalMean,
                                                    Diagonale diagonale) {
    for (std::size_t j = 0; j < N; ++j) {
        const double* mean = rowMeans + clu[j] * R;
        if (j == i) {
            if (diagonale == Ignore) continue;
            if (diagonale == Seperate) mean = diagonalMean;
        }
        for (std::size_t l = 0; l < R; ++l) {
            const double deviation = rowM[j * R + l] - mean[l];
            const double square = deviation * deviation;
            sum += square * rowW[j * R + l];
        }
    }
    return sum;
}

// Adds a band's precomputed terms, row by row, column by column, relation
// by relation; under Ignore the diagonal cell is passed over.
__attribute__((noinline)) inline double addBandTerms(double sum, const double* terms,
                                                     std::size_t N, std::size_t R,
                                                     std::size_t i0, std::size_t i1,
                                                     bool skipDiagonal) {
    for (std::size_t i = i0; i < i1; ++i) {
        const double* row = terms + (i - i0) * N * R;
        for (std::size_t j = 0; j < N; ++j) {
            if (skipDiagonal && j == i) continue;
            for (std::size_t l = 0; l < R; ++l) sum += row[j * R + l];
        }
    }
    return sum;
}

}  // namespace detail

// The criterion of partition clu against block means IM (K x K x R) and,
// under Seperate, diagonal means (K x R), both column-major.  Reads the row
// copies of M and W when the view has them; otherwise computes a band of
// rows' terms at a time in storage order and adds them in the criterion's
// order.  interrupt() is called every rowsPerCheck rows (it may throw).
template <class Interrupt = NoInterrupt>
double denseCriterion(const NetworkView& v, const int* clu, std::size_t K, const double* IM,
                      const double* diagonalMeans, Diagonale diagonale,
                      Interrupt interrupt = Interrupt()) {
    const std::size_t N = v.N, R = v.R;
    // Means by [g][h][l] and diagonal means by [g][l], so that the relation
    // loop reads them contiguously.
    std::vector<double> means(K * K * R), diagonal(diagonale == Seperate ? K * R : 0);
    for (std::size_t g = 0; g < K; ++g) {
        for (std::size_t h = 0; h < K; ++h) {
            for (std::size_t l = 0; l < R; ++l) means[(g * K + h) * R + l] = IM[g + h * K + l * K * K];
        }
        if (diagonal.empty()) continue;
        for (std::size_t l = 0; l < R; ++l) diagonal[g * R + l] = diagonalMeans[g + l * K];
    }

    double sum = 0.0;
    if (v.rowsM) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i > 0 && i % rowsPerCheck == 0) interrupt();
            const std::size_t g = clu[i];
            sum = detail::addRowTerms(sum, v.rowsM + i * N * R, v.weightRow(i), clu, N, R, i,
                                      means.data() + g * K * R, diagonal.data() + g * R,
                                      diagonale);
        }
        return sum;
    }
    const WorkArray terms(bandRows * N * R);
    for (std::size_t i0 = 0; i0 < N; i0 += bandRows) {
        if (i0 > 0 && i0 % rowsPerCheck == 0) interrupt();
        const std::size_t i1 = std::min(N, i0 + bandRows);
        detail::bandTerms(v, clu, K, means.data(), i0, i1, terms.get());
        if (diagonale == Seperate) {
            for (std::size_t i = i0; i < i1; ++i) {
                const double* mean = diagonal.data() + clu[i] * R;
                double* to = terms.get() + ((i - i0) * N + i) * R;
                for (std::size_t l = 0; l < R; ++l) {
                    const double deviation = v.M[i + i * N + l * N * N] - mean[l];
                    const double square = deviation * deviation;
                    to[l] = square * v.W[i + i * N + l * N * N];
                }
            }
        }
        sum = detail::addBandTerms(sum, terms.get(), N, R, i0, i1, diagonale == Ignore);
    }
    return sum;
}

}  // namespace vellorin

#endif
