// ThreadSanitizer driver of the native starts and the projection's products
// (R-free headers only): builds the same starts and products on 1 and 4
// threads, checks that they agree, and lets ThreadSanitizer watch the
// threads share the context, the network and the inputs.
#include <vellorin/threads.h>
#include <vellorin/products.h>
#include <vellorin/profiles.h>
#include <vellorin/starts.h>

#include <cstdio>
#include <vector>

namespace {

// Builds every start twice from the same context, on one thread and then on four, and compares the
// two label arrays. Start s fills its own block of N labels.
bool sameStarts(const vellorin::StartContext& ctx, const std::vector<int>& kinds) {
    const std::size_t N = ctx.units(), S = kinds.size();
    std::vector<int> one(N * S), four(N * S);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int>& out = pass ? four : one;
        const std::size_t threads = pass ? 4 : 1;
        // Each thread gets its own work object, picked by t, so the threads share only the
        // read-only context and inputs.
        std::vector<vellorin::StartWork> work(threads);
        vellorin::parallelFor(S, threads, [&](std::size_t s, std::size_t t) {
            // The seed depends on the start s, not on thread t, so scheduling cannot change a
            // result. The output blocks do not overlap: with N = 600, start 2 writes elements 1200
            // to 1799.
            vellorin::buildStart(static_cast<vellorin::StartKind>(kinds[s]), 1000 + s, ctx, work[t], out.data() + s * N);
        });
    }
    return one == four;
}

}  // namespace

int main() {
    const std::size_t N = 600, R = 2;
    vellorin::Random rng(7);
    std::vector<double> M(N * N * R);
    for (double& x : M) x = rng.uniform() < 0.1 ? rng.uniform() * 3 : 0;
    // Dense starts: projection coordinates, profiles.
    const int units[2] = {400, 200}, groups[2] = {5, 3};
    // The mode sizes must add up to N: 400 + 200 = 600.
    vellorin::StartContext ctx = vellorin::makeStartContext(units, groups, 2);
    std::vector<double> X0(400 * 4), X1(200 * 3);
    for (double& x : X0) x = rng.uniform();
    for (double& x : X1) x = rng.uniform();
    vellorin::setProjection(ctx, 0, X0.data(), 4);
    vellorin::setProjection(ctx, 1, X1.data(), 3);
    ctx.sampledKmeans.sample = 100;
    vellorin::DenseProfileOps dense(M.data(), N, R, vellorin::Seperate);
    vellorin::setProfiles(ctx, dense);
    std::vector<int> kinds;
    // Cycles through kinds 0 to 4, giving eight starts of each with different seeds.
    for (int s = 0; s < 40; ++s) kinds.push_back(s % 5);
    bool ok = sameStarts(ctx, kinds);
    // Sparse profiles of the same ties.
    std::vector<int> rows, cols, rel;
    std::vector<double> values;
    for (std::size_t l = 0; l < R; ++l)
        for (std::size_t j = 0; j < N; ++j)
            for (std::size_t i = 0; i < N; ++i)
                if (M[i + j * N + l * N * N] != 0) {
                    rows.push_back(static_cast<int>(i)); cols.push_back(static_cast<int>(j));
                    rel.push_back(static_cast<int>(l)); values.push_back(M[i + j * N + l * N * N]);
                }
    vellorin::TieTriplets t;
    // The triplets hold bare pointers into these vectors, so the vectors must not grow or go away
    // while t is in use.
    t.n = rows.size(); t.row = rows.data(); t.col = cols.data(); t.relation = rel.data(); t.value = values.data();
    const int all[1] = {static_cast<int>(N)};
    vellorin::SparseNetwork net = vellorin::buildSparseNetwork(N, R, all, 1, std::vector<double>(R, 1.0), t);
    vellorin::SparseProfileOps sparse(net, vellorin::Same);
    vellorin::setProfiles(ctx, sparse);
    // A failure above skips this run through the short circuit, so ThreadSanitizer then does not
    // see the sparse starts.
    ok = ok && sameStarts(ctx, kinds);
    // The products.
    std::vector<double> Y(N * 6), a1(N * 6), a4(N * 6), b1(N * 6), b4(N * 6);
    for (double& y : Y) y = rng.uniform();
    vellorin::sliceProductsParallel(M.data(), N, 1, Y.data(), Y.data(), 6, a1.data(), b1.data(), 1);
    vellorin::sliceProductsParallel(M.data(), N, 1, Y.data(), Y.data(), 6, a4.data(), b4.data(), 4);
    // Floating-point results are compared exactly, without a tolerance. This must come before a1
    // and a4 are reused below.
    ok = ok && a1 == a4 && b1 == b4;
    vellorin::symmetrisedProduct(net, Y.data(), 6, false, a1.data(), 1);
    vellorin::symmetrisedProduct(net, Y.data(), 6, false, a4.data(), 4);
    ok = ok && a1 == a4;
    std::printf(ok ? "starts and products agree on 1 and 4 threads\n" : "FAILED: results differ between 1 and 4 threads\n");
    // A non-zero exit status lets a calling script detect a mismatch.
    return ok ? 0 : 1;
}
