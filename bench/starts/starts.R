# Starts benchmark: native starts against the R-built starts they replace,
# and the projection on 1, 4 and 8 threads, side by side in one run.
#
#   Rscript starts.R             (from bench/starts/; STARTS_LIB for another library)
#
# The R-built starts are those of commit 5601fa7 (R/starts.R and
# R/sparse-projection.R read with `git show`, evaluated in the package's
# namespace): the same algorithms with R's generator. Writes out/starts.csv
# and prints the tables of README.md.
lib <- Sys.getenv("STARTS_LIB", "../../.rlib")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({ library(Vellorin); library(Matrix) })
dir.create("out", showWarnings = FALSE)
ns <- asNamespace("Vellorin")
old <- new.env(parent = ns)
for (f in c("R/starts.R", "R/sparse-projection.R")) {
  eval(parse(text = system2("git", c("show", paste0("5601fa7:", f)), stdout = TRUE)), old)
}
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; v <- expr; list(v = v, t = proc.time()[["elapsed"]] - t0) }
ari <- function(a, b) {
  tab <- table(a, b); c2 <- function(x) sum(x * (x - 1) / 2)
  e <- c2(rowSums(tab)) * c2(colSums(tab)) / c2(sum(tab))
  (c2(tab) - e) / ((c2(rowSums(tab)) + c2(colSums(tab))) / 2 - e)
}
rows <- list()
add <- function(...) { rows[[length(rows) + 1L]] <<- data.frame(...); print(tail(rows, 1)[[1]]) }

cases <- list(
  list(name = "dense N=2000 k=5", make = function() {
    set.seed(1); sim <- plantedPartition(k = 5, sizes = 400, noise = 1)
    list(net = Vellorin:::prepareNetwork(sim$network, NULL, NULL, NULL), truth = sim$partition, k = 5L)
  }, strategies = c("mixed", "kmeans++", "random"), n = 100L),
  list(name = "sparse N=100000 k=10", make = function() {
    sim <- plantedSparse(n = 100000, k = 10, degree = 10, seed = 1)
    list(net = Vellorin:::networkFor(sim$network, engine = "sparse"), truth = sim$partition, k = 10L)
  }, strategies = c("mixed", "random"), n = 100L))

for (cs in cases) {
  w <- cs$make(); net <- w$net; k <- w$k
  for (strategy in cs$strategies) {
    # Native: the context once (1 thread), then the starts one by one.
    set.seed(2)
    ctx <- elapsed(Vellorin:::startContext(strategy, net, k, "ignore"))
    seeds <- Vellorin:::drawSeeds(cs$n)
    profiles <- if (strategy == "kmeans++") net$M
    nat <- elapsed(lapply(seq_len(cs$n), function(s) Vellorin:::buildStart(ctx$v, s, seeds[s], profiles)[[1]]))
    # R-built, as before.
    set.seed(2)
    M <- net$M
    octx <- elapsed(old$startContext(strategy, M, k, net$nUnits, "ignore"))
    ops <- if (strategy == "kmeans++") old$networkOps(M, "ignore")
    rb <- elapsed(lapply(seq_len(cs$n), function(s) old$buildStart(octx$v, s, seeds[s], ops)[[1]]))
    add(case = cs$name, strategy = strategy, starts = cs$n,
        native_s = nat$t, r_s = rb$t, ratio_r_to_native = rb$t / nat$t,
        native_ari = mean(vapply(nat$v, ari, 0, w$truth)), r_ari = mean(vapply(rb$v, ari, 0, w$truth)),
        context_native_s = ctx$t, context_r_s = octx$t)
  }
}
starts <- do.call(rbind, rows)

# The projection (the whole once-per-network context) on 1, 4 and 8
# threads, the same bits each time.
proj <- list()
for (cs in list(
  list(name = "dense N=2000 k=5", make = function() {
    set.seed(1); Vellorin:::prepareNetwork(plantedPartition(k = 5, sizes = 400, noise = 1)$network, NULL, NULL, NULL)
  }, k = 5L),
  list(name = "dense N=4000 k=5", make = function() {
    set.seed(1); Vellorin:::prepareNetwork(plantedPartition(k = 5, sizes = 800, noise = 1)$network, NULL, NULL, NULL)
  }, k = 5L),
  list(name = "sparse N=100000 k=10", make = function() {
    Vellorin:::networkFor(plantedSparse(n = 100000, k = 10, degree = 10, seed = 1)$network, engine = "sparse")
  }, k = 10L),
  list(name = "sparse N=1000000 k=10", make = function() {
    Vellorin:::networkFor(plantedSparse(n = 1000000, k = 10, degree = 10, seed = 1)$network, engine = "sparse")
  }, k = 10L))) {
  net <- cs$make()
  if (inherits(net, "vellorin_sparse")) Vellorin:::sparseHandle(net$handle)  # built once, not timed
  times <- c(); ref <- NULL
  for (t in c(1L, 4L, 8L)) {
    set.seed(3)
    r <- elapsed(Vellorin:::startContext("mixed", net, cs$k, "ignore", threads = t))
    if (is.null(ref)) ref <- r$v else stopifnot(identical(r$v, ref))
    times[paste0("t", t)] <- r$t
  }
  oldSparse <- NA_real_
  if (inherits(net, "vellorin_sparse")) {
    set.seed(3)
    oldSparse <- elapsed(old$startContext("mixed", net$M, cs$k, net$nUnits, "ignore"))$t
  }
  proj[[length(proj) + 1L]] <- data.frame(case = cs$name, threads1_s = times[["t1"]], threads4_s = times[["t4"]],
                                          threads8_s = times[["t8"]], speedup4 = times[["t1"]] / times[["t4"]],
                                          speedup8 = times[["t1"]] / times[["t8"]], before_s = oldSparse)
  print(tail(proj, 1)[[1]])
  rm(net); gc()
}
projection <- do.call(rbind, proj)

# The sparse products alone, N = 100,000, 10 ties per unit, d = 10.
sim <- plantedSparse(n = 100000, k = 10, degree = 10, seed = 1)
net <- Vellorin:::prepareSparseNetwork(sim$network)
h <- Vellorin:::sparseHandle(net$handle)
A <- net$M[[1]]; S <- A + t(A)
both <- lapply(list(A, t(A)), Vellorin:::asGeneralSparse)
Y <- matrix(rnorm(100000 * 10), ncol = 10)
best <- function(e, n = 7) min(vapply(seq_len(n), function(i) elapsed(eval(e))$t, 0))
products <- data.frame(
  product = c("Matrix (A + t(A)) %*% Y", "Matrix S %*% Y, S = A + t(A) formed before",
              "crossProductSum(list(A, t(A)), Y) (before)",
              "symmetrisedProduct, 1 thread", "symmetrisedProduct, 4 threads", "symmetrisedProduct, 8 threads"),
  seconds = c(best(quote((A + t(A)) %*% Y)), best(quote(S %*% Y)),
              best(quote(VellorinCore:::crossProductSum(both, Y, TRUE))),
              best(quote(VellorinCore::symmetrisedProduct(h, Y, TRUE, 1L))),
              best(quote(VellorinCore::symmetrisedProduct(h, Y, TRUE, 4L))),
              best(quote(VellorinCore::symmetrisedProduct(h, Y, TRUE, 8L)))))
products$relative_to_matrix <- products$seconds / products$seconds[1]
print(products)

write.csv(starts, "out/starts.csv", row.names = FALSE)
write.csv(projection, "out/starts-projection.csv", row.names = FALSE)
write.csv(products, "out/starts-products.csv", row.names = FALSE)
