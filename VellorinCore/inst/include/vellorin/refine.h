// Exact single-unit moves for a k-means blockmodel (R-free).
//
// The sweep moves units with the block means held fixed, so it stops at
// partitions where a move would pay only once the means follow. This kernel
// evaluates every move of one unit into another group of its mode with the
// block means of both groups updated, and makes the best one while it lowers
// the criterion. Per unit it keeps the sums of its ties into each group
// (values, weights, weighted values and weighted squares, outgoing and
// incoming), per block the same sums plus the cell count, so one pass over
// all units costs O(N^2 R) for the tables and O(N K^2 R) for the moves.
//
// Means are plain means of the cell values (weights never enter a mean),
// bounded by the same rule as the block means; the weights enter the
// criterion. Values are shifted by a per-relation constant before the sums
// are taken, which leaves the criterion unchanged and keeps the expanded
// sums of squares accurate for data far from zero.
#ifndef VELLORIN_REFINE_H
#define VELLORIN_REFINE_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <vellorin/models.h>
#include <vellorin/options.h>

namespace vellorin {

// Sums over a set of cells. n counts cells (a mean divides by it).
struct CellSums {
  double n = 0, s = 0, w = 0, wx = 0, wxx = 0;
  void add(double x, double wt) { n += 1; s += x; w += wt; wx += wt * x; wxx += wt * x * x; }
  // A cell whose weight in w is we (its weight times its exposure, for an
  // exposed block model; models.h).
  void add(double x, double wt, double we) { n += 1; s += x; w += we; wx += wt * x; wxx += wt * x * x; }
};

// The weighted sum of squares of cells with sums c around their (bounded)
// mean; lo and up are the bounds shifted like the values.
inline double blockCost(const CellSums& c, double lo, double up, int border) {
  if (c.n <= 0 || c.w == 0) return 0;
  double mu = applyBounds(c.s / c.n, lo, up, static_cast<BorderType>(border));
  return c.wxx - 2 * mu * c.wx + mu * mu * c.w;
}

// The block costs of the moves: least squares around the shifted values
// (the criterion of the sweeps), or a block model's (models.h) around the
// values as they are.
struct LeastSquaresCost {
  static bool shifted() { return true; }
  double operator()(const CellSums& c, double lo, double up, int border) const {
    return blockCost(c, lo, up, border);
  }
};

template <class Model>
struct ModelCost {
  static bool shifted() { return false; }
  double operator()(const CellSums& c, double lo, double up, int border) const {
    return ModelBlockCost<Model>()(c.n, c.w, c.wx, lo, up, border);
  }
};

struct RefineProblem {
  const double* M;          // N x N x R, column-major
  const double* W;          // weights, same shape
  std::size_t N, R;
  const int* nUnits;        // units per mode
  const int* nGroups;       // groups per mode
  int nModes;
  int diagonal;             // Diagonale
  int border;               // BorderType
  const double* lower;      // K x K x R or null
  const double* upper;
  const double* diagLower;  // K x R or null (seperate only)
  const double* diagUpper;
  // Optional: the shifts of refineShifts(), computed once for many starts.
  const double* shift = nullptr;
  const double* diagShift = nullptr;
  // Optional: N x N x R flags of missing cells (1), which count in no block;
  // their values and weights are not read.
  const unsigned char* mask = nullptr;
  // Optional, for an exposed block model (models.h): the units' out- and
  // in-propensities, [i * R + l]; a cell's weight in the sums of weights is
  // then its weight times out(i) in(j).
  const double* outPropensity = nullptr;
  const double* inPropensity = nullptr;
};

// The per-relation constants the values are shifted by: the mean of the
// off-diagonal cells (and of the diagonal ones), or of all cells under
// "same"; 0 where that is not finite.
inline void refineShifts(const RefineProblem& p, std::vector<double>& shift,
                         std::vector<double>& diagShift) {
  const std::size_t N = p.N, R = p.R, nn = N * N;
  shift.assign(R, 0); diagShift.assign(R, 0);
  for (std::size_t l = 0; l < R; ++l) {
    double s = 0, sd = 0;
    for (std::size_t j = 0; j < N; ++j)
      for (std::size_t i = 0; i < N; ++i) {
        const double x = p.M[i + j * N + l * nn];
        if (i == j) sd += x; else s += x;
      }
    double nOff = static_cast<double>(N) * static_cast<double>(N - 1);
    if (p.diagonal == Same) {
      shift[l] = (s + sd) / (static_cast<double>(N) * static_cast<double>(N));
      diagShift[l] = shift[l];
    } else {
      shift[l] = nOff > 0 ? s / nOff : 0;
      diagShift[l] = sd / static_cast<double>(N);
    }
    if (!std::isfinite(shift[l])) shift[l] = 0;
    if (!std::isfinite(diagShift[l])) diagShift[l] = 0;
  }
}

struct RefineResult {
  int moves = 0;
  int passes = 0;
};

// The passes of every moves kernel: passes over units 0 .. n - 1 in index
// order until one makes no move or maxPasses is reached. Each pass starts
// with build() (the sums of the partition, afresh); tryMove(i) makes unit
// i's best move if it lowers the criterion and says whether it moved.
// check() runs before each pass and after every `checkEvery` units (a
// power of two).
template <class Build, class TryMove, class Check>
RefineResult movePasses(std::size_t n, int maxPasses, std::size_t checkEvery, Build build,
                        TryMove tryMove, Check check) {
  RefineResult res;
  for (int pass = 0; pass < maxPasses; ++pass) {
    check();
    build();
    ++res.passes;
    int moved = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (tryMove(i)) ++moved;
      if ((i & (checkEvery - 1)) == checkEvery - 1) check();
    }
    res.moves += moved;
    if (!moved) break;
  }
  return res;
}

