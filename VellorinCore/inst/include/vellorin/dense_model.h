// The kernel set of the optimisation loop (optimise.h) for a dense network
// under a block model other than least squares (a policy of models.h).
//
// Block parameters: each block's sums A = sum(w x) and B (the model's
// second statistic) over its counted cells, row by row; the parameter is
// the model's mean of them, bounded.  A block with units but no weight (an
// empty diagonal block under "ignore" or "seperate", a block of missing
// cells) takes the parameter of the counted cells within its row group's
// mode, so that a unit may still join a group of one; a group without units
// has NaN parameters, so that the sweep never picks it (the repair fills it).
//
// A unit's costs: its sums A and B into each group, outgoing and incoming
// (from its row and its column, the groups read live), then for each
// candidate the sum over column groups and relations of statCost() against
// the candidate's blocks, plus the self-tie and the unit's own value terms;
// O(N R) for the sums and O(K^2 R) for the candidates.
//
// Missing cells hold weight 0, so they add to no sum: the same kernel set
// serves networks with and without them.  Under an exposed model (the
// degree-corrected one) the second statistic of each cell takes its
// exposure, the product of its units' propensities (ModelNetworkTerms).
#ifndef VELLORIN_DENSE_MODEL_H
#define VELLORIN_DENSE_MODEL_H

#include <cstddef>
#include <limits>
#include <vector>

#include "dense.h"
#include "dense_loop.h"
#include "layout.h"
#include "models.h"
#include "optimise.h"
#include "options.h"

namespace vellorin {

// What a model's kernel sets share, computed once per network: each unit's
// own value terms (its row and column off the diagonal, and its self-tie
// unless the diagonal is ignored), their total over the counted cells, and
// the parameter of the counted off-diagonal cells within each mode
// ([m * R + l]).
struct ModelNetworkTerms {
    std::vector<double> unitOwn;
    double totalOwn = 0;
    std::vector<double> modeParameter;
    // Exposed models: the units' out- and in-propensities, [i * R + l].
    std::vector<double> out, in;

    // The exposure of cell (i, j) of relation l: 1 unless the model is exposed.
    template <class Model>
    double exposure(std::size_t i, std::size_t j, std::size_t l, std::size_t R) const {
        return Model::exposed ? out[i * R + l] * in[j * R + l] : 1.0;
    }

    template <class Model>
    void build(const NetworkView& net, const ModeLayout& layout, Diagonale diagonale) {
        const std::size_t N = net.N, R = net.R, nn = N * N;
        const std::size_t nModes = layout.unitStart.size() - 1;
        if (Model::exposed) strengths(net, diagonale);
        unitOwn.assign(N, 0.0);
        totalOwn = 0;
        std::vector<double> A(nModes * R, 0.0), B(nModes * R, 0.0);
        for (std::size_t i = 0; i < N; ++i) {
            const double* row = net.rowsM + i * N * R;
            const double* rowW = net.weightRow(i);
            const int m = layout.unitMode[i];
            double own = 0;
            for (std::size_t j = 0; j < N; ++j) {
                for (std::size_t l = 0; l < R; ++l) {
                    const double x = row[j * R + l], w = rowW[j * R + l];
                    const double t = statTerm(w, exposedOwn<Model>(x, exposure<Model>(i, j, l, R)));
                    if (j == i) {
                        if (diagonale == Ignore) continue;
                        own += t;
                        totalOwn += t;
                        continue;
                    }
                    const double y = net.M[j + i * N + l * nn], u = net.W[j + i * N + l * nn];
                    own += t + statTerm(u, exposedOwn<Model>(y, exposure<Model>(j, i, l, R)));
                    totalOwn += t;
                    if (layout.unitMode[j] == m) {
                        A[m * R + l] += w * x;
                        B[m * R + l] += Model::second(x, w * exposure<Model>(i, j, l, R));
                    }
                }
            }
            unitOwn[i] = own;
        }
        modeParameter.resize(nModes * R);
        for (std::size_t k = 0; k < nModes * R; ++k) {
            modeParameter[k] = Model::weight(A[k], B[k]) > 0
                                   ? Model::parameter(A[k], B[k])
                                   : std::numeric_limits<double>::quiet_NaN();
        }
    }

private:
    // Out- and in-strengths: the sums of w x over each unit's counted cells
    // of its row and of its column (the self-tie unless it is ignored).
    void strengths(const NetworkView& net, Diagonale diagonale) {
        const std::size_t N = net.N, R = net.R, nn = N * N;
        out.assign(N * R, 0.0);
        in.assign(N * R, 0.0);
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t j = 0; j < N; ++j) {
                for (std::size_t i = 0; i < N; ++i) {
                    if (i == j && diagonale == Ignore) continue;
                    const double wx = net.W[i + j * N + l * nn] * net.M[i + j * N + l * nn];
                    out[i * R + l] += wx;
                    in[j * R + l] += wx;
                }
            }
        }
    }
};

