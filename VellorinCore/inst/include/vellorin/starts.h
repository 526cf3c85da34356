// Starting partitions built natively from a seed (R-free, thread-safe).
//
// A start context holds what the starts of one network share, read-only:
// the mode layout, the projection coordinates of each mode (computed once
// per network by the caller) and, for k-means++ on whole profiles, the
// profile operations with the squared profile lengths.  Each thread has its
// own StartWork.  buildStart() writes one group per unit, numbered globally
// from 0 (the groups of mode m are groupStart[m] .. groupStart[m + 1] - 1),
// every group of every mode non-empty; the start depends on its kind, its
// seed and the context only.
//
// The strategies, per mode with k groups among n units (k = 1: one group;
// k = n, except for Random: a random permutation):
//   Random              every group once, the other units in uniform groups,
//                       shuffled;
//   KmeansPlusPlus      k-means++ seeding on the whole profiles through
//                       columns of their Gram matrix, units to their
//                       nearest centre;
//   Projection          k-means++ seeding and Lloyd steps on the mode's
//                       projection (projectionKmeans);
//   ProjectionSeeding   k-means++ seeding alone on the projection, units to
//                       their nearest seed (seedingKmeans);
//   SampledProjection   k-means++ and Lloyd steps, the best of several runs,
//                       on a sample of the mode's units, then every unit to
//                       its nearest centre (sampledKmeans).
// An empty group then takes the unit farthest from its centre among those
// whose group keeps another unit.
#ifndef VELLORIN_STARTS_H
#define VELLORIN_STARTS_H

#include "profiles.h"
#include "random.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorin {

enum class StartKind : int { Random = 0, KmeansPlusPlus = 1, Projection = 2, ProjectionSeeding = 3, SampledProjection = 4 };

// The kind of an integer code; false for a code that names none.
inline bool startKindOf(int code, StartKind& kind) {
    if (code < 0 || code > 4) return false;
    kind = static_cast<StartKind>(code);
    return true;
}

// Coordinates of a mode's units: column-major n x d, owned by the caller.
struct Coordinates {
    const double* x = nullptr;
    std::size_t n = 0, d = 0;
};

// k-means of a start: `steps` Lloyd steps (stopping early once no unit
// changes group), the best (least squared distance) of `runs` runs, on a
// sample of `sample` units drawn without replacement (0, or not fewer than
// the units: all units; never fewer than the groups).
struct KmeansSettings {
    int steps;
    int runs;
    std::size_t sample;
};

struct StartContext {
    std::vector<std::size_t> unitStart;    // units of mode m: unitStart[m] .. unitStart[m + 1] - 1
    std::vector<int> groupStart;           // groups of mode m: groupStart[m] .. groupStart[m + 1] - 1
    std::vector<Coordinates> projection;   // per mode; x == nullptr where there is none
    const ProfileOps* profiles = nullptr;  // for KmeansPlusPlus
    std::vector<double> norms;             // squared profile lengths (N) when profiles is set
    KmeansSettings projectionKmeans{5, 1, 0};
    KmeansSettings seedingKmeans{0, 1, 0};
    KmeansSettings sampledKmeans{20, 5, 5000};

    std::size_t modes() const { return unitStart.size() - 1; }
    std::size_t units() const { return unitStart.back(); }
    std::size_t unitsIn(std::size_t m) const { return unitStart[m + 1] - unitStart[m]; }
    std::size_t groupsIn(std::size_t m) const { return static_cast<std::size_t>(groupStart[m + 1] - groupStart[m]); }
};

