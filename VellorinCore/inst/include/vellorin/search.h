// One start's search and a batch of starts, written once for every engine.
//
// A start's search: the criterion of the start, then the sweep loop of
// optimise.h and exact single-unit moves, alternated until neither lowers
// the criterion.  A result replaces the current partition only when its
// criterion is strictly lower, so the search never ends worse than its
// start.  The criterion reported is always the kernel set's own block means
// and criterion of the final partition (for the dense kernels, bit for bit
// what the criterion routine gives that partition).
//
// Kernel set K: the policy of optimise.h (block means, criterion, the sweep's
// costs and repair), with Groups a PlainArray<int>.
//
// Moves policy, for the kernel set's Groups:
//
//   std::size_t improve(typename K::Groups& clu);
//       From clu, makes exact single-unit moves in place: each moves one
//       unit to another group of its mode, with the block means of the
//       groups involved following, never empties a group, and is made only
//       when it lowers the criterion.  Returns the number of moves made (0:
//       clu is unchanged).  May throw at its interrupt points (checkStop).
//
// NoMoves is the policy of an engine without exact moves.  The search
// scores whatever improve() returns with the kernel set, and keeps it only
// when that criterion is strictly lower; a moves policy may therefore use
// sums in any order of its own.
//
// Engine (a search object shared read-only by every thread of a batch):
//
//   typedef ... Worker;            // one per thread: Worker(const Engine&)
//                                  // with members kernels and moves
//   std::size_t nUnits() const;
//   std::size_t nGroups() const;   // K, all modes together
//
// A batch: starts 0 .. n - 1 (startOf(s, clu) writes start s into clu),
// each searched on whichever thread takes it; the results of start s depend
// on s alone, and the best start is the lowest criterion, then the lowest
// start number, so a batch gives the same results on any number of threads.
#ifndef VELLORIN_SEARCH_H
#define VELLORIN_SEARCH_H

#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "optimise.h"
#include "partition_key.h"
#include "products.h"
#include "threads.h"

namespace vellorin {

struct NoMoves {
    template <class Groups>
    std::size_t improve(Groups&) { return 0; }
};

// What one start's search made: found is false when no partition reached a
// finite criterion below the largest finite double.
struct StartOutcome {
    bool found = false;
    double criterion = std::numeric_limits<double>::quiet_NaN();
    std::size_t sweeps = 0;
    std::size_t moves = 0;
};

inline bool usableCriterion(double cf) { return std::isfinite(cf) && cf < largestCost; }

// The search of one start; clu holds the start and receives the end
// partition.  With refine false only the sweep loop runs.
template <class K, class Moves>
StartOutcome searchStart(K& k, Moves& moves, typename K::Groups& clu, bool refine) {
    typedef typename K::Groups Groups;
    StartOutcome out;
    k.blockMeans(clu);
    double cf = k.criterion(clu);
    bool fromMoves = false;
    for (;;) {
        Groups work(clu), best;
        const double swept = optimise(k, work, best, &out.sweeps);
        if (best.size() > 0 && usableCriterion(swept) && !(swept >= cf)) {
            clu = best;
            cf = swept;
        } else if (fromMoves) {
            break;
        }
        if (!refine) break;
        Groups moved(clu);
        const std::size_t made = moves.improve(moved);
        if (made == 0) break;
        k.blockMeans(moved);
        const double cfMoved = k.criterion(moved);
        // A start with no finite criterion takes any partition the moves make.
        if (!(cfMoved < cf) && std::isfinite(cf)) break;
        clu = moved;
        cf = cfMoved;
        out.moves += made;
        fromMoves = true;
    }
    out.found = usableCriterion(cf);
    if (out.found) out.criterion = cf;
    return out;
}

// The key of a partition (groups 0 .. K - 1): equal for partitions that
// differ only in the numbering of their groups.
inline unsigned long long partitionKey(const int* clu, std::size_t n, std::size_t K,
                                       std::vector<int>& relabel) {
    int maxGroup = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (clu[i] > maxGroup) maxGroup = clu[i];
    }
    relabel.resize(std::max<std::size_t>(K, static_cast<std::size_t>(maxGroup) + 1));
    return partitionHash(clu, n, maxGroup, relabel.data());
}

// Per start of a batch.
struct StartRecord {
    StartOutcome outcome;
    unsigned long long key = 0;
    double seconds = 0;
};

struct BatchOutcome {
    BatchEnd end = BatchEnd::Done;
    std::vector<StartRecord> starts;
    std::size_t best = 0;           // the best start, when hasBest
    bool hasBest = false;
    std::vector<int> bestPartition;
};

// Runs the starts of a batch on nThreads threads sharing engine; poll() is
// the calling thread's interrupt check (see runTasks).
template <class Engine, class StartOf, class Poll>
BatchOutcome searchBatch(const Engine& engine, std::size_t nStarts, StartOf startOf, bool refine,
                         std::size_t nThreads, Poll poll) {
    typedef typename Engine::Worker Worker;
    typedef decltype(std::declval<Worker&>().kernels) Kernels;
    typedef typename Kernels::Groups Groups;
    struct Lane {
        std::unique_ptr<Worker> worker;
        Groups clu;
        std::vector<int> relabel, best;
        std::size_t bestStart = 0;
        double bestCriterion = 0;
        bool hasBest = false;
    };
    BatchOutcome out;
    out.starts.resize(nStarts);
    if (nThreads < 1) nThreads = 1;
    if (nThreads > nStarts) nThreads = nStarts;
    std::vector<Lane> lanes(nThreads);
    const std::size_t N = engine.nUnits();
    auto work = [&](std::size_t thread, std::size_t s) {
        Lane& lane = lanes[thread];
        const auto t0 = std::chrono::steady_clock::now();
        if (!lane.worker) lane.worker.reset(new Worker(engine));
        lane.clu = Groups(N, 0);
        startOf(s, lane.clu);
        StartRecord& r = out.starts[s];
        r.outcome = searchStart(lane.worker->kernels, lane.worker->moves, lane.clu, refine);
        if (r.outcome.found) {
            r.key = partitionKey(lane.clu.data(), N, engine.nGroups(), lane.relabel);
            const double cf = r.outcome.criterion;
            // A thread takes its starts in increasing order, so the first of
            // equal criteria is its lowest-numbered.
            if (!lane.hasBest || cf < lane.bestCriterion) {
                lane.best.assign(lane.clu.data(), lane.clu.data() + N);
                lane.bestCriterion = cf;
                lane.bestStart = s;
                lane.hasBest = true;
            }
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    out.end = runTasks(nStarts, nThreads, work, poll);
    if (out.end != BatchEnd::Done) return out;
    for (Lane& lane : lanes) {
        if (!lane.hasBest) continue;
        if (!out.hasBest || lane.bestCriterion < out.starts[out.best].outcome.criterion ||
            (lane.bestCriterion == out.starts[out.best].outcome.criterion && lane.bestStart < out.best)) {
            out.best = lane.bestStart;
            out.hasBest = true;
            out.bestPartition.swap(lane.best);
        }
    }
    return out;
}

}  // namespace vellorin

#endif
