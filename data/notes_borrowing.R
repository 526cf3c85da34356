# The network as vellorinNetwork("notes_borrowing") reads it, for data(notes_borrowing).
notes_borrowing <- as.matrix(utils::read.csv(system.file("extdata", "notes_borrowing.csv", package = "Vellorin"),
                                row.names = 1, check.names = FALSE))
