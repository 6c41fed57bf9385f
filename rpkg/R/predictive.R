# The working likelihood's pointwise log density and predictive draws, for loo and bayesplot.

# The index of the one level a per-level quantity is computed for.
pick_level <- function(object, tau) {
  if (is.null(tau)) {
    if (length(object$tau) == 1L) return(1L)
    arg_error("tau", "must pick one of the fitted levels (", paste(tau_text(object$tau), collapse = ", "),
              ") for a fit of several levels")
  }
  t <- if (is.numeric(tau) && length(tau) == 1L) which(abs(object$tau - tau) < 1e-9) else integer()
  if (length(t) != 1L) {
    arg_error("tau", "must be one of the fitted levels (", paste(tau_text(object$tau), collapse = ", "),
              "), not ", describe(tau))
  }
  t
}

# The design of `newdata` (the fit's own when NULL), with the rows that had a missing value
# flagged.
design_of <- function(object, newdata) {
  if (is.null(newdata)) return(list(x = object$x, ok = rep(TRUE, nrow(object$x))))
  if (!is.data.frame(newdata)) arg_error("newdata", "must be a data frame, not ", describe(newdata))
  tt <- delete.response(object$terms)
  mf <- tryCatch(model.frame(tt, newdata, na.action = na.pass, xlev = object$xlevels),
                 error = function(e) arg_error("newdata", "does not fit the model: ", conditionMessage(e)))
  x <- model.matrix(tt, mf, contrasts.arg = object$contrasts)
  ok <- rowSums(!is.finite(x)) == 0
  # model.matrix drops rows with NA only under na.omit; na.pass keeps them, so rows align.
  list(x = x, ok = ok)
}

# Pooled draws (chains stacked) of one level, optionally `draws` of them: evenly spaced within
# each chain, the chains' counts differing by at most one. `chain` is each row's chain.
level_draws <- function(object, t, draws) {
  b <- pooled(object$draws[[t]])
  s <- object$sigma[[t]]
  s <- if (is.null(s)) NULL else as.vector(s)
  chains <- dim(object$draws[[t]])[2L]
  kept <- dim(object$draws[[t]])[1L]
  chain <- rep(seq_len(chains), each = kept)
  idx <- seq_len(nrow(b))
  if (!is.null(draws)) {
    draws <- check_count(draws, "draws", upper = nrow(b))
    counts <- draws %/% chains + (seq_len(chains) <= draws %% chains)
    idx <- unlist(lapply(seq_len(chains), function(k) {
      if (counts[k] == 0L) return(integer())
      (k - 1L) * kept + unique(round(seq(1, kept, length.out = counts[k])))
    }))
  }
  list(beta = b[idx, , drop = FALSE], sigma = if (is.null(s)) NULL else s[idx], idx = idx,
       chain = chain[idx])
}

# The rows of a draw subset that give every chain the same count, for loo::relative_eff().
equal_chains <- function(chain) {
  counts <- tabulate(chain)
  counts <- counts[counts > 0L]
  keep <- unlist(lapply(unique(chain), function(k) which(chain == k)[seq_len(min(counts))]))
  sort(keep)
}

needs_sigma <- function(object, what) {
  if (object$family == "continuous" && is.null(object$sigma)) {
    stop(what, " needs the draws of the working likelihood's scale sigma, which the routines' ",
         "sampler does not record; refit with sampler = \"calibrated\"", call. = FALSE)
  }
}

# log P(y = 1) and log P(y = 0) of the binary working model: the latent response is the linear
# predictor plus asymmetric-Laplace noise of scale 1 whose tau-th quantile is 0, or with a
# heavier-tailed latent law (df > 0, see latent_df in qrshrink()) a gamma scale mixture of such
# laws, whose tails exp(-c) become (1 + 2 c / df)^(-df / 2).
binary_log_probs <- function(eta, tau, df = 0) {
  log_tail <- if (df > 0) function(c) -0.5 * df * log1p(2 * c / df) else function(c) -c
  pos <- eta > 0
  up <- log_tail((1 - tau) * pmax(eta, 0))
  down <- log_tail(-tau * pmin(eta, 0))
  l1 <- ifelse(pos, log1p(-tau * exp(up)), log(1 - tau) + down)
  l0 <- ifelse(pos, log(tau) + up, log1p(-(1 - tau) * exp(down)))
  list(event = l1, none = l0)
}