template <class Host, class Model>
class DenseModelKernels : public DenseLoopServices<Host> {
public:
    typedef PlainArray<int> Groups;
    typedef PlainArray<double> Costs;
    typedef PlainArray<int> Sizes;

    // On row copies and terms made once and shared (they must outlive the
    // kernel set).
    DenseModelKernels(const DenseRows& rows, const ModeLayout& layout, Diagonale diagonale,
                      const BlockBounds& bounds, const ModelNetworkTerms& terms)
        : DenseLoopServices<Host>(layout), net_(rows.view()), diagonale_(diagonale), bounds_(bounds),
          terms_(terms) {
        const std::size_t K = layout.K, R = layout.R;
        sumA_.assign(K * K * R, 0.0);
        sumB_.assign(K * K * R, 0.0);
        theta_.assign(K * K * R, 0.0);
        diagA_.assign(K * R, 0.0);
        diagB_.assign(K * R, 0.0);
        diagTheta_.assign(K * R, 0.0);
        unitA_.assign(2 * K * R, 0.0);
        unitB_.assign(2 * K * R, 0.0);
    }

    // The parameters of the last partition (K x K x R, column-major) and,
    // under Seperate, those of the self-ties (K x R).
    const std::vector<double>& means() const { return theta_; }
    const std::vector<double>& diagonalMeans() const { return diagTheta_; }

    std::size_t nUnits(const Groups&) const { return layout_.N; }
    Costs newCosts(std::size_t n) const { return Costs(n, 0.0); }
    Sizes newSizes() const { return Sizes(layout_.K, 0); }