// The moves under the block costs of Cost (LeastSquaresCost or ModelCost).
template <class Cost>
class BasicRefiner {
 public:
  BasicRefiner(const RefineProblem& p, int* clu) : p_(p), clu_(clu) {
    N_ = p.N; R_ = p.R;
    K_ = 0;
    for (int m = 0; m < p.nModes; ++m) K_ += static_cast<std::size_t>(p.nGroups[m]);
    firstGroup_.assign(N_, 0); groupCount_.assign(N_, 0);
    std::size_t u = 0; int g0 = 0;
    for (int m = 0; m < p.nModes; ++m) {
      for (int i = 0; i < p.nUnits[m]; ++i, ++u) { firstGroup_[u] = g0; groupCount_[u] = p.nGroups[m]; }
      g0 += p.nGroups[m];
    }
    if (!Cost::shifted()) {
      shift_.assign(R_, 0);
      diagShift_.assign(R_, 0);
    } else if (p.shift && p.diagShift) {
      shift_.assign(p.shift, p.shift + R_);
      diagShift_.assign(p.diagShift, p.diagShift + R_);
    } else {
      refineShifts(p, shift_, diagShift_);
    }
  }

  // Passes over the units (index order) until one makes no move or maxPasses
  // is reached; each pass starts from sums computed afresh.
  template <class Interrupt>
  RefineResult run(int maxPasses, Interrupt checkInterrupt) {
    return movePasses(N_, maxPasses, 1024, [this] { build(); },
                      [this](std::size_t i) { return tryMove(i); }, checkInterrupt);
  }

 private:
  const RefineProblem& p_;
  int* clu_;
  std::size_t N_, R_, K_;
  std::vector<int> firstGroup_, groupCount_;
  std::vector<double> shift_, diagShift_;
  std::vector<double> size_;
  std::vector<CellSums> block_;      // [l][a][b]
  std::vector<double> blockCost_;    // [l][a][b]
  std::vector<CellSums> diagBlock_;  // [l][g], seperate
  std::vector<double> diagCost_;
  // Per unit sums into each group, [l][h][i], for outgoing (row) and
  // incoming (column) ties, off the diagonal.
  std::vector<double> rs_, rw_, rwx_, rwxx_, cs_, cw_, cwx_, cwxx_;
  std::vector<double> dx_, dw_;      // [l][i] the unit's self-tie, shifted
  // With a mask: the observed cells behind the sums above, and whether each
  // self-tie is observed.
  std::vector<double> rn_, cn_, dn_;
  double tol_ = 0;

  std::size_t cell(std::size_t i, std::size_t j, std::size_t l) const { return i + j * N_ + l * N_ * N_; }
  std::size_t bix(std::size_t a, std::size_t b, std::size_t l) const { return a + b * K_ + l * K_ * K_; }
  std::size_t tix(std::size_t h, std::size_t i, std::size_t l) const { return i + (h + l * K_) * N_; }

