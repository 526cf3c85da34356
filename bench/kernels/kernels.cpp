// Reference measurements for the benchmark (not part of the packages), built
// on VellorinCore's kernel headers so that they time the package's own code.
//
// inCacheRate: the sweep's cost kernel with its data already in cache: one
// unit's candidate costs, run again and again on one unit's row and column
// (4 N R doubles, in the second-level cache) for the workload's N, R and
// groups per mode; with unitWeights, the kernel for one relation and unit
// weights.  Returns terms per second (one term = one weighted squared
// deviation of one candidate).
//
// passTime: one streaming pass over M (and W when given), four independent
// sums; returns seconds per pass, best of reps.
//
// blockMeansTime: the block means as the optimisation computes them, from
// whole row copies of M; returns seconds, best of reps.
//
// passParts: one pass of the optimisation (sweep, block means, criterion)
// with the package's fast kernel set from a given partition, and each of
// the three parts alone; seconds, best of reps each.
#include <R.h>
#include <Rinternals.h>

#include <vellorin/blockmeans.h>
#include <vellorin/dense.h>
#include <vellorin/optimise.h>
#include <vellorin/layout.h>
#include <vellorin/rows.h>
#include <vellorin/sweep.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct BenchHost {
    static void checkInterrupt() {}
    [[noreturn]] static void cannotFill(int group, int mode) {
        throw std::runtime_error(vellorin::cannotFillMessage(group, mode));
    }
};

}  // namespace

extern "C" SEXP inCacheRate(SEXP nUnits, SEXP nRelations, SEXP nCandidates, SEXP seconds,
                            SEXP unitWeights) {
    const bool plain = Rf_asLogical(unitWeights) == TRUE;
    const std::size_t N = Rf_asInteger(nUnits), R = Rf_asInteger(nRelations);
    const int K = Rf_asInteger(nCandidates);
    std::vector<double> rowM(N * R), rowW(N * R), colM(N * R), colW(N * R);
    for (std::size_t k = 0; k < N * R; ++k) {
        rowM[k] = colM[k] = 0.5 + (k % 7) * 0.1;
        rowW[k] = colW[k] = 1.0 + (k % 3) * 0.1;
    }
    std::vector<double> IM(std::size_t(K) * K * R);
    for (std::size_t k = 0; k < IM.size(); ++k) IM[k] = 0.3 + (k % 5) * 0.1;
    std::vector<int> clu(N);
    for (std::size_t j = 0; j < N; ++j) clu[j] = static_cast<int>((j * 7) % K);
    vellorin::CandidateTable t;
    t.build(IM.data(), nullptr, K, R, vellorin::Same, 0, K);
    vellorin::UnitTerms a;
    a.N = N;
    a.R = R;
    a.nn = N;   // the column copy is stored relation by relation, N apart
    a.clu = clu.data();
    a.diagonale = vellorin::Ignore;
    a.rowM = rowM.data();
    a.rowW = rowW.data();
    a.colM = colM.data();
    a.colW = colW.data();
    a.width = t.width;
    double sink[16] = {0}, total = 0, terms = 0;
    const double start = now();
    double end = start;
    std::size_t i = 0;
    while (end - start < Rf_asReal(seconds)) {
        for (int rep = 0; rep < 16; ++rep, i = (i + 1) % N) {
            a.i = i;
            for (int k = 0; k < K; k += 16) {
                a.out = t.out.data() + k;
                a.in = t.in.data() + k;
                a.diagonal = t.diagonal.data() + k;
                vellorin::laneKernel((std::min(16, K - k) + 3) / 4, plain)(a, sink);
                total += sink[0];
            }
            terms += 2.0 * (N - 1) * R * K;
        }
        end = now();
    }
    return Rf_ScalarReal(total == 12345.678 ? 0 : terms / (end - start));
}

extern "C" SEXP passTime(SEXP M, SEXP Wt, SEXP reps) {
    const R_xlen_t n = XLENGTH(M);
    const double* m = REAL(M);
    const double* w = Rf_isNull(Wt) ? nullptr : REAL(Wt);
    double best = 1e300, keep = 0;
    for (int r = 0; r < Rf_asInteger(reps); ++r) {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const double t = now();
        R_xlen_t k = 0;
        if (w) {
            for (; k + 2 <= n; k += 2) {
                s0 += m[k]; s1 += w[k]; s2 += m[k + 1]; s3 += w[k + 1];
            }
            for (; k < n; ++k) s0 += m[k] + w[k];
        } else {
            for (; k + 4 <= n; k += 4) {
                s0 += m[k]; s1 += m[k + 1]; s2 += m[k + 2]; s3 += m[k + 3];
            }
            for (; k < n; ++k) s0 += m[k];
        }
        const double elapsed = now() - t;
        keep += s0 + s1 + s2 + s3;
        if (elapsed < best) best = elapsed;
    }
    return Rf_ScalarReal(keep == 12345.678 ? 0 : best);
}

