# Robustness of the working likelihood to gross errors in the response, and what the robust
# default costs where there are none. Candidates (continuous family):
#   sd_drawn      response divided by its sd, sigma drawn from its conditional (robust = FALSE)
#   robust_drawn  response divided by its median absolute deviation, sigma drawn
#   sd_held       response divided by its sd, sigma held at the rows' count over their total
#                 check loss in a quantile-regression fit, gross errors skipped
#                 (samplers/scale_calibration.hpp)
#   robust_held   both (the package's default, robust = TRUE)
#   mixture       observation-level precisions, lambda_i ~ Gamma(nu / 2, nu / 2) (--df, default
#                 4), robust scaling, sigma drawn
# Studies (--what, comma-separated):
#   outliers  the design of the outlier report: 100 rows, y = 1 + x + N(0, 1), one response
#             replaced by 1e4, 1e6 or 1e10, or 5 of them by 1e8; tau 0.5
#   grid      AR(0.8) covariates, p = 10, n = 100 / 500 / 2000 (--n), tau 0.5 / 0.9, normal,
#             t3 or heteroscedastic errors; coverage, RMSE and width against quantreg::rq
#   real      MASS::Boston (medv ~ .), tau 0.5 / 0.75: strong slopes against rq; and
#             semi-synthetic responses on public designs (X from the data, truth from rq,
#             residuals resampled)
#   stackloss the 21-row data set: interval widths against rq's, with sigma held and with sigma
#             drawn under several gamma priors
#   binary    a mislabelled point far out in x, the held-out classification of clean data, and
#             the convergence warnings on infert, for the plain and the mixture links
# Usage (after installing the package into build/rpkg-lib):
#   R_LIBS=build/rpkg-lib Rscript scripts/robust-study/study.R --what=outliers,grid \
#     --reps=20 --workers=4
suppressPackageStartupMessages({
  library(quantreg)
  library(qrshrink)
  library(parallel)
})
source(file.path("bench", "chain_draws.R"))  # bench_option(), run from the repository's root
option <- bench_option
what <- strsplit(option("what", "outliers"), ",")[[1]]
reps <- as.integer(option("reps", 20))
workers <- as.integer(option("workers", 4))
mixture_df <- as.numeric(option("df", 4))
candidates <- strsplit(option("candidates", "sd_drawn,robust_drawn,sd_held,robust_held,mixture"),
                       ",")[[1]]
options(width = 200, warn = 1)
q <- asNamespace("qrshrink")

# One fit of a candidate through the package's own pipeline (its standardisation, the native
# run and the back-transformation), 4 chains of 4000 sweeps with half warm-up, the default
# prior. Returns the pooled coefficient draws and sigma (the scale) draws in the data's units,
# and the design.
candidate_fit <- function(candidate, x, y, tau, prior = qrshrink_prior(), seed = 1L,
                          iter = 4000L, chains = 4L, family = "continuous", df = mixture_df) {
  robust_scale <- candidate %in% c("robust_drawn", "robust_held", "mixture")
  held <- candidate %in% c("sd_held", "robust_held")
  scaling <- q$design_scaling(x, y, family, TRUE, TRUE, robust = robust_scale)
  xw <- q$scale_design(x, scaling)
  yw <- if (family == "continuous") q$scale_response(y, scaling) else y
  fixed <- if (held && family == "continuous") q$native_calibrated_sigma(xw, yw, tau)
  unpenalised <- colnames(x) == "(Intercept)"
  config <- q$run_config(xw, yw, family = family, tau = tau, chains = seq_len(chains),
                         seed = seed, iter = iter, warmup = iter %/% 2L, thin = 1L,
                         prior = prior, sampler = "calibrated", algorithm = "auto",
                         unpenalised = unpenalised, threads = 1L, progress = FALSE,
                         fixed_sigma = fixed,
                         mixture_df = if (candidate == "mixture") df else 0)
  raw <- q$run_native(config)
  fit <- suppressWarnings(q$assemble_fit(raw, x, tau, chains, iter, iter %/% 2L, 1L, scaling,
                                         prior, unpenalised))
  d <- fit$draws[[1]]
  b <- matrix(d, ncol = dim(d)[3], dimnames = list(NULL, colnames(x)))
  rhat <- apply(d, 3, posterior::rhat)
  ess <- apply(d, 3, posterior::ess_bulk)
  list(beta = b, sigma = if (!is.null(fit$sigma)) as.vector(fit$sigma[[1]]), x = x, y = y,
       tau = tau, rhat = max(rhat), ess = min(ess))
}

