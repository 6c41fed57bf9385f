# Argument checks. Each stops with a message that starts with the argument's name in
# backticks and says what was expected and what was given.

arg_error <- function(name, ...) {
  stop(structure(
    class = c("qrshrink_argument_error", "error", "condition"),
    list(message = paste0("`", name, "` ", ...), call = NULL, argument = name)
  ))
}

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) == 0L) return(paste0("an empty ", class(x)[1L]))
  if (length(x) > 1L) return(paste0("a ", class(x)[1L], " of length ", length(x)))
  if (is.numeric(x) || is.logical(x)) return(format(x))
  if (is.character(x)) return(paste0("\"", x, "\""))
  paste0("an object of class ", class(x)[1L])
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(name, "must be TRUE or FALSE, not ", describe(x))
  }
  x
}

# A whole number in [lower, upper], returned as an integer.
check_count <- function(x, name, lower = 1, upper = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    arg_error(name, "must be a single whole number, not ", describe(x))
  }
  if (!is.finite(x) || x != round(x)) {
    arg_error(name, "must be a whole number, not ", describe(x))
  }
  if (x < lower || x > upper) {
    arg_error(name, "must be between ", format(lower), " and ", format(upper),
              ", not ", format(x))
  }
  as.integer(x)
}

# A finite number, positive when asked.
check_number <- function(x, name, positive = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    arg_error(name, "must be a single number, not ", describe(x))
  }
  if (!is.finite(x)) arg_error(name, "must be finite, not ", format(x))
  if (positive && x <= 0) arg_error(name, "must be positive, not ", format(x))
  as.numeric(x)
}

check_probability <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x >= 1) {
    arg_error(name, "must be a single number strictly between 0 and 1, not ", describe(x))
  }
  as.numeric(x)
}

check_tau <- function(tau) {
  if (!is.numeric(tau) || length(tau) == 0L) {
    arg_error("tau", "must be a numeric vector of quantile levels, not ", describe(tau))
  }
  if (anyNA(tau)) arg_error("tau", "must not contain NA or NaN")
  bad <- tau[tau <= 0 | tau >= 1]
  if (length(bad)) {
    arg_error("tau", "must lie strictly between 0 and 1, not ", format(bad[1L]))
  }
  sort(unique(as.numeric(tau)))
}

check_seed <- function(seed) {
  check_count(seed, "seed", lower = 0)
}

# One of `choices` (a unique abbreviation will do, as for match.arg), or the whole default
# vector, meaning its first element.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1L])
  hit <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(hit)) {
    arg_error(name, "must be one of ", paste0("\"", choices, "\"", collapse = ", "), ", not ",
              describe(x))
  }
  choices[hit]
}

# The probability mass of an interval is `prob` in every method. `level` and `conf.level`, the
# names some methods used before, are still taken from `...`, with a deprecation message once
# per session. `given`: whether the caller gave `prob` itself.
interval_aliases <- c("level", "conf.level")

interval_prob <- function(prob, given, ...) {
  names_dots <- ...names()
  old <- intersect(interval_aliases, names_dots)
  if (length(old)) {
    name <- old[1L]
    if (given || length(old) > 1L) {
      arg_error(name, "and `prob` name the same thing; give `prob` only")
    }
    deprecation_once(name, "prob")
    prob <- list(...)[[name]]
    return(check_probability(prob, name))
  }
  check_probability(prob, "prob")
}

deprecation_once <- function(old, new) {
  key <- paste0("deprecated:", old)
  if (isTRUE(hints[[key]])) return(invisible(FALSE))
  hints[[key]] <- TRUE
  message(structure(
    class = c("qrshrink_deprecation", "message", "condition"),
    list(message = paste0("qrshrink: `", old, "` is deprecated; the probability mass of an ",
                          "interval is `", new, "` in every method (shown once per session)\n"),
         call = NULL)
  ))
  invisible(TRUE)
}