# The degrees of freedom of a binary fit's latent law (0: the asymmetric Laplace).
latent_df_of <- function(object) object$mixture_df %||% 0

# Pointwise working log-likelihood of draws (rows of `beta`, with their scales `sigma`) at
# observations (x, y): a draws x observations matrix, or a vector when either is one.
working_log_lik <- function(beta, sigma, x, y, tau, continuous, df = 0) {
  eta <- tcrossprod(beta, x)
  if (continuous) {
    r <- sweep(-eta, 2L, y, "+")
    out <- log(tau * (1 - tau) / sigma) - check_loss(r, tau) / sigma
  } else {
    lp <- binary_log_probs(eta, tau, df)
    yy <- matrix(y, nrow(eta), length(y), byrow = TRUE)
    out <- ifelse(yy == 1, lp$event, lp$none)
  }
  if (nrow(out) == 1L || ncol(out) == 1L) as.vector(out) else out
}

# The same for every row of `x`, filled in row blocks (memory: the result plus one block).
log_lik_design <- function(beta, sigma, x, y, tau, continuous, ok = rep(TRUE, nrow(x)),
                           df = 0) {
  out <- matrix(NA_real_, nrow(beta), nrow(x))
  rows_ok <- which(ok)
  for (rows in row_blocks(length(rows_ok), 4 * nrow(beta))) {
    cols <- rows_ok[rows]
    out[, cols] <- working_log_lik(beta, sigma, x[cols, , drop = FALSE], y[cols], tau, continuous,
                                   df)
  }
  out
}

# A draws x observations matrix costs `copies` times its doubles; above
# options(qrshrink.max_memory_gb) it is refused before it is made, with the way round it.
matrix_memory_gb <- function(draws, n, copies = 1) copies * as.double(draws) * n * 8 / 2^30

check_matrix_memory <- function(what, draws, n, copies, instead) {
  budget <- getOption("qrshrink.max_memory_gb", 4)
  need <- matrix_memory_gb(draws, n, copies)
  if (need > budget) {
    stop(structure(
      class = c("qrshrink_memory_error", "error", "condition"),
      list(message = paste0(what, ": the ", draws, " x ", n, " matrix of draws by observations ",
                            "needs an estimated ", format(signif(need, 3)), " GB, more than the ",
                            "limit of ", budget, " GB set by options(qrshrink.max_memory_gb = ); ",
                            instead),
           call = NULL)
    ))
  }
  invisible(need)
}

# loo's matrix route holds about this many draws x n copies at its peak (the log-likelihood and
# what loo::loo() makes from it: the negated log ratios, the smoothed log weights and their
# temporaries). Measured by scripts/loo-memory.sh: 7.1 copies above the fit at n = 20000 with
# 1000 and 2000 draws.
loo_matrix_copies <- 8

# The response of `newdata`, coded as the fit's, with the design.
response_design <- function(object, newdata) {
  if (is.null(newdata)) return(list(x = object$x, y = object$y, ok = rep(TRUE, length(object$y))))
  des <- design_of(object, newdata)
  y_raw <- tryCatch(model.response(model.frame(object$terms, newdata, na.action = na.pass,
                                               xlev = object$xlevels)),
                    error = function(e) arg_error("newdata", "must hold the response too: ",
                                                  conditionMessage(e)))
  y <- code_response_new(object, y_raw)
  list(x = des$x, y = y, ok = des$ok & !is.na(y))
}