  double lo(std::size_t a, std::size_t b, std::size_t l) const {
    return p_.lower ? p_.lower[bix(a, b, l)] - shift_[l] : -std::numeric_limits<double>::infinity();
  }
  double up(std::size_t a, std::size_t b, std::size_t l) const {
    return p_.upper ? p_.upper[bix(a, b, l)] - shift_[l] : std::numeric_limits<double>::infinity();
  }
  double dlo(std::size_t g, std::size_t l) const {
    return p_.diagLower ? p_.diagLower[g + l * K_] - diagShift_[l] : -std::numeric_limits<double>::infinity();
  }
  double dup(std::size_t g, std::size_t l) const {
    return p_.diagUpper ? p_.diagUpper[g + l * K_] - diagShift_[l] : std::numeric_limits<double>::infinity();
  }
  double cost(const CellSums& c, std::size_t a, std::size_t b, std::size_t l) const {
    return Cost()(c, lo(a, b, l), up(a, b, l), p_.border);
  }
  double dcost(const CellSums& c, std::size_t g, std::size_t l) const {
    return Cost()(c, dlo(g, l), dup(g, l), p_.border);
  }

  void build() {
    size_.assign(K_, 0);
    for (std::size_t i = 0; i < N_; ++i) size_[clu_[i]] += 1;
    block_.assign(K_ * K_ * R_, CellSums());
    diagBlock_.assign(K_ * R_, CellSums());
    std::size_t T = K_ * N_ * R_;
    for (auto* v : {&rs_, &rw_, &rwx_, &rwxx_, &cs_, &cw_, &cwx_, &cwxx_}) v->assign(T, 0);
    dx_.assign(N_ * R_, 0); dw_.assign(N_ * R_, 0);
    if (p_.mask) { rn_.assign(T, 0); cn_.assign(T, 0); dn_.assign(N_ * R_, 0); }
    double scale = 0;
    for (std::size_t l = 0; l < R_; ++l) {
      const double sh = shift_[l];
      for (std::size_t j = 0; j < N_; ++j) {
        const std::size_t hj = static_cast<std::size_t>(clu_[j]);
        for (std::size_t i = 0; i < N_; ++i) {
          const std::size_t gi = static_cast<std::size_t>(clu_[i]);
          if (p_.mask && p_.mask[cell(i, j, l)]) continue;
          const double wt = p_.W[cell(i, j, l)];
          const double we = exposed(wt, i, j, l);
          if (i == j) {
            if (p_.mask) dn_[i + l * N_] = 1;
            const double x = p_.M[cell(i, i, l)] - diagShift_[l];
            dx_[i + l * N_] = x; dw_[i + l * N_] = wt;
            if (p_.diagonal == Same) block_[bix(gi, gi, l)].add(x, wt, we);
            else if (p_.diagonal == Seperate) diagBlock_[gi + l * K_].add(x, wt, we);
            if (p_.diagonal != Ignore) scale += wt * x * x;
            continue;
          }
          const double x = p_.M[cell(i, j, l)] - sh;
          const double wx = wt * x, wxx = wx * x;
          block_[bix(gi, hj, l)].add(x, wt, we);
          const std::size_t r = tix(hj, i, l), c = tix(gi, j, l);
          rs_[r] += x; rw_[r] += we; rwx_[r] += wx; rwxx_[r] += wxx;
          cs_[c] += x; cw_[c] += we; cwx_[c] += wx; cwxx_[c] += wxx;
          if (p_.mask) { rn_[r] += 1; cn_[c] += 1; }
          scale += wxx;
        }
      }
    }
    blockCost_.assign(K_ * K_ * R_, 0);
    for (std::size_t l = 0; l < R_; ++l)
      for (std::size_t b = 0; b < K_; ++b)
        for (std::size_t a = 0; a < K_; ++a) blockCost_[bix(a, b, l)] = cost(block_[bix(a, b, l)], a, b, l);
    diagCost_.assign(K_ * R_, 0);
    if (p_.diagonal == Seperate)
      for (std::size_t l = 0; l < R_; ++l)
        for (std::size_t g = 0; g < K_; ++g) diagCost_[g + l * K_] = dcost(diagBlock_[g + l * K_], g, l);
    // Moves that gain less than this are rounding noise of the expanded sums.
    tol_ = 1e-11 * scale;
  }

  CellSums rowSums(std::size_t i, std::size_t h, std::size_t l, double n) const {
    const std::size_t t = tix(h, i, l);
    CellSums c; c.n = p_.mask ? rn_[t] : n; c.s = rs_[t]; c.w = rw_[t]; c.wx = rwx_[t]; c.wxx = rwxx_[t];
    return c;
  }
  CellSums colSums(std::size_t i, std::size_t h, std::size_t l, double n) const {
    const std::size_t t = tix(h, i, l);
    CellSums c; c.n = p_.mask ? cn_[t] : n; c.s = cs_[t]; c.w = cw_[t]; c.wx = cwx_[t]; c.wxx = cwxx_[t];
    return c;
  }
  static void plus(CellSums& a, const CellSums& b, double sign) {
    a.n += sign * b.n; a.s += sign * b.s; a.w += sign * b.w; a.wx += sign * b.wx; a.wxx += sign * b.wxx;
  }

