// Products of one relation of a network, dense or held by its ties, with a
// few vectors (R-free).
#ifndef VELLORIN_PRODUCTS_H
#define VELLORIN_PRODUCTS_H

#include "threads.h"
#include "rows.h"
#include "sparse_network.h"

#include <cstddef>
#include <vector>

namespace vellorin {

// Columns j0 .. j1 - 1 of A (column-major, N rows) with X and Y (N x d,
// column-major): adds each column's terms of A X to out (in column order)
// and sets that column's entries of A' Y. One read of each column gives
// both. Four partial sums keep the additions of a dot product from waiting
// on each other; their order is fixed, so the result does not depend on the
// compiler.
inline void addColumnProducts(const double* A, std::size_t N, std::size_t j0, std::size_t j1,
                              const double* X, const double* Y, std::size_t d, double* out,
                              double* AtY) {
  for (std::size_t j = j0; j < j1; ++j) {
    const double* __restrict__ col = A + j * N;
    for (std::size_t c = 0; c < d; ++c) {
      const double xj = X[j + c * N];
      double* __restrict__ o = out + c * N;
      const double* __restrict__ y = Y + c * N;
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      std::size_t i = 0;
      for (; i + 4 <= N; i += 4) {
        o[i] += col[i] * xj; o[i + 1] += col[i + 1] * xj;
        o[i + 2] += col[i + 2] * xj; o[i + 3] += col[i + 3] * xj;
        s0 += col[i] * y[i]; s1 += col[i + 1] * y[i + 1];
        s2 += col[i + 2] * y[i + 2]; s3 += col[i + 3] * y[i + 3];
      }
      for (; i < N; ++i) { o[i] += col[i] * xj; s0 += col[i] * y[i]; }
      AtY[j + c * N] = (s0 + s1) + (s2 + s3);
    }
  }
}

// For slice l of the column-major N x N x R array M, one read of the slice
// gives both A X and A' Y, where A = M[, , l] and X, Y are N x d
// (column-major). AX and AtY (N x d) are overwritten.
inline void sliceProducts(const double* M, std::size_t N, std::size_t l, const double* X,
                          const double* Y, std::size_t d, double* AX, double* AtY) {
  for (std::size_t t = 0; t < N * d; ++t) AX[t] = 0;
  addColumnProducts(M + l * N * N, N, 0, N, X, Y, d, AX, AtY);
}

// The columns of a slice taken together by sliceProductsParallel(): a
// number that depends on N alone (at least 128 columns, at most 16 blocks),
// so that the sums, and so the results, do not depend on the threads.
inline std::size_t productColumnBlock(std::size_t N) {
    std::size_t b = (N + 15) / 16;
    return b < 128 ? 128 : b;
}

// sliceProducts() on `threads` threads: the columns of the slice in blocks
// of productColumnBlock(N), each read once, whole.  A block gives A' Y for
// its columns and its part of A X (its columns' terms in column order); the
// parts are added in block order.  The result is the same for any number
// of threads.
inline void sliceProductsParallel(const double* M, std::size_t N, std::size_t l, const double* X,
                                  const double* Y, std::size_t d, double* AX, double* AtY,
                                  std::size_t threads) {
    const double* A = M + l * N * N;
    const std::size_t B = productColumnBlock(N), nb = (N + B - 1) / B;
    std::vector<double> parts(nb * N * d);
    parallelFor(nb, threads, [&](std::size_t b, std::size_t) {
        const std::size_t j0 = b * B, j1 = j0 + B < N ? j0 + B : N;
        double* part = parts.data() + b * N * d;
        for (std::size_t t = 0; t < N * d; ++t) part[t] = 0;
        addColumnProducts(A, N, j0, j1, X, Y, d, part, AtY);
    });
    for (std::size_t t = 0; t < N * d; ++t) {
        double s = parts[t];
        for (std::size_t b = 1; b < nb; ++b) s += parts[b * N * d + t];
        AX[t] = s;
    }
}

namespace detail {

// Rows u0 .. u1 - 1 of the symmetrised product into out (column-major N x
// d), from Y by unit; D > 0 fixes the number of columns at compile time (the
// common small cases, summed in registers), D = 0 reads it from d.
template <std::size_t D>
void symmetrisedRows(const SparseNetwork& net, const double* byUnit, std::size_t d, bool dropSelf,
                     const double* scale, std::size_t u0, std::size_t u1, double* out) {
    const std::size_t N = net.N, stride = N + 1, dd = D ? D : d;
    double fixed[D ? D : 1];
    std::vector<double> loose(D ? 0 : d);
    double* __restrict__ o = D ? fixed : loose.data();
    for (std::size_t u = u0; u < u1; ++u) {
        for (std::size_t c = 0; c < dd; ++c) o[c] = 0;
        for (std::size_t l = 0; l < net.R; ++l) {
            for (const TieLists* side : {&net.out, &net.in}) {
                const std::size_t p1 = side->start[l * stride + u + 1];
                const int* unit = side->unit.data();
                const double* value = side->value.data();
                for (std::size_t p = side->start[l * stride + u]; p < p1; ++p) {
                    const double v = value[p];
                    const double* __restrict__ y = byUnit + static_cast<std::size_t>(unit[p]) * dd;
                    for (std::size_t c = 0; c < dd; ++c) o[c] += v * y[c];
                }
            }
            if (!dropSelf) {
                const double v = 2 * net.selfValue[l * N + u];
                const double* y = byUnit + u * dd;
                for (std::size_t c = 0; c < dd; ++c) o[c] += v * y[c];
            }
        }
        const double f = scale ? scale[u] : 1.0;
        for (std::size_t c = 0; c < dd; ++c) out[u + c * N] = scale ? f * o[c] : o[c];
    }
}

}  // namespace detail

// The relations of a network held by its ties made symmetric and summed,
// times Y: out = sum over l of (A_l + A_l') Y, the self-ties counted in both
// (2 d_i Y_i) unless dropSelf.  Y and out are N x d, column-major.  Each
// output row sums, relation by relation, the unit's outgoing ties, then
// its incoming ties, then its self-tie, in the order the network keeps
// them, whatever the number of threads.  With `scale` (N values, or null),
// out = diag(scale) S diag(scale) Y instead, S the symmetrised sum: each
// entry of Y and of the result times its unit's scale.
inline void symmetrisedProduct(const SparseNetwork& net, const double* Y, std::size_t d, bool dropSelf,
                               double* out, std::size_t threads, const double* scale = nullptr) {
    const std::size_t N = net.N;
    const std::size_t block = 1024, nb = (N + block - 1) / block;
    WorkArray work(N * d);  // Y by unit: a unit's d values side by side
    double* byUnit = work.get();
    parallelFor(nb, threads, [&](std::size_t b, std::size_t) {
        const std::size_t u1 = (b + 1) * block < N ? (b + 1) * block : N;
        for (std::size_t u = b * block; u < u1; ++u) {
            if (scale) {
                for (std::size_t c = 0; c < d; ++c) byUnit[u * d + c] = scale[u] * Y[u + c * N];
            } else {
                for (std::size_t c = 0; c < d; ++c) byUnit[u * d + c] = Y[u + c * N];
            }
        }
    });
    parallelFor(nb, threads, [&](std::size_t b, std::size_t) {
        const std::size_t u0 = b * block, u1 = (b + 1) * block < N ? (b + 1) * block : N;
        switch (d) {
            case 1: detail::symmetrisedRows<1>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 2: detail::symmetrisedRows<2>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 4: detail::symmetrisedRows<4>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 6: detail::symmetrisedRows<6>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 8: detail::symmetrisedRows<8>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 10: detail::symmetrisedRows<10>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 12: detail::symmetrisedRows<12>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            case 16: detail::symmetrisedRows<16>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
            default: detail::symmetrisedRows<0>(net, byUnit, d, dropSelf, scale, u0, u1, out); break;
        }
    });
}

// Sums of squares of the rows and of the columns of slice l, each without
// its diagonal cell (rowSq, colSq: N each).
inline void sliceSquares(const double* M, std::size_t N, std::size_t l, double* rowSq, double* colSq) {
  const double* A = M + l * N * N;
  for (std::size_t i = 0; i < N; ++i) rowSq[i] = 0;
  for (std::size_t j = 0; j < N; ++j) {
    const double* col = A + j * N;
    double c = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (i == j) continue;
      const double sq = col[i] * col[i];
      rowSq[i] += sq;
      c += sq;
    }
    colSq[j] = c;
  }
}

// For a square relation held column-compressed (N x N; the ties of column j
// are entries p[j] .. p[j + 1] - 1 of the row units `row` and the values
// `x`), adds A' Y to `out`. Y and out are N x d by unit (unit u's d values
// side by side): column j of A gathers the rows of Y of its ties in one run
// each and writes out's row j once. Self-ties are left out with dropSelf.
inline void addCrossProduct(const int* p, const int* row, const double* x, std::size_t N,
                            const double* Y, std::size_t d, bool dropSelf, double* out,
                            double* acc) {
  for (std::size_t j = 0; j < N; ++j) {
    for (std::size_t c = 0; c < d; ++c) acc[c] = 0;
    for (int q = p[j]; q < p[j + 1]; ++q) {
      const std::size_t i = static_cast<std::size_t>(row[q]);
      if (dropSelf && i == j) continue;
      const double v = x[q];
      const double* yi = Y + i * d;
      for (std::size_t c = 0; c < d; ++c) acc[c] += v * yi[c];
    }
    double* oj = out + j * d;
    for (std::size_t c = 0; c < d; ++c) oj[c] += acc[c];
  }
}

}  // namespace vellorin

#endif