# The pointwise log-likelihood as loo's function interface takes it: f(data_i, draws) with
# data_i rows of cbind(y, x) and draws a matrix of coefficient draws (and, continuous family,
# the scale sigma as its last column). Its environment holds three numbers, not the fit.
pointwise_log_lik <- function(p, tau, continuous, df = 0) {
  force(p)
  force(tau)
  force(continuous)
  force(df)
  function(data_i, draws, ...) {
    data_i <- as.matrix(data_i)
    draws <- as.matrix(draws)
    beta <- draws[, seq_len(p), drop = FALSE]
    sigma <- if (continuous) draws[, p + 1L] else NULL
    working_log_lik(beta, sigma, data_i[, -1L, drop = FALSE], data_i[, 1L], tau, continuous, df)
  }
}

pointwise_parts <- function(object, t, draws = NULL, newdata = NULL) {
  needs_sigma(object, "the pointwise log-likelihood")
  rd <- response_design(object, newdata)
  if (!all(rd$ok)) arg_error("newdata", "has rows with missing values, which loo cannot score")
  dr <- level_draws(object, t, draws)
  continuous <- object$family == "continuous"
  list(fun = pointwise_log_lik(ncol(rd$x), object$tau[t], continuous, latent_df_of(object)),
       data = cbind(y = rd$y, rd$x),
       draws = if (continuous) cbind(dr$beta, sigma = dr$sigma) else dr$beta,
       chain_id = dr$chain)
}