// The layout part of a context: nModes modes of unitCounts[m] units and
// groupCounts[m] groups.  Throws std::invalid_argument unless every mode
// has at least one unit and from 1 to its units groups.
inline StartContext makeStartContext(const int* unitCounts, const int* groupCounts, std::size_t nModes) {
    if (nModes == 0) throw std::invalid_argument("the layout needs at least one mode");
    StartContext ctx;
    ctx.unitStart.assign(nModes + 1, 0);
    ctx.groupStart.assign(nModes + 1, 0);
    for (std::size_t m = 0; m < nModes; ++m) {
        if (unitCounts[m] < 1) throw std::invalid_argument("every mode needs at least one unit");
        if (groupCounts[m] < 1 || groupCounts[m] > unitCounts[m]) {
            throw std::invalid_argument("every mode needs from 1 to its number of units groups");
        }
        if (ctx.groupStart[m] > std::numeric_limits<int>::max() - groupCounts[m]) {
            throw std::invalid_argument("too many groups");
        }
        ctx.unitStart[m + 1] = ctx.unitStart[m] + static_cast<std::size_t>(unitCounts[m]);
        ctx.groupStart[m + 1] = ctx.groupStart[m] + groupCounts[m];
    }
    ctx.projection.assign(nModes, Coordinates());
    return ctx;
}

// Mode m's projection: column-major, one row per unit of the mode, d >= 1
// columns.  The caller keeps x alive as long as the context.
inline void setProjection(StartContext& ctx, std::size_t m, const double* x, std::size_t d) {
    if (m >= ctx.modes()) throw std::invalid_argument("no such mode");
    if (x == nullptr || d == 0) throw std::invalid_argument("a projection needs at least one coordinate");
    ctx.projection[m] = Coordinates{x, ctx.unitsIn(m), d};
}

// The profile operations of the network (kept by reference) and its
// squared profile lengths, computed here once.
inline void setProfiles(StartContext& ctx, const ProfileOps& ops) {
    if (ops.units() != ctx.units()) throw std::invalid_argument("the profiles' units are not the layout's");
    ctx.profiles = &ops;
    ctx.norms.assign(ctx.units(), 0.0);
    ops.squaredNorms(ctx.norms.data());
}

// The same with the squared profile lengths already known (N values, as
// ops.squaredNorms() gives them), so that they are computed once per network.
inline void setProfiles(StartContext& ctx, const ProfileOps& ops, const double* norms) {
    if (ops.units() != ctx.units()) throw std::invalid_argument("the profiles' units are not the layout's");
    ctx.profiles = &ops;
    ctx.norms.assign(norms, norms + ctx.units());
}

// Does a mode need the kind's own strategy (not the fixed answers for one
// group or one unit per group)?
inline bool needsStrategy(const StartContext& ctx, std::size_t m) {
    return ctx.groupsIn(m) >= 2 && ctx.groupsIn(m) < ctx.unitsIn(m);
}

// What the context lacks to build starts of a kind; empty when nothing.
inline std::string startProblem(const StartContext& ctx, StartKind kind) {
    if (kind == StartKind::Random) return std::string();
    for (std::size_t m = 0; m < ctx.modes(); ++m) {
        if (!needsStrategy(ctx, m)) continue;
        if (kind == StartKind::KmeansPlusPlus) {
            if (ctx.profiles == nullptr) return "k-means++ starts need the network's profiles";
        } else if (ctx.projection[m].x == nullptr) {
            return "projection starts need the projection of mode " + std::to_string(m + 1);
        }
    }
    return std::string();
}

// Per-thread work space of buildStart(); grows as needed, reused.
struct StartWork {
    std::vector<double> modeDist, P, dist, bestDist, d2, centres, bestCentres, sums, D, gram, scratch;
    std::vector<int> groups, previous, bestGroups, counts;
    std::vector<std::size_t> points;
    std::vector<char> chosen;
};

