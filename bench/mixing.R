# Min bulk ESS per second of the coordinate update against the block draw, one chain on one
# core, over a grid of (n, p) with independent and AR(0.9) covariates: the measurements behind
# the automatic choice of resolve_algorithm (docs/coefficient-updates.md).
#
#   Rscript bench/mixing.R --chain-draws=PATH [--sweeps=2000] [--out=FILE]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "chain_draws.R"))
binary <- bench_option("chain-draws")
sweeps <- as.integer(bench_option("sweeps", "2000"))
out <- bench_option("out")
warmup <- sweeps %/% 2L

grid <- expand.grid(n = c(200L, 1000L, 5000L), p = c(5L, 20L, 50L, 100L), rho = c(0, 0.9))
grid <- grid[grid$p < grid$n / 2, ]
rows <- list()
for (g in seq_len(nrow(grid))) {
  n <- grid$n[g]; p <- grid$p[g]; rho <- grid$rho[g]
  d <- simulate_design(n, p, 0.5, rho)
  s <- standardise(d$x, d$y)
  res <- lapply(c("incremental", "block"), function(a) {
    r <- run_chain_draws(binary, s$x, s$y, 0.5, sweeps, warmup, 1L, algorithm = a)
    cv <- convergence(r$draws)
    c(seconds = r$seconds, cv)
  })
  row <- data.frame(n = n, p = p, rho = rho,
                    coord_s = res[[1]][["seconds"]], block_s = res[[2]][["seconds"]],
                    coord_ess = res[[1]][["min_ess"]], block_ess = res[[2]][["min_ess"]])
  row$coord_ess_s <- row$coord_ess / row$coord_s
  row$block_ess_s <- row$block_ess / row$block_s
  row$ratio <- row$block_ess_s / row$coord_ess_s
  rows[[g]] <- row
  print(row, digits = 3, row.names = FALSE)
}
table <- do.call(rbind, rows)
print(table, digits = 3, row.names = FALSE)
if (!is.null(out)) utils::write.csv(table, out, row.names = FALSE)
