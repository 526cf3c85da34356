#' Fit a k-means blockmodel to a valued network
#'
#' Finds a partition of the units into groups such that the ties between any
#' two groups are as close as possible to their mean (a k-means-like
#' blockmodel). The fit is improved from each of several starting partitions by
#' moving units between groups while the criterion (the weighted sum of squared
#' deviations of the ties from their block means) falls; the best result over
#' all starts is kept.
#'
#' @section Networks:
#' `network` may be
#' * a numeric (or logical) matrix (one relation); a square matrix is a
#'   one-mode network, a rectangular one a two-mode network (see below);
#' * a 3-d numeric array, units x units x relations; an array that holds the
#'   relations first (relations x units x units, as package \pkg{sna} stores
#'   them) is read with `relations = "first"`. An array whose first extent
#'   differs from its equal second and third extents is refused unless
#'   `relations` or `twoMode = TRUE` says how to read it;
#' * a list of numeric matrices of one shape, one per relation (the list's
#'   names name the relations);
#' * a sparse matrix of package \pkg{Matrix} (such as the `dgCMatrix` that
#'   `igraph::as_adjacency_matrix()` returns), or a list of them; it is made
#'   dense for the fit;
#' * a data frame that holds an adjacency matrix: square and numeric, with
#'   the unit names as row names matching the column names (what
#'   `read.csv(file, row.names = 1)` returns), or with the unit names in its
#'   first column;
#' * a data frame edge list with the columns `from` and `to` (other names
#'   through `ends`), optionally `weight` (the tie value, default 1; another
#'   column through `value`) and `relation`. Ties are directed unless
#'   `directed = FALSE`, which fills both cells of every tie; ties listed
#'   more than once add up; absent ties are 0. Units are those the ties name,
#'   or all those in `vertices`, which keeps isolates;
#' * an `igraph` graph (package \pkg{igraph}); the edge attribute `weight`
#'   (or the one named by `value`) gives the tie values (default 1), an edge
#'   attribute `relation` splits the ties into relations, an undirected graph
#'   gives symmetric ties and a bipartite graph (vertex attribute `type`) is
#'   a two-mode network;
#' * a `network` object (package \pkg{network}), with the edge attribute
#'   `weight` (or the one named by `value`) as tie values when it has one; a
#'   bipartite one is a two-mode network.
#'
#' Anything else is refused with a message that names its class. Unit names
#' (dimnames, vertex names) name the partition.
#'
#' @section Missing cells and weights:
#' A cell that is `NA` (an unobserved tie) is an error by default, as in
#' [stats::kmeans()]. With `na.rm = TRUE` missing cells, in any relation and
#' any network form, are left out of the fit: the mean of a block is the mean
#' of its observed cells, and the criterion sums over the observed cells
#' only, so the fit is the least-squares fit of the observed cells. The
#' search itself counts only the observed cells (the sweeps' costs and, with
#' `refine = TRUE`, the exact moves), from a mask of one byte per cell. On
#' the sparse engine a missing cell is an `NA` tie of a sparse matrix (or an
#' edge marked missing in a `network` object); there too it counts in no
#' block. A block without any observed cell has no mean: the fit shows `NA`
#' there (in `print()`, `summary()`, `coef()`, `blockMeans()`, `tidy()` and
#' the plots), as for any block without cells (such as the diagonal block of
#' a group of one unit when self-ties are ignored); the native routines give
#' such a block a default internally (the mean of the observed ties of its
#' relation among the units of its row group's mode; of a two-mode network:
#' among all its cells; 0 where there is no such tie), which adds nothing to
#' the criterion, so that it is never `NaN`. `print()` says how many cells
#' were left out; `fitted()` gives them their block mean and `residuals()`
#' `NA`. A network or a relation without any observed cell is an error.
#'
#' @section Heavy-tailed values:
#' The criterion is a sum of squares, so a few very large tie values (counts
#' or amounts with a heavy tail, such as lognormal values) dominate it: the
#' least-squares fit then spends its groups on the largest values and may
#' put almost all units into one group even where the pattern of ties is
#' clear (on 100,000 units with lognormal tie values one group held 99,758
#' units, and the planted partition scored worse, while the same ties as 0/1
#' were recovered). This is the criterion, not the search. Fit the ties as
#' 0/1 (`x != 0`, or `x@x[] <- 1` for a sparse matrix), or transformed
#' values, for example `fitBlockmodel(log1p(x), k)` (or `x@x <- log1p(x@x)`
#' for a sparse matrix, which keeps its pattern); `log1p()` may not tame a
#' lognormal tail enough, where the 0/1 pattern still finds the groups.
#' `print()` notes when the non-zero tie values of a relation are strongly
#' skewed (skewness above 5). Values whose squares would
#' overflow a double (about 1e150 and more, depending on the size) are
#' refused.
#'
#' A weight of 0 is not the same: it drops the cell from the criterion, but
#' block means are plain means of the cell values, unweighted, so the cell's
#' value still moves the mean of its block (and with it the criterion of the
#' other cells). Use weights to make cells count more or less in the
#' criterion, and `na.rm = TRUE` to leave unobserved cells out.
#'
#' @section Engines:
#' The dense engine (`engine = "dense"`) holds the network and its weights as
#' N x N x R arrays and is exact: its sums run in a fixed order, so a fit is
#' the same bit for bit on every machine. Its time per sweep grows with N^2,
#' and its memory too, which limits it to some 15,000 units.
#'
#' The sparse engine (`engine = "sparse"`) holds only the ties: a sparse
#' matrix of package \pkg{Matrix} (or a list of them, one per relation), an
#' edge list, an igraph graph or a network object, never made dense. It
#' minimises the same criterion with the same sweep (unit order, candidates,
#' tie-break, repair of empty groups, stopping rule), all three diagonal
#' options, bounds, several modes and two-mode networks, but computes each
#' unit's costs, the block means and the criterion from sums over its ties
#' and the number of cells without a tie, so that a sweep takes time in
#' proportion to ties + N K^2 R. **It is not bit-identical to the dense
#' engine**: its sums run in another order (per block, in long double), so
#' criteria agree to about 12 significant digits and fits agree wherever no
#' two costs are nearly equal. Tie values must be finite, of either sign
#' (signed networks; cells without a tie are 0). The start strategies work on it from sparse
#' products, never densifying it; the projection of `"projection"` and
#' `"mixed"` is there that of the relations made symmetric (A + A', summed
#' over the relations), scaled on both sides by 1 / sqrt(|degree| + mean
#' |degree|) and projected for all units together (16 block power iterations),
#' and each start runs k-means++ and Lloyd steps (the best of 5 runs) on a
#' sample of 5,000 units of each mode, then puts every unit with its nearest
#' centre: on large sparse networks such starts need few sweeps (a network
#' of fewer than 1,000 units gets the profile projection of a dense one,
#' computed from its ties). With `refine = TRUE` each start alternates the
#' sweeps with the exact single-unit moves, as on a dense network, computed
#' from each unit's ties and the number of its cells without a tie in each
#' group. Parallel restarts ship the ties once per
#' worker, which builds its own copy of the engine's network once.
#'
#' Weights for the sparse engine: `NULL` (all 1), one number, one number per
#' relation, or [sparseWeights()]: a sparse matrix (or one per relation) with
#' exactly the pattern of the ties, plus one weight for all cells without a
#' tie. A bare sparse matrix of weights stands for `sparseWeights(w, absent =
#' 1)`. Any other form is an error.
#'
#' `engine = "auto"` (the default) takes the dense engine, which stays the
#' exact default where it fits, except for a network given in one of the
#' sparse forms above that is large (more than 2^26 cells in all relations,
#' about 8,000 units for one relation, where the dense arrays would take
#' over 2 GB) or holds ties in at most 1% of its cells with at least 1,000
#' units. Dense matrices and arrays always go to the dense engine.
#' `print()` shows which engine ran.
#'
#' @section Two-mode and multi-mode networks:
#' A rectangular matrix (or array, list of matrices, bipartite graph, or any
#' network with `twoMode = TRUE`) has two sets of units: its rows and its
#' columns. It is fitted as two modes, each with its own groups (`k` may give
#' one number per mode), and only the ties between the two sets count: the
#' units are stacked rows first, the ties sit in the rows x columns block and
#' every other cell has weight 0. The block means are then groups of rows x
#' groups of columns, and the partition is a list with one element per mode.
#' No unit of a two-mode network has a tie with itself, so `diagonal` has no
#' effect there (the fit runs with `"same"`, which for these cells gives
#' exactly the same result as the other two options).
#'
#' A square network whose units fall into several modes that all tie among
#' themselves (for example people and organisations in one matrix) is fitted
#' with `modes`, the number of units of each mode, units ordered mode by mode;
#' there `diagonal` applies as in a one-mode network.
#'
#' @section Diagonal:
#' The diagonal of a network holds each unit's tie with itself. In most social
#' networks such self-ties are undefined or structural zeros, so the default
#' `"ignore"` leaves them out of block means and of the criterion. `"same"`
#' treats them like any other cell of their block; `"seperate"` (also accepted
#' as `"separate"`) gives them means of their own, one per group and relation,
#' which suits networks with meaningful self-ties such as journal
#' self-citations.
#'
#' @section Starts and the search:
#' Each start is improved by the native optimisation (sweeps that move every
#' unit to its best group with the block means held fixed) and then, with
#' `refine = TRUE` (the default), by exact single-unit moves: the change in
#' the criterion when one unit changes group, with the block means of the
#' groups involved updated, accepting the best move of each unit while one
#' lowers the criterion. The two alternate until neither lowers it. The
#' moves see what the sweep cannot (a move that pays only once the means
#' follow, such as a unit with a large self-tie under `diagonal = "same"`);
#' they respect the diagonal option, the weights (which enter the criterion,
#' never a mean) and the bounds (a bounded block's mean is its bounded
#' value), never empty a group and are deterministic. A start's result is
#' never worse than the start itself, and the criterion reported is the one
#' [critFunction()] gives the final partition.
#'
#' The start strategies (`start`) work on the units' profiles: a unit's row
#' and column of every relation, with the self-ties left out under
#' `"ignore"` and `"seperate"` (under `"seperate"` the self-ties enter as a
#' feature of their own), within each mode.
#' * `"projection"`: k-means++ seeding and five Lloyd steps on a rank-k
#'   projection of the centred profiles of each mode, computed once per
#'   network by a few block power iterations from products of the network
#'   with a few vectors (the profiles are never formed).
#' * `"kmeans++"`: k-means++ seeding on the whole profiles; each unit joins
#'   its nearest seed. One read of the network per group.
#' * `"mixed"` (default): on a network of more than 100 units, three in
#'   four starts `"projection"` and every fourth projection seeding (the
#'   k-means++ seeds on the projection, each unit joining its nearest seed,
#'   without Lloyd steps); on a network of at most 100 units, where starts
#'   are cheap and the projection's basins can miss the best partition, a
#'   cycle of five: `"projection"`, `"random"`, projection seeding,
#'   `"kmeans++"`, `"random"`. So the starts do not all land on the same
#'   partition and the number of distinct end partitions tells how hard the
#'   problem is.
#' * `"random"`: every unit in a random group of its mode.
#'
#' How many starts: when `nstart` is not given, as many as make 1e7 cell
#' visits (the N x N x R cells of the network once per start; a two-mode
#' network's rows by its columns), from 10 to
#' 100: 100 on networks of up to about 316 units, 40 at 500 and 10 from
#' 1000 units on. When these disagree (the best criterion reached by at
#' most one start in five), more starts run, in rounds that double the
#' starts so far and continue the kinds, while they still disagree, up to
#' 4e7 cell visits and at most 2000 starts in all: 2000 on networks of up to
#' about 140 units, 440 at 300 units, 40 at 1000 and none added from 2000
#' units on. Easy problems stop at the first round; rare best basins
#' (common on real networks and at a k above the network's own) get the
#' many starts they need. `print()` says how many were added. A given
#' `nstart` is run as given, in one round (under a batch scheduler each
#' added round is another set of jobs, so give `nstart` there).
#'
#' Every group of every mode gets at least one unit. `print()` and
#' `summary()` report how many starts reached the best criterion and into
#' how many distinct partitions the starts ended, and suggest more starts
#' when only one reached the best; they also show the share of the sum of
#' squares that the fit explains, 1 - criterion / (criterion of one group
#' per mode, with the same network, weights and diagonal option and no
#' bounds), as [stats::kmeans()] shows between_SS / total_SS.
#'
#' @section Threads:
#' The starts of a fit run in one native call on a pool of threads that
#' share the network (no thread copies it; each holds only its own block
#' means and tables, of the order of units x groups x relations).
#' `threads = NULL` takes `getOption("Vellorin.threads")` when set, otherwise
#' half of the cores the session may use (`parallelly::availableCores()`,
#' which honours cgroups, scheduler allocations and `mc.cores`; one thread
#' without \pkg{parallelly}), and never more threads than starts. Under a
#' `future` plan each worker runs its batches on threads of its own by the
#' same rule, where `future` reports one core per `multisession` worker, so
#' the workers do not oversubscribe the machine. The best start is the one
#' with the lowest criterion, then the lowest start number, so a fit is
#' `identical()` for any number of threads and any plan. Ctrl-C stops every
#' thread within a fraction of a second.
#'
#' @section Seeds and parallel runs:
#' One seed per generated start is drawn in the calling R session from R's
#' random number stream (after the projection's seed), and each
#' start is built from its own seed where it runs, so no set of starting
#' partitions is ever held and any `nstart` (at most 100000) costs the same
#' memory. `set.seed()` before the call (or the `seed` argument)
#' makes the result reproducible, and sequential and parallel runs give
#' `identical()` results whatever the plan and the number of workers. With
#' `seed`, the caller's random number stream is left as it was; the caller's
#' stream otherwise advances by the same draws sequentially and in parallel.
#'
#' With `parallel = TRUE` (or `NULL` when a non-sequential `future::plan()` is
#' set) the starts run as futures under the plan you choose:
#' `future::plan(future::multisession, workers = 4)` on one machine, or a
#' cluster or batch-scheduler backend. The network and the weights travel
#' once per worker (all-ones weights are built on the worker), never with
#' the calling frame. Under plans with lasting workers (`multisession`,
#' `cluster`) each worker gets a first batch of about three quarters of its
#' share of the starts and the rest go out in batches to whichever worker
#' is free; the worker keeps the network between the batches of one call
#' (until the next call replaces it). `multisession` workers read the
#' network from one temporary file that the call writes and removes. Each
#' future of a socket plan costs some 50 ms unless
#' `options(socketOptions = "no-delay")` is set before `future::plan()`.
#' Under `multicore` each small batch
#' runs in a fork of the session; under other backends (for example
#' batchtools) each worker gets one batch, and batchtools' jobs read the
#' network from one file in the folder of their registries. Package
#' \pkg{future} must be installed.
#'
#' Progress is signalled through \pkg{progressr} when `progress` is `TRUE`
#' (the default in interactive sessions, with \pkg{progressr} installed).
#' Inside your own `progressr::with_progress()`, or with
#' `progressr::handlers(global = TRUE)`, your handlers show it; otherwise
#' the call shows it with the handlers set by `progressr::handlers()` (a text
#' bar by default), so there is one bar either way. `progress = TRUE` shows
#' the bar under `Rscript` too, where \pkg{progressr} on its own shows none.
#'
#' @section Choosing k:
#' `k` may be a range: a vector such as `2:8` (or `1:10`) for a one-mode
#' network, or for a network of several modes a list with the values to try
#' for each mode (all combinations are fitted) or a matrix with one row per
#' setting. Each setting is fitted with the same start strategy and number
#' of starts, except that where its starts disagree a setting of a range
#' adds one round at most (up to twice the default starts, within the
#' budget above: 200 starts on networks of up to about 316 units, 80 at
#' 500, 20 at 1000 and none added from 2000 units on), as the path then
#' starts it from its neighbours' fits. Then the range is fitted as a
#' path: each setting also
#' starts from the fits of its neighbours (one group fewer or more in one
#' mode), from the three best splits of one group of the smaller fit and
#' the three best merges of two groups of the larger one (best by the exact
#' least-squares criterion, or under another searched model by the
#' criterion its sweeps reach from the candidate; a split follows the
#' leading direction of the group's units' mean ties to and from each
#' group, then Lloyd steps). Passes up (growing k) and down run until no
#' setting improves, at most three rounds of both; a setting starts again
#' only from the neighbours whose fit has changed, and keeps its own fit
#' unless a path start lowers its criterion.
#' Every k is searched under the model of `model`: `"poisson"`,
#' `"bernoulli"` and `"degree-corrected"` as a one-k fit under that model
#' (its starts, its criterion, its path), least squares for
#' `"gaussian"` and `"gaussian-blocks"`. The chosen fit is a fit of the
#' one-k search of its model: `fitBlockmodel(x, k = , model = , start =
#' partition(fit))` with its k and searched model returns its partition and
#' criterion `identical()`; a one-k call with the same seed draws other
#' starts (a range draws its seeds over the settings in turn and its path
#' adds starts), so it reaches the same partition only where both find the
#' same optimum, up to the numbering of the groups.
#'
#' The result (see [vellorin-krange]) is the fit with the largest
#' integrated classification likelihood (ICL) under the block model of
#' `model`. `model = "auto"` chooses the model from the values of the cells
#' the fit counts and the fits. For 0/1 ties (`"bernoulli"` against
#' `"degree-corrected"`) and whole numbers of 0 or more (`"poisson"`
#' against `"degree-corrected"`) it searches the whole range under each of the
#' two models and keeps the model whose best setting has the larger ICL,
#' each scored on its own fits: twice the time of one model, but neither
#' model is judged on fits the other made, and the k and model chosen are
#' those a user comparing the two named ranges would choose. Where the
#' degree-corrected model cannot be searched (the sparse engine, bounds, a
#' unit without ties) the plain model alone is searched, and `print()`
#' says why. For other values the fits are least-squares fits and it
#' chooses between `"gaussian"` (one variance) and `"gaussian-blocks"` (a
#' variance per block) by their best ICL on them. `print()` says which model,
#' what was searched and why, and `modelICL` of the result holds both
#' best ICLs. A named `"poisson"`,
#' `"degree-corrected"` or `"bernoulli"` must fit those values (an error
#' names the values found).
#' The models, with B the blocks (row group x column group per relation,
#' and under `"seperate"` the self-ties of each group and relation as
#' blocks of their own), n_b the counted cells of block b, S_b their sum,
#' Q_b their sum of squares and x the cell values:
#' * `"poisson"`: each block's cells are Poisson with one rate, a
#'   Gamma(1, 1) prior on each rate; exactly
#'   \eqn{\sum_b [\log\Gamma(1 + S_b) - (1 + S_b)\log(1 + n_b)] - \sum \log x!}{sum_b [lgamma(1 + S_b) - (1 + S_b) log(1 + n_b)] - sum log x!};
#' * `"bernoulli"`: each block's cells are Bernoulli with one probability, a
#'   Beta(1, 1) prior; exactly \eqn{\sum_b \log B(1 + S_b, 1 + n_b - S_b)}{sum_b log Beta(1 + S_b, 1 + n_b - S_b)};
#' * `"gaussian-blocks"`: each block normal with its own mean and variance,
#'   the conjugate normal-inverse-gamma prior with centre m0 and scale v0
#'   the mean and variance of the relation's counted cells (kappa0 = 1,
#'   a0 = 1, b0 = v0); exactly
#'   \eqn{\sum_b [\log\Gamma(1 + n_b/2) + \log v_0 - (1 + n_b/2)\log\beta_b - \frac{1}{2}\log(1 + n_b) - \frac{n_b}{2}\log 2\pi]}{sum_b [lgamma(1 + n_b/2) + log v0 - (1 + n_b/2) log beta_b - (1/2) log(1 + n_b) - (n_b/2) log(2 pi)]}
#'   with \eqn{\beta_b = v_0 + \frac{1}{2}(Q_b - S_b^2/n_b) + \frac{n_b (S_b/n_b - m_0)^2}{2(1 + n_b)}}{beta_b = v0 + (Q_b - S_b^2/n_b)/2 + n_b (S_b/n_b - m0)^2 / (2 (1 + n_b))}
#'   (blocks without cells add 0);
#' * `"degree-corrected"`: the degree-corrected Poisson block model
#'   (Karrer and Newman, 2011), a cell's rate \eqn{\theta_i \theta'_j
#'   \omega_b}{theta_i theta'_j omega_b} with out- and in-propensities
#'   (one per unit for an undirected network) that add up to 1 within each
#'   group, in the exact ICL under conjugate priors of Come, Jouvin,
#'   Latouche and Bouveyron (2021, Advances in Data Analysis and
#'   Classification 15, 957-986): a Gamma(1, 1 / n_b) prior on each block's
#'   total (a Gamma(1, 1) prior on its rate per cell, as in `"poisson"`) and
#'   a Dirichlet(1) prior on the propensities of each group's units, so
#'   \eqn{\sum_b [\log\Gamma(1 + S_b) - (1 + S_b)\log(1 + n_b) + S_b \log n_b] - \sum \log x! + \sum_g [\log\Gamma(n_g) - \log\Gamma(n_g + D_g) + \sum_{i \in g} \log d_i!]}{sum_b [lgamma(1 + S_b) - (1 + S_b) log(1 + n_b) + S_b log n_b] - sum log x! + sum_g [lgamma(n_g) - lgamma(n_g + D_g) + sum_{i in g} log d_i!]}
#'   with d_i a unit's tie sum and D_g its group's, once for the outgoing
#'   and once for the incoming ties (once for an undirected network); exact
#'   where every cell of a block counts, otherwise (the diagonal ignored,
#'   missing cells, weights 0) with the blocks' counted cells for n_b;
#' * the four add the Dirichlet(1) prior on the group shares of each mode,
#'   \eqn{\sum_m [\log\Gamma(k_m) - \log\Gamma(N_m + k_m) + \sum_g \log n_g!]}{sum over modes m of [lgamma(k_m) - lgamma(N_m + k_m) + sum_g log n_g!]};
#' * `"gaussian"`: a Gaussian block model with one variance for all cells,
#'   in its BIC-like form
#' \deqn{ICL = -\frac{n}{2}\left(\log\frac{2\pi C}{n} + 1\right) -
#'   \frac{P}{2}\log n - \frac{1}{2}\log n +
#'   \sum_m \left(-\frac{k_m - 1}{2}\log N_m +
#'   \sum_g n_g \log\frac{n_g}{N_m}\right),}{ICL = -(n/2)(log(2 pi C / n) + 1)
#'   - (P/2) log n - (1/2) log n + sum over modes m of
#'   (-((k_m - 1)/2) log N_m + sum over groups g of n_g log(n_g / N_m)),}
#' with C the fit's criterion, n the number of cells in the fit, P the
#' number of block means (K^2 R for K groups over all modes and R
#' relations, k_1 k_2 R for a two-mode network, plus K R self-tie means
#' under `"seperate"`), N_m the units of mode m and n_g the size of group g.
#'
#' An undirected network (one mode; every relation, its weights and its
#' missing cells symmetric, as from an undirected igraph graph, an
#' undirected `network` object or an edge list with `directed = FALSE`)
#' counts each unordered pair of units once in every model: the blocks
#' (g, h) and (h, g) are one block, n counts the pairs (and self-ties), and
#' the one-variance model takes half the criterion plus half its self-ties'
#' terms, with K (K + 1) / 2 blocks per relation. `print()` says
#' "undirected".
#'
#' The cells counted are those of the fit: a positive weight, observed
#' (with `na.rm = TRUE`), off the diagonal under `"ignore"`; the likelihoods
#' take a weight as whether the cell is observed (weight 0: left out; any
#' positive weight: one observed cell), while the one-variance model uses
#' the weighted criterion. Several relations add up, each with its own block
#' parameters, under one model for all (the one that fits all their values).
#' The sparse engine gets the same statistics from sums over its ties and
#' the counts of cells without a tie. A range where every setting has the
#' same criterion (a constant network) chooses its smallest setting; under
#' `"gaussian"` a setting with criterion 0 fits every cell exactly (its ICL
#' is `NA`) and the smallest such setting is chosen. A choice at the largest
#' (or, above 1, the smallest) k of the range is pointed out by `print()`
#' with a wider range to try. Heavy-tailed values (such as citation
#' counts) fit none of these models well and tend to get a larger k: read
#' the table and the plot, not only the choice.
#'
#' @section Interrupts:
#' Ctrl-C (Esc in the R GUIs) stops a fit and reaches the caller as R's
#' interrupt, inside the call, so that `tryCatch(..., interrupt = )` around
#' it catches it and nothing goes off after the call has returned. The
#' native optimisation ([tarvex()], and that of the sparse engine) checks
#' for a user interrupt between
#' sweeps and every few thousand units within a sweep, and the exact moves
#' check between units, so an interrupt stops the current start within a
#' fraction of a second; between starts R handles a pending interrupt at
#' once. In a parallel run the waiting session is interrupted at once; the
#' workers of the current `future::plan()` are then started anew, dropping
#' the starts they were running, so that the next call does not wait for
#' them.
#'
#' @section Faults of parallel workers:
#' A worker that dies during a run (killed, crashed, out of memory) ends the
#' call with one short error; the plan's workers are started anew, so the
#' next call under the same plan works. A worker that stalls (it stays alive
#' but never returns) keeps the call waiting, because \pkg{future} has no
#' time limit for a running future: break the wait with Ctrl-C, which also
#' starts the workers anew. Batch-scheduler backends such as
#' \pkg{future.batchtools} run each future as a job: there the scheduler's
#' own time limit (for example Slurm's `--time`) ends a stalled job, and the
#' call then fails with a short error that gives the scheduler's reason (time
#' limit, cancelled, node failure, not submitted) and the last lines of the
#' job's log; the call's other jobs are cancelled, also on an interrupt.
#'
#' @section Memory:
#' Before it allocates, `fitBlockmodel()` with the dense engine estimates the
#' memory the call will need: the network and weights arrays where they must be converted (a
#' double array units x units x relations with dimnames, and weights of that
#' shape, are used without a copy), for a two-mode network its embedding in
#' one square array, the native optimisation's working arrays (row-wise
#' copies of the network and the weights: 16 bytes per cell of the embedded
#' network), the given starting partitions and the seeds of the generated
#' ones, with `na.rm = TRUE` the copies that leaving cells out takes and,
#' under a `multisession` or `multicore` plan, what the workers on this
#' machine hold. The sparse engine's estimate counts its units (about 640
#' bytes plus 48 per group) and its ties (about 24 bytes each). When the
#' estimate exceeds the memory available (on Linux the tightest of
#' `MemAvailable` of `/proc/meminfo`, the process's address-space limit
#' (`ulimit -v`) less what it already maps, and its cgroup's `memory.max`
#' less its usage; elsewhere no check is made), the call stops with an error
#' that gives the estimate and what would reduce it. An allocation that
#' fails anyway is reported as running out of memory, naming the step.
#' `options(Vellorin.memoryLimit = bytes)` sets the limit by hand,
#' for example to a batch job's share of a node.
#'
#' @param network The network; see the section Networks.
#' @param k The number of groups. One number: that many groups in every
#'   mode. A vector with one number per mode (a two-mode or multi-mode
#'   network): one setting, those groups per mode. A list with one vector
#'   per mode, or a matrix with one row per setting and one column per mode:
#'   a range of settings to choose from (see the section Choosing k). A
#'   one-mode network has one mode, so there a vector of several numbers
#'   such as `2:6` is the range `list(2:6)`; on a network of several modes a
#'   vector whose length is not the number of modes is an error that shows
#'   the list to give for a range (`k = 2:4` on a two-mode network: `k =
#'   list(2:4, 2:4)`).
#' @param weights The weight of each cell in the criterion: `NULL` (all 1), one
#'   number, a matrix shaped like one relation (used for every relation), or an
#'   array shaped like the network. Weights must be finite and not negative.
#'   Weights with dimnames are matched to the units (and relations) by name,
#'   as the network's columns are; unnamed ones are read in the network's order.
#'   They weigh the cells in the criterion only, not in the block means: a
#'   weight of 0 does not leave a cell out (see the section Missing cells and
#'   weights).
#'   The sparse engine takes other forms: see the section Engines.
#' @param diagonal How self-ties are treated: `"ignore"` (default),
#'   `"same"` or `"seperate"` (also spelled `"separate"`). See the section
#'   Diagonal.
#' @param bounds `NULL` (no bounds) or bounds on the block means made with
#'   [blockBounds()] (a list with elements `lower`, `upper`, `type` and, for
#'   `diagonal = "seperate"`, `diagLower` and `diagUpper`).
#' @param nstart The number of generated starting partitions, at most
#'   100000. Default: when `start` is `NULL` or a word, 10 to 100 by the
#'   network's size, with more while the starts disagree (see the section
#'   Starts and the search); otherwise 0 (only the given starts).
#' @param start `NULL` (the default strategy, `"mixed"`), a start strategy
#'   (`"mixed"`, `"projection"`, `"kmeans++"` or `"random"`; see the section
#'   Starts and the search), or one starting partition or a list of them. A
#'   partition gives each unit its group, numbered from 1 within its mode: a
#'   vector for a one-mode network, a list with one vector per mode
#'   otherwise. A vector with names is matched to the units by name (each
#'   unit named once); one without names is read in the units' order. Given
#'   partitions run before the `nstart` generated ones.
#' @param refine Follow the sweeps with exact single-unit moves (see the
#'   section Starts and the search)?
#' @param seed `NULL`, or a number passed to [set.seed()] for drawing the
#'   starting partitions; the caller's random number stream is restored
#'   afterwards.
#' @param parallel Run the starts as futures? `NULL` (default) does so when
#'   \pkg{future} is installed and the current `future::plan()` is not
#'   sequential.
#' @param progress Show a progress bar through \pkg{progressr}?
#' @param twoMode `NULL` (default: rectangular networks and bipartite graphs
#'   are two-mode, all others one-mode), `TRUE` or `FALSE`.
#' @param modes For a square multi-mode network: the number of units of each
#'   mode (units ordered mode by mode). Names, if any, name the modes.
#' @param na.rm Leave missing (`NA`) cells out of the fit? Default `FALSE`:
#'   a network with missing cells is an error. See the section Missing cells
#'   and weights.
#' @param relations Where a 3-d array holds its relations: `"last"`
#'   (default, units x units x relations) or `"first"` (relations x units x
#'   units).
#' @param value The name of the column of an edge list, or of the edge
#'   attribute of an `igraph` graph or a `network` object, that holds the tie
#'   values. Default: `"weight"` when there is one, otherwise every tie is 1.
#' @param vertices For an edge list: all units of the network, as a vector of
#'   names or a data frame with the names in its first column (as
#'   [igraph::graph_from_data_frame()] takes it), so that units without ties
#'   stay in. For a two-mode edge list a list of the row and the column
#'   names, or a data frame with a logical column `type` (`TRUE` for column
#'   units).
#' @param directed For an edge list: are the ties directed? With `FALSE`
#'   each tie fills both of its cells (so list each tie once; a tie listed
#'   both ways adds up in both cells).
#' @param ends For an edge list: the names of the two columns that hold the
#'   sending and the receiving unit of each tie.
#' @param engine `"auto"` (default), `"dense"` or `"sparse"`; see the section
#'   Engines.
#' @param model For one k, the block model the fit is searched under:
#'   `"auto"` (default) and `"gaussian"` least squares; `"poisson"` (counts)
#'   or `"bernoulli"` (0/1 ties) their deviance, twice minus the maximised
#'   log-likelihood plus that of the saturated model, each block's rate or
#'   probability its weighted mean (weights as case weights), bounded
#'   (bounds must then lie in the parameter's range); `"degree-corrected"`
#'   (also `"dc"`; counts; dense engine, no bounds, every unit with a tie)
#'   the deviance of the degree-corrected Poisson blockmodel (Karrer and
#'   Newman, 2011), the expected tie of units i and j their out- and
#'   in-strengths (sums of the weighted values of their counted cells) times
#'   their block's rate. Under these models `blockMeans` stay the plain
#'   means. For a range, the model every k is searched under and whose ICL
#'   chooses k: `"poisson"`, `"bernoulli"` and `"degree-corrected"` as for
#'   one k; `"gaussian"` and `"gaussian-blocks"` least-squares fits scored
#'   by that model's ICL; `"auto"` (default) chooses the model from the
#'   values and the fits (see the section Choosing k). A model that does
#'   not suit the values is refused.
#' @param threads The number of threads each batch of starts runs on, 1 to
#'   1024, or `NULL` (default) for the rule in the section Threads. The
#'   result is the same for any number of threads.
#' @return An object of class `"vellorin"`, a list with
#'   \item{partition}{the best partition: a named integer vector of groups
#'     numbered from 1, or for several modes a list with one such vector per
#'     mode;}
#'   \item{criterion}{its criterion value;}
#'   \item{blockMeans}{the block means, an array groups x groups x relations
#'     with group labels as dimnames (for two-mode networks: row groups x
#'     column groups x relations);}
#'   \item{diagMeans}{under `diagonal = "seperate"`, the means of the
#'     self-ties, groups x relations; otherwise `NULL`;}
#'   \item{sizes}{the group sizes, a list with one vector per mode;}
#'   \item{criteria}{the best criterion reached from each start (`NA` for a
#'     start that reached no finite criterion);}
#'   \item{reached, distinct}{how many starts reached the best criterion (to
#'     a relative 1e-12, the rounding of the sums), and
#'     into how many distinct partitions the starts ended;}
#'   \item{start}{the start strategy;}
#'   \item{totalCriterion}{the criterion of one group per mode (see the
#'     explained share in the section Starts and the search);}
#'   \item{timing}{seconds: `setup`, the once-per-network work of the start
#'     strategy, `starts`, the time of each start where it ran (on its
#'     thread), and `search`, the elapsed time of all starts together;}
#'   \item{k, diagonal, bounds, twoMode, nstart}{the settings used;}
#'   \item{network, weights}{the network and the weights as an array
#'     (rows x columns x relations), as used by the methods;}
#'   \item{engine}{`"dense"` or `"sparse"`: the engine that ran (a sparse
#'     fit keeps `network` as one sparse matrix per relation and no dense
#'     `weights`);}
#'   \item{model}{for one k the block model the fit was searched under, its
#'     criterion the `criterion`; for a range of k (whose fits are
#'     least-squares fits) the model whose ICL chose k, with `modelICL` and
#'     `modelReason`;}
#'   \item{call}{the call.}
#' @seealso [print.vellorin()], [plot.vellorin()], [evaluatePartition()],
#'   [adjustedRandIndex()], [plantedPartition()].
#' @examples
#' baker <- vellorinNetwork("baker")
#' fit <- fitBlockmodel(baker, k = 2, nstart = 20, seed = 1)
#' fit
#' summary(fit)
#' partition(fit)
#'
#' # Journals cite themselves a lot: give self-citations their own means.
#' fitBlockmodel(baker, k = 2, diagonal = "seperate", nstart = 20, seed = 1)
#'
#' # A two-mode network: rows and columns get their own groups.
#' sim <- plantedPartition(k = c(2, 3), sizes = 6, twoMode = TRUE, noise = 0.2)
#' fitBlockmodel(sim$network, k = c(2, 3), nstart = 10, seed = 1)
#'
#' \donttest{
#' # Choose k by the ICL; the result is the chosen fit.
#' fits <- fitBlockmodel(baker, k = 2:5, nstart = 10, seed = 1)
#' fits
#' plot(fits)
#'
#' # Restarts in parallel, reproducibly.
#' if (requireNamespace("future", quietly = TRUE)) {
#'   oplan <- future::plan(future::multisession, workers = 2)
#'   fitBlockmodel(baker, k = 2, nstart = 20, seed = 1)
#'   future::plan(oplan)
#' }
#' }
#' @export
fitBlockmodel <- function(network, k, weights = NULL, diagonal = "ignore",
                       bounds = NULL, nstart = NULL, start = NULL, seed = NULL,
                       parallel = NULL, progress = interactive(),
                       twoMode = NULL, modes = NULL, na.rm = FALSE,
                       relations = "last", value = NULL, vertices = NULL,
                       directed = TRUE, ends = c("from", "to"), refine = TRUE,
                       engine = c("auto", "dense", "sparse"), threads = NULL, model = "auto") {
  cl <- match.call()
  settings <- callSettings(diagonal, bounds, model)
  if (!is.null(nstart)) nstart <- checkNstart(nstart)
  checkSeed(seed)
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    stop("'progress' must be TRUE or FALSE", call. = FALSE)
  }
  if (!is.logical(refine) || length(refine) != 1L || is.na(refine)) {
    stop("'refine' must be TRUE or FALSE", call. = FALSE)
  }
  parallel <- checkParallel(parallel)
  threads <- checkThreads(threads)
  read <- readOptions(relations, value, vertices, directed, ends, directedGiven = !missing(directed))
  plan <- list(nGiven = if (isStartWord(start)) 0 else countStarts(start), nSeeds = nstart %||% 10L,
               parallel = parallel, k = if (!missing(k)) k)
  net <- networkFor(network, weights, twoMode, modes, read, na.rm,
                    if (missing(engine)) "auto" else engine, what = "fitBlockmodel", plan = plan)
  settings <- settingsFor(settings, net)
  nModes <- length(net$nUnits)
  strategy <- "mixed"; given <- list()
  if (isStartWord(start)) strategy <- checkStartWord(start)
  else given <- checkStarts(start, net)
  if (missing(k)) {
    if (!length(given)) stop("give 'k', the number of groups", call. = FALSE)
    k <- vapply(seq_len(nModes), function(m) max(given[[1]][[m]]), 1L)
  }
  search <- list(nstart = nstart, given = given, strategy = strategy, refine = refine,
                 parallel = parallel, progress = progress, defaultWeights = is.null(weights),
                 threads = threads, call = cl)
  ks <- kRange(k, net)
  fit <- if (is.null(ks)) {
    withSeed(seed, fitGroups(net, checkK(k, net), settings, search))
  } else {
    withSeed(seed, fitKRange(net, ks, settings, search))
  }
  # An interrupt that came during the last native call goes off here, inside
  # the call, and not after it has returned.
  allowInterrupt()
  fit
}