  // The new sums of the blocks that moving unit i from g to h changes, in a
  // fixed order: per relation, for each column group b the blocks (g, b)
  // and (h, b), then for each row group a outside {g, h} the blocks (a, g)
  // and (a, h). Calls f(a, b, l, newSums).
  template <class F>
  void changedBlocks(std::size_t i, std::size_t g, std::size_t h, F f) const {
    for (std::size_t l = 0; l < R_; ++l) {
      for (std::size_t b = 0; b < K_; ++b) {
        const double nb = size_[b] - (b == g ? 1 : 0);
        const CellSums rb = rowSums(i, b, l, nb);
        CellSums from = block_[bix(g, b, l)], to = block_[bix(h, b, l)];
        plus(from, rb, -1); plus(to, rb, +1);
        if (b == g || b == h) {
          // Incoming ties of i from g and h: (g, g) and (h, g) lose, (g, h)
          // and (h, h) gain, plus the self-tie under "same".
          const CellSums cg = colSums(i, g, l, size_[g] - 1), ch = colSums(i, h, l, size_[h]);
          if (b == g) { plus(from, cg, -1); plus(to, ch, -1); }
          else { plus(from, cg, +1); plus(to, ch, +1); }
          if (p_.diagonal == Same) {
            const CellSums d = selfSums(i, l);
            if (b == g) plus(from, d, -1); else plus(to, d, +1);
          }
        }
        f(g, b, l, from); f(h, b, l, to);
      }
      for (std::size_t a = 0; a < K_; ++a) {
        if (a == g || a == h) continue;
        const CellSums ca = colSums(i, a, l, size_[a]);
        CellSums from = block_[bix(a, g, l)], to = block_[bix(a, h, l)];
        plus(from, ca, -1); plus(to, ca, +1);
        f(a, g, l, from); f(a, h, l, to);
      }
    }
  }

  double moveDelta(std::size_t i, std::size_t g, std::size_t h) const {
    double delta = 0;
    changedBlocks(i, g, h, [&](std::size_t a, std::size_t b, std::size_t l, const CellSums& c) {
      delta += cost(c, a, b, l) - blockCost_[bix(a, b, l)];
    });
    if (p_.diagonal == Seperate) {
      for (std::size_t l = 0; l < R_; ++l) {
        const CellSums d = selfSums(i, l);
        CellSums from = diagBlock_[g + l * K_], to = diagBlock_[h + l * K_];
        plus(from, d, -1); plus(to, d, +1);
        delta += dcost(from, g, l) - diagCost_[g + l * K_] + dcost(to, h, l) - diagCost_[h + l * K_];
      }
    }
    return delta;
  }

  bool tryMove(std::size_t i) {
    const std::size_t g = static_cast<std::size_t>(clu_[i]);
    if (size_[g] <= 1) return false;  // never empty a group
    double best = -tol_;
    std::size_t bestH = g;
    const std::size_t h0 = static_cast<std::size_t>(firstGroup_[i]);
    for (std::size_t h = h0; h < h0 + static_cast<std::size_t>(groupCount_[i]); ++h) {
      if (h == g) continue;
      const double d = moveDelta(i, g, h);
      if (d < best) { best = d; bestH = h; }
    }
    if (bestH == g) return false;
    apply(i, g, bestH);
    return true;
  }

