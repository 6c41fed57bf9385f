# One updating progress line for a run, and the default number of threads.

progress_state <- new.env(parent = baseenv())

# Called before a run with progress on: every job runs `iter` sweeps of which `warmup` are
# discarded. The line shows only counts that grow (sweeps done, warm-up sweeps done), never the
# phase of whichever job runs now, which flips when jobs outnumber threads.
progress_begin <- function(iter, warmup, jobs) {
  progress_end()
  progress_state$iter <- iter
  progress_state$warmup <- warmup
  progress_state$jobs <- jobs
  progress_state$total <- as.double(iter) * jobs
  progress_state$total_text <- count_text(progress_state$total)
  progress_state$started <- Sys.time()
  set_progress_counts(0, 0, "?")
  # Short enough for an 80-column log line, so the ETA is never cut off.
  progress_state$id <- cli::cli_progress_bar(
    total = progress_state$total, clear = FALSE, .auto_close = FALSE, .envir = progress_state,
    format = paste0("qrshrink: {done_text}/{total_text} sweeps, {jobs} chain",
                    "{if (jobs > 1) 's' else ''}, warm-up {warmup_pct}% done | ETA {eta}"),
    format_done = "qrshrink: sampled {total_text} sweeps in {cli::pb_elapsed}",
    format_failed = "qrshrink: stopped after {done_text} of {total_text} sweeps ({cli::pb_elapsed})"
  )
  invisible(progress_state$id)
}

set_progress_counts <- function(done, warmup_done, eta) {
  progress_state$done_text <- count_text(done)
  total_warmup <- as.double(progress_state$warmup) * progress_state$jobs
  progress_state$warmup_pct <- if (total_warmup > 0) floor(100 * warmup_done / total_warmup) else 100
  progress_state$warmup_done <- warmup_done
  progress_state$eta <- eta
}

count_text <- function(v) format(v, big.mark = ",", scientific = FALSE, trim = TRUE)

# Called by the native observer, on R's thread, with the sweeps each job has done.
progress_update <- function(done) {
  id <- progress_state$id
  if (is.null(id)) return(invisible(FALSE))
  done <- as.double(done)
  total_done <- sum(done)
  elapsed <- as.double(difftime(Sys.time(), progress_state$started, units = "secs"))
  set_progress_counts(total_done, sum(pmin(done, progress_state$warmup)),
                            eta_text(total_done, progress_state$total, elapsed))
  cli::cli_progress_update(set = total_done, id = id, .envir = progress_state)
  invisible(TRUE)
}

# Time left at the rate so far, "?" until there is a rate.
eta_text <- function(done, total, elapsed) {
  if (!(done > 0 && elapsed > 0)) return("?")
  left <- (total - done) * elapsed / done
  if (left < 60) return(paste0(ceiling(left), "s"))
  if (left < 3600) return(sprintf("%dm %02ds", floor(left / 60), round(left %% 60)))
  sprintf("%dh %02dm", floor(left / 3600), round((left %% 3600) / 60))
}

# `completed`: the run returned its draws; otherwise (an interrupt, an error) the line says
# where it stopped.
progress_end <- function(completed = FALSE) {
  id <- progress_state$id
  if (!is.null(id)) {
    progress_state$id <- NULL
    cli::cli_progress_done(id = id, .envir = progress_state,
                           result = if (completed) "done" else "failed")
  }
  invisible(NULL)
}

#' Default number of threads
#'
#' `qrshrink()` runs its chains and levels on `cores` threads. The default
#' follows brms and rstan: the option `mc.cores` when it is set, otherwise 1;
#' at most 2 when `_R_CHECK_LIMIT_CORES_` is set, as `R CMD check --as-cran`
#' does. A fit of several chains on one core says once per session that
#' `options(mc.cores = parallel::detectCores())` would run them in parallel.
#' Results do not depend on the number of threads.
#'
#' @return A whole number of at least 1.
#' @examples
#' qrshrink_cores()
#' @export
qrshrink_cores <- function() {
  n <- suppressWarnings(as.integer(getOption("mc.cores", 1L))[1L])
  if (is.na(n) || n < 1L) n <- 1L
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) n <- min(n, 2L)
  n
}

# Once per session: a fit of several jobs left at one core by default could use more.
cores_hint <- function(cores, jobs) {
  if (cores > 1L || jobs < 2L || !is.null(getOption("mc.cores")) || isTRUE(hints$cores)) {
    return(invisible(FALSE))
  }
  available <- suppressWarnings(parallel::detectCores())
  if (is.na(available) || available < 2L) return(invisible(FALSE))
  hints$cores <- TRUE
  message("qrshrink: running ", jobs, " chains one after another on 1 core; ",
          "options(mc.cores = parallel::detectCores()) or cores = runs them in parallel ",
          "(the draws do not depend on it). This message is shown once per session.")
  invisible(TRUE)
}

# What has been said once this session (hints, deprecations).
hints <- new.env(parent = emptyenv())
