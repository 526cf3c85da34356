test_that("the library reports the version of the headers it was built from", {
  h <- readLines(system.file("include", "vellorin", "version.h", package = "VellorinCore"))
  v <- as.integer(sub(".*VERSION ", "", grep("define VELLORIN_HEADERS_VERSION", h, value = TRUE)))
  expect_identical(headersVersion(), v)
})
