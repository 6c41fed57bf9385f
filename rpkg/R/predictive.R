# The working likelihood's pointwise log density and predictive draws, for loo and bayesplot.

# The index of the one level a per-level quantity is computed for.
pick_level <- function(object, tau) {
  if (is.null(tau)) {
    if (length(object$tau) == 1L) return(1L)
    arg_error("tau", "must pick one of the fitted levels (", paste(format(object$tau), collapse = ", "),
              ") for a fit of several levels")
  }
  t <- if (is.numeric(tau) && length(tau) == 1L) which(abs(object$tau - tau) < 1e-9) else integer()
  if (length(t) != 1L) {
    arg_error("tau", "must be one of the fitted levels (", paste(format(object$tau), collapse = ", "),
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

# Pooled draws (chains stacked) of one level, optionally a subset of them.
level_draws <- function(object, t, draws) {
  b <- pooled(object$draws[[t]])
  s <- object$sigma[[t]]
  s <- if (is.null(s)) NULL else as.vector(s)
  idx <- seq_len(nrow(b))
  if (!is.null(draws)) {
    draws <- check_count(draws, "draws", upper = nrow(b))
    idx <- unique(round(seq(1, nrow(b), length.out = draws)))
  }
  list(beta = b[idx, , drop = FALSE], sigma = if (is.null(s)) NULL else s[idx], idx = idx)
}

needs_sigma <- function(object, what) {
  if (object$family == "continuous" && is.null(object$sigma)) {
    stop(what, " needs the draws of the likelihood precision sigma, which the routines' sampler ",
         "does not record; refit with sampler = \"calibrated\"", call. = FALSE)
  }
}

# log P(y = 1) and log P(y = 0) of the binary working model: the latent response is the linear
# predictor plus asymmetric-Laplace noise of precision 1 whose tau-th quantile is 0, or with
# observation-level precisions (df > 0) a gamma scale mixture of such laws, whose tails
# exp(-c) become (1 + 2 c / df)^(-df / 2).
binary_log_probs <- function(eta, tau, df = 0) {
  log_tail <- if (df > 0) function(c) -0.5 * df * log1p(2 * c / df) else function(c) -c
  pos <- eta > 0
  up <- log_tail((1 - tau) * pmax(eta, 0))
  down <- log_tail(-tau * pmin(eta, 0))
  l1 <- ifelse(pos, log1p(-tau * exp(up)), log(1 - tau) + down)
  l0 <- ifelse(pos, log(tau) + up, log1p(-(1 - tau) * exp(down)))
  list(event = l1, none = l0)
}

#' Working likelihood, predictive draws and model comparison
#'
#' The \pkg{rstantools} generics for a fit, so that [loo::loo()],
#' [loo::waic()] and [bayesplot::pp_check()] work on it. Every draw matrix has
#' one row per posterior draw (chains stacked in order) and one column per
#' observation. A fit of several quantile levels needs `tau` to pick one.
#'
#' The likelihood is the **working likelihood** the sampler uses, not a model
#' of the errors the user believes: for the continuous family the
#' asymmetric-Laplace density with precision `sigma` whose tau-th quantile is
#' `x'beta`, so `log_lik` is, for draw s and observation i,
#' `log(tau (1 - tau) sigma_s) - sigma_s rho_tau(y_i - x_i'beta_s)` with
#' `rho_tau(r) = r (tau - (r < 0))` the check loss and `sigma` in the
#' response's units. For the binary family it is the Bernoulli log probability
#' of the observed class when the latent response is `x'beta` plus
#' asymmetric-Laplace noise of precision 1 with tau-th quantile 0, that is
#' `P(y = 1) = 1 - tau exp(-(1 - tau) eta)` for `eta = x'beta > 0` and
#' `(1 - tau) exp(tau eta)` otherwise. The working likelihood is what the
#' posterior conditions on, so `loo` and `waic` compare fits at the same tau
#' (for example two sets of covariates or two priors); they do not compare
#' levels of tau, whose working likelihoods differ.
#'
#' `posterior_linpred` gives `x'beta`: the tau-th conditional quantile
#' (binary: of the latent response). `posterior_epred` gives the mean of the
#' working model's predictive law: `x'beta + (1 - 2 tau) / (tau (1 - tau) sigma)`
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
#' @param draws Number of posterior draws to use, evenly spaced over the
#'   stacked chains (default all).
#' @param transform For `posterior_linpred`: return `posterior_epred` instead?
#' @param seed Seed for R's random number generator (`posterior_predict`).
#' @param type For `pp_check`: the \pkg{bayesplot} `ppc_` function's name
#'   without the prefix; default `"dens_overlay"` (binary: `"bars"`).
#' @param ndraws For `pp_check`: number of replicated data sets drawn.
#' @param ... For `loo` and `waic`: passed to [loo::loo.array()] and
#'   [loo::waic.array()]; for `pp_check`: passed to the `ppc_` function.
#'   Otherwise unused, and an error if given.
#' @return `log_lik`, `posterior_predict`, `posterior_epred` and
#'   `posterior_linpred`: a draws x observations matrix. `loo`, `waic`: the
#'   \pkg{loo} objects. `pp_check`: a ggplot object.
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, iter = 1000, chains = 2, seed = 9)
#' dim(log_lik(fit))
#' if (requireNamespace("loo", quietly = TRUE)) loo::loo(fit)
#' if (requireNamespace("bayesplot", quietly = TRUE)) bayesplot::pp_check(fit)
#' @name qrshrink-predictive
NULL

#' @rdname qrshrink-predictive
#' @export
log_lik.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "log_lik()")
  if (is.null(newdata)) {
    x <- object$x
    y <- object$y
    ok <- rep(TRUE, length(y))
  } else {
    des <- design_of(object, newdata)
    x <- des$x
    y_raw <- tryCatch(model.response(model.frame(object$terms, newdata, na.action = na.pass,
                                                 xlev = object$xlevels)),
                      error = function(e) arg_error("newdata", "must hold the response too: ",
                                                    conditionMessage(e)))
    y <- code_response_new(object, y_raw)
    ok <- des$ok & !is.na(y)
  }
  dr <- level_draws(object, t, draws)
  tau_t <- object$tau[t]
  out <- matrix(NA_real_, nrow(dr$beta), nrow(x))
  for (rows in row_blocks(sum(ok), nrow(dr$beta))) {
    cols <- which(ok)[rows]
    eta <- tcrossprod(dr$beta, x[cols, , drop = FALSE])
    if (object$family == "continuous") {
      r <- sweep(-eta, 2L, y[cols], "+")
      out[, cols] <- log(tau_t * (1 - tau_t) * dr$sigma) - dr$sigma * check_loss(r, tau_t)
    } else {
      lp <- binary_log_probs(eta, tau_t, object$mixture_df %||% 0)
      yy <- matrix(y[cols], nrow(eta), length(cols), byrow = TRUE)
      out[, cols] <- ifelse(yy == 1, lp$event, lp$none)
    }
  }
  colnames(out) <- rownames(x)
  out
}

