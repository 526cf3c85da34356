# Partition keys: equal for partitions equal up to the numbering of their
# groups, whatever the group numbers.

test_that("a key does not depend on the numbers of the groups, even the largest ones", {
  clu <- c(0L, 2L, 2L, 1L, 0L, 3L)
  key <- partitionKey(clu)
  renamed <- c(7L, .Machine$integer.max, .Machine$integer.max, 5L, 7L, 0L)
  # Group numbers up to the largest integer: no table of that size, no overflow.
  expect_identical(partitionKey(renamed), key)
  expect_identical(partitionKey(c(1L, 0L, 0L, 2L, 1L, 3L)), key)
  expect_false(identical(partitionKey(c(0L, 2L, 2L, 1L, 1L, 3L)), key))
  expect_identical(partitionKey(integer(0)), partitionKey(integer(0)))
  expect_error(partitionKey(c(0L, NA)), "'clu'")
  expect_error(partitionKey(c(0L, -1L)), "'clu'")
})