# Medians, plain and sandwich-adjusted 95% intervals, as summary() computes them.
candidate_table <- function(f) {
  b <- f$beta
  out <- data.frame(median = apply(b, 2, median),
                    lower = apply(b, 2, quantile, 0.025, names = FALSE),
                    upper = apply(b, 2, quantile, 0.975, names = FALSE))
  if (!is.null(f$sigma)) {
    # The fit's sigma is the asymmetric-Laplace scale; the sandwich takes the precision.
    v <- q$native_adjusted_cov(b, f$x, f$y, f$tau, sigma = 1 / f$sigma)
    sd <- sqrt(pmax(diag(v), 0))
    out$adj_lower <- out$median - qnorm(0.975) * sd
    out$adj_upper <- out$median + qnorm(0.975) * sd
  }
  out
}

# rq's estimate and 95% intervals: nid (iid where nid fails) and, on request, rank inversion.
rq_table <- function(x, y, tau, rank = FALSE) {
  fit <- rq(y ~ x - 1, tau = tau)
  co <- tryCatch(summary(fit, se = "nid")$coefficients,
                 error = function(e) summary(fit, se = "iid")$coefficients)
  out <- data.frame(est = co[, 1], lower = co[, 1] - qnorm(0.975) * co[, 2],
                    upper = co[, 1] + qnorm(0.975) * co[, 2])
  if (rank) {
    r <- suppressWarnings(summary(fit, se = "rank"))$coefficients
    out$rank_lower <- r[, 2]
    out$rank_upper <- r[, 3]
  }
  out
}

print_table <- function(title, tab) {
  cat("\n==", title, "\n")
  print(tab, row.names = FALSE)
}

# ------------------------------------------------------------------ outliers
run_outliers <- function() {
  set.seed(42)
  d <- data.frame(x1 = rnorm(100))
  d$y <- 1 + d$x1 + rnorm(100)
  x <- cbind("(Intercept)" = 1, x1 = d$x1)
  cases <- list("none" = integer(), "1e4" = 1L, "1e6" = 1L, "1e10" = 1L, "5% at 1e8" = 1:5)
  value <- c("none" = NA, "1e4" = 1e4, "1e6" = 1e6, "1e10" = 1e10, "5% at 1e8" = 1e8)
  rows <- list()
  for (case in names(cases)) {
    y <- d$y
    y[cases[[case]]] <- value[[case]]
    r <- rq_table(x, y, 0.5, rank = TRUE)
    for (cand in candidates) {
      t <- candidate_table(candidate_fit(cand, x, y, 0.5))
      rows[[length(rows) + 1]] <- data.frame(
        outlier = case, candidate = cand, intercept = signif(t$median[1], 4),
        slope = signif(t$median[2], 4), lower = signif(t$lower[2], 4),
        upper = signif(t$upper[2], 4), adj_lower = signif(t$adj_lower[2], 4),
        adj_upper = signif(t$adj_upper[2], 4),
        dist_rq = signif(max(abs(t$median - r$est)), 3),
        width_nid = signif((t$upper[2] - t$lower[2]) / (r$upper[2] - r$lower[2]), 3),
        width_rank = signif((t$upper[2] - t$lower[2]) / (r$rank_upper[2] - r$rank_lower[2]), 3),
        adj_width_nid = signif((t$adj_upper[2] - t$adj_lower[2]) / (r$upper[2] - r$lower[2]), 3))
    }
    rows[[length(rows) + 1]] <- data.frame(
      outlier = case, candidate = "rq (nid; rank)", intercept = signif(r$est[1], 4),
      slope = signif(r$est[2], 4), lower = signif(r$lower[2], 4), upper = signif(r$upper[2], 4),
      adj_lower = signif(r$rank_lower[2], 4), adj_upper = signif(r$rank_upper[2], 4),
      dist_rq = 0, width_nid = 1,
      width_rank = signif((r$upper[2] - r$lower[2]) / (r$rank_upper[2] - r$rank_lower[2]), 3),
      adj_width_nid = NA)
  }
  print_table("outliers: y = 1 + x + N(0, 1), n = 100, tau 0.5 (dist_rq: largest |median - rq|)",
              do.call(rbind, rows))
}

