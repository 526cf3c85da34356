// The sparse engine's sweep alone (vellorin::sweep on SparseKernels, the
// block means computed once beforehand), timed from R through Rcpp:
//   Rcpp::sourceCpp("sparse-sweep.cpp")   (threads.R does this)
// [[Rcpp::plugins(cpp11)]]
#include <Rcpp.h>

#include <chrono>
#include <vector>

#include <vellorin/optimise.h>
#include <vellorin/sparse_kernels.h>
#include <vellorin/sparse_network.h>

// Best time of `reps` sweeps from clu (0-based), one relation, one mode,
// no tie weights.
// [[Rcpp::export]]
double sparseSweepSeconds(int N, Rcpp::IntegerVector rows, Rcpp::IntegerVector cols,
                          Rcpp::NumericVector values, int k, Rcpp::IntegerVector clu, int reps) {
    vellorin::TieTriplets t;
    t.n = rows.size();
    t.row = rows.begin();
    t.col = cols.begin();
    t.value = values.begin();
    const int units[1] = {N};
    const vellorin::SparseNetwork net =
        vellorin::buildSparseNetwork(N, 1, units, 1, std::vector<double>(1, 1.0), t);
    vellorin::SparseKernels kernels(net, std::vector<int>(1, k), vellorin::Ignore, vellorin::None,
                                    nullptr, nullptr, nullptr, nullptr);
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        vellorin::SparseKernels::Groups work;
        work.values.assign(clu.begin(), clu.end());
        kernels.blockMeans(work);
        const auto t0 = std::chrono::steady_clock::now();
        vellorin::sweep(kernels, work);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}
