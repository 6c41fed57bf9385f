# What the horseshoe's scale move (the global scale against the local ones, docs/priors.md)
# buys: min bulk ESS per second and max Rhat over the coefficients, with and without the move,
# 4 chains run one after another on one thread, the default coefficient draw (auto),
# intercept unpenalised. Problems: the vignette's p > n design (n = 60, intercept and 99
# independent covariates, slopes 3, -2, 1.5, the rest 0) and a sparse p < n one (n = 300,
# intercept and 40 covariates, five slopes 1, -1, 0.5, -0.5, 0.25).
#
#   Rscript bench/horseshoe_scale.R --chain-draws=PATH [--sweeps=4000] [--seeds=3] [--out=FILE]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "chain_draws.R"))
opt <- comparison_options()

sparse_problem <- function(n, k, effects, seed) {
  set.seed(seed)
  z <- matrix(rnorm(n * k), n)
  y <- 1 + drop(z[, seq_along(effects)] %*% effects) + rnorm(n)
  standardise(cbind(1, z), y)
}
problems <- list(`p > n (60, 100)` = sparse_problem(60, 99, c(3, -2, 1.5), 60),
                 `sparse (300, 41)` = sparse_problem(300, 40, c(1, -1, 0.5, -0.5, 0.25), 61))

rows <- list()
for (name in names(problems)) {
  pr <- problems[[name]]
  for (seed in seq_len(opt$seeds)) {
    res <- lapply(c(0L, 1L), function(move) {
      r <- run_chain_draws(opt$binary, pr$x, pr$y, 0.5, opt$sweeps, opt$warmup, 4L,
                           threads = 1L,
                           seed = 2000L + seed, prior = "horseshoe", algorithm = "auto",
                           settings = paste0("horseshoe_scale_move=", move))
      c(seconds = r$seconds, convergence(r$draws))
    })
    rows[[length(rows) + 1L]] <- move_comparison_row(res[[1]], res[[2]], problem = name,
                                                      seed = seed)
  }
}
report_comparison(rows, opt$out)
