// The projection of the start strategies for a network held by its ties
// (R-free): the relations made symmetric (A + A', summed over the
// relations) with both sides scaled by 1 / sqrt(d + mean d), d the units'
// absolute degrees (the sums of the absolute values of their ties), so that
// units with few ties do not dominate the leading directions and signed
// ties give a finite scale.  Block power iterations from a random block of
// the package's generator; the block is made orthonormal every few steps
// and rescaled in between.
//
// Every unit-wise step runs on threads over fixed blocks of units, and
// every sum over units adds the blocks' partial sums in block order, so the
// result depends on the seed alone, not on the number of threads.
#ifndef VELLORIN_SPARSE_PROJECTION_H
#define VELLORIN_SPARSE_PROJECTION_H

#include "threads.h"
#include "random.h"
#include "rows.h"
#include "sparse_network.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellorin {

// Units per block of the projection's unit-wise steps and partial sums.
const std::size_t projectionBlock = 2048;

struct ProjectionSettings {
    std::size_t d = 1;           // columns of the block
    std::size_t iterations = 16;
    std::size_t every = 4;       // orthonormal every this many steps (and after the last)
    bool dropSelf = true;        // leave the self-ties out
    std::uint64_t seed = 0;      // of the random start block
};

namespace detail {

inline std::size_t blockCount(std::size_t N) { return (N + projectionBlock - 1) / projectionBlock; }

// body(u0, u1) on each block of units, on threads.
template <class Body>
void forUnitBlocks(std::size_t N, std::size_t threads, Body body) {
    parallelFor(blockCount(N), threads, [&](std::size_t b, std::size_t) {
        const std::size_t u0 = b * projectionBlock;
        body(u0, u0 + projectionBlock < N ? u0 + projectionBlock : N);
    });
}

// m sums over units: part(u0, u1, sums) adds a block's m partial sums into
// `sums` (zeroed first); the blocks' partials are added in block order.
template <class Part>
void unitSums(std::size_t N, std::size_t m, std::size_t threads, double* sums, Part part) {
    const std::size_t nb = blockCount(N);
    std::vector<double> parts(nb * m, 0.0);
    parallelFor(nb, threads, [&](std::size_t b, std::size_t) {
        const std::size_t u0 = b * projectionBlock;
        part(u0, u0 + projectionBlock < N ? u0 + projectionBlock : N, parts.data() + b * m);
    });
    for (std::size_t t = 0; t < m; ++t) {
        double s = 0;
        for (std::size_t b = 0; b < nb; ++b) s += parts[b * m + t];
        sums[t] = s;
    }
}

// A seed per use of the generator (the start block, a replaced column),
// mixed from the projection's seed.
inline std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t stream, std::uint64_t item) {
    std::uint64_t s = seed ^ (0xD1B54A32D192ED03ULL * (stream + 1));
    s = splitMix64(s) ^ item;
    return splitMix64(s);
}

// Column c of Y (N x d, column-major) filled with uniform numbers on
// [-1, 1), block by block from their own streams.
inline void randomColumn(double* y, std::size_t N, std::uint64_t seed, std::uint64_t stream,
                         std::size_t threads) {
    forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        Random rng(streamSeed(seed, stream, u0 / projectionBlock));
        for (std::size_t u = u0; u < u1; ++u) y[u] = 2.0 * rng.uniform() - 1.0;
    });
}

inline double dot(const double* x, const double* y, std::size_t N, std::size_t threads) {
    double s;
    unitSums(N, 1, threads, &s, [&](std::size_t u0, std::size_t u1, double* p) {
        double a = 0;
        for (std::size_t u = u0; u < u1; ++u) a += x[u] * y[u];
        *p = a;
    });
    return s;
}

// The upper Cholesky factor U of the d x d Gram matrix G (column-major,
// G = U'U) into G's upper triangle; false when G is not numerically
// positive definite.
inline bool choleskyUpper(double* G, std::size_t d) {
    double largest = 0;
    for (std::size_t j = 0; j < d; ++j) largest = G[j + j * d] > largest ? G[j + j * d] : largest;
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (std::size_t j = 0; j < d; ++j) {
        double p = G[j + j * d];
        for (std::size_t k = 0; k < j; ++k) p -= G[k + j * d] * G[k + j * d];
        if (!(p > 1e-14 * largest)) return false;
        const double r = std::sqrt(p);
        G[j + j * d] = r;
        for (std::size_t i = j + 1; i < d; ++i) {
            double s = G[j + i * d];
            for (std::size_t k = 0; k < j; ++k) s -= G[k + j * d] * G[k + i * d];
            G[j + i * d] = s / r;
        }
    }
    return true;
}