#' Working likelihood, predictive draws and model comparison
#'
#' The \pkg{rstantools} and \pkg{loo} generics for a fit, so that [loo::loo()],
#' [loo::waic()], [loo::loo_subsample()], [loo::kfold()] and
#' [bayesplot::pp_check()] work on it. Every draw matrix has one row per
#' posterior draw (chains stacked in order) and one column per observation. A
#' fit of several quantile levels needs `tau` to pick one. These functions
#' (but `posterior_linpred`, below) use the sampler's own draws: they are
#' statements about the working likelihood and its law of a new response, the
#' adjusted draws of the summaries are not a posterior of that likelihood, and
#' loo's importance weights need one.
#'
#' The likelihood is the **working likelihood** the sampler uses, not a model
#' of the errors the user believes: for the continuous family the
#' asymmetric-Laplace density with scale `sigma` whose tau-th quantile is
#' `x'beta`, so `log_lik` is, for draw s and observation i,
#' `log(tau (1 - tau) / sigma_s) - rho_tau(y_i - x_i'beta_s) / sigma_s` with
#' `rho_tau(r) = r (tau - (r < 0))` the check loss and `sigma` in the
#' response's units (brms's `asym_laplace` family). For the binary family it
#' is the Bernoulli log probability of the observed class when the latent
#' response is `x'beta` plus asymmetric-Laplace noise of scale 1 with tau-th
#' quantile 0, that is `P(y = 1) = 1 - tau exp(-(1 - tau) eta)` for
#' `eta = x'beta > 0` and `(1 - tau) exp(tau eta)` otherwise. The working
#' likelihood is what the posterior conditions on, so `loo`, `waic` and
#' `kfold` compare fits at the same tau (for example two sets of covariates
#' or two priors); they do not compare levels of tau, whose working
#' likelihoods differ.
#'
#' @section Memory and the pointwise route:
#' A draws x observations matrix is refused before it is made when its
#' estimated size is above `getOption("qrshrink.max_memory_gb", 4)` GB, with
#' the way round it. `log_lik(fit, pointwise = TRUE)` returns instead a
#' function for [loo::loo.function()], `f(data_i, draws)`, with the
#' attributes `data` (one row `cbind(y, x)` per observation), `draws` (one
#' row per draw: the coefficients and, continuous family, `sigma`) and
#' `chain_id`; each call scores one observation, so memory is of order draws
#' + observations. `loo(fit)` takes that route by itself when the matrix
#' would not fit (it says so); `pointwise = TRUE` or `FALSE` forces one.
#' `loo_subsample(fit, observations = 400)` scores a subsample of the
#' observations with loo's difference estimator, through the same function
#' (the relative efficiency `r_eff` is the mean over the subsample's
#' size of randomly chosen observations).
#'
#' @section K-fold cross-validation:
#' `kfold(fit, K = 10)` refits the model K times, each time without one fold
#' of the observations, with the fit's own settings (prior, sweeps, chains,
#' seed, standardisation), and scores the held-out observations by their log
#' predictive density `log mean_s p(y_i | beta_s, sigma_s)`. Folds are random
#' (R's generator, so [set.seed()] repeats them) unless `folds` gives each
#' observation's fold. The result is a `kfold`/`loo` object that
#' [loo::loo_compare()] accepts, with `elpd_kfold`, `p_kfold` (the in-sample
#' log predictive density minus `elpd_kfold`) and `kfoldic`.
#'
#' `posterior_linpred` gives `x'beta`: the tau-th conditional quantile
#' (binary: of the latent response), from the adjusted draws by default for a
#' continuous response, like [predict()][predict.qrshrink] (its quantiles are
#' `predict(interval = "credible")`'s; `adjusted = FALSE`: the sampler's
#' draws). `posterior_epred` gives the mean of the
#' working model's predictive law: `x'beta + sigma (1 - 2 tau) / (tau (1 - tau))`
#' for the continuous family and `P(y = 1)` for the binary family (also what
#' `posterior_linpred(transform = TRUE)` returns). `posterior_predict` draws
#' new responses from the working model (binary: 0/1).
#'
#' The fit's own `sigma` draws are needed for the continuous family; the
#' routines' sampler (`sampler = "routines"`) does not record them, and these
#' functions then stop.
#'
#' @param object,x A `qrshrink` fit.
#' @param newdata A data frame of new observations (default the fit's own
#'   data); `log_lik` needs the response in it too. Rows with a missing value
#'   give `NA` columns.
#' @param tau The quantile level (one of the fitted levels); needed when the
#'   fit has several.
#' @param draws Number of posterior draws to use, evenly spaced within each
#'   chain (default all).
#' @param pointwise `log_lik`: return the pointwise function instead of the
#'   matrix? `loo`, `waic`: use it? (default: when the matrix would exceed the
#'   memory limit).
#' @param observations `loo_subsample`: how many observations to score (or
#'   their indices), as for [loo::loo_subsample()].
#' @param K,folds `kfold`: the number of folds, or each observation's fold
#'   (whole numbers 1 to K).
#' @param cores Cores for loo's computations and, in `kfold`, for the refits
#'   (default: the fit's own).
#' @param transform For `posterior_linpred`: return `posterior_epred` instead?
#' @param adjusted For `posterior_linpred`: from the adjusted draws (default
#'   for a continuous response) or the sampler's?
#' @param seed Seed for R's random number generator (`posterior_predict`).
#' @param type For `pp_check`: the \pkg{bayesplot} `ppc_` function's name
#'   without the prefix; default `"dens_overlay"` (binary: `"bars"`).
#' @param ndraws For `pp_check`: number of replicated data sets drawn.
#' @param ... For `loo`, `waic` and `loo_subsample`: passed to the \pkg{loo}
#'   function they call; for `pp_check`: passed to the `ppc_` function.
#'   Otherwise unused, and an error if given.
#' @return `log_lik`, `posterior_predict`, `posterior_epred` and
#'   `posterior_linpred`: a draws x observations matrix (`log_lik` with
#'   `pointwise = TRUE`: a function, see above). `loo`, `waic`,
#'   `loo_subsample`, `kfold`: the \pkg{loo} objects. `pp_check`: a ggplot
#'   object.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 9)
#' dim(log_lik(fit, draws = 100))
#' if (requireNamespace("loo", quietly = TRUE)) {
#'   loo::loo(fit)
#'   loo::loo(fit, draws = 400)
#'   f <- log_lik(fit, pointwise = TRUE)
#'   loo::loo(f, data = attr(f, "data"), draws = attr(f, "draws"),
#'            r_eff = rep(1, nobs(fit)))
#' }
#' if (requireNamespace("bayesplot", quietly = TRUE)) bayesplot::pp_check(fit)
#' @name qrshrink-predictive
NULL