namespace detail {

// Squared distance from point a (d values) to centre h of C (row-major, d
// per centre).
inline double squaredDistance(const double* a, std::size_t d, const double* C, std::size_t h) {
    const double* c = C + h * d;
    double s = 0;
    for (std::size_t t = 0; t < d; ++t) {
        const double diff = a[t] - c[t];
        s += diff * diff;
    }
    return s;
}

// Index t < m drawn with probability w[t] / total (the cumulative sums in
// index order); total <= 0 or not a number: uniform among the t not chosen.
inline std::size_t weightedPick(Random& rng, const double* w, std::size_t m, double total,
                                const std::vector<char>& chosen) {
    if (total > 0 && total <= std::numeric_limits<double>::max()) {
        const double u = rng.uniform() * total;
        double cum = 0;
        std::size_t last = m;
        for (std::size_t t = 0; t < m; ++t) {
            if (!(w[t] > 0)) continue;
            cum += w[t];
            last = t;
            if (u < cum) return t;
        }
        if (last < m) return last;  // u at the very top after rounding
    }
    std::size_t free = 0;
    for (std::size_t t = 0; t < m; ++t) free += !chosen[t];
    std::size_t r = free ? static_cast<std::size_t>(rng.below(free)) : 0;
    for (std::size_t t = 0; t < m; ++t) {
        if (chosen[t]) continue;
        if (r == 0) return t;
        --r;
    }
    return 0;
}

// k-means++ seeding on the m points of P (row-major, d per point): km
// centres into C (row-major).
inline void seedPoints(const double* P, std::size_t m, std::size_t d, std::size_t km, Random& rng,
                       double* C, StartWork& w) {
    w.d2.resize(m);
    w.chosen.assign(m, 0);
    auto place = [&](std::size_t h, std::size_t t) {
        w.chosen[t] = 1;
        for (std::size_t c = 0; c < d; ++c) C[h * d + c] = P[t * d + c];
    };
    place(0, static_cast<std::size_t>(rng.below(m)));
    for (std::size_t t = 0; t < m; ++t) w.d2[t] = squaredDistance(P + t * d, d, C, 0);
    for (std::size_t h = 1; h < km; ++h) {
        double total = 0;
        for (std::size_t t = 0; t < m; ++t) total += w.d2[t];
        place(h, weightedPick(rng, w.d2.data(), m, total, w.chosen));
        for (std::size_t t = 0; t < m; ++t) {
            const double e = squaredDistance(P + t * d, d, C, h);
            if (e < w.d2[t]) w.d2[t] = e;
        }
    }
}

// Each point of P to its nearest centre, the first on ties; its squared
// distance.
inline void nearestCentres(const double* P, std::size_t m, std::size_t d, const double* C, std::size_t km,
                           int* groups, double* dist) {
    for (std::size_t t = 0; t < m; ++t) {
        const double* a = P + t * d;
        double best = squaredDistance(a, d, C, 0);
        int g = 0;
        for (std::size_t h = 1; h < km; ++h) {
            const double e = squaredDistance(a, d, C, h);
            if (e < best) { best = e; g = static_cast<int>(h); }
        }
        groups[t] = g;
        dist[t] = best;
    }
}

// Every row of X to its nearest centre, a block of rows at a time copied
// by point (so that the column-major coordinates are read in order).
inline void nearestRows(const Coordinates& X, const double* C, std::size_t km, std::vector<double>& block,
                        int* groups, double* dist) {
    const std::size_t chunk = 512, d = X.d;
    block.resize(chunk * d);
    for (std::size_t r0 = 0; r0 < X.n; r0 += chunk) {
        const std::size_t r1 = r0 + chunk < X.n ? r0 + chunk : X.n;
        for (std::size_t c = 0; c < d; ++c) {
            for (std::size_t r = r0; r < r1; ++r) block[(r - r0) * d + c] = X.x[r + c * X.n];
        }
        nearestCentres(block.data(), r1 - r0, d, C, km, groups + r0, dist + r0);
    }
}

// Lloyd steps from the centres C on the m points of P; leaves the groups
// and distances of the points in w.groups and w.dist.  Stops once no point
// changes group.
inline void lloydSteps(const double* P, std::size_t m, std::size_t d, double* C, std::size_t km, int steps,
                       StartWork& w) {
    w.groups.resize(m);
    w.previous.resize(m);
    w.dist.resize(m);
    w.counts.resize(km);
    w.sums.resize(km * d);
    for (int s = 0;; ++s) {
        nearestCentres(P, m, d, C, km, w.groups.data(), w.dist.data());
        if (s == steps || (s > 0 && w.groups == w.previous)) break;
        w.previous = w.groups;
        for (std::size_t h = 0; h < km; ++h) w.counts[h] = 0;
        for (std::size_t e = 0; e < km * d; ++e) w.sums[e] = 0;
        for (std::size_t t = 0; t < m; ++t) {
            const std::size_t h = static_cast<std::size_t>(w.groups[t]);
            ++w.counts[h];
            for (std::size_t c = 0; c < d; ++c) w.sums[h * d + c] += P[t * d + c];
        }
        for (std::size_t h = 0; h < km; ++h) {
            if (w.counts[h] == 0) continue;
            for (std::size_t c = 0; c < d; ++c) C[h * d + c] = w.sums[h * d + c] / w.counts[h];
        }
    }
}

// k-means of a mode's rows of X into groups (n, local from 0) and dist:
// the points (all rows, or the sample) copied by point, the runs on them,
// then, for a sample, every row to the best run's nearest centre.
inline void kmeansRows(const Coordinates& X, std::size_t km, const KmeansSettings& opt, Random& rng,
                       StartWork& w, int* groups, double* dist) {
    const std::size_t n = X.n, d = X.d;
    std::size_t m = n;
    if (opt.sample > 0 && opt.sample < n) m = opt.sample < km ? km : opt.sample;
    const bool sampled = m < n;
    w.points.resize(n);
    for (std::size_t t = 0; t < n; ++t) w.points[t] = t;
    if (sampled) {
        // The first m of a partial Fisher-Yates shuffle.
        for (std::size_t t = 0; t < m; ++t) {
            const std::size_t j = t + static_cast<std::size_t>(rng.below(n - t));
            const std::size_t tmp = w.points[t];
            w.points[t] = w.points[j];
            w.points[j] = tmp;
        }
    }
    w.P.resize(m * d);
    for (std::size_t t = 0; t < m; ++t) {
        for (std::size_t c = 0; c < d; ++c) w.P[t * d + c] = X.x[w.points[t] + c * n];
    }
    w.centres.resize(km * d);
    w.bestCentres.resize(km * d);
    const int runs = opt.runs < 1 ? 1 : opt.runs;
    double bestSum = 0;
    for (int r = 0; r < runs; ++r) {
        seedPoints(w.P.data(), m, d, km, rng, w.centres.data(), w);
        lloydSteps(w.P.data(), m, d, w.centres.data(), km, opt.steps < 0 ? 0 : opt.steps, w);
        double sum = 0;
        for (std::size_t t = 0; t < m; ++t) sum += w.dist[t];
        if (r == 0 || sum < bestSum) {
            bestSum = sum;
            w.bestCentres = w.centres;
            if (!sampled) { w.bestGroups = w.groups; w.bestDist = w.dist; }
        }
    }
    if (sampled) {
        nearestRows(X, w.bestCentres.data(), km, w.scratch, groups, dist);
    } else {
        for (std::size_t t = 0; t < n; ++t) { groups[t] = w.bestGroups[t]; dist[t] = w.bestDist[t]; }
    }
}

// k-means++ seeding on the whole profiles of the units u0 .. u0 + n - 1,
// through columns of their Gram matrix (one read of the network per
// centre); units to their nearest centre.
inline void kmeansppProfiles(const StartContext& ctx, std::size_t u0, std::size_t n, std::size_t km,
                             Random& rng, StartWork& w, int* groups, double* dist) {
    const double* norms = ctx.norms.data() + u0;
    w.D.resize(n * km);
    w.gram.resize(ctx.units());
    w.d2.resize(n);
    w.chosen.assign(n, 0);
    auto distancesTo = [&](std::size_t h, std::size_t i) {
        w.chosen[i] = 1;
        ctx.profiles->gramColumn(u0 + i, w.gram.data(), w.scratch);
        const double* g = w.gram.data() + u0;
        double* col = w.D.data() + h * n;
        for (std::size_t t = 0; t < n; ++t) {
            const double e = norms[t] + norms[i] - 2 * g[t];
            col[t] = e > 0 ? e : 0;
        }
    };
    distancesTo(0, static_cast<std::size_t>(rng.below(n)));
    for (std::size_t t = 0; t < n; ++t) w.d2[t] = w.D[t];
    for (std::size_t h = 1; h < km; ++h) {
        double total = 0;
        for (std::size_t t = 0; t < n; ++t) total += w.d2[t];
        distancesTo(h, weightedPick(rng, w.d2.data(), n, total, w.chosen));
        const double* col = w.D.data() + h * n;
        for (std::size_t t = 0; t < n; ++t) if (col[t] < w.d2[t]) w.d2[t] = col[t];
    }
    for (std::size_t t = 0; t < n; ++t) {
        int g = 0;
        double best = w.D[t];
        for (std::size_t h = 1; h < km; ++h) {
            if (w.D[t + h * n] < best) { best = w.D[t + h * n]; g = static_cast<int>(h); }
        }
        groups[t] = g;
        dist[t] = best;
    }
}

// Every group gets a unit: each empty group in turn takes the unit
// farthest from its centre (the first on ties) among those whose group
// keeps another unit.
inline void fillEmpty(int* groups, double* dist, std::size_t n, std::size_t km, std::vector<int>& counts) {
    counts.assign(km, 0);
    for (std::size_t t = 0; t < n; ++t) ++counts[groups[t]];
    for (std::size_t h = 0; h < km; ++h) {
        if (counts[h] > 0) continue;
        std::size_t pick = n;
        for (std::size_t t = 0; t < n; ++t) {
            if (counts[groups[t]] > 1 && (pick == n || dist[t] > dist[pick])) pick = t;
        }
        if (pick == n) return;  // not possible with km <= n
        --counts[groups[pick]];
        groups[pick] = static_cast<int>(h);
        ++counts[h];
        dist[pick] = -std::numeric_limits<double>::infinity();
    }
}

// A uniform random permutation of x[0 .. n - 1] (Fisher-Yates from the top).
inline void shuffle(int* x, std::size_t n, Random& rng) {
    for (std::size_t t = n; t > 1; --t) {
        const std::size_t j = static_cast<std::size_t>(rng.below(t));
        const int tmp = x[t - 1];
        x[t - 1] = x[j];
        x[j] = tmp;
    }
}

}  // namespace detail

