# Starting partitions and the random number stream they are drawn from.

randomStart <- function(k, nUnits) {
  lapply(seq_along(k), function(m) {
    km <- k[m]; n <- nUnits[m]
    sample(c(seq_len(km), sample.int(km, n - km, replace = TRUE)))
  })
}

withSeed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  checkSeed(seed)
  restore <- saveRNG()
  on.exit(restore())
  set.seed(seed)
  expr
}

# Returns a function that puts R's random number generator back as it is now:
# its kind (also the internal one that set.seed() uses) and its state.
saveRNG <- function() {
  hadSeed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (hadSeed) old <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  kind <- RNGkind()
  function() {
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    if (hadSeed) assign(".Random.seed", old, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  }
}
