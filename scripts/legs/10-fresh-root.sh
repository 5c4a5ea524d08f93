#!/usr/bin/env bash
# Fresh-root leg: the README's two commands on a machine that has nothing
# yet.  Builds a minimal Debian 12 root with mmdebstrap (apt's variant: the
# essential packages and apt), clones the current commit into it, and there,
# through chroot, runs scripts/demo, then scripts/setup and
# scripts/test native.  Fails when either command needs a package that
# scripts/setup does not install.  The mounts live in a mount namespace of
# the leg's own, so that none outlives it or shows on the host, and the
# root is removed only once nothing is mounted below it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
jobs=${JOBS:-$(nproc)}
work=$BUILD_ROOT/fresh-root
target=$work/root
fail() { echo "fresh-root: FAILED: $*" >&2; exit 1; }
ok() { echo "fresh-root: ok: $*"; }
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed"

# The mounts at or below the root, as the host sees them.
mounts_below() { findmnt -rn -o TARGET | awk -v t="$target" '$0 == t || index($0, t "/") == 1'; }
remove_root() {
  local left
  [ -e "$target" ] || return 0
  # Deepest first; none is expected, as the mounts die with their namespace.
  mounts_below | sort -r | while read -r m; do umount "$m" 2>/dev/null || true; done
  left=$(mounts_below)
  if [ -n "$left" ]; then
    echo "fresh-root: $target is left in place, as these are still mounted: ${left//$'\n'/ }" >&2
    return 1
  fi
  rm -rf --one-file-system "$target"
}
remove_root
trap remove_root EXIT
mkdir -p "$work"

# The host's own Debian 12 sources, as apt has them; mmdebstrap's default
# mirror when there are none.
# shellcheck disable=SC2016 # apt's own fields
mapfile -t sources < <(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(CODENAME) $(COMPONENT) $(ARCHITECTURE)' \
                         'Created-By: Packages' |
                       awk -v arch="$(dpkg --print-architecture)" \
                         '$1 == "deb" && $5 == arch && $3 ~ /^bookworm(-updates|-security)?$/ { print "deb " $2 " " $3 " " $4 }' |
                       sort -u)
# Release files past their date are accepted in the root when the host
# accepts them (a snapshot mirror).
aptopts=()
for option in Acquire::Check-Valid-Until Acquire::Check-Date; do
  [ "$(apt-config dump --format '%v' "$option")" = false ] && aptopts+=(--aptopt="$option \"false\"")
done
start=$SECONDS
unshare --mount --propagation private --fork --kill-child \
  mmdebstrap --variant=apt "${aptopts[@]}" bookworm "$target" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log" >&2; fail "mmdebstrap could not build the root"; }
ok "a minimal Debian 12 root in $((SECONDS - start)) s from ${sources[*]:-the default mirror}"

# The commit under test, as a checkout holds it: no build folder, nothing
# uncommitted.  The tests read nothing beside the project's folder.
commit=$(git -C "$root" rev-parse HEAD)
git clone --quiet --no-checkout --no-hardlinks "$root" "$target/work/vypak"
git -C "$target/work/vypak" checkout --quiet --detach "$commit"
ok "commit $(git -C "$root" rev-parse --short HEAD) cloned into /work/vypak"
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  echo "fresh-root: the changes not yet committed are not part of the root"

# In a mount and process namespace of its own: /proc, and a pseudo-terminal
# instance and /dev/shm of the root's own (some of the tool's cases run it
# under a pseudo-terminal), over the device nodes mmdebstrap made in the
# root; all of it goes with the namespace, and no process started in the
# root outlives it.  The commands get the bare environment of a root login.
# shellcheck disable=SC2016 # expanded by the inner shell
inside='
set -euo pipefail
target=$1 jobs=$2
mount -t proc proc "$target/proc"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$target/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$target/dev/shm"
trap "umount -R \"\$target/dev/shm\" \"\$target/dev/pts\" \"\$target/proc\"" EXIT
in_root() {
  env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb JOBS="$jobs" \
    chroot "$target" bash -euc "cd /work/vypak && $1"
}
start=$SECONDS
in_root scripts/demo
echo "fresh-root: ok: scripts/demo ran in $((SECONDS - start)) s on the fresh root"
start=$SECONDS
in_root "scripts/setup && scripts/test native"
echo "fresh-root: ok: scripts/setup and scripts/test native ran in $((SECONDS - start)) s after it"
'
unshare --mount --propagation private --pid --fork --kill-child bash -c "$inside" fresh-root "$target" "$jobs" ||
  fail "a command of the README failed on the fresh root (above)"
remove_root
ok "the root is removed; the README's commands need nothing scripts/setup does not install"