#' @rdname qrshrink-predictive
#' @export
log_lik.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL, pointwise = FALSE,
                             ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "log_lik()")
  if (check_flag(pointwise, "pointwise")) {
    parts <- pointwise_parts(object, t, draws, newdata)
    return(structure(parts$fun, data = parts$data, draws = parts$draws, chain_id = parts$chain_id))
  }
  rd <- response_design(object, newdata)
  dr <- level_draws(object, t, draws)
  check_matrix_memory("log_lik()", nrow(dr$beta), nrow(rd$x), 1,
                      paste0("use fewer draws (draws = ), or the pointwise route: ",
                             "log_lik(fit, pointwise = TRUE) for loo::loo(), which loo(fit) ",
                             "takes by itself"))
  out <- log_lik_design(dr$beta, dr$sigma, rd$x, rd$y, object$tau[t],
                        object$family == "continuous", rd$ok, latent_df_of(object))
  colnames(out) <- rownames(rd$x)
  out
}

# The 0/1 (or numeric) response of new data, coded as the fit's response was.
code_response_new <- function(object, y) {
  if (object$family == "continuous") return(as.numeric(y))
  switch(object$response$type,
         factor = as.numeric(as.character(y) == object$response$levels[2L]),
         as.numeric(y))
}

# Draws x rows of the linear predictor, filled in row blocks, with the memory check; from the
# adjusted coefficient draws when asked (the same selection of draws).
linear_predictor <- function(object, t, draws, newdata, what, adjusted = FALSE) {
  des <- design_of(object, newdata)
  dr <- level_draws(object, t, draws)
  if (adjusted) dr$beta <- coefficient_draws(object, t, TRUE)[dr$idx, , drop = FALSE]
  check_matrix_memory(what, nrow(dr$beta), nrow(des$x), 1, "use fewer draws (draws = )")
  out <- matrix(NA_real_, nrow(dr$beta), nrow(des$x), dimnames = list(NULL, rownames(des$x)))
  rows_ok <- which(des$ok)
  for (rows in row_blocks(length(rows_ok), nrow(dr$beta))) {
    cols <- rows_ok[rows]
    out[, cols] <- tcrossprod(dr$beta, des$x[cols, , drop = FALSE])
  }
  list(eta = out, sigma = dr$sigma)
}

#' @rdname qrshrink-predictive
#' @export
posterior_linpred.qrshrink <- function(object, transform = FALSE, newdata = NULL, tau = NULL,
                                       draws = NULL, adjusted = NULL, ...) {
  allowed_dots(character(), ...)
  if (check_flag(transform, "transform")) {
    return(posterior_epred.qrshrink(object, newdata = newdata, tau = tau, draws = draws))
  }
  linear_predictor(object, pick_level(object, tau), draws, newdata, "posterior_linpred()",
                   resolve_adjusted(object, adjusted))$eta
}

#' @rdname qrshrink-predictive
#' @export
posterior_epred.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "posterior_epred()")
  lp <- linear_predictor(object, t, draws, newdata, "posterior_epred()")
  tau_t <- object$tau[t]
  if (object$family == "binary") {
    return(exp(binary_log_probs(lp$eta, tau_t, latent_df_of(object))$event))
  }
  lp$eta + lp$sigma * (1 - 2 * tau_t) / (tau_t * (1 - tau_t))
}

#' @rdname qrshrink-predictive
#' @export
posterior_predict.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL,
                                       seed = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "posterior_predict()")
  if (!is.null(seed)) set.seed(check_seed(seed))
  lp <- linear_predictor(object, t, draws, newdata, "posterior_predict()")
  eta <- lp$eta
  noise <- matrix(ald_noise(length(eta), object$tau[t], latent_df_of(object)), nrow(eta))
  out <- if (object$family == "binary") (eta + noise > 0) + 0 else eta + noise * lp$sigma
  out[is.na(eta)] <- NA
  out
}