# One fit for one number of groups per mode on a prepared network; the
# settings are the call's (settingsFor() of the network).
fitGroups <- function(net, k, settings, search) {
  r <- searchGroups(net, k, settings, search)
  buildFit(net, r$clu, r$settings, r$record, call = search$call)
}

# The search of one fit: the best partition of the starts (native group
# numbers), its record (startsRecord()) and the settings of the fit.
searchGroups <- function(net, k, settings, search) {
  given <- checkStartGroups(search$given, k, net)
  nstart <- search$nstart
  cells <- searchCells(net)
  if (is.null(nstart)) nstart <- if (length(given)) 0L else defaultStarts(cells)
  nstart <- checkNstart(nstart)
  if (nstart > maxStarts) {
    stop("'nstart' must be at most ", maxStarts, "; got ", format(nstart), call. = FALSE)
  }
  nstart <- as.integer(nstart)
  if (nstart + length(given) < 1) stop("give 'nstart' of at least 1 or a 'start' partition", call. = FALSE)
  s <- settingsFor(settings, net, k)
  checkSearchModel(net, s)
  kk <- s$k

  # Drawn here, in this order, from R's stream: the projection's random
  # block (profile starts), then one seed per generated start.
  t0 <- proc.time()[["elapsed"]]
  # A k range gives the start context it drew once (of its least-squares
  # fits); one k draws it here, from the network of its searched model.
  ctx <- if (nstart > 0L && !is.null(search$context)) contextOfK(search$context, kk)
         else if (nstart > 0L) startContext(search$strategy, startNetwork(net, s$searchedModel), kk, s$nativeDiag,
                                            threads = search$threads %||% defaultThreads())
         else list(strategy = "random")
  setup <- proc.time()[["elapsed"]] - t0
  seeds <- drawSeeds(nstart)
  engine <- engineOf(net)
  prob <- c(list(engine = engine$id), engine$searchData(net, search$strategy),
            list(nUnits = net$nUnits, k = kk, settings = s, refine = search$refine))
  job <- list(prob = prob, ctx = ctx, seeds = seeds, given = given, twoMode = net$twoMode,
              defaultWeights = search$defaultWeights, threads = search$threads)
  n <- length(given) + nstart
  t1 <- proc.time()[["elapsed"]]
  runs <- withProgress(search$progress, runStarts(job, n, search$parallel, search$progress))
  runs <- moreStarts(job, runs, search, cells)
  searched <- proc.time()[["elapsed"]] - t1
  if (is.null(runs$best)) {
    stop("no start reached a finite criterion; check the network, the weights and the bounds",
         call. = FALSE)
  }
  list(clu = runs$best$clu, settings = s,
       record = startsRecord(runs, if (nstart > 0L) search$strategy else "given",
                             list(setup = setup, starts = runs$seconds, search = searched)))
}
