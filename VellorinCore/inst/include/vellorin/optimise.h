// The reassignment sweep and the optimisation loop, written once for every
// kernel set.  A kernel set (policy) K holds the network, the block means
// and whatever tables it needs, and supplies:
//
//   typedef ... Groups;  // a partition: clu(i) reads unit i's group
//   typedef ... Costs;   // one double per unit: costs(i)
//   typedef ... Sizes;   // one int per group: sizes(g)
//   std::size_t nUnits(const Groups& clu);
//   Costs newCosts(std::size_t nUnits);          // zeros
//   Sizes newSizes();                            // zeros, one per group
//   void blockMeans(const Groups& clu);          // means of clu, kept in K
//   double criterion(const Groups& clu);         // criterion with those means
//   void prepareSweep();                         // e.g. tables of the means
//   Candidates candidates(std::size_t i, const Groups& clu);
//                                                // the groups of unit i's mode
//   void unitCosts(std::size_t i, const Groups& clu, int first, int count,
//                  double* costs);              // costs of groups first ..
//                                                // first + count - 1
//   std::size_t nModes();
//   Range modeUnits(std::size_t m);              // units of mode m
//   Range modeGroups(std::size_t m);             // groups of mode m
//   void assign(Groups& clu, std::size_t i, int g);    // clu(i) = g, and
//                                                // whatever the set keeps of
//                                                // the live partition
//   void keepBest(const Groups& work, Groups& best);   // best = a copy of work
//   void checkInterrupt();                       // may throw
//   std::size_t interruptStride();               // units between two checks
//   void cannotFill(int group, int mode);        // throws: a repair that
//                                                // cannot succeed (the message
//                                                // is cannotFillMessage)
//
// The containers may check their reads (the checked kernels report bad
// input with index errors) or not (kernels whose input is validated).
// Nothing here assumes a dense network: the costs of a unit are whatever
// the kernel set computes from its own data.
#ifndef VELLORIN_OPTIMISE_H
#define VELLORIN_OPTIMISE_H

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vellorin {

// A container without checks, for kernel sets whose input is validated.
template <class T>
struct PlainArray {
    std::vector<T> values;
    PlainArray() {}
    explicit PlainArray(std::size_t n, T fill = T()) : values(n, fill) {}
    T& operator()(std::int64_t i) { return values[i]; }
    const T& operator()(std::int64_t i) const { return values[i]; }
    std::size_t size() const { return values.size(); }
    T* data() { return values.data(); }
    const T* data() const { return values.data(); }
};

// The candidate groups of a unit: first .. first + count - 1.
struct Candidates {
    int first;
    int count;
};

// Units or groups of a mode: first .. end - 1.
struct Range {
    std::int64_t first;
    std::int64_t end;
};

// Start of the best cost and of the best criterion: the largest finite double.
const double largestCost = DBL_MAX;

// The failure of a repair that cannot fill a group.
inline std::string cannotFillMessage(int group, int mode) {
    return "Cannot fill empty group " + std::to_string(group) + " of mode " +
           std::to_string(mode) +
           " (both counted from 0): no unit of the mode can leave its group without "
           "emptying it; a mode needs at least as many units as groups";
}

// Fills each group that the sweep left empty with the unit of its mode that
// fitted worst (largest cost; the lowest position among equals), never
// emptying another group.  A unit that cannot give up its place is marked
// with cost -1 and passed over for that group; when no unit of the mode can
// move, the group cannot be filled and the call fails instead of searching
// for ever.
template <class K>
void repairEmptyGroups(K& k, typename K::Groups& clu, typename K::Costs& unitCosts,
                       typename K::Sizes& groupSizes, std::size_t nUnits) {
    std::vector<char> passedOver(nUnits, 0);
    for (std::size_t m = 0; m < k.nModes(); ++m) {
        const Range units = k.modeUnits(m);
        const Range groups = k.modeGroups(m);
        if (groups.end <= groups.first) continue;
        for (std::int64_t g = groups.first; g < groups.end; ++g) {
            std::fill(passedOver.begin(), passedOver.end(), 0);
            while (groupSizes(g) == 0) {
                std::int64_t pick = -1;
                for (std::int64_t u = units.first; u < units.end; ++u) {
                    const double cost = unitCosts(u);  // a checked read in checked kernels
                    if (passedOver[u]) continue;
                    if (pick < 0 || cost > unitCosts(pick)) pick = u;
                }
                if (pick < 0) k.cannotFill(static_cast<int>(g), static_cast<int>(m));
                const int from = clu(pick);
                if (groupSizes(from) > 1) {
                    groupSizes(from) -= 1;
                    groupSizes(g) += 1;
                    k.assign(clu, pick, static_cast<int>(g));
                    unitCosts(pick) = 0.0;
                } else {
                    unitCosts(pick) = -1.0;
                    passedOver[pick] = 1;
                }
            }
        }
    }
}

// One reassignment sweep of clu: units in index order, each to the group of
// its mode with the lowest cost against the fixed block means, the groups of
// the units already visited read live; strict < from the largest finite
// double, so the first candidate wins ties and a unit with no usable cost
// (every cost NaN or infinite) keeps its group.  Then the repair of groups
// the sweep left empty.
template <class K>
void sweep(K& k, typename K::Groups& clu) {
    k.checkInterrupt();
    k.prepareSweep();
    const std::size_t n = k.nUnits(clu);
    typename K::Costs unitCosts = k.newCosts(n);
    typename K::Sizes groupSizes = k.newSizes();
    std::vector<double> costs;
    const std::size_t stride = k.interruptStride();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % stride == 0) k.checkInterrupt();
        const Candidates c = k.candidates(i, clu);
        if (c.count > 0 && costs.size() < static_cast<std::size_t>(c.count)) costs.resize(c.count);
        if (c.count > 0) k.unitCosts(i, clu, c.first, c.count, costs.data());
        int choice = clu(i);
        double best = largestCost;
        for (int t = 0; t < c.count; ++t) {
            if (costs[t] < best) {
                best = costs[t];
                choice = c.first + t;
            }
        }
        k.assign(clu, i, choice);
        unitCosts(i) = best;
        groupSizes(choice) += 1;
    }
    repairEmptyGroups(k, clu, unitCosts, groupSizes, n);
}

// The optimisation from the partition in work: block means of the start, a
// sweep, block means and criterion, repeated while the criterion strictly
// decreases.  best receives the partition before the last sweep (it is left
// as it is when the criterion after the first sweep is not below the
// largest finite double, NaN included); the kernel set keeps the block
// means of the partition after the last sweep.  Returns the best criterion;
// sweeps, when given, counts the sweeps made.
template <class K>
double optimise(K& k, typename K::Groups& work, typename K::Groups& best,
                std::size_t* sweeps = nullptr) {
    k.blockMeans(work);
    sweep(k, work);
    if (sweeps) ++*sweeps;
    k.blockMeans(work);
    double current = k.criterion(work);
    double bestCriterion = largestCost;
    while (bestCriterion > current) {
        k.keepBest(work, best);
        sweep(k, work);
        if (sweeps) ++*sweeps;
        k.blockMeans(work);
        bestCriterion = current;
        current = k.criterion(work);
    }
    return bestCriterion;
}

}  // namespace vellorin

#endif