# The route a loo computation takes: the pointwise function when asked, or when the matrix
# route's estimate is above the memory limit (said in a message); an explicit
# pointwise = FALSE above the limit is refused.
loo_route <- function(x, t, draws, pointwise, what) {
  S <- if (is.null(draws)) length(x$draws[[t]]) %/% ncol(x$x) else draws
  n <- nrow(x$x)
  budget <- getOption("qrshrink.max_memory_gb", 4)
  need <- matrix_memory_gb(S, n, loo_matrix_copies)
  if (is.null(pointwise)) {
    if (need <= budget) return(FALSE)
    message("qrshrink: ", what, " with the ", S, " x ", n, " log-likelihood matrix would need ",
            "an estimated ", format(signif(need, 3)), " GB, more than the limit of ", budget,
            " GB (options(qrshrink.max_memory_gb)); computing it pointwise instead ",
            "(pointwise = TRUE: one observation at a time)")
    return(TRUE)
  }
  if (!check_flag(pointwise, "pointwise") && need > budget) {
    check_matrix_memory(what, S, n, loo_matrix_copies,
                        "use pointwise = TRUE (one observation at a time) or fewer draws (draws = )")
  }
  pointwise
}

# Relative efficiencies of exp(log-lik) from chains of equal length, the matrix route, a block
# of observations at a time so that no second draws x n matrix is made.
matrix_r_eff <- function(ll, chain, cores) {
  keep <- equal_chains(chain)
  unlist(lapply(row_blocks(ncol(ll), length(keep)), function(cols) {
    loo::relative_eff(exp(ll[keep, cols, drop = FALSE]), chain_id = chain[keep], cores = cores)
  }), use.names = FALSE)
}