// Builds one start into clu (N entries).  Throws std::invalid_argument when
// the context lacks what the kind needs (see startProblem()).
inline void buildStart(StartKind kind, std::uint64_t seed, const StartContext& ctx, StartWork& work, int* clu) {
    const std::string problem = startProblem(ctx, kind);
    if (!problem.empty()) throw std::invalid_argument(problem);
    Random rng(seed);
    for (std::size_t m = 0; m < ctx.modes(); ++m) {
        const std::size_t n = ctx.unitsIn(m), km = ctx.groupsIn(m);
        int* g = clu + ctx.unitStart[m];
        if (kind == StartKind::Random) {
            for (std::size_t t = 0; t < n; ++t) g[t] = t < km ? static_cast<int>(t) : static_cast<int>(rng.below(km));
            detail::shuffle(g, n, rng);
        } else if (km == 1) {
            for (std::size_t t = 0; t < n; ++t) g[t] = 0;
        } else if (km == n) {
            for (std::size_t t = 0; t < n; ++t) g[t] = static_cast<int>(t);
            detail::shuffle(g, n, rng);
        } else {
            std::vector<double>& dist = work.modeDist;
            dist.resize(n);
            if (kind == StartKind::KmeansPlusPlus) {
                detail::kmeansppProfiles(ctx, ctx.unitStart[m], n, km, rng, work, g, dist.data());
            } else {
                const KmeansSettings& opt = kind == StartKind::Projection ? ctx.projectionKmeans
                                            : kind == StartKind::ProjectionSeeding ? ctx.seedingKmeans
                                                                                   : ctx.sampledKmeans;
                detail::kmeansRows(ctx.projection[m], km, opt, rng, work, g, dist.data());
            }
            detail::fillEmpty(g, dist.data(), n, km, work.counts);
        }
        for (std::size_t t = 0; t < n; ++t) g[t] += ctx.groupStart[m];
    }
}

}  // namespace vellorin

#endif