# ------------------------------------------------------------------ grid
grid_cells <- function() {
  beta <- c(1, 0.5, 0, 0, 1, 0, 0, 0.25, 0, 0)
  p <- length(beta)
  chol_ar <- chol(0.8^abs(outer(seq_len(p), seq_len(p), "-")))
  cells <- list()
  sizes <- as.integer(strsplit(option("n", "100,500,2000"), ",")[[1]])
  for (n in sizes) for (tau in c(0.5, 0.9)) for (noise in c("normal", "t3", "hetero")) {
    cells[[length(cells) + 1]] <- local({
      n <- n; tau <- tau; noise <- noise
      list(n = n, tau = tau, noise = noise, make = function(r) {
        set.seed(100000L * r + n + round(100 * tau) + match(noise, c("normal", "t3", "hetero")))
        x <- matrix(rnorm(n * p), n) %*% chol_ar
        # The error's scale is even in x_3 and the design symmetric about 0, so every slope
        # at every tau is beta; only the intercept moves.
        e <- switch(noise, normal = rnorm(n), t3 = rt(n, 3),
                    hetero = (1 + 0.5 * abs(x[, 3])) * rnorm(n))
        y <- 1 + drop(x %*% beta) + e
        colnames(x) <- paste0("x", seq_len(p))
        list(x = cbind("(Intercept)" = 1, x), y = y, truth = beta, nonnull = beta != 0,
             unit = apply(x, 2, sd) / sd(y))
      })
    })
  }
  cells
}

# Scores of one replication: errors on the standardised scale, coverage and widths of the
# non-null slopes (width against rq's nid interval).
score <- function(t, r, d) {
  t <- t[-1, ]
  r <- r[-1, ]
  cover <- function(lo, hi) (lo <= d$truth & d$truth <= hi)[d$nonnull]
  list(err = (t$median - d$truth) * d$unit, rq_err = (r$est - d$truth) * d$unit,
       plain = cover(t$lower, t$upper), adjusted = cover(t$adj_lower, t$adj_upper),
       rq_cover = cover(r$lower, r$upper),
       width = ((t$upper - t$lower) / (r$upper - r$lower))[d$nonnull],
       adj_width = ((t$adj_upper - t$adj_lower) / (r$upper - r$lower))[d$nonnull])
}

cell_summary <- function(runs) {
  pick <- function(f) unlist(lapply(runs, `[[`, f))
  data.frame(plain = round(mean(pick("plain")), 3), adjusted = round(mean(pick("adjusted")), 3),
             rq_cover = round(mean(pick("rq_cover")), 3),
             rmse_ratio = round(sqrt(mean(pick("err")^2)) / sqrt(mean(pick("rq_err")^2)), 3),
             width = round(median(pick("width")), 3),
             adj_width = round(median(pick("adj_width")), 3),
             max_rhat = round(max(pick("rhat")), 3), min_ess = round(min(pick("ess"))))
}

run_grid <- function() {
  cells <- grid_cells()
  jobs <- expand.grid(cell = seq_along(cells), cand = candidates, stringsAsFactors = FALSE)
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    cell <- cells[[jobs$cell[k]]]
    runs <- lapply(seq_len(reps), function(r) {
      d <- cell$make(r)
      f <- candidate_fit(jobs$cand[k], d$x, d$y, cell$tau, seed = 100L * r + 7L)
      s <- score(candidate_table(f), rq_table(d$x, d$y, cell$tau), d)
      c(s, rhat = f$rhat, ess = f$ess)
    })
    cbind(data.frame(n = cell$n, tau = cell$tau, noise = cell$noise, candidate = jobs$cand[k]),
          cell_summary(runs))
  }, mc.cores = workers, mc.preschedule = FALSE)
  tab <- do.call(rbind, res)
  tab <- tab[order(tab$n, tab$tau, tab$noise, match(tab$candidate, candidates)), ]
  print_table(paste0("grid: AR(0.8), p = 10, ", reps, " replications; coverage of the 4 ",
                     "non-null slopes; rmse and widths against rq (nid)"), tab)
}