function_r_eff <- function(parts, cores, rows = seq_len(nrow(parts$data))) {
  keep <- equal_chains(parts$chain_id)
  loo::relative_eff(parts$fun, chain_id = parts$chain_id[keep], cores = cores,
                    data = parts$data[rows, , drop = FALSE],
                    draws = parts$draws[keep, , drop = FALSE])
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::loo
loo.qrshrink <- function(x, tau = NULL, draws = NULL, pointwise = NULL,
                         cores = getOption("mc.cores", 1), ...) {
  t <- pick_level(x, tau)
  needs_sigma(x, "loo()")
  if (!is.null(draws)) draws <- check_count(draws, "draws", upper = length(x$draws[[t]]) %/% ncol(x$x))
  if (loo_route(x, t, draws, pointwise, "loo()")) {
    parts <- pointwise_parts(x, t, draws)
    return(loo::loo(parts$fun, data = parts$data, draws = parts$draws,
                    r_eff = function_r_eff(parts, cores), cores = cores, ...))
  }
  dr <- level_draws(x, t, draws)
  ll <- log_lik_design(dr$beta, dr$sigma, x$x, x$y, x$tau[t], x$family == "continuous",
                       df = latent_df_of(x))
  r_eff <- matrix_r_eff(ll, dr$chain, cores)
  loo::loo(ll, r_eff = r_eff, cores = cores, ...)
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::waic
waic.qrshrink <- function(x, tau = NULL, draws = NULL, pointwise = NULL, ...) {
  t <- pick_level(x, tau)
  needs_sigma(x, "waic()")
  if (!is.null(draws)) draws <- check_count(draws, "draws", upper = length(x$draws[[t]]) %/% ncol(x$x))
  if (loo_route(x, t, draws, pointwise, "waic()")) {
    parts <- pointwise_parts(x, t, draws)
    return(loo::waic(parts$fun, data = parts$data, draws = parts$draws, ...))
  }
  dr <- level_draws(x, t, draws)
  loo::waic(log_lik_design(dr$beta, dr$sigma, x$x, x$y, x$tau[t], x$family == "continuous",
                           df = latent_df_of(x)), ...)
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::loo_subsample
loo_subsample.qrshrink <- function(x, observations = 400, tau = NULL, draws = NULL,
                                   cores = getOption("mc.cores", 1), ...) {
  t <- pick_level(x, tau)
  parts <- pointwise_parts(x, t, draws)
  n <- nrow(parts$data)
  probe <- if (length(observations) == 1L) min(n, observations) else min(n, length(observations))
  r_eff <- rep(mean(function_r_eff(parts, cores, rows = sort(sample.int(n, probe)))), n)
  loo::loo_subsample(parts$fun, data = parts$data, draws = parts$draws,
                     observations = observations, r_eff = r_eff, cores = cores, ...)
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::kfold
kfold.qrshrink <- function(x, K = 10, folds = NULL, tau = NULL, cores = x$cores %||% 1L, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(x, tau)
  needs_sigma(x, "kfold()")
  n <- nrow(x$x)
  cores <- check_count(cores, "cores", upper = 1024)
  if (is.null(folds)) {
    K <- check_count(K, "K", lower = 2, upper = n)
    folds <- sample(rep_len(seq_len(K), n))
  } else {
    if (!is.numeric(folds) || length(folds) != n || anyNA(folds) || any(folds != round(folds)) ||
        any(folds < 1)) {
      arg_error("folds", "must give each of the ", n, " observations a fold, a whole number ",
                "from 1 to K")
    }
    folds <- as.integer(folds)
    K <- max(folds)
  }
  continuous <- x$family == "continuous"
  elpd <- rep(NA_real_, n)
  for (k in seq_len(K)) {
    out <- which(folds == k)
    if (!length(out)) next
    train <- setdiff(seq_len(n), out)
    refit <- tryCatch({
      check_design(x$x[train, , drop = FALSE], x$y[train], x$family, x$prior)
      if (!continuous && length(unique(x$y[train])) < 2L) arg_error("folds", "leaves one class")
      sample_design(x$x[train, , drop = FALSE], x$y[train], family = x$family, tau = x$tau[t],
                    chains = x$chains, seed = x$seed, iter = x$iter, warmup = x$warmup,
                    thin = x$thin, prior = x$prior, sampler = x$sampler,
                    algorithm = x$algorithm, standardize = x$standardize,
                    intercept = x$scaling$intercept > 0L, cores = cores,
                    robust = isTRUE(x$robust), latent_df = latent_df_of(x))
    }, qrshrink_argument_error = function(e) {
      arg_error("folds", "leave fold ", k, " out of a fit that cannot be made: ",
                conditionMessage(e))
    })
    beta <- pooled(refit$draws[[1L]])
    sigma <- if (continuous) as.vector(refit$sigma[[1L]]) else NULL
    ll <- log_lik_design(beta, sigma, x$x[out, , drop = FALSE], x$y[out], x$tau[t], continuous,
                         df = latent_df_of(x))
    elpd[out] <- log_mean_exp_columns(ll)
  }
  dr <- level_draws(x, t, NULL)
  lpd <- log_mean_exp_columns(log_lik_design(dr$beta, dr$sigma, x$x, x$y, x$tau[t], continuous,
                                              df = latent_df_of(x)))
  pointwise <- cbind(elpd_kfold = elpd, p_kfold = lpd - elpd, kfoldic = -2 * elpd)
  estimates <- cbind(Estimate = colSums(pointwise),
                     SE = sqrt(n) * apply(pointwise, 2L, stats::sd))
  structure(list(estimates = estimates, pointwise = pointwise, fold = folds, K = K),
            class = c("kfold", "loo"))
}

log_mean_exp_columns <- function(ll) {
  ll <- as.matrix(ll)
  m <- apply(ll, 2L, max)
  m + log(colMeans(exp(sweep(ll, 2L, m))))
}

#' @rdname qrshrink-predictive
#' @exportS3Method bayesplot::pp_check
pp_check.qrshrink <- function(object, type = NULL, ndraws = 50, tau = NULL, seed = NULL, ...) {
  type <- type %||% if (object$family == "binary") "bars" else "dens_overlay"
  if (!is.character(type) || length(type) != 1L ||
      !exists(paste0("ppc_", type), envir = asNamespace("bayesplot"), inherits = FALSE)) {
    arg_error("type", "must name a bayesplot ppc_ function without its prefix, such as ",
              "\"dens_overlay\", \"ecdf_overlay\" or \"bars\", not ", describe(type))
  }
  kept <- length(object$draws[[1L]]) %/% ncol(object$x)
  ndraws <- check_count(ndraws, "ndraws", upper = kept)
  yrep <- posterior_predict.qrshrink(object, tau = tau, draws = ndraws, seed = seed)
  fun <- get(paste0("ppc_", type), envir = asNamespace("bayesplot"))
  fun(object$y, yrep, ...)
}
