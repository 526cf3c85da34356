// Operations on the units' profiles for the k-means++ start: a unit's
// profile is its row and its column of every relation (its outgoing and
// incoming ties), with the diagonal as the fit treats it.  The profiles are
// never formed: their squared lengths and the columns of their Gram matrix
// G come from products with the relations, for a dense cube and for a
// network held by its ties alike (R-free, thread-safe: const methods, the
// caller's scratch).
//
// With A = O + D (O off the diagonal, D the self-ties) and G = sum over the
// relations of the row part A A' and the column part A' A:
//   "same":      A A' + A' A, the self-ties in both the row and the column;
//   "ignore":    O O' + O' O;
//   "seperate":  O O' + O' O + d d' (the self-tie as one more coordinate).
#ifndef VELLORIN_PROFILES_H
#define VELLORIN_PROFILES_H

#include "options.h"
#include "products.h"
#include "sparse_network.h"

#include <cstddef>
#include <vector>

namespace vellorin {

class ProfileOps {
public:
    virtual ~ProfileOps() = default;
    // The number of units N (of all modes).
    virtual std::size_t units() const = 0;
    // The squared length of every profile (out: N).
    virtual void squaredNorms(double* out) const = 0;
    // Column i of G (out: N), using `scratch` as the caller's work space.
    virtual void gramColumn(std::size_t i, double* out, std::vector<double>& scratch) const = 0;
};

// Profiles of a dense column-major N x N x R cube.
class DenseProfileOps : public ProfileOps {
public:
    DenseProfileOps(const double* M, std::size_t N, std::size_t R, Diagonale diagonal)
        : M_(M), N_(N), R_(R), diagonal_(diagonal) {}

    std::size_t units() const override { return N_; }

    void squaredNorms(double* out) const override {
        std::vector<double> rows(N_), cols(N_);
        for (std::size_t i = 0; i < N_; ++i) out[i] = 0;
        for (std::size_t l = 0; l < R_; ++l) {
            sliceSquares(M_, N_, l, rows.data(), cols.data());
            for (std::size_t i = 0; i < N_; ++i) {
                const double d = selfTie(l, i);
                out[i] += rows[i] + cols[i] + selfWeight() * d * d;
            }
        }
    }

    void gramColumn(std::size_t i, double* out, std::vector<double>& scratch) const override {
        const std::size_t N = N_;
        scratch.resize(4 * N);
        double* r = scratch.data();
        double* c = r + N;
        double* AX = c + N;
        double* AtY = AX + N;
        const bool dropSelf = diagonal_ != Same;
        for (std::size_t j = 0; j < N; ++j) out[j] = 0;
        for (std::size_t l = 0; l < R_; ++l) {
            const double* A = M_ + l * N * N;
            for (std::size_t j = 0; j < N; ++j) { r[j] = A[i + j * N]; c[j] = A[j + i * N]; }
            if (dropSelf) { r[i] = 0; c[i] = 0; }
            sliceProducts(M_, N, l, r, c, 1, AX, AtY);
            if (dropSelf) {
                for (std::size_t j = 0; j < N; ++j) {
                    const double d = selfTie(l, j);
                    AX[j] -= d * r[j];
                    AtY[j] -= d * c[j];
                }
            }
            for (std::size_t j = 0; j < N; ++j) out[j] += AX[j] + AtY[j];
            if (diagonal_ == Seperate) {
                const double di = selfTie(l, i);
                for (std::size_t j = 0; j < N; ++j) out[j] += selfTie(l, j) * di;
            }
        }
    }

private:
    double selfTie(std::size_t l, std::size_t i) const { return M_[l * N_ * N_ + i * N_ + i]; }
    double selfWeight() const { return diagonal_ == Same ? 2.0 : diagonal_ == Seperate ? 1.0 : 0.0; }

    const double* M_;
    std::size_t N_, R_;
    Diagonale diagonal_;
};

// Profiles of a network held by its ties (the self-ties apart, as the
// network keeps them).
class SparseProfileOps : public ProfileOps {
public:
    SparseProfileOps(const SparseNetwork& net, Diagonale diagonal) : net_(net), diagonal_(diagonal) {}

    std::size_t units() const override { return net_.N; }

    void squaredNorms(double* out) const override {
        const std::size_t N = net_.N;
        const double w = diagonal_ == Same ? 2.0 : diagonal_ == Seperate ? 1.0 : 0.0;
        for (std::size_t i = 0; i < N; ++i) out[i] = 0;
        for (std::size_t l = 0; l < net_.R; ++l) {
            for (std::size_t i = 0; i < N; ++i) {
                double s = 0;
                for (std::size_t p = begin(net_.out, l, i); p < end(net_.out, l, i); ++p) s += net_.out.value[p] * net_.out.value[p];
                for (std::size_t p = begin(net_.in, l, i); p < end(net_.in, l, i); ++p) s += net_.in.value[p] * net_.in.value[p];
                const double d = net_.selfValue[l * N + i];
                out[i] += s + w * d * d;
            }
        }
    }

    void gramColumn(std::size_t i, double* out, std::vector<double>&) const override {
        const std::size_t N = net_.N;
        const TieLists& O = net_.out;
        const TieLists& I = net_.in;
        for (std::size_t j = 0; j < N; ++j) out[j] = 0;
        for (std::size_t l = 0; l < net_.R; ++l) {
            const double* self = net_.selfValue.data() + l * N;
            // O O': units j sharing a column c with i (A[j, c] A[i, c]).
            for (std::size_t p = begin(O, l, i); p < end(O, l, i); ++p) {
                const std::size_t c = static_cast<std::size_t>(O.unit[p]);
                const double aic = O.value[p];
                for (std::size_t q = begin(I, l, c); q < end(I, l, c); ++q) out[I.unit[q]] += I.value[q] * aic;
            }
            // O' O: units j sharing a row c with i (A[c, j] A[c, i]).
            for (std::size_t p = begin(I, l, i); p < end(I, l, i); ++p) {
                const std::size_t c = static_cast<std::size_t>(I.unit[p]);
                const double aci = I.value[p];
                for (std::size_t q = begin(O, l, c); q < end(O, l, c); ++q) out[O.unit[q]] += O.value[q] * aci;
            }
            if (diagonal_ == Same) {
                // The self-ties' terms of A A' + A' A: (d_i + d_j)(O_ij + O_ji), and 2 d_i^2.
                const double di = self[i];
                for (std::size_t p = begin(O, l, i); p < end(O, l, i); ++p) out[O.unit[p]] += (di + self[O.unit[p]]) * O.value[p];
                for (std::size_t p = begin(I, l, i); p < end(I, l, i); ++p) out[I.unit[p]] += (di + self[I.unit[p]]) * I.value[p];
                out[i] += 2 * di * di;
            } else if (diagonal_ == Seperate && self[i] != 0) {
                const double di = self[i];
                for (std::size_t j = 0; j < N; ++j) out[j] += self[j] * di;
            }
        }
    }

private:
    std::size_t begin(const TieLists& s, std::size_t l, std::size_t i) const { return s.start[l * (net_.N + 1) + i]; }
    std::size_t end(const TieLists& s, std::size_t l, std::size_t i) const { return s.start[l * (net_.N + 1) + i + 1]; }

    const SparseNetwork& net_;
    Diagonale diagonal_;
};

}  // namespace vellorin

#endif