    void blockMeans(const Groups& clu) {
        const std::size_t N = layout_.N, R = layout_.R, K = layout_.K, KK = K * K;
        std::fill(sumA_.begin(), sumA_.end(), 0.0);
        std::fill(sumB_.begin(), sumB_.end(), 0.0);
        std::fill(diagA_.begin(), diagA_.end(), 0.0);
        std::fill(diagB_.begin(), diagB_.end(), 0.0);
        std::vector<double> sizes(K, 0.0);
        for (std::size_t i = 0; i < N; ++i) {
            if (i > 0 && i % rowsPerCheck == 0) Host::checkInterrupt();
            const double* row = net_.rowsM + i * N * R;
            const double* rowW = net_.weightRow(i);
            const std::size_t g = clu(i);
            sizes[g] += 1.0;
            for (std::size_t j = 0; j < N; ++j) {
                const std::size_t h = clu(j);
                for (std::size_t l = 0; l < R; ++l) {
                    const double x = row[j * R + l], w = rowW[j * R + l];
                    const double e = terms_.template exposure<Model>(i, j, l, R);
                    if (j == i && diagonale_ != Same) {
                        if (diagonale_ == Seperate) {
                            diagA_[g * R + l] += w * x;
                            diagB_[g * R + l] += Model::second(x, w * e);
                        }
                        continue;
                    }
                    // [l][g][h]
                    sumA_[(l * K + g) * K + h] += w * x;
                    sumB_[(l * K + g) * K + h] += Model::second(x, w * e);
                }
            }
        }
        const std::vector<int> groupMode = diagonalModes(layout_, clu.data());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t g = 0; g < K; ++g) {
                const double fill = terms_.modeParameter[groupMode[g] * R + l];
                if (diagonale_ == Seperate) {
                    const double a = diagA_[g * R + l], b = diagB_[g * R + l];
                    double v = sizes[g] == 0.0 ? nan
                               : Model::weight(a, b) > 0 ? Model::parameter(a, b) : fill;
                    if (bounds_.type != None) {
                        v = applyBounds(v, bounds_.diagonalLower[g + l * K],
                                        bounds_.diagonalUpper[g + l * K], bounds_.type);
                    }
                    diagTheta_[g + l * K] = v;
                }
                for (std::size_t h = 0; h < K; ++h) {
                    const double a = sumA_[(l * K + g) * K + h], b = sumB_[(l * K + g) * K + h];
                    double v = sizes[g] == 0.0 || sizes[h] == 0.0 ? nan
                               : Model::weight(a, b) > 0 ? Model::parameter(a, b) : fill;
                    const std::size_t at = g + h * K + l * KK;
                    if (bounds_.type != None) {
                        v = applyBounds(v, bounds_.lower[at], bounds_.upper[at], bounds_.type);
                    }
                    theta_[at] = v;
                }
            }
        }
        buildTables();
    }

    // The deviance of the partition of the last blockMeans() (the loop
    // always scores the partition whose parameters it has just computed).
    double criterion(const Groups&) const {
        const std::size_t R = layout_.R, K = layout_.K, KK = K * K;
        double sum = 0;
        for (std::size_t l = 0; l < R; ++l) {
            for (std::size_t g = 0; g < K; ++g) {
                for (std::size_t h = 0; h < K; ++h) {
                    const std::size_t at = g + h * K + l * KK;
                    const std::size_t s = (l * K + g) * K + h;
                    sum += statCost(sumA_[s], sumB_[s], alphaOf(at), betaOf(at));
                }
                if (diagonale_ == Seperate) {
                    double alpha, beta;
                    Model::coefficients(diagTheta_[g + l * K], alpha, beta);
                    sum += statCost(diagA_[g * R + l], diagB_[g * R + l], alpha, beta);
                }
            }
        }
        return 2.0 * (sum + terms_.totalOwn);
    }

    void prepareSweep() {}

    Candidates candidates(std::size_t i, const Groups&) const {
        const int m = layout_.unitMode[i];
        return Candidates{layout_.groupStart[m], layout_.groupStart[m + 1] - layout_.groupStart[m]};
    }

    void unitCosts(std::size_t i, const Groups& clu, int first, int count, double* costs) {
        const std::size_t N = layout_.N, R = layout_.R, K = layout_.K, KR = K * R, nn = N * N;
        std::fill(unitA_.begin(), unitA_.end(), 0.0);
        std::fill(unitB_.begin(), unitB_.end(), 0.0);
        // [0][h][l] outgoing, [1][h][l] incoming.
        double* outA = unitA_.data();
        double* outB = unitB_.data();
        double* inA = outA + KR;
        double* inB = outB + KR;
        const double* row = net_.rowsM + i * N * R;
        const double* rowW = net_.weightRow(i);
        for (std::size_t l = 0; l < R; ++l) {
            const double* colM = net_.M + i * N + l * nn;
            const double* colW = net_.W + i * N + l * nn;
            for (std::size_t j = 0; j < N; ++j) {
                if (j == i) continue;
                const std::size_t at = clu(j) * R + l;
                const double x = row[j * R + l], w = rowW[j * R + l];
                outA[at] += w * x;
                outB[at] += Model::second(x, w * terms_.template exposure<Model>(i, j, l, R));
                const double y = colM[j], u = colW[j];
                inA[at] += u * y;
                inB[at] += Model::second(y, u * terms_.template exposure<Model>(j, i, l, R));
            }
        }
        for (int k = 0; k < count; ++k) {
            const std::size_t g = static_cast<std::size_t>(first + k);
            const double* outAlpha = outAlpha_.data() + g * KR;
            const double* outBeta = outBeta_.data() + g * KR;
            const double* inAlpha = inAlpha_.data() + g * KR;
            const double* inBeta = inBeta_.data() + g * KR;
            double cost = 0;
            for (std::size_t t = 0; t < KR; ++t) {
                cost += statCost(outA[t], outB[t], outAlpha[t], outBeta[t]);
                cost += statCost(inA[t], inB[t], inAlpha[t], inBeta[t]);
            }
            if (diagonale_ != Ignore) {
                for (std::size_t l = 0; l < R; ++l) {
                    const double x = row[i * R + l], w = rowW[i * R + l];
                    const double e = terms_.template exposure<Model>(i, i, l, R);
                    cost += statCost(w * x, Model::second(x, w * e), diagAlpha_[g * R + l],
                                     diagBeta_[g * R + l]);
                }
            }
            costs[k] = 2.0 * (cost + terms_.unitOwn[i]);
        }
    }