  void apply(std::size_t i, std::size_t g, std::size_t h) {
    std::vector<std::pair<std::size_t, CellSums>> changed;
    changedBlocks(i, g, h, [&](std::size_t a, std::size_t b, std::size_t l, const CellSums& c) {
      changed.emplace_back(bix(a, b, l), c);
    });
    for (const auto& ch : changed) block_[ch.first] = ch.second;
    for (std::size_t l = 0; l < R_; ++l)
      for (std::size_t b = 0; b < K_; ++b) {
        blockCost_[bix(g, b, l)] = cost(block_[bix(g, b, l)], g, b, l);
        blockCost_[bix(h, b, l)] = cost(block_[bix(h, b, l)], h, b, l);
        blockCost_[bix(b, g, l)] = cost(block_[bix(b, g, l)], b, g, l);
        blockCost_[bix(b, h, l)] = cost(block_[bix(b, h, l)], b, h, l);
      }
    if (p_.diagonal == Seperate) {
      for (std::size_t l = 0; l < R_; ++l) {
        const CellSums d = selfSums(i, l);
        plus(diagBlock_[g + l * K_], d, -1); plus(diagBlock_[h + l * K_], d, +1);
        diagCost_[g + l * K_] = dcost(diagBlock_[g + l * K_], g, l);
        diagCost_[h + l * K_] = dcost(diagBlock_[h + l * K_], h, l);
      }
    }
    // Every other unit's tie to and from i now counts towards h, not g.
    for (std::size_t l = 0; l < R_; ++l) {
      const double sh = shift_[l];
      for (std::size_t j = 0; j < N_; ++j) {
        if (j == i) continue;
        const std::size_t rg = tix(g, j, l), rh = tix(h, j, l);
        if (p_.mask) { moveMasked(i, j, l, rg, rh); continue; }
        const double wIn = p_.W[cell(j, i, l)], xIn = p_.M[cell(j, i, l)] - sh;
        const double wOut = p_.W[cell(i, j, l)], xOut = p_.M[cell(i, j, l)] - sh;
        const double weIn = exposed(wIn, j, i, l), weOut = exposed(wOut, i, j, l);
        rs_[rg] -= xIn; rw_[rg] -= weIn; rwx_[rg] -= wIn * xIn; rwxx_[rg] -= wIn * xIn * xIn;
        rs_[rh] += xIn; rw_[rh] += weIn; rwx_[rh] += wIn * xIn; rwxx_[rh] += wIn * xIn * xIn;
        cs_[rg] -= xOut; cw_[rg] -= weOut; cwx_[rg] -= wOut * xOut; cwxx_[rg] -= wOut * xOut * xOut;
        cs_[rh] += xOut; cw_[rh] += weOut; cwx_[rh] += wOut * xOut; cwxx_[rh] += wOut * xOut * xOut;
      }
    }
    size_[g] -= 1; size_[h] += 1;
    clu_[i] = static_cast<int>(h);
  }

  // Weight wt of cell (i, j, l) in the sums of weights: itself, or times
  // the cell's exposure under an exposed model.
  double exposed(double wt, std::size_t i, std::size_t j, std::size_t l) const {
    if (!p_.outPropensity) return wt;
    return wt * (p_.outPropensity[i * R_ + l] * p_.inPropensity[j * R_ + l]);
  }

  // The sums of unit i's self-tie in relation l as one cell.
  CellSums selfSums(std::size_t i, std::size_t l) const {
    CellSums d; d.n = selfCount(i, l); d.s = dx_[i + l * N_]; d.w = dw_[i + l * N_];
    d.wx = d.w * d.s; d.wxx = d.wx * d.s;
    d.w = exposed(d.w, i, i, l);
    return d;
  }

  // The self-tie as a count of cells: 0 when it is missing.
  double selfCount(std::size_t i, std::size_t l) const { return p_.mask ? dn_[i + l * N_] : 1; }

  // apply() for unit j's sums with a mask: only observed cells move.
  void moveMasked(std::size_t i, std::size_t j, std::size_t l, std::size_t rg, std::size_t rh) {
    const double sh = shift_[l];
    if (!p_.mask[cell(j, i, l)]) {
      const double wIn = p_.W[cell(j, i, l)], xIn = p_.M[cell(j, i, l)] - sh;
      const double weIn = exposed(wIn, j, i, l);
      rs_[rg] -= xIn; rw_[rg] -= weIn; rwx_[rg] -= wIn * xIn; rwxx_[rg] -= wIn * xIn * xIn; rn_[rg] -= 1;
      rs_[rh] += xIn; rw_[rh] += weIn; rwx_[rh] += wIn * xIn; rwxx_[rh] += wIn * xIn * xIn; rn_[rh] += 1;
    }
    if (!p_.mask[cell(i, j, l)]) {
      const double wOut = p_.W[cell(i, j, l)], xOut = p_.M[cell(i, j, l)] - sh;
      const double weOut = exposed(wOut, i, j, l);
      cs_[rg] -= xOut; cw_[rg] -= weOut; cwx_[rg] -= wOut * xOut; cwxx_[rg] -= wOut * xOut * xOut; cn_[rg] -= 1;
      cs_[rh] += xOut; cw_[rh] += weOut; cwx_[rh] += wOut * xOut; cwxx_[rh] += wOut * xOut * xOut; cn_[rh] += 1;
    }
  }
};

typedef BasicRefiner<LeastSquaresCost> Refiner;

}  // namespace vellorin

#endif