// Y made orthonormal in place by Gram-Schmidt with a second pass; a column
// that (nearly) lies in the span of the ones before it is replaced by a
// random one from `stream` (up to eight draws).
inline void gramSchmidt(double* Y, std::size_t N, std::size_t d, std::uint64_t seed,
                        std::uint64_t stream, std::size_t threads) {
    for (std::size_t c = 0; c < d; ++c) {
        double* y = Y + c * N;
        for (int attempt = 0;; ++attempt) {
            const double before = std::sqrt(dot(y, y, N, threads));
            for (int pass = 0; pass < 2; ++pass) {
                for (std::size_t p = 0; p < c; ++p) {
                    const double* q = Y + p * N;
                    const double r = dot(q, y, N, threads);
                    forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
                        for (std::size_t u = u0; u < u1; ++u) y[u] -= r * q[u];
                    });
                }
            }
            const double after = std::sqrt(dot(y, y, N, threads));
            if ((std::isfinite(after) && after > 1e-10 * before && after > 0) || attempt == 8) {
                if (!(after > 0) || !std::isfinite(after)) break;  // left as it is: no draw helped
                forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
                    for (std::size_t u = u0; u < u1; ++u) y[u] /= after;
                });
                break;
            }
            // The draws of one column and attempt come from their own stream.
            randomColumn(y, N, seed, (std::uint64_t(1) << 40) + (stream * 4096 + c) * 16 + static_cast<std::uint64_t>(attempt), threads);
        }
    }
}

}  // namespace detail

// The units' absolute degrees in the symmetrised relations: per unit the
// sum over relations of the absolute values of its outgoing, then incoming
// ties, then twice its self-tie's unless dropSelf.
inline void absoluteDegrees(const SparseNetwork& net, bool dropSelf, double* degree, std::size_t threads) {
    const std::size_t N = net.N, stride = N + 1;
    detail::forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        for (std::size_t u = u0; u < u1; ++u) {
            double s = 0;
            for (std::size_t l = 0; l < net.R; ++l) {
                for (const TieLists* side : {&net.out, &net.in}) {
                    const std::size_t p1 = side->start[l * stride + u + 1];
                    for (std::size_t p = side->start[l * stride + u]; p < p1; ++p) s += std::fabs(side->value[p]);
                }
                if (!dropSelf) s += 2 * std::fabs(net.selfValue[l * N + u]);
            }
            degree[u] = s;
        }
    });
}

