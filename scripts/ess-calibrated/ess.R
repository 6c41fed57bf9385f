# ESS per 1000 kept sweeps (coda::effectiveSize) of every coefficient chain written by draws.
# Usage: Rscript ess.R DIR
suppressMessages(library(coda))
dir <- commandArgs(TRUE)[1]
kept <- NA
rows <- list()
for (file in sort(list.files(dir, pattern = "\\.csv$", full.names = TRUE))) {
  d <- read.csv(file)
  kept <- nrow(d)
  ess <- vapply(d, function(v) if (var(v) > 0) effectiveSize(v) else NA_real_, 0) / kept * 1000
  coef <- as.integer(sub(".*_b", "", names(d)))
  tag <- strsplit(sub("\\.csv$", "", basename(file)), "_")[[1]]
  rows[[file]] <- data.frame(sampler = tag[1], errors = tag[2], n = sub("n", "", tag[3]),
    tau = as.numeric(sub("tau", "", tag[4])) / 100,
    intercept = median(ess[coef == 0], na.rm = TRUE),
    nonzero_slopes = median(ess[coef %in% 1:3], na.rm = TRUE),
    zero_slopes = median(ess[coef %in% 4:5], na.rm = TRUE),
    min_nonzero = min(ess[coef %in% 0:3], na.rm = TRUE))
}
out <- do.call(rbind, rows)
rownames(out) <- NULL
cat(sprintf("ESS per 1000 sweeps (median over %d replications x coefficients; %d kept sweeps)\n",
            5L, kept))
print(out[order(out$sampler, out$errors, as.integer(out$n), out$tau), ], digits = 3, row.names = FALSE)