# The 0/1 (or numeric) response of new data, coded as the fit's response was.
code_response_new <- function(object, y) {
  if (object$family == "continuous") return(as.numeric(y))
  switch(object$response$type,
         factor = as.numeric(as.character(y) == object$response$levels[2L]),
         as.numeric(y))
}

#' @rdname qrshrink-predictive
#' @export
posterior_linpred.qrshrink <- function(object, transform = FALSE, newdata = NULL, tau = NULL,
                                       draws = NULL, ...) {
  allowed_dots(character(), ...)
  if (check_flag(transform, "transform")) {
    return(posterior_epred.qrshrink(object, newdata = newdata, tau = tau, draws = draws))
  }
  t <- pick_level(object, tau)
  des <- design_of(object, newdata)
  dr <- level_draws(object, t, draws)
  out <- tcrossprod(dr$beta, des$x)
  out[, !des$ok] <- NA_real_
  colnames(out) <- rownames(des$x)
  out
}

#' @rdname qrshrink-predictive
#' @export
posterior_epred.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "posterior_epred()")
  eta <- posterior_linpred.qrshrink(object, newdata = newdata, tau = object$tau[t], draws = draws)
  tau_t <- object$tau[t]
  if (object$family == "binary") {
    return(exp(binary_log_probs(eta, tau_t, object$mixture_df %||% 0)$event))
  }
  sigma <- level_draws(object, t, draws)$sigma
  eta + (1 - 2 * tau_t) / (tau_t * (1 - tau_t) * sigma)
}

#' @rdname qrshrink-predictive
#' @export
posterior_predict.qrshrink <- function(object, newdata = NULL, tau = NULL, draws = NULL,
                                       seed = NULL, ...) {
  allowed_dots(character(), ...)
  t <- pick_level(object, tau)
  needs_sigma(object, "posterior_predict()")
  if (!is.null(seed)) set.seed(check_seed(seed))
  eta <- posterior_linpred.qrshrink(object, newdata = newdata, tau = object$tau[t], draws = draws)
  tau_t <- object$tau[t]
  # A difference of exponentials with rates tau and 1 - tau is asymmetric-Laplace with
  # precision 1 and tau-th quantile 0.
  noise <- matrix(stats::rexp(length(eta), tau_t) - stats::rexp(length(eta), 1 - tau_t), nrow(eta))
  # With observation-level precisions, each law's precision is lambda ~ Gamma(df / 2, df / 2).
  df <- object$mixture_df %||% 0
  if (df > 0) noise <- noise / stats::rgamma(length(eta), df / 2, df / 2)
  if (object$family == "binary") {
    out <- (eta + noise > 0) + 0
  } else {
    out <- eta + noise / level_draws(object, t, draws)$sigma
  }
  out[is.na(eta)] <- NA
  out
}

# The log-likelihood as the iterations x chains x observations array loo wants.
log_lik_array <- function(x, tau) {
  ll <- log_lik.qrshrink(x, tau = tau)
  d <- dim(x$draws[[1L]])
  array(ll, c(d[1L], d[2L], ncol(ll)))
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::loo
loo.qrshrink <- function(x, tau = NULL, ...) {
  ll <- log_lik_array(x, tau)
  loo::loo(ll, r_eff = loo::relative_eff(exp(ll)), ...)
}

#' @rdname qrshrink-predictive
#' @exportS3Method loo::waic
waic.qrshrink <- function(x, tau = NULL, ...) {
  loo::waic(log_lik_array(x, tau), ...)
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
