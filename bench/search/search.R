# Search benchmark: the default start strategy against random starts, side
# by side in one run, on planted and bundled networks; igraph's leiden on
# the same graphs; parallel speed-up under multisession.
#
#   Rscript search.R            main table (planted N <= 4000, bundled, leiden, parallel)
#   Rscript search.R large      the N = 8000 runs (SEARCH_N=6000 for a smaller size)
#   Rscript search.R noparallel main table without the parallel timing
#
# Writes out/search.csv (or out/search-large.csv) and out/search.log.
args <- commandArgs(TRUE)
large <- "large" %in% args
withParallel <- !large && !"noparallel" %in% args
lib <- Sys.getenv("SEARCH_LIB", "../../.rlib")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(Vellorin))
dir.create("out", showWarnings = FALSE)
logFile <- file.path("out", if (large) "search-large.log" else "search.log")
log <- function(...) {
  line <- paste0(format(Sys.time(), "%H:%M:%S"), " ", ...)
  cat(line, "\n", sep = ""); cat(line, "\n", sep = "", file = logFile, append = TRUE)
}
cat("", file = logFile)
tStart <- Sys.time()

fit <- function(net, k, ...) fitBlockmodel(net, k, progress = FALSE, ...)
elapsed <- function(expr) { t0 <- proc.time()[["elapsed"]]; v <- expr; list(v = v, t = proc.time()[["elapsed"]] - t0) }

# Time to the best criterion of a sequential run: the once-per-network work
# plus the starts up to the first one that reaches `best`; when none does, the
# whole run divided by... nothing: NA, with the run's time as a lower bound.
timeToBest <- function(f, best) {
  hit <- which(f$criteria <= best * (1 + 1e-10))
  if (!length(hit)) return(NA_real_)
  f$timing$setup + sum(f$timing$starts[seq_len(hit[1])])
}
# Expected time to the best over repeated runs: time per start / share.
expectedTimeToBest <- function(f, best) {
  share <- mean(f$criteria <= best * (1 + 1e-10), na.rm = TRUE)
  (f$timing$setup + sum(f$timing$starts)) / max(share * f$nstart, 0) 
}

rows <- list()
addRow <- function(...) { rows[[length(rows) + 1L]] <<- data.frame(..., stringsAsFactors = FALSE) }

# One workload: default and random side by side (same network), and the
# planted criterion as a reference.
compare <- function(label, sim, k, seeds = 1, nstart = 10, randomNstart = nstart, diagonal = "ignore",
                    random = TRUE) {
  for (sd in seeds) {
    planted <- partitionCriterion(sim$network, sim$partition, diagonal = diagonal)
    d <- elapsed(fit(sim$network, k, nstart = nstart, seed = sd, diagonal = diagonal))
    r <- if (random) elapsed(fit(sim$network, k, nstart = randomNstart, seed = sd, diagonal = diagonal,
                                 start = "random"))
    best <- min(planted, d$v$criterion, if (random) r$v$criterion)
    for (x in list(list(name = "default", e = d), if (random) list(name = "random", e = r))) {
      if (is.null(x)) next
      f <- x$e$v
      addRow(workload = label, seed = sd, start = x$name, nstart = f$nstart,
             share_best = mean(f$criteria <= best * (1 + 1e-10)),
             distinct = f$distinct,
             ARI = adjustedRandIndex(f, sim$partition),
             recovered = f$criterion <= planted * (1 + 1e-10) || adjustedRandIndex(f, sim$partition) == 1,
             time = x$e$t, time_to_best = timeToBest(f, best),
             expected_time_to_best = expectedTimeToBest(f, best),
             criterion = f$criterion, planted = planted)
      log(sprintf("%-34s seed %2d %-7s share %.2f  ARI %.3f  time %6.2f s  to best %s", label, sd, x$name,
                  rows[[length(rows)]]$share_best, rows[[length(rows)]]$ARI, x$e$t,
                  format(rows[[length(rows)]]$time_to_best, digits = 3)))
    }
    rm(d, r); invisible(gc())
  }
}

