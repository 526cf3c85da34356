# The networks that come with the package.

#' The networks that come with the package
#'
#' Reads one of the two bundled networks as a numeric matrix with unit names.
#'
#' * `"baker"`: citations among 20 social-work journals (Baker 1992), a
#'   valued one-mode network; cell (i, j) counts citations in journal i of
#'   journal j, the diagonal holds self-citations.
#' * `"notes_borrowing"`: a small valued one-mode network of note borrowing
#'   among 13 units (`s1` to `s13`).
#'
#' The CSV files are in the package's `extdata` directory
#' (`system.file("extdata", package = "Vellorin")`); `data(baker)` and
#' `data(notes_borrowing)` read them too, and `data(package = "Vellorin")`
#' lists them.
#'
#' @aliases baker notes_borrowing
#' @param name `"baker"` or `"notes_borrowing"`.
#' @return A square numeric matrix with row and column names.
#' @references Baker, D. R. (1992). A structural analysis of social work
#'   journal network: 1985-1986. *Journal of Social Service Research*, 15(3-4),
#'   153-168.
#' @examples
#' baker <- vellorinNetwork("baker")
#' dim(baker)
#' baker[1:5, 1:5]
#' @export
vellorinNetwork <- function(name = c("baker", "notes_borrowing")) {
  name <- match.arg(name)
  file <- system.file("extdata", paste0(name, ".csv"), package = "Vellorin")
  as.matrix(utils::read.csv(file, row.names = 1, check.names = FALSE))
}