namespace detail {

// The projection's block by unit: unit u's d values side by side.  Left
// uninitialised: each step writes it whole, block by block on its threads.
struct UnitBlock {
    std::size_t N, d;
    WorkArray storage;
    double* values;
    UnitBlock(std::size_t n, std::size_t columns)
        : N(n), d(columns), storage(n * columns), values(storage.get()) {}
    double* row(std::size_t u) { return values + u * d; }
    const double* row(std::size_t u) const { return values + u * d; }
};

// How many ties ahead projectRows() fetches the rows of P.
const std::size_t prefetchTies = 16;

// Rows u0 .. u1 - 1 of Y = scale * (S P) (S the symmetrised relations),
// and the block's partial sums of Y's Gram matrix (upper triangle by
// columns; with traceOnly only the sum of squares) into gram.  D > 0 fixes
// d at compile time (the sums then stay in registers).
template <std::size_t D>
void projectRows(const SparseNetwork& net, bool dropSelf, const double* scale, const UnitBlock& P,
                 UnitBlock& Y, std::size_t u0, std::size_t u1, bool traceOnly, double* gram) {
    const std::size_t N = net.N, stride = N + 1, d = D ? D : P.d;
    double fixed[D ? D : 1];
    std::vector<double> loose(D ? 0 : d);
    double* __restrict__ o = D ? fixed : loose.data();
    const double* __restrict__ from = P.values;
    for (std::size_t u = u0; u < u1; ++u) {
#pragma GCC unroll 16
        for (std::size_t c = 0; c < d; ++c) o[c] = 0;
        for (std::size_t l = 0; l < net.R; ++l) {
            for (const TieLists* side : {&net.out, &net.in}) {
                const std::size_t p1 = side->start[l * stride + u + 1];
                const int* unit = side->unit.data();
                const double* value = side->value.data();
                const std::size_t ahead = side->unit.size() > prefetchTies ? side->unit.size() - prefetchTies : 0;
                for (std::size_t p = side->start[l * stride + u]; p < p1; ++p) {
                    // The rows of the ties a few on (the next units' ties
                    // follow in the same list) are fetched ahead.
                    if (p < ahead) {
                        const double* next = from + static_cast<std::size_t>(unit[p + prefetchTies]) * d;
                        __builtin_prefetch(next);
                        __builtin_prefetch(next + d - 1);
                    }
                    const double v = value[p];
                    const double* __restrict__ y = from + static_cast<std::size_t>(unit[p]) * d;
#pragma GCC unroll 16
                    for (std::size_t c = 0; c < d; ++c) o[c] += v * y[c];
                }
            }
            if (!dropSelf) {
                const double v = 2 * net.selfValue[l * N + u];
                const double* y = from + u * d;
#pragma GCC unroll 16
                for (std::size_t c = 0; c < d; ++c) o[c] += v * y[c];
            }
        }
        double* __restrict__ to = Y.row(u);
#pragma GCC unroll 16
        for (std::size_t c = 0; c < d; ++c) to[c] = scale[u] * o[c];
    }
    // The block's partial Gram sums, unit by unit.
    const std::size_t m = traceOnly ? 1 : (d * (d + 1)) / 2;
    std::vector<double> acc(m, 0.0);
    double* __restrict__ g = acc.data();
    for (std::size_t u = u0; u < u1; ++u) {
        const double* __restrict__ y = Y.row(u);
        if (traceOnly) {
            double s = g[0];
            for (std::size_t c = 0; c < d; ++c) s += y[c] * y[c];
            g[0] = s;
            continue;
        }
        std::size_t t = 0;
        for (std::size_t j = 0; j < d; ++j) {
            for (std::size_t i = 0; i <= j; ++i, ++t) g[t] += y[i] * y[j];
        }
    }
    for (std::size_t t = 0; t < m; ++t) gram[t] = g[t];
}

// The Gram matrix's upper triangle (by columns) of a block of m values.
inline std::size_t triangle(std::size_t d) { return (d * (d + 1)) / 2; }

// Y = scale * (S P) on threads, and Y's Gram matrix (d x d, column-major;
// with traceOnly only its trace, in G[0]), each entry the sum of the
// blocks' partials in block order.
inline void project(const SparseNetwork& net, bool dropSelf, const double* scale, const UnitBlock& P,
                    UnitBlock& Y, bool traceOnly, double* G, std::size_t threads) {
    const std::size_t N = net.N, d = P.d, m = traceOnly ? 1 : triangle(d), nb = blockCount(N);
    std::vector<double> parts(nb * m);
    parallelFor(nb, threads, [&](std::size_t b, std::size_t) {
        const std::size_t u0 = b * projectionBlock, u1 = u0 + projectionBlock < N ? u0 + projectionBlock : N;
        double* g = parts.data() + b * m;
        switch (d) {
            case 2: projectRows<2>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 3: projectRows<3>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 4: projectRows<4>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 5: projectRows<5>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 6: projectRows<6>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 8: projectRows<8>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 10: projectRows<10>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 12: projectRows<12>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            case 16: projectRows<16>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
            default: projectRows<0>(net, dropSelf, scale, P, Y, u0, u1, traceOnly, g); break;
        }
    });
    std::vector<double> sums(m);
    for (std::size_t t = 0; t < m; ++t) {
        double s = 0;
        for (std::size_t b = 0; b < nb; ++b) s += parts[b * m + t];
        sums[t] = s;
    }
    if (traceOnly) {
        G[0] = sums[0];
        return;
    }
    std::size_t t = 0;
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t i = 0; i <= j; ++i, ++t) G[i + j * d] = G[j + i * d] = sums[t];
    }
}

// The Gram matrix of a block by unit, as project() sums it.
inline void unitGram(const UnitBlock& Y, double* G, std::size_t threads) {
    const std::size_t d = Y.d, m = triangle(d);
    std::vector<double> upper(m);
    unitSums(Y.N, m, threads, upper.data(), [&](std::size_t u0, std::size_t u1, double* g) {
        for (std::size_t t = 0; t < m; ++t) g[t] = 0;
        for (std::size_t u = u0; u < u1; ++u) {
            const double* y = Y.row(u);
            std::size_t t = 0;
            for (std::size_t j = 0; j < d; ++j) {
                for (std::size_t i = 0; i <= j; ++i, ++t) g[t] += y[i] * y[j];
            }
        }
    });
    std::size_t t = 0;
    for (std::size_t j = 0; j < d; ++j) {
        for (std::size_t i = 0; i <= j; ++i, ++t) G[i + j * d] = G[j + i * d] = upper[t];
    }
}

