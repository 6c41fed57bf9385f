#' Bayesian quantile regression with shrinkage
#'
#' Fits the tau-th conditional quantile of a continuous response, or of the
#' latent variable behind a binary response, as a linear function of the
#' covariates, by Markov chain Monte Carlo with a weakly informative or a
#' shrinkage prior ([qrshrink_prior()]). Several quantile levels and chains are run at
#' once on threads; each chain has its own random number stream, derived from
#' `seed` and the chain number, so results do not depend on `cores`.
#'
#' The design is built by [stats::model.matrix()] as for [stats::lm()]
#' (factors, interactions, contrasts; factor levels are kept for
#' [predict()][predict.qrshrink]). With fewer coefficients than observations
#' it must have full column rank (a column that is constant or a combination of
#' others is refused, naming it); with more coefficients than observations the
#' shrinkage prior identifies them (the flat prior is refused there).
#'
#' With `standardize = TRUE` every non-constant column is centred (when the
#' model has an intercept) and scaled to unit standard deviation, and a
#' continuous response is divided by its median absolute deviation (its
#' standard deviation with `robust = FALSE`); the draws are transformed back to
#' the original units. The shrinkage prior is not scale
#' invariant, so leave this on unless the covariates are already on a common,
#' meaningful scale.
#'
#' The `"calibrated"` sampler (default) draws the likelihood precision from its
#' full conditional (binary family: fixes it at 1, the scale of the latent
#' response), uses a cancellation-free inverse-Gaussian draw, leaves the
#' intercept unpenalised and takes any [qrshrink_prior()]. The `"routines"`
#' sampler runs the sweep of the exported routines `vantrel_` and `qrbal_`
#' (their prior steps, their sigma step, every coefficient shrunk); with it,
#' `standardize = FALSE` and `warmup = 0`, chain 1 equals
#' `.C("qrshrink_seed_", seed)` followed by `.C("vantrel_", ...)` (or
#' `qrbal_`) bit for bit. Each chain starts from the routines' fixed start
#' values; the first `warmup` sweeps are run and discarded.
#'
#' Gross errors in the response: a quantile regression's estimate is moved by
#' the side of the fit a response lies on, not by its size, and with
#' `robust = TRUE` (default) so is the posterior. For a continuous response
#' the working likelihood's precision `sigma` is then held at
#' the working model's own estimate of it, the number of rows over their total
#' check loss, from a quantile-regression fit at each tau without the rows whose
#' check loss is more than twenty times the median's (gross errors; under the
#' asymmetric Laplace law one row in a million), an empirical-Bayes plug-in
#' that no handful of observations can move; and the response is scaled by its
#' median absolute deviation. Where
#' that fit is not available (fewer than twice as many observations as
#' coefficients) `sigma` is drawn from its full conditional under the
#' `sigma_shape`, `sigma_rate` prior of [qrshrink_prior()], as it always is
#' with `robust = FALSE`. A fit warns, naming the rows, when a few of them
#' (at most 5%) hold half of the working likelihood's loss at the posterior
#' median. The repository's `docs/calibrated-sampler.md` derives the
#' construction and reports the measurements behind it.
#'
#' Before anything is allocated the fit's peak memory is estimated (the
#' native draws, their copy in R, the fit's arrays, the design and its
#' standardised copy) and a fit above `getOption("qrshrink.max_memory_gb", 4)`
#' GB is refused.
#'
#' @param formula A model formula, as for [stats::lm()].
#' @param data A data frame holding the variables of `formula`.
#' @param tau Quantile level(s) strictly between 0 and 1; sorted and
#'   de-duplicated, every level is fitted.
#' @param family `"continuous"` or `"binary"`. A binary response may be 0/1
#'   numeric, logical or a two-level factor (the second level is the event).
#' @param subset,na.action As for [stats::lm()].
#' @param iter Sweeps per chain, warm-up included. The defaults (12000 for a
#'   continuous response, 4000 with the routines' prior, and 10000 for a
#'   binary response) were chosen by measurement so that default fits pass
#'   every convergence check of [summary()]: with 4000 sweeps up to half the
#'   fits at tau = 0.9 warned on a grid of simulated designs.
#' @param warmup Sweeps discarded at the start of each chain (`< iter`).
#' @param thin Keep every `thin`-th sweep.
#' @param chains Number of chains per quantile level.
#' @param cores Number of threads (chains and levels run in parallel); the
#'   default is `getOption("mc.cores", 1)` as for brms and rstan, see
#'   [qrshrink_cores()].
#' @param seed A whole number in `[0, .Machine$integer.max]`. When missing it
#'   is drawn from R's random number generator, so [set.seed()] makes a fit
#'   reproducible.
#' @param prior A [qrshrink_prior()]; default `qrshrink_prior()`, which is the
#'   weakly informative Student-t prior when the data alone identify every
#'   coefficient and the horseshoe otherwise (the routines' prior with
#'   `sampler = "routines"`).
#' @param mh_sd Deprecated: give it to `qrshrink_prior("routines", mh_sd = )`.
#' @param standardize Standardise the design (and a continuous response)?
#' @param sampler `"calibrated"` or `"routines"`, see Details (`"specified"`
#'   is a deprecated name of `"routines"`).
#' @param algorithm How the coefficients are drawn: `"block"` (all at once
#'   from their joint normal conditional), `"coordinate"` (one at a time, a
#'   residual carried from coefficient to coefficient, O(n) each; `"fast"` is
#'   another name for it), `"exact"` (one at a time, each partial predictor
#'   summed afresh, the routines' own order of operations) or `"auto"`
#'   (default: for the calibrated sampler `"block"` when there are more
#'   coefficients than observations, at most 50 coefficients, or at most 10
#'   observations per coefficient, `"coordinate"` otherwise; `"exact"` for the
#'   routines sampler).
#' @param progress Show one updating progress line (phase, sweeps done of
#'   the total, estimated time left)? With `future = TRUE` and the package
#'   progressr installed, progress is instead one progressr step per finished
#'   chain and level, shown as the progressr handlers say (for example inside
#'   `progressr::with_progress()` or after `progressr::handlers(global = TRUE)`;
#'   outside an interactive session progressr also needs
#'   `options(progressr.enable = TRUE)`).
#' @param future Run each chain and level as a future under the current
#'   [future::plan()], for example on a cluster; the draws equal those of a
#'   local run with the same `seed`.
#' @param robust Keep the fit from being driven by a few gross errors in the
#'   response (see Details): hold `sigma` at a robust estimate and scale the
#'   response robustly. `FALSE` draws `sigma` and divides by the sd. Applies to
#'   a continuous response and the calibrated sampler; for mislabelled binary
#'   outcomes see `latent_df`.
#' @param latent_df Binary family: degrees of freedom `nu` of a heavier-tailed
#'   latent law, a scale mixture of asymmetric-Laplace laws with precisions
#'   `lambda ~ Gamma(nu / 2, nu / 2)` (a robit-like link whose tau-th quantile
#'   is still the linear predictor). A mislabelled outcome far out in the
#'   covariates then has vanishing influence on the coefficients (measured
#'   with three such rows in 200: the slope keeps 62-75% of its clean value at
#'   `nu = 4` against 18-59% with the default) at the price of slower mixing
#'   (about half the effective draws per sweep at `nu = 4`; raise `iter`).
#'   `NULL` (default): the asymmetric-Laplace latent law.
#' @param weights,offset Not supported: given, they raise an error.
#' @return An object of class `qrshrink`, a list holding, per quantile level
#'   (elements named like `"tau=0.5"`, the one spelling of a level in every
#'   label of the package): `draws`, arrays kept draws x chains x coefficients
#'   in the data's units, the sampler's own draws (the summaries read the
#'   adjusted draws made from them, see [summary.qrshrink()]); `sigma`,
#'   matrices kept draws x chains of the working likelihood's
#'   asymmetric-Laplace scale in the response's units, as brms reports it for
#'   its `asym_laplace` family (`NULL` for the binary family and the routines
#'   sampler; constant where it was held, see `fixed_sigma`: the held
#'   precisions on the standardised scale, `NaN` where sigma was drawn);
#'   `prior_draws`, arrays of the
#'   prior's recorded series on the standardised scale (global ones such as
#'   `"lambda2"`, per-coefficient ones such as `"omega[income]"`). Also
#'   `prior`, `zero_share` (routines prior only), `accept_stat`, the design
#'   `x`, the response `y` and the run's settings. See [summary.qrshrink()],
#'   [coef.qrshrink()], [predict.qrshrink()], [plot.qrshrink()],
#'   [prior_summary()], [as_draws_array()] and [as.mcmc.list()].
#' @examples
#' data(engel, package = "quantreg")
#' fit <- qrshrink(foodexp ~ income, data = engel, tau = c(0.25, 0.5, 0.75),
#'                 iter = 1000, chains = 2, seed = 1)
#' fit
#' coef(fit)
#'
#' # binary response: infertility after induced or spontaneous abortions
#' bfit <- qrshrink(case ~ age + parity + induced + spontaneous, data = infert,
#'                  family = "binary", iter = 1000, chains = 2, seed = 2)
#' head(predict(bfit, type = "class"))
#' @export
qrshrink <- function(formula, data, tau = 0.5, family = c("continuous", "binary"),
                     subset, na.action, iter = default_iter(family, prior), warmup = floor(iter / 2), thin = 1,
                     chains = 4, cores = qrshrink_cores(), seed,
                     prior = qrshrink_prior(), mh_sd, standardize = TRUE,
                     sampler = c("calibrated", "routines"),
                     algorithm = c("auto", "block", "coordinate", "exact"),
                     progress = interactive(), future = FALSE, robust = TRUE,
                     latent_df = NULL, weights, offset) {
  cl <- match.call()
  prior_chosen <- !missing(prior)
  iter_given <- !missing(iter)
  warmup_given <- !missing(warmup)
  cores_chosen <- !missing(cores)
  if (!missing(weights)) {
    arg_error("weights", "are not supported: the sampler has no observation weights")
  }
  if (!missing(offset)) {
    arg_error("offset", "is not supported: include the term in the formula instead")
  }
  if (missing(formula) || !inherits(formula, "formula")) {
    arg_error("formula", "must be a model formula such as y ~ x")
  }
  if (length(formula) != 3L) arg_error("formula", "must have a response on its left-hand side")
  if (missing(data)) {
    data <- environment(formula)
  } else if (!is.data.frame(data) && !is.list(data)) {
    arg_error("data", "must be a data frame, not ", describe(data))
  }
  tau <- check_tau(tau)
  family <- check_choice(family, "family", c("continuous", "binary"))
  sampler <- check_sampler(sampler)
  algorithm <- check_algorithm(algorithm, sampler)
  iter <- check_count(iter, "iter")
  warmup <- check_count(warmup, "warmup", lower = 0)
  if (warmup >= iter) {
    arg_error("warmup", "must be less than `iter` (", iter, "), not ", warmup)
  }
  thin <- check_count(thin, "thin")
  kept <- iter %/% thin - warmup %/% thin
  if (kept < 1L) {
    arg_error("thin", "leaves no draw after the warm-up: ", thin, " is more than iter - warmup")
  }
  chains <- check_count(chains, "chains", upper = 1000)
  cores <- check_count(cores, "cores", upper = 1024)
  seed <- if (missing(seed)) sample.int(.Machine$integer.max, 1L) else check_seed(seed)
  if (missing(prior) && sampler == "routines") prior <- qrshrink_prior("routines")
  if (!inherits(prior, "qrshrink_prior")) {
    arg_error("prior", "must be made by qrshrink_prior(), not ", describe(prior))
  }
  if (sampler == "routines" && prior$kind != "routines") {
    arg_error("prior", "must be qrshrink_prior(\"routines\") with sampler = \"routines\", ",
              "whose sweep runs the routines' own prior steps, not the ", prior$kind, " prior")
  }
  if (!missing(mh_sd)) prior <- deprecated_mh_sd(mh_sd, prior)
  standardize <- check_flag(standardize, "standardize")
  # The routines' sweep keeps the routines' own scale handling.
  robust <- check_flag(robust, "robust") && sampler == "calibrated"
  latent_df <- check_latent_df(latent_df, family, sampler)
  progress <- check_flag(progress, "progress")
  future <- check_flag(future, "future")
  if (future && !(requireNamespace("future", quietly = TRUE) &&
                  requireNamespace("future.apply", quietly = TRUE))) {
    arg_error("future", "needs the packages future and future.apply")
  }

  mf <- cl[c(1L, match(c("formula", "data", "subset", "na.action"), names(cl), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf$formula <- formula
  mf$data <- data
  mf <- tryCatch(eval(mf, parent.frame()),
                 error = function(e) arg_error("data", "does not fit `formula`: ", conditionMessage(e)))
  mt <- attr(mf, "terms")
  if (nrow(mf) == 0L) arg_error("data", "has no complete observations")
  if (!is.null(stats::model.offset(mf))) {
    arg_error("formula", "has an offset() term, which the sampler cannot honour")
  }
  y_raw <- model.response(mf)
  response <- code_response(y_raw, family)
  x <- model.matrix(mt, mf)
  check_design(x, response$y, family, prior, prior_chosen)
  identified <- prior$kind %in% c("auto", "flat") && data_identify(x, response$y, family)
  if (family == "binary" && prior$kind == "flat" && !identified) {
    arg_error("data", "has binary outcomes that the covariates separate: some combination of ",
              "the columns of the design is never below 0 for an outcome 1 and never above 0 ",
              "for an outcome 0 (complete or quasi-complete separation), so with the flat ",
              "prior the posterior is improper and the chains drift away without end. Use a ",
              "proper prior, such as the default qrshrink_prior() or ",
              "qrshrink_prior(\"student_t\"), whose scale then sets how large the separating ",
              "effects are")
  }
  prior <- resolve_prior(prior, identified)
  if (!iter_given) {
    iter <- default_iter(family, prior)
    if (!warmup_given) warmup <- floor(iter / 2)
    kept <- iter %/% thin - warmup %/% thin
    if (warmup >= iter || kept < 1L) {
      arg_error("warmup", "must leave draws after the warm-up of the default iter (", iter, ")")
    }
  }
  check_memory(nrow(x), ncol(x), length(tau), chains, iter, warmup, thin, family, sampler, prior,
               cores)

  intercept <- attr(mt, "intercept") == 1L && "(Intercept)" %in% colnames(x)
  if (!cores_chosen && !future) cores_hint(cores, chains * length(tau))
  fit <- sample_design(x, response$y, family = family, tau = tau, chains = chains, seed = seed,
                       iter = iter, warmup = warmup, thin = thin, prior = prior,
                       sampler = sampler, algorithm = algorithm, standardize = standardize,
                       intercept = intercept, cores = cores, progress = progress, future = future,
                       robust = robust, latent_df = latent_df)
  unpenalised <- fit$unpenalised
  fit$unpenalised <- NULL
  fit <- c(fit, list(
    call = cl, formula = formula, terms = mt, xlevels = .getXlevels(mt, mf),
    contrasts = attr(x, "contrasts"), na.action = attr(mf, "na.action"),
    family = family, response = response[c("type", "levels")], y = response$y, x = x,
    tau = tau, iter = iter, warmup = warmup, thin = thin, chains = chains, seed = seed,
    prior = prior, standardize = standardize, sampler = sampler,
    algorithm = algorithm, unpenalised = colnames(x)[unpenalised], cores = cores,
    robust = robust, mixture_df = latent_df
  ))
  # Filled on first use by the methods that need the diagnostics (see fit_diagnostics()).
  fit$cache <- new.env(parent = emptyenv())
  fit <- structure(fit, class = "qrshrink")
  dominance_warning(fit)
  fit
}

# The chains of every level for one design and coded response, assembled in the data's units:
# what qrshrink() fits once its arguments are checked, and what kfold() refits on each fold.
# With `robust`, a continuous response is scaled robustly and sigma held at each level's robust
# precision (`fixed_sigma` in the result, NaN where it is drawn); `latent_df` > 0 gives the
# binary family its heavier-tailed latent law.
sample_design <- function(x, y, family, tau, chains, seed, iter, warmup, thin, prior, sampler,
                          algorithm, standardize, intercept, cores, progress = FALSE,
                          future = FALSE, robust = FALSE, latent_df = 0) {
  scaling <- design_scaling(x, y, family, standardize, intercept, robust)
  x_work <- scale_design(x, scaling)
  y_work <- if (family == "continuous") scale_response(y, scaling) else y
  if (any(!is.finite(x_work)) || any(!is.finite(y_work))) {
    numerical_error("the standardised data are not finite; check the data for extreme values")
  }
  unpenalised <- if (sampler == "calibrated") colnames(x) == "(Intercept)" else rep(FALSE, ncol(x))
  fixed_sigma <- NULL
  if (robust && family == "continuous") {
    fixed_sigma <- native_calibrated_sigma(x_work, y_work, tau)
  }
  config <- run_config(x_work, y_work, family = family, tau = tau, chains = seq_len(chains),
                       seed = seed, iter = iter, warmup = warmup, thin = thin, prior = prior,
                       sampler = sampler,
                       algorithm = algorithm, unpenalised = unpenalised, threads = cores,
                       progress = progress, fixed_sigma = fixed_sigma, mixture_df = latent_df)
  rm(x_work)
  if (progress && !future) {
    progress_begin(iter, warmup, chains * length(tau))
    on.exit(progress_end(), add = TRUE)
  }
  raw <- run_jobs(config, future)
  if (progress && !future) progress_end(completed = TRUE)
  rm(config)
  fit <- assemble_fit(raw, x, tau, chains, iter, warmup, thin, scaling, prior, unpenalised)
  rm(raw)
  fit$unpenalised <- unpenalised
  fit$fixed_sigma <- fixed_sigma
  fit
}

# The degrees of freedom of the binary family's heavier-tailed latent law, 0 for the
# asymmetric Laplace.
check_latent_df <- function(latent_df, family, sampler) {
  if (is.null(latent_df)) return(0)
  if (family != "binary") {
    arg_error("latent_df", "applies to a binary response: for a continuous one a heavier-tailed ",
              "working likelihood estimates another location than the tau-th quantile when the ",
              "errors are not its own (robust = TRUE keeps the fit robust instead)")
  }
  if (sampler != "calibrated") {
    arg_error("latent_df", "needs sampler = \"calibrated\"")
  }
  check_number(latent_df, "latent_df", positive = TRUE)
}

check_sampler <- function(sampler) {
  if (identical(sampler, "specified")) {
    warning("sampler = \"specified\" is deprecated: it is now called sampler = \"routines\"",
            call. = FALSE)
    return("routines")
  }
  check_choice(sampler, "sampler", c("calibrated", "routines"))
}

# The user's name of the coefficient draw, as the glue reads it ("fast" is "coordinate").
check_algorithm <- function(algorithm, sampler) {
  if (identical(algorithm, "fast")) algorithm <- "coordinate"
  algorithm <- check_choice(algorithm, "algorithm", c("auto", "block", "coordinate", "exact"))
  if (algorithm == "auto" && sampler == "routines") "exact" else algorithm
}

deprecated_mh_sd <- function(mh_sd, prior) {
  if (prior$kind != "routines") {
    arg_error("mh_sd", "is a hyper-parameter of the routines' prior only: use ",
              "qrshrink_prior(\"routines\", mh_sd = ) with sampler = \"routines\"")
  }
  warning("`mh_sd` of qrshrink() is deprecated: use prior = qrshrink_prior(\"routines\", mh_sd = )",
          call. = FALSE)
  prior$mh_sd <- check_number(mh_sd, "mh_sd", positive = TRUE)
  prior
}

# Sweeps per chain when the call gives none (see @param iter), measured so that default fits
# pass summary()'s convergence checks: on the AR grid of docs/priors.md 4000 sweeps warned in up
# to 55% of the Student-t fits at tau = 0.9 (the latent weights mix slowly there), 12000 in
# none of the horseshoe's; binary fits of the infert example warn in none of 20 at 10000.
default_iter <- function(family, prior) {
  if (identical(family, "binary")) return(10000)
  if (inherits(prior, "qrshrink_prior") && identical(prior$kind, "routines")) return(4000)
  12000
}

# Peak memory of a fit in GB, counting every copy it makes: the runner's series for every
# recorded sweep, their R copy (rows after the warm-up; both are counted although the glue frees
# each chain's native series once copied), the fit's arrays of kept draws three times (the
# arrays and the temporaries of the back-transformation and the checks, which R collects only
# later; measured at about 2.5 times), and the
# design three times (model matrix, standardised copy, the glue's double copy), and each running
# chain's workspace of the block draw (a min(n, p) square factorised in a copy, and n x p).
memory_estimate_gb <- function(n, p, ntau, chains, iter, warmup, thin, family, sampler, prior,
                               threads = 1) {
  sigma_cols <- if (family == "continuous" && sampler == "calibrated") 1 else 0
  prior_cols <- switch(prior$kind, routines = 2 * p + 2, lasso_ridge = p + 2,
                       horseshoe = p + 1, student_t = p, auto = p + 1, flat = 0)
  cols <- p + sigma_cols + prior_cols
  jobs <- as.double(ntau) * chains
  recorded <- as.double(iter %/% thin)
  kept <- recorded - warmup %/% thin
  c(native = jobs * recorded * cols, r_copy = jobs * kept * cols, fit = 3 * jobs * kept * cols,
    design = 3 * as.double(n) * p,
    workspace = min(threads, jobs) * (2 * as.double(min(n, p))^2 + as.double(n) * p)) * 8 / 2^30
}

check_memory <- function(n, p, ntau, chains, iter, warmup, thin, family, sampler, prior,
                         threads) {
  budget_gb <- getOption("qrshrink.max_memory_gb", 4)
  parts <- memory_estimate_gb(n, p, ntau, chains, iter, warmup, thin, family, sampler, prior,
                              threads)
  need_gb <- sum(parts)
  if (need_gb > budget_gb) {
    f <- function(v) format(signif(v, 3))
    arg_error("iter", "= ", iter, " with ", chains, " chains, ", ntau, " levels of tau and ",
              p, " coefficients needs an estimated ", f(need_gb), " GB (native draws ",
              f(parts[["native"]]), ", their R copy ", f(parts[["r_copy"]]), ", the fit ",
              f(parts[["fit"]]), ", the design ", f(parts[["design"]]), ", workspace ",
              f(parts[["workspace"]]), " GB), more than the ",
              "limit of ", budget_gb, " GB set by options(qrshrink.max_memory_gb = ); lower ",
              "iter, raise thin, or raise the option")
  }
  invisible(need_gb)
}

# The response as the sampler reads it (0/1 for the binary family) and how to code it back.
code_response <- function(y, family) {
  if (is.null(y)) arg_error("formula", "must have a response on its left-hand side")
  if (is.matrix(y) && ncol(y) != 1L) arg_error("formula", "must have a single response")
  if (family == "continuous") {
    if (!is.numeric(y) || is.factor(y)) {
      arg_error("formula", "response must be numeric for the continuous family, not ",
                class(y)[1L], "; use family = \"binary\" for a two-class response")
    }
    y <- as.numeric(y)
    if (any(!is.finite(y))) arg_error("data", "response has non-finite values (Inf or NaN)")
    if (length(y) > 1L && all(y == y[1L])) arg_error("data", "response is constant")
    return(list(y = y, type = "numeric", levels = NULL))
  }
  if (is.factor(y)) {
    if (nlevels(y) != 2L) {
      arg_error("formula", "binary response must have two levels, not ", nlevels(y),
                " (", paste(levels(y), collapse = ", "), ")")
    }
    out <- list(y = as.numeric(y == levels(y)[2L]), type = "factor", levels = levels(y))
  } else if (is.logical(y)) {
    out <- list(y = as.numeric(y), type = "logical", levels = NULL)
  } else if (is.numeric(y)) {
    if (any(!is.finite(y)) || any(!y %in% c(0, 1))) {
      values <- sort(unique(y[!y %in% c(0, 1)]))
      arg_error("formula", "binary response must be 0 or 1, not ", format(values[1L]))
    }
    out <- list(y = as.numeric(y), type = "numeric", levels = NULL)
  } else {
    arg_error("formula", "binary response must be 0/1, logical or a two-level factor, not ",
              class(y)[1L])
  }
  if (length(unique(out$y)) < 2L) arg_error("data", "binary response has only one class")
  out
}

check_design <- function(x, y, family, prior, prior_chosen = TRUE) {
  if (ncol(x) == 0L) arg_error("formula", "gives an empty design (no intercept, no covariate)")
  bad <- colnames(x)[colSums(!is.finite(x)) > 0]
  if (length(bad)) {
    arg_error("data", "has non-finite values (Inf or NaN) in the design column '", bad[1L], "'")
  }
  check_posterior_size(nrow(x), ncol(x), prior, prior_chosen)
  # The rank of the design with each column divided by its largest magnitude: the same rank,
  # without column norms that overflow or underflow in extreme units.
  # With more coefficients than observations the columns are dependent by construction and the
  # shrinkage prior identifies them.
  size <- apply(abs(x), 2L, max)
  qx <- if (ncol(x) <= nrow(x)) qr(sweep(x, 2L, ifelse(size > 0, size, 1), "/"))
  if (!is.null(qx) && qx$rank < ncol(x)) {
    aliased <- colnames(x)[qx$pivot[seq.int(qx$rank + 1L, ncol(x))]]
    arg_error("formula", "gives a rank-deficient design: '", aliased[1L],
              "' is constant or a linear combination of the other columns")
  }
  if (nrow(x) > .Machine$integer.max / ncol(x)) arg_error("data", "is too large")
  invisible(TRUE)
}

# Whether the data alone identify every coefficient, so that the flat prior's posterior is
# proper: more rows than columns (the design's full rank is checked before), and for a binary
# response outcomes that no combination of the covariates separates.
data_identify <- function(x, y, family) {
  nrow(x) > ncol(x) && !(family == "binary" && binary_separation(x, y))
}

# Whether the covariates separate the binary outcomes, completely or quasi-completely: some
# b with (2 y_i - 1) x_i'b >= 0 for every row and > 0 for at least one. By Stiemke's lemma that
# holds exactly when no strictly positive weights lambda give sum_i lambda_i (2 y_i - 1) x_i = 0,
# so the outcomes overlap exactly when the linear program lambda >= 1, Z'lambda = 0 (Z the rows
# (2 y_i - 1) x_i, duplicates dropped, columns scaled to a largest magnitude of 1) is feasible.
# Its p equality constraints keep the tableau small whatever n is.
binary_separation <- function(x, y) {
  z <- unique(x * (2 * y - 1))
  z <- sweep(z, 2L, pmax(apply(abs(z), 2L, max), .Machine$double.xmin), "/")
  # Columns that depend on the others span nothing new (the same Zb) but make the equality
  # constraints degenerate.
  q <- qr(z)
  z <- z[, q$pivot[seq_len(q$rank)], drop = FALSE]
  # lambda = 1 + mu, mu >= 0: Z'mu = -Z'1, with rows signed so that the right-hand side is >= 0.
  rhs <- -colSums(z)
  sign <- ifelse(rhs < 0, -1, 1)
  lp <- suppressWarnings(boot::simplex(a = rep(1, nrow(z)), A3 = t(z) * sign, b3 = rhs * sign,
                                       maxi = FALSE))
  lp$solved != 1
}