extern "C" SEXP blockMeansTime(SEXP M, SEXP clu, SEXP nUnits, SEXP reps) {
    SEXP dims = Rf_getAttrib(M, R_DimSymbol);
    const std::size_t N = INTEGER(dims)[0], R = INTEGER(dims)[2];
    const int* groups = INTEGER(clu);
    int K = 0;
    for (std::size_t i = 0; i < N; ++i) K = std::max(K, groups[i] + 1);
    vellorin::CallShape s;
    s.rows = s.cols = N;
    s.relations = R;
    s.clu = groups;
    s.cluLength = XLENGTH(clu);
    s.nClusters = K;
    s.unitCounts = INTEGER(nUnits);
    s.nModes = XLENGTH(nUnits);
    vellorin::ModeLayout layout;
    if (!vellorin::regularLayout(s, layout)) Rf_error("blockMeansTime: irregular input");
    vellorin::WorkArray rows(N * N * R);
    vellorin::copyRows(REAL(M), N, R, 0, N, rows.get());
    const vellorin::NetworkView net{REAL(M), nullptr, rows.get(), nullptr, N, R};
    std::vector<double> IM(std::size_t(K) * K * R);
    vellorin::BlockMeansWork work;
    vellorin::denseBlockMeans(net, groups, layout, vellorin::Same, vellorin::BlockBounds(),
                              IM.data(), nullptr, work);   // relation means, once per call
    double best = 1e300;
    for (int r = 0; r < Rf_asInteger(reps); ++r) {
        const double t = now();
        vellorin::denseBlockMeans(net, groups, layout, vellorin::Same, vellorin::BlockBounds(),
                                  IM.data(), nullptr, work);
        best = std::min(best, now() - t);
    }
    return Rf_ScalarReal(best);
}

extern "C" SEXP passParts(SEXP M, SEXP W, SEXP clu, SEXP nUnits, SEXP nGroups, SEXP reps) {
    SEXP dims = Rf_getAttrib(M, R_DimSymbol);
    vellorin::CallShape s;
    s.rows = s.cols = INTEGER(dims)[0];
    s.relations = INTEGER(dims)[2];
    s.withWeights = true;
    s.weightRows = s.weightCols = s.rows;
    s.weightRelations = s.relations;
    s.clu = INTEGER(clu);
    s.cluLength = XLENGTH(clu);
    s.unitCounts = INTEGER(nUnits);
    s.nModes = XLENGTH(nUnits);
    s.groupCounts = INTEGER(nGroups);
    s.nGroupCounts = XLENGTH(nGroups);
    for (R_xlen_t m = 0; m < XLENGTH(nGroups); ++m) s.nClusters += INTEGER(nGroups)[m];
    vellorin::ModeLayout layout;
    if (!vellorin::regularLayout(s, layout)) Rf_error("passParts: irregular input");
    std::vector<double> best(4, 1e300);
    try {
        vellorin::DenseKernels<BenchHost> k(REAL(M), REAL(W), layout, vellorin::Same,
                                            vellorin::BlockBounds());
        vellorin::DenseKernels<BenchHost>::Groups start(layout.N), work;
        std::copy(INTEGER(clu), INTEGER(clu) + layout.N, start.values.begin());
        k.blockMeans(start);
        for (int r = 0; r < Rf_asInteger(reps); ++r) {
            work = start;
            const double t0 = now();
            vellorin::sweep(k, work);
            const double t1 = now();
            k.blockMeans(work);
            const double t2 = now();
            volatile double c = k.criterion(work);
            const double t3 = now();
            (void)c;
            best[0] = std::min(best[0], t3 - t0);
            best[1] = std::min(best[1], t1 - t0);
            best[2] = std::min(best[2], t2 - t1);
            best[3] = std::min(best[3], t3 - t2);
        }
    } catch (const std::exception& e) {
        Rf_error("passParts: %s", e.what());
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
    std::copy(best.begin(), best.end(), REAL(out));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    const char* labels[] = {"pass", "sweep", "means", "criterion"};
    for (int k = 0; k < 4; ++k) SET_STRING_ELT(names, k, Rf_mkChar(labels[k]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}
