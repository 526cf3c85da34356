diagonal_message <- "Unknow diagonal parameter\nOptions are: [ same, ignore, seperate ]\n"
border_message <- "Unknown border type\nOptions are: [ none, inside, outside ]\n"

test_that("option words match case-insensitively and give their option", {
  M <- as_cube(c(1, 3, 2, 4))
  words <- list(same = c("same", "SAME", "sAmE"), ignore = c("ignore", "IGNORE", "Ignore"),
                seperate = c("seperate", "Seperate", "SEPERATE"))
  for (canonical in names(words)) {
    expected <- call_crit(M = M, diagonal = canonical)
    for (word in words[[canonical]]) {
      expect_identical(call_crit(M = M, diagonal = word), expected, info = word)
    }
  }
  bml <- array(3, c(1, 1, 1))
  bmu <- array(3, c(1, 1, 1))
  inside <- call_means(M = M, borderType = "inside", bml = bml, bmu = bmu)
  expect_identical(call_means(M = M, borderType = "Inside", bml = bml, bmu = bmu), inside)
  expect_identical(call_means(M = M, borderType = "OUTSIDE", bml = bml, bmu = bmu),
                   call_means(M = M, borderType = "outside", bml = bml, bmu = bmu))
  expect_identical(call_means(M = M, borderType = "NoNe"), call_means(M = M))
})

test_that("unknown option words are refused with the exact messages", {
  for (word in c("separate", "", " same", "same ", "NA", "none", "sam\u00e9")) {
    expect_native_error(call_crit(diagonal = word), diagonal_message, "Rcpp::exception")
  }
  for (word in c("seperate", "", "inside ", "in side", "same")) {
    expect_native_error(call_means(borderType = word), border_message, "Rcpp::exception")
  }
  expect_native_error(call_crit(diagonal = NA_character_), diagonal_message)
  # Both words bad: the diagonal is parsed first, in every routine.
  expect_native_error(call_tarvex(diagonal = "x", borderType = "y"), diagonal_message)
  expect_native_error(call_means(diagonal = "x", borderType = "y"), diagonal_message)
  expect_native_error(call_crit(diagonal = "x", borderType = "y"), diagonal_message)
  # The options are parsed before the bounds or the data are looked at.
  expect_native_error(call_crit(clu = 7L, borderType = "y"), border_message)
})
