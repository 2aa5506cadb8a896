# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by scripts/deps and scripts/test (not run on its own): how this user runs apt-get as root.
#
# get_root sets the array `as_root` to nothing for root, or to `sudo -n` when sudo lets this user
# run apt-get, and returns 0. sudo asks for the password at most once, here: first sudo is asked
# whether it would let apt-get run without one (a password typed a moment ago counts), and only when
# its answer is that a password is needed does it ask for it, once; later calls find sudo's
# timestamp and ask nothing. Otherwise it returns 1 with the reason, in one line, in `root_refusal`,
# and never prompts again in this run.
get_root() {
  as_root=()
  root_refusal=
  [ "$(id -u)" -eq 0 ] && return 0
  if ! command -v sudo >/dev/null; then
    root_refusal="sudo is not installed"
    return 1
  fi
  local answer
  if answer=$(sudo -n -l apt-get 2>&1 </dev/null); then
    as_root=(sudo -n)
    return 0
  fi
  # Not a matter of a password: sudo would refuse whatever was typed (no rule for this user).
  if ! grep -qi 'password is required' <<<"$answer"; then
    root_refusal="sudo does not let $(id -un) run apt-get${answer:+ (sudo: ${answer##*sudo: })}"
    return 1
  fi
  echo "scripts/${0##*/}: apt-get runs as root through sudo; it asks for your password once for this run." >&2
  if answer=$(sudo -l apt-get 2>&1 >/dev/null) && sudo -n -l apt-get >/dev/null 2>&1 </dev/null; then
    as_root=(sudo -n)
    return 0
  fi
  root_refusal="sudo did not let $(id -un) run apt-get${answer:+ ($(tr '\n' ' ' <<<"$answer" | sed 's/ *$//'))}"
  return 1
}

# Keeps sudo's timestamp fresh while the calling script runs, so that a step an hour later needs no
# second password. Ends by itself once its parent is gone.
keep_root() {
  [ ${#as_root[@]} -eq 0 ] && return 0
  local parent=$$
  (while sleep 50 && kill -0 "$parent" 2>/dev/null; do sudo -n -v 2>/dev/null || exit 0; done) &
  root_keeper=$!
}
