# Adjusted draws: the sampler's coefficient draws moved by one affine map per level so that their
# covariance is the sandwich-adjusted one. Every coefficient summary (print, summary, confint,
# vcov, tidy, plot, predict, the draws conversions) reads them by default for a continuous fit,
# so its estimate, interval and p_sign come from one distribution.

# The intervals a method shows: the adjusted ones by default for a continuous fit. A binary fit
# has no sandwich (see ?summary.qrshrink), so asking for one is an error.
resolve_adjusted <- function(object, adjusted) {
  if (is.null(adjusted)) return(identical(object$family, "continuous"))
  adjusted <- check_flag(adjusted, "adjusted")
  if (adjusted && !identical(object$family, "continuous")) {
    arg_error("adjusted", "needs a fit of the continuous family: the sandwich corrects the ",
              "asymmetric-Laplace likelihood of a continuous response; a binary fit shows the ",
              "plain posterior")
  }
  adjusted
}

# Draws of the working likelihood's precision (1 / the scale `sigma` the fit reports), or NULL
# when the sampler did not record them.
precision_draws <- function(object, t) {
  s <- object$sigma[[t]]
  if (is.null(s)) NULL else 1 / as.vector(s)
}

adjusted_cov_of <- function(object, t, b = pooled(object$draws[[t]])) {
  resolve_adjusted(object, TRUE)
  v <- native_adjusted_cov(b, object$x, object$y, object$tau[t], sigma = precision_draws(object, t))
  dimnames(v) <- list(colnames(b), colnames(b))
  v
}

# The linear map A with A S A' = target for target = S M S (M symmetric): A = (S M)^(1/2), the
# principal square root. It is the one choice that commutes with every linear
# reparametrisation of the coefficients (units, centring), so the adjusted draws do not depend
# on the scale the covariates are measured in, and it is the identity when the plain posterior
# already has the sandwich covariance. Computed as R^(1/2) K^(1/2) R^(-1/2) with
# K = R^(-1/2) T R^(-1/2) on the correlation scale (R, T: S and target divided by the sds), so
# coefficients of very different magnitudes lose no precision. Coefficients without spread keep
# their draws; with fewer draws than coefficients the map acts on the span of the draws.
covariance_map <- function(S, target) {
  p <- ncol(S)
  out <- diag(1, p)
  sd <- sqrt(pmax(diag(S), 0))
  live <- is.finite(sd) & sd > 0
  if (!any(live)) return(out)
  d <- sd[live]
  R <- S[live, live, drop = FALSE] / tcrossprod(d)
  Tm <- target[live, live, drop = FALSE] / tcrossprod(d)
  if (any(!is.finite(R)) || any(!is.finite(Tm))) return(NULL)
  e <- eigen(R, symmetric = TRUE)
  keep <- e$values > max(e$values) * 1e-12
  U <- e$vectors[, keep, drop = FALSE]
  root <- U %*% (sqrt(e$values[keep]) * t(U))
  inv_root <- U %*% (t(U) / sqrt(e$values[keep]))
  K <- inv_root %*% Tm %*% inv_root
  k <- eigen((K + t(K)) / 2, symmetric = TRUE)
  K_root <- k$vectors %*% (sqrt(pmax(k$values, 0)) * t(k$vectors))
  out[live, live] <- (root %*% K_root %*% inv_root) * outer(d, 1 / d)
  out
}

# The map of one level, computed once per fit (kept in the fit's cache): centre (the posterior
# mean, which the map keeps) and matrix. NULL map: the sandwich is not finite (coefficients
# outside double precision, already warned about), and the plain draws stand.
level_adjustment <- function(object, t) {
  cache <- object$cache
  key <- paste0("adjustment:", t)
  if (is.environment(cache) && !is.null(cache[[key]])) return(cache[[key]])
  check_map_memory(ncol(object$x))
  b <- pooled(object$draws[[t]])
  out <- list(centre = colMeans(b), map = covariance_map(stats::cov(b), adjusted_cov_of(object, t, b)))
  if (is.environment(cache)) cache[[key]] <- out
  out
}

# The map holds about eight p x p matrices at once (the covariances, their correlation forms,
# two eigen decompositions and the roots); above the memory limit it is refused before any is
# made, naming the plain posterior.
check_map_memory <- function(p) {
  budget <- getOption("qrshrink.max_memory_gb", 4)
  need <- 8 * as.double(p)^2 * 8 / 2^30
  if (need > budget) {
    stop(structure(
      class = c("qrshrink_memory_error", "error", "condition"),
      list(message = paste0("the adjusted draws of ", p, " coefficients need an estimated ",
                            format(signif(need, 3)), " GB for their p x p map, more than the ",
                            "limit of ", budget, " GB set by options(qrshrink.max_memory_gb = ); ",
                            "use adjusted = FALSE (the plain posterior) or raise the option"),
           call = NULL)
    ))
  }
  invisible(need)
}

# Pooled draws (chains stacked, draws x coefficients) of one level: the adjusted ones or the
# sampler's own.
coefficient_draws <- function(object, t, adjusted) {
  b <- pooled(object$draws[[t]])
  if (!adjusted) return(b)
  adj <- level_adjustment(object, t)
  if (is.null(adj$map)) return(b)
  out <- sweep(b, 2L, adj$centre) %*% t(adj$map)
  out <- sweep(out, 2L, adj$centre, "+")
  dimnames(out) <- dimnames(b)
  out
}

# The same as an iterations x chains x coefficients array, shaped like `object$draws[[t]]`.
coefficient_array <- function(object, t, adjusted) {
  if (!adjusted) return(object$draws[[t]])
  array(coefficient_draws(object, t, TRUE), dim(object$draws[[t]]),
        dimnames = dimnames(object$draws[[t]]))
}

# The words a printed table uses for its interval.
interval_kind <- function(adjusted) if (adjusted) "adjusted" else "credible"
