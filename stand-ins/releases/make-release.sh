#!/usr/bin/env bash
# Packages the built program as a signed release in a folder the release
# stand-in serves: brevane-VERSION.tar.gz (the program and a VERSION file),
# its minisign signature (whose trusted comment names the version) and
# latest.json pointing at it.
#
#   make-release.sh --version V --program PATH --key SECRET_KEY --folder DIR --origin URL [--notes TEXT]
set -euo pipefail
notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --origin) origin=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "make-release: unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/brevane"
chmod 755 "$work/brevane"
echo "$version" >"$work/VERSION"
pkg="$folder/brevane-$version.tar.gz"
tar -czf "$pkg" -C "$work" brevane VERSION
rm -f "$pkg.minisig"
minisign -S -s "$key" -m "$pkg" -t "version:$version file:brevane-$version.tar.gz" -x "$pkg.minisig" >/dev/null
node -e '
const fs = require("fs");
const [folder, version, origin, sig, notes] = process.argv.slice(1);
const doc = {
  version,
  notes: notes || null,
  pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
  platforms: { "linux-x86_64": { url: `${origin}/packages/brevane-${version}.tar.gz`,
    signature: Buffer.from(fs.readFileSync(sig, "utf8")).toString("base64") } },
};
fs.writeFileSync(`${folder}/latest.json`, JSON.stringify(doc, null, 2));
' "$folder" "$version" "$origin" "$pkg.minisig" "$notes"
echo "$pkg"
