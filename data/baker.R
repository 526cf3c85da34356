# The network as vellorinNetwork("baker") reads it, for data(baker).
baker <- as.matrix(utils::read.csv(system.file("extdata", "baker.csv", package = "Vellorin"),
                                row.names = 1, check.names = FALSE))