planted <- function(N, k, noise, relations = 1, seed = 1) {
  set.seed(1000 + seed)
  plantedPartition(k = k, sizes = N / k, noise = noise, relations = relations)
}

if (large) {
  # SEARCH_N sets the size (default 8000; a run at 8000 needs about 5.5 GB).
  N <- as.integer(Sys.getenv("SEARCH_N", "8000"))
  for (sd in 1:5) {
    sim <- planted(N, 5, 1, 1, sd); invisible(gc())
    compare(sprintf("N=%d R=1 K=5 noise 1", N), sim, 5, seeds = sd, random = sd == 1, randomNstart = 3)
    rm(sim); invisible(gc())
  }
} else {
  # Small planted networks.
  for (sd in 1:5) {
    compare("N=200 K=5 strong (noise 1)", planted(200, 5, 1, 1, sd), 5, seeds = sd, nstart = 10)
    compare("N=200 K=5 weak (noise 2)", planted(200, 5, 2, 1, sd), 5, seeds = sd, nstart = 10)
  }
  # N = 2000, 4 groups, noise 0.5: 20 seeds of the default call, random on 3.
  for (sd in 1:20) compare("N=2000 K=4 noise 0.5", planted(2000, 4, 0.5, 1, sd), 4, seeds = sd, random = sd <= 3)
  # Scaling, 5 groups, noise 1, one and three relations.
  for (N in c(500, 1000, 2000, 4000)) for (R in c(1, 3)) {
    compare(sprintf("N=%d R=%d K=5 noise 1", N, R), planted(N, 5, 1, R, 1), 5, seeds = 1,
            randomNstart = if (N >= 4000) 4 else 10)
  }

  # Bundled networks, k = 2 to 6, each diagonal option: the default call
  # against the best known (baker) and the best of 1000 random starts.
  bestKnown <- list(same = c(206976.654, 156249.561, 115213.849, 88644.916, 73591.701),
                    ignore = c(37853.088, 24266.121, 16194.375, 13463.379, 9562.518),
                    seperate = c(102827.129, 58006.130, 41986.878, 28729.057, 22089.875))
  for (name in c("baker", "notes_borrowing")) {
    net <- vellorinNetwork(name)
    for (diagonal in c("same", "ignore", "seperate")) for (k in 2:6) {
      d <- elapsed(fit(net, k, diagonal = diagonal, seed = 1))
      r <- elapsed(fit(net, k, diagonal = diagonal, seed = 1, nstart = 1000, start = "random", refine = FALSE))
      known <- if (name == "baker") bestKnown[[diagonal]][k - 1] else NA
      # The best known values are rounded to three decimals.
      best <- min(d$v$criterion, r$v$criterion, known + 5e-4, na.rm = TRUE)
      addRow(workload = sprintf("%s k=%d %s", name, k, diagonal), seed = 1, start = "default",
             nstart = d$v$nstart, share_best = mean(d$v$criteria <= best * (1 + 1e-9)),
             distinct = d$v$distinct, ARI = NA, recovered = NA, time = d$t,
             time_to_best = timeToBest(d$v, best), expected_time_to_best = expectedTimeToBest(d$v, best),
             criterion = d$v$criterion, planted = NA)
      rows[[length(rows)]]$best_known <- known
      rows[[length(rows)]]$best_random_1000 <- r$v$criterion
      log(sprintf("%-34s default %.3f  known %s  best of 1000 random %.3f  share %.2f", rows[[length(rows)]]$workload,
                  d$v$criterion, format(known, nsmall = 3), r$v$criterion, rows[[length(rows)]]$share_best))
    }
  }

  # igraph's leiden (modularity, one core) against the default call.
  if (requireNamespace("igraph", quietly = TRUE)) {
    poissonNet <- function(groups, means, seed) {
      set.seed(seed)
      g <- rep(seq_along(groups), groups); N <- length(g)
      mu <- means[g, g]
      A <- matrix(0, N, N); up <- upper.tri(A)
      A[up] <- rpois(sum(up), mu[up]); A <- A + t(A)
      dimnames(A) <- list(paste0("u", 1:N), paste0("u", 1:N))
      list(network = A, partition = stats::setNames(g, rownames(A)))
    }
    assort <- matrix(1, 4, 4); diag(assort) <- 2
    core <- rbind(c(3, 2, 2, 2), c(2, 1.2, 0.8, 0.8), c(2, 0.8, 1.2, 0.8), c(2, 0.8, 0.8, 1.2))
    for (wl in list(list(name = "assortative N=2000 K=4 Poisson 2/1", groups = rep(500, 4), means = assort),
                    list(name = "core-periphery N=2000 K=4 Poisson", groups = c(200, 600, 600, 600), means = core))) {
      for (sd in 1:3) {
        sim <- poissonNet(wl$groups, wl$means, 500 + sd)
        gr <- igraph::graph_from_adjacency_matrix(sim$network, mode = "undirected", weighted = TRUE, diag = FALSE)
        set.seed(sd)
        l <- elapsed(igraph::cluster_leiden(gr, objective_function = "modularity", n_iterations = -1))
        d <- elapsed(fit(sim$network, 4, seed = sd))
        ariL <- adjustedRandIndex(igraph::membership(l$v), sim$partition)
        ariD <- adjustedRandIndex(d$v, sim$partition)
        addRow(workload = paste(wl$name, "(leiden)"), seed = sd, start = "leiden", nstart = NA, share_best = NA,
               distinct = NA, ARI = ariL, recovered = ariL == 1, time = l$t, time_to_best = NA,
               expected_time_to_best = NA, criterion = NA, planted = NA)
        addRow(workload = wl$name, seed = sd, start = "default", nstart = d$v$nstart, share_best = NA,
               distinct = d$v$distinct, ARI = ariD, recovered = ariD == 1, time = d$t, time_to_best = NA,
               expected_time_to_best = NA, criterion = d$v$criterion, planted = NA)
        log(sprintf("%-40s seed %d leiden ARI %.3f %.2f s (%d groups); default ARI %.3f %.2f s (%.1fx)", wl$name, sd,
                    ariL, l$t, length(unique(igraph::membership(l$v))), ariD, d$t, d$t / l$t))
      }
    }
  }

  # Parallel speed-up: N = 2000, one relation, nstart = 28, multisession.
  if (withParallel && requireNamespace("future", quietly = TRUE)) {
    sim <- planted(2000, 5, 1, 1, 1)
    s <- elapsed(fit(sim$network, 5, nstart = 28, seed = 1, parallel = FALSE))
    for (w in c(4L, 8L)) {
      future::plan(future::multisession, workers = w)
      # Workers up, with the package loaded (as for any call after the first).
      invisible(future::value(lapply(seq_len(w), function(i) future::future(NULL, packages = "Vellorin"))))
      p <- elapsed(fit(sim$network, 5, nstart = 28, seed = 1, parallel = TRUE))
      same <- identical(p$v[!names(p$v) %in% c("call", "timing")], s$v[!names(s$v) %in% c("call", "timing")])
      addRow(workload = sprintf("parallel N=2000 nstart=28 workers=%d", w), seed = 1, start = "default",
             nstart = 28, share_best = NA, distinct = p$v$distinct, ARI = NA, recovered = NA, time = p$t,
             time_to_best = NA, expected_time_to_best = NA, criterion = p$v$criterion, planted = NA)
      rows[[length(rows)]]$speedup <- s$t / p$t
      rows[[length(rows)]]$identical <- same
      log(sprintf("parallel %d workers: sequential %.2f s, parallel %.2f s, speed-up %.2fx (%.2f x workers), identical %s",
                  w, s$t, p$t, s$t / p$t, s$t / p$t / w, same))
      future::plan(future::sequential)
    }
  }
}

all <- do.call(rbind, lapply(rows, function(r) {
  for (nm in c("best_known", "best_random_1000", "speedup", "identical")) if (is.null(r[[nm]])) r[[nm]] <- NA
  r
}))
out <- file.path("out", if (large) "search-large.csv" else "search.csv")
utils::write.csv(all, out, row.names = FALSE)
log("wrote ", out, " in ", format(round(difftime(Sys.time(), tStart, units = "mins"), 1)))