// Y made orthonormal by Gram-Schmidt (column-major, for the rare block with
// nearly dependent columns), back into Y by unit.
inline void gramSchmidtBlock(UnitBlock& Y, std::uint64_t seed, std::uint64_t stream, std::size_t threads) {
    const std::size_t N = Y.N, d = Y.d;
    std::vector<double> columns(N * d);
    for (std::size_t u = 0; u < N; ++u) {
        for (std::size_t c = 0; c < d; ++c) columns[u + c * N] = Y.values[u * d + c];
    }
    gramSchmidt(columns.data(), N, d, seed, stream, threads);
    for (std::size_t u = 0; u < N; ++u) {
        for (std::size_t c = 0; c < d; ++c) Y.values[u * d + c] = columns[u + c * N];
    }
}

// P = scale * (Y U^-1): Y made orthonormal by the Cholesky factor U of its
// Gram matrix G (which choleskyUpper() overwrites), or by Gram-Schmidt when
// G is not positive definite; then times each unit's scale (no scale:
// times 1).  With rescale, Y / sqrt(G[0] / d) instead (G[0] the trace), columns of unit
// length on average.
inline void nextBlock(UnitBlock& Y, double* G, bool rescale, const double* scale, UnitBlock& P,
                      std::uint64_t seed, std::uint64_t stream, std::size_t threads) {
    const std::size_t N = Y.N, d = Y.d;
    bool solve = !rescale;
    double factor = 1.0;
    if (rescale) {
        const double norm = std::sqrt(G[0] / static_cast<double>(d));
        if (norm > 0 && std::isfinite(norm)) factor = 1.0 / norm;
    } else if (!choleskyUpper(G, d)) {
        gramSchmidtBlock(Y, seed, stream, threads);
        solve = false;
    }
    forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        std::vector<double> q(d);
        for (std::size_t u = u0; u < u1; ++u) {
            const double* y = Y.row(u);
            for (std::size_t j = 0; j < d; ++j) {
                double s = y[j];
                if (solve) {
                    for (std::size_t k = 0; k < j; ++k) s -= q[k] * G[k + j * d];
                    s /= G[j + j * d];
                } else {
                    s *= factor;
                }
                q[j] = s;
            }
            const double f = scale ? scale[u] : 1.0;
            double* p = P.row(u);
            for (std::size_t j = 0; j < d; ++j) p[j] = f * q[j];
        }
    });
}

}  // namespace detail

// The projection Z (N x d, column-major): scale * Q, Q the orthonormal block
// after s.iterations steps of Q <- scale * S (scale * Q), S the symmetrised
// relations and scale = 1 / sqrt(d + max(mean d, eps)) by the absolute
// degrees d.  Q starts as a block of uniform numbers on [-1, 1) made
// orthonormal; it is made orthonormal again every s.every steps and after
// the last one, and rescaled to columns of unit length on average in
// between.  Two passes over the units per step, each on threads.
inline void sparseProjection(const SparseNetwork& net, const ProjectionSettings& s, double* Z,
                             std::size_t threads) {
    const std::size_t N = net.N, d = s.d;
    std::vector<double> scale(N);
    absoluteDegrees(net, s.dropSelf, scale.data(), threads);
    double total;
    detail::unitSums(N, 1, threads, &total, [&](std::size_t u0, std::size_t u1, double* p) {
        double a = 0;
        for (std::size_t u = u0; u < u1; ++u) a += scale[u];
        *p = a;
    });
    const double mean = std::fmax(total / static_cast<double>(N), DBL_EPSILON);
    detail::forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        for (std::size_t u = u0; u < u1; ++u) scale[u] = 1.0 / std::sqrt(scale[u] + mean);
    });

    // The random start, each block of units from its own stream.
    detail::UnitBlock Y(N, d), P(N, d);
    detail::forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        Random rng(detail::streamSeed(s.seed, 0, u0 / projectionBlock));
        for (std::size_t t = u0 * d; t < u1 * d; ++t) Y.values[t] = 2.0 * rng.uniform() - 1.0;
    });
    std::vector<double> G(d * d);
    detail::unitGram(Y, G.data(), threads);
    const bool last = s.iterations == 0;
    detail::nextBlock(Y, G.data(), false, last ? nullptr : scale.data(), P, s.seed, 1, threads);
    for (std::size_t it = 1; it <= s.iterations; ++it) {
        const bool orthonormal = it % s.every == 0 || it == s.iterations;
        detail::project(net, s.dropSelf, scale.data(), P, Y, !orthonormal, G.data(), threads);
        // After the last step, P holds Q itself.
        detail::nextBlock(Y, G.data(), !orthonormal, it == s.iterations ? nullptr : scale.data(), P,
                          s.seed, it + 1, threads);
    }
    detail::forUnitBlocks(N, threads, [&](std::size_t u0, std::size_t u1) {
        for (std::size_t u = u0; u < u1; ++u) {
            for (std::size_t t = 0; t < d; ++t) Z[u + t * N] = scale[u] * P.values[u * d + t];
        }
    });
}

}  // namespace vellorin

#endif
