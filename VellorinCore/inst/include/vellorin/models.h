// The block models other than least squares, as small policies that the
// dense kernel set of the models (dense_model.h) and the exact moves
// (refine.h) take as a template argument.
//
// A cell with value x and weight w gives two statistics, a = w x and b
// (the model's second statistic); a block's sums A and B (and a unit's sums
// into a group) are all any model reads.  The block parameter theta is the
// model's mean of A and B (the weighted mean of the values), bounded by the
// bound rule.  With theta held fixed, the cells of sums (A, B) cost
//
//   -(A alpha(theta) + B beta(theta)),
//
// minus their log-likelihood up to a term of the values alone; a sum of 0
// adds 0 even where its coefficient is minus infinity (log 0), so a block
// whose parameter forbids a value it holds costs +infinity, never NaN.  The
// criterion is the deviance: twice that cost over the blocks plus twice the
// values' own term, w c(x) summed over the cells.
//
// A model policy supplies:
//
//   static const char* name();                     // its option word
//   static bool fits(double x);                    // a value the model takes
//   static double second(double x, double w);      // b of one cell
//   static double secondOf(double w, double wx);   // B from the sums of w and w x
//   static double parameter(double A, double B);   // theta before bounds
//   static double weight(double A, double B);      // 0: the block holds no weight
//   static void coefficients(double theta, double& alpha, double& beta);
//   static double own(double x);                   // c(x), the value's own term
//   static const bool exposed;                     // true: a cell's expected value
//                                                  // is theta times its exposure
//
// An exposed model (the degree-corrected one) gives cell (i, j) of relation
// l the exposure e = out(i, l) in(j, l), the propensities of its units; its
// second statistic is then that of weight w e and its own term
// c(x) - x log e.  The kernels multiply by the exposure only for such a
// model.
//
// A new model is one more policy here, its word in BlockModel and
// blockModelFromWord() (options.h) and its case in the dispatch of the
// engines (modelBatch(), search.cpp).
#ifndef VELLORIN_MODELS_H
#define VELLORIN_MODELS_H

#include <cmath>
#include <limits>
#include <string>

#include "options.h"

namespace vellorin {

// s c, with 0 for a sum of 0 whatever the coefficient (0 log 0 = 0).
inline double statTerm(double s, double c) { return s == 0.0 ? 0.0 : s * c; }

// The cost of cells with sums (a, b) under coefficients (alpha, beta).
inline double statCost(double a, double b, double alpha, double beta) {
    return -(statTerm(a, alpha) + statTerm(b, beta));
}

const double minusInfinity = -std::numeric_limits<double>::infinity();

// Counts: a cell is Poisson with the block's rate; b = w, the rate is
// sum(w x) / sum(w).
struct PoissonModel {
    static const bool exposed = false;
    static const char* name() { return "poisson"; }
    static bool fits(double x) { return x >= 0.0 && std::isfinite(x); }
    static double second(double, double w) { return w; }
    static double secondOf(double w, double) { return w; }
    static double parameter(double A, double B) { return A / B; }
    static double weight(double, double B) { return B; }
    static void coefficients(double theta, double& alpha, double& beta) {
        if (!(theta >= 0.0) || std::isinf(theta)) {
            // Outside the model (a bound below 0): every cell is impossible;
            // NaN stays NaN (a block without units).
            alpha = beta = std::isnan(theta) ? theta : minusInfinity;
            return;
        }
        alpha = theta == 0.0 ? minusInfinity : std::log(theta);
        beta = -theta;
    }
    static double own(double x) { return x > 0.0 ? x * std::log(x) - x : 0.0; }
};

// 0/1 ties: a cell is Bernoulli with the block's probability; b = w (1 - x),
// the probability is sum(w x) / sum(w).
struct BernoulliModel {
    static const bool exposed = false;
    static const char* name() { return "bernoulli"; }
    static bool fits(double x) { return x == 0.0 || x == 1.0; }
    static double second(double x, double w) { return w * (1.0 - x); }
    static double secondOf(double w, double wx) { return w - wx; }
    static double parameter(double A, double B) { return A / (A + B); }
    static double weight(double A, double B) { return A + B; }
    static void coefficients(double theta, double& alpha, double& beta) {
        if (!(theta >= 0.0 && theta <= 1.0)) {
            alpha = beta = std::isnan(theta) ? theta : minusInfinity;
            return;
        }
        alpha = theta == 0.0 ? minusInfinity : std::log(theta);
        beta = theta == 1.0 ? minusInfinity : std::log1p(-theta);
    }
    static double own(double) { return 0.0; }
};

// The degree-corrected Poisson blockmodel (Karrer and Newman, 2011): the
// expected tie of units i and j is out(i) in(j) omega(g, h), the
// propensities the units' out- and in-strengths (sums of w x over their
// counted cells; one strength for undirected networks, one per unit of each
// mode for two modes), omega the block's rate sum(w x) / sum(w e).
struct DegreeCorrectedModel : PoissonModel {
    static const bool exposed = true;
    static const char* name() { return "degree-corrected"; }
};

// c(x) - x log e: the own term of a value under exposure e (+infinity for a
// tie where the exposure is 0).
template <class Model>
inline double exposedOwn(double x, double e) {
    return Model::own(x) - statTerm(x, std::log(e));
}

// The cost of a block with sums of weights w and of weighted values wx
// around its bounded parameter, as the exact moves need it (refine.h).
template <class Model>
struct ModelBlockCost {
    double operator()(double n, double w, double wx, double lo, double up, int border) const {
        const double b = Model::secondOf(w, wx);
        if (n <= 0 || Model::weight(wx, b) == 0) return 0;
        const double theta =
            applyBounds(Model::parameter(wx, b), lo, up, static_cast<BorderType>(border));
        double alpha, beta;
        Model::coefficients(theta, alpha, beta);
        return statCost(wx, b, alpha, beta);
    }
};

}  // namespace vellorin

#endif