private:
    using DenseLoopServices<Host>::layout_;
    NetworkView net_;
    Diagonale diagonale_;
    BlockBounds bounds_;
    const ModelNetworkTerms& terms_;
    std::vector<double> sumA_, sumB_, theta_;     // [l][g][h]; theta_ column-major
    std::vector<double> diagA_, diagB_, diagTheta_;
    std::vector<double> unitA_, unitB_;
    // The coefficients of each candidate g's blocks, [g][h][l]: out (g, h),
    // in (h, g); diag [g][l], its block (g, g) or its self-ties.
    std::vector<double> outAlpha_, outBeta_, inAlpha_, inBeta_, diagAlpha_, diagBeta_;
    std::vector<double> alpha_, beta_;            // column-major, as theta_

    double alphaOf(std::size_t at) const { return alpha_[at]; }
    double betaOf(std::size_t at) const { return beta_[at]; }

    void buildTables() {
        const std::size_t R = layout_.R, K = layout_.K, KK = K * K, KR = K * R;
        alpha_.resize(KK * R);
        beta_.resize(KK * R);
        for (std::size_t at = 0; at < KK * R; ++at) Model::coefficients(theta_[at], alpha_[at], beta_[at]);
        outAlpha_.resize(K * KR);
        outBeta_.resize(K * KR);
        inAlpha_.resize(K * KR);
        inBeta_.resize(K * KR);
        diagAlpha_.resize(KR);
        diagBeta_.resize(KR);
        for (std::size_t g = 0; g < K; ++g) {
            for (std::size_t h = 0; h < K; ++h) {
                for (std::size_t l = 0; l < R; ++l) {
                    const std::size_t t = g * KR + h * R + l;
                    const std::size_t out = g + h * K + l * KK, in = h + g * K + l * KK;
                    outAlpha_[t] = alpha_[out];
                    outBeta_[t] = beta_[out];
                    inAlpha_[t] = alpha_[in];
                    inBeta_[t] = beta_[in];
                }
            }
            for (std::size_t l = 0; l < R; ++l) {
                if (diagonale_ == Seperate) {
                    Model::coefficients(diagTheta_[g + l * K], diagAlpha_[g * R + l],
                                        diagBeta_[g * R + l]);
                } else {
                    diagAlpha_[g * R + l] = alpha_[g + g * K + l * KK];
                    diagBeta_[g * R + l] = beta_[g + g * K + l * KK];
                }
            }
        }
    }
};

}  // namespace vellorin

#endif