# ------------------------------------------------------------------ real data
run_real <- function() {
  boston <- MASS::Boston
  x <- model.matrix(medv ~ ., boston)
  rows <- list()
  for (tau in c(0.5, 0.75)) {
    r <- rq_table(x, boston$medv, tau)
    z <- r$est / ((r$upper - r$lower) / (2 * qnorm(0.975)))
    strong <- which(abs(z) > 3 & colnames(x) != "(Intercept)")
    se <- (r$upper - r$lower) / (2 * qnorm(0.975))
    for (cand in candidates) {
      t <- candidate_table(candidate_fit(cand, x, boston$medv, tau, iter = 8000L))
      dev <- abs(t$median - r$est) / se
      rows[[length(rows) + 1]] <- data.frame(
        tau = tau, candidate = cand, strong = length(strong),
        within_2se = sum(dev[strong] <= 2), worst_se = round(max(dev[strong]), 2),
        width = round(median(((t$upper - t$lower) / (r$upper - r$lower))[strong]), 3),
        adj_width = round(median(((t$adj_upper - t$adj_lower) / (r$upper - r$lower))[strong]), 3))
    }
  }
  print_table("Boston (medv ~ .): strong slopes (|rq z| > 3, nid) against rq", do.call(rbind, rows))

  designs <- list(
    mtcars = list(data = mtcars, response = "mpg"),
    UScrime = list(data = MASS::UScrime, response = "y"),
    barro = list(data = local({ e <- new.env(); data(barro, package = "quantreg", envir = e); e$barro }),
                 response = "y.net"),
    Boston = list(data = MASS::Boston, response = "medv"))
  jobs <- expand.grid(design = names(designs), tau = c(0.5, 0.9), cand = candidates,
                      stringsAsFactors = FALSE)
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    dd <- designs[[jobs$design[k]]]
    tau <- jobs$tau[k]
    xd <- as.matrix(dd$data[, setdiff(names(dd$data), dd$response)])
    x <- cbind("(Intercept)" = 1, xd)
    truth_fit <- rq.fit(x, dd$data[[dd$response]], tau = tau)
    truth <- truth_fit$coefficients[-1]
    runs <- lapply(seq_len(reps), function(r) {
      set.seed(7919L * r + match(jobs$design[k], names(designs)) * 31L + round(100 * tau))
      y <- drop(x %*% truth_fit$coefficients) + sample(truth_fit$residuals, nrow(x), TRUE)
      d <- list(truth = truth, nonnull = rep(TRUE, length(truth)),
                unit = apply(xd, 2, sd) / sd(y))
      f <- candidate_fit(jobs$cand[k], x, y, tau, seed = 100L * r + 7L)
      c(score(candidate_table(f), rq_table(x, y, tau), d), rhat = f$rhat, ess = f$ess)
    })
    cbind(data.frame(design = jobs$design[k], n = nrow(x), p = ncol(xd), tau = tau,
                     candidate = jobs$cand[k]), cell_summary(runs))
  }, mc.cores = workers, mc.preschedule = FALSE)
  tab <- do.call(rbind, res)
  tab <- tab[order(tab$design, tab$tau, match(tab$candidate, candidates)), ]
  print_table(paste0("semi-synthetic: X from the data, rq's fit as the truth, its residuals ",
                     "resampled; ", reps, " replications; every slope"), tab)
}

# ------------------------------------------------------------------ stackloss
run_stackloss <- function() {
  x <- model.matrix(stack.loss ~ ., stackloss)
  y <- stackloss$stack.loss
  rows <- list()
  for (tau in c(0.5, 0.75)) {
    r <- rq_table(x, y, tau, rank = TRUE)
    add <- function(label, t) {
      rows[[length(rows) + 1]] <<- data.frame(
        tau = tau, fit = label,
        width_nid = round(median(((t$upper - t$lower) / (r$upper - r$lower))[-1]), 3),
        width_rank = round(median(((t$upper - t$lower) / (r$rank_upper - r$rank_lower))[-1]), 3),
        adj_width_nid = round(median(((t$adj_upper - t$adj_lower) / (r$upper - r$lower))[-1]), 3))
    }
    add("robust_held", candidate_table(candidate_fit("robust_held", x, y, tau, iter = 20000L)))
    for (shape in c(1, 0.01)) for (rate in c(1, 0.1, 0.01, 0.001)) {
      prior <- qrshrink_prior(sigma_shape = shape, sigma_rate = rate)
      for (cand in c("sd_drawn", "robust_drawn")) {
        t <- candidate_table(candidate_fit(cand, x, y, tau, prior = prior, iter = 20000L))
        add(sprintf("%s, Gamma(%g, %g)", cand, shape, rate), t)
      }
    }
  }
  print_table("stackloss (21 rows, 3 slopes): median over the slopes of the width ratio to rq",
              do.call(rbind, rows))
}

