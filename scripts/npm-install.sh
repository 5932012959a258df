# Sourced by setup.sh and sanitize.sh: npm_install DIR installs DIR's
# JavaScript packages from its lock file, unless the ones there came from that
# same lock file. An `npm_env` array set by the caller runs npm in it.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.brevane-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && "${npm_env[@]}" npm ci --no-audit --no-fund --loglevel=error) || return 1
    cp "$dir/package-lock.json" "$stamp"
  fi
}