# ------------------------------------------------------------------ binary
binary_fit <- function(df, x, y, tau, seed = 1L) {
  f <- candidate_fit(if (df > 0) "mixture" else "sd_drawn", x, y, tau, seed = seed,
                     iter = 10000L, family = "binary", df = df)
  list(beta = apply(f$beta, 2, median), rhat = f$rhat, ess = f$ess)
}

run_binary <- function() {
  dfs <- as.numeric(strsplit(option("binary-df", "0,2,4,8"), ",")[[1]])
  # A mislabelled point far out in x: latent y* = 0.3 + x + noise (tau-quantile 0), n = 200,
  # then rows at x = 6, 8, 10 with outcome 0 added; the slope's change against the clean fit.
  jobs <- expand.grid(df = dfs, tau = c(0.25, 0.5, 0.75), r = seq_len(reps))
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    tau <- jobs$tau[k]
    set.seed(77L * jobs$r[k] + round(100 * tau))
    n <- 200L
    xv <- rnorm(n)
    y <- as.numeric(0.3 + xv + (rnorm(n) - qnorm(tau)) > 0)
    x <- cbind("(Intercept)" = 1, x = xv)
    clean <- binary_fit(jobs$df[k], x, y, tau, seed = jobs$r[k])
    one <- binary_fit(jobs$df[k], rbind(x, c(1, 6)), c(y, 0), tau, seed = jobs$r[k])
    three <- binary_fit(jobs$df[k], rbind(x, cbind(1, c(6, 8, 10))), c(y, 0, 0, 0), tau,
                        seed = jobs$r[k])
    # Held-out rows: share classified as the true tau-th latent quantile rule does.
    xn <- rnorm(5000)
    right <- 0.3 + xn > 0
    agree <- mean((clean$beta[1] + clean$beta[2] * xn > 0) == right)
    data.frame(df = jobs$df[k], tau = tau, slope_one = one$beta[2] / clean$beta[2],
               slope_three = three$beta[2] / clean$beta[2],
               boundary = -clean$beta[1] / clean$beta[2], agree = agree,
               rhat = max(clean$rhat, one$rhat, three$rhat), ess = min(clean$ess))
  }, mc.cores = workers, mc.preschedule = FALSE)
  res <- do.call(rbind, res)
  agg <- do.call(rbind, lapply(split(res, list(res$df, res$tau)), function(d) {
    data.frame(df = d$df[1], tau = d$tau[1],
               slope_one = round(median(d$slope_one), 3),
               slope_three = round(median(d$slope_three), 3),
               boundary = round(median(d$boundary), 3), agree = round(mean(d$agree), 3),
               max_rhat = round(max(d$rhat), 3), min_ess = round(min(d$ess)))
  }))
  print_table(paste0("binary: y* = 0.3 + x + noise, n = 200, ", reps, " replications; slope ",
                     "with 1 or 3 mislabelled far rows over the clean slope (median); true ",
                     "boundary -0.3; held-out agreement with the true rule"),
              agg[order(agg$tau, agg$df), ])

  # infert, as the package's binary default fits it: convergence warnings over seeds.
  xi <- model.matrix(case ~ age + parity + induced + spontaneous, infert)
  jobs <- expand.grid(df = dfs, seed = seq_len(reps))
  res <- mclapply(seq_len(nrow(jobs)), function(k) {
    f <- candidate_fit(if (jobs$df[k] > 0) "mixture" else "sd_drawn", xi, infert$case, 0.5,
                       seed = jobs$seed[k], iter = 10000L, family = "binary", df = jobs$df[k])
    data.frame(df = jobs$df[k], warned = f$rhat > 1.01 || f$ess < 400, rhat = f$rhat, ess = f$ess)
  }, mc.cores = workers, mc.preschedule = FALSE)
  res <- do.call(rbind, res)
  agg <- do.call(rbind, lapply(split(res, res$df), function(d) {
    data.frame(df = d$df[1], warned = round(mean(d$warned), 3),
               median_min_ess = round(median(d$ess)), max_rhat = round(max(d$rhat), 3))
  }))
  print_table(paste0("infert, tau 0.5, 10000 sweeps, ", reps, " seeds: share of fits that ",
                     "summary() would warn about (Rhat > 1.01 or ESS < 100 per chain)"), agg)
}

for (w in what) {
  switch(w, outliers = run_outliers(), grid = run_grid(), real = run_real(),
         stackloss = run_stackloss(), binary = run_binary(), stop("unknown study ", w))
}
