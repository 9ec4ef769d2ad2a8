#!/usr/bin/env bash
# Times README's two commands as a newcomer meets them: a clean Debian 12 root
# (debootstrap --variant=minbase bookworm) entered with chroot, as root, with a
# fresh clone of this repository's committed HEAD.
#   1. scripts/run.sh, until the window shows the demo roll (the page writes
#      the roll's lock file when it has loaded it), on a virtual display;
#   2. scripts/test.sh in a second fresh clone in the same root (nothing built,
#      an empty compiler cache), so it builds everything from nothing.
# Each command's output goes to WORK/*.log; the times, test.sh's stage times,
# the number of Debian packages in the root after each command (and how many of
# them are node-* packages) and the machine's load go to standard output.
#
#   bench/newcomer_times.sh [WORK]                  (default /srv/kelvra-newcomer)
#   KELVRA_NEWCOMER_CORES=0,1 KELVRA_JOBS=2 ...      both commands on these cores only
#   KELVRA_NEWCOMER_KEEP=1 ...                       keep the root afterwards
#   KELVRA_NEWCOMER_COMMIT=REV ...                   the clones check out REV, not HEAD
#   KELVRA_NEWCOMER_ONLY=install-deps ...            only scripts/install-deps.sh, timed
#   KELVRA_NEWCOMER_ONLY=run ...                     only scripts/run.sh, not scripts/test.sh
#
# The root gets a /dev of its own (a tmpfs with the few devices that builds and
# tests use), never a bind mount of the host's. Everything mounted under it is
# unmounted at the end, and it is removed only when nothing is mounted there.
# The debootstrapped base is kept in WORK/base and copied for each run.
set -euo pipefail
# chroot and the mounts need root: a user's run goes through sudo, its settings with it.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=KELVRA_JOBS,KELVRA_NEWCOMER_CORES,KELVRA_NEWCOMER_KEEP,KELVRA_NEWCOMER_COMMIT,KELVRA_NEWCOMER_ONLY,NODE_EXTRA_CA_CERTS \
    "$0" "$@"
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-/srv/kelvra-newcomer}"
cores="${KELVRA_NEWCOMER_CORES:-}"
commit="$(git -C "$repo" rev-parse --verify "${KELVRA_NEWCOMER_COMMIT:-HEAD}^{commit}")"
only="${KELVRA_NEWCOMER_ONLY:-}"
case "$only" in
  "" | install-deps | run) ;;
  *) echo "newcomer_times: KELVRA_NEWCOMER_ONLY is install-deps, run or unset, not '$only'" >&2; exit 1 ;;
esac
base="$work/base"
root="$work/root"
mkdir -p "$work"
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
if [ ! -x "$base/bin/bash" ]; then
  debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian >"$work/debootstrap.log"
fi

# Every mount point at or below a folder (which need not be a mount point).
mounted_under() { findmnt -n -l -o TARGET | awk -v d="$1" '$0 == d || index($0, d "/") == 1'; }
teardown() {
  # Processes still running in the root first, then every mount, deepest first.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  sleep 1
  mounted_under "$root" | sort -r | while read -r m; do umount "$m" || umount -l "$m"; done
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  if [ -n "$(mounted_under "$root")" ]; then
    echo "newcomer_times: still mounted under $root, not removing it:" >&2
    mounted_under "$root" >&2
    return
  fi
  [ -n "${KELVRA_NEWCOMER_KEEP:-}" ] || rm -rf --one-file-system "$root"
}
xvfb_pid=""
[ -z "$(mounted_under "$root")" ] || { echo "newcomer_times: something is mounted under $root" >&2; exit 1; }
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
trap teardown EXIT

# A private /dev, /proc and /sys; the host's name resolution for the
# package registries.
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t tmpfs -o mode=755,size=64m devtmp "$root/dev"
for d in "null c 1 3" "zero c 1 5" "full c 1 7" "random c 1 8" "urandom c 1 9" "tty c 5 0"; do
  set -- $d
  mknod -m 666 "$root/dev/$1" "$2" "$3" "$4"
done
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The host's own certificate authorities (a network whose proxy signs with its
# own): the root's ca-certificates package takes them in when it is installed,
# and Node.js is pointed at the system store as the host's is.
if [ -n "$(ls -A /usr/local/share/ca-certificates 2>/dev/null)" ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi

# The host's virtual display: the root reaches it through its abstract socket.
display=""
if [ "$only" != install-deps ]; then
  num="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$num" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 600); do [ -s "$num" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$num")"
  rm -f "$num"
fi

in_root() {
  local pin=()
  [ -z "$cores" ] || pin=(taskset -c "$cores")
  setsid "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin ${display:+DISPLAY=$display} \
    ${KELVRA_JOBS:+KELVRA_JOBS=$KELVRA_JOBS} ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS} \
    /bin/bash -c "$1"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# The root's installed Debian packages: how many, and how many are node-*.
packages() {
  chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' |
    awk '$1 == "ii" { n++; if ($2 ~ /^node-/) node++ } END { printf "%d Debian packages, %d of them node-*\n", n, node }'
}
fresh_clone() {
  git clone -q --no-hardlinks --no-checkout "$repo" "$1"
  git -C "$1" checkout -q --detach "$commit"
}
fresh_clone "$root/root/first"
[ -n "$only" ] || fresh_clone "$root/root/second"
echo "commit $(git -C "$repo" rev-parse --short "$commit"); $(nproc) cores on the host${cores:+, commands on cores $cores}"
echo "the clean root: $(packages)"

if [ "$only" = install-deps ]; then
  echo "load before install-deps.sh: $(load)"
  t0=$SECONDS
  status=0
  in_root "cd /root/first && scripts/install-deps.sh" >"$work/install-deps.log" 2>&1 || status=$?
  took=$((SECONDS - t0))
  echo "install-deps.sh: exit $status after $((took / 60)) min $((took % 60)) s; load $(load)"
  echo "after install-deps.sh: $(packages)"
  exit "$status"
fi

echo "load before run.sh: $(load)"
t0=$SECONDS
in_root "cd /root/first && scripts/run.sh" >"$work/run.log" 2>&1 &
run_pid=$!
# The demo roll goes into a fresh /tmp/kelvra-demo-* folder of the root.
while kill -0 "$run_pid" 2>/dev/null && ! ls "$root"/tmp/kelvra-demo-*/manifest.json.lock >/dev/null 2>&1; do
  sleep 1
done
run_time=$((SECONDS - t0))
kill -0 "$run_pid" 2>/dev/null && run_ok=yes || run_ok=no
# The app leads a session of its own (setsid), so its group is not ours:
# every process of the root goes.
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill "${p#/proc/}" 2>/dev/null || true
done
wait "$run_pid" 2>/dev/null || true
echo "run.sh: window on the demo roll after $((run_time / 60)) min $((run_time % 60)) s (shown: $run_ok); load $(load)"
echo "after run.sh: $(packages)"
[ "$only" != run ] || exit 0

echo "load before test.sh: $(load)"
t0=$SECONDS
status=0
in_root "cd /root/second && rm -rf /root/.cache/ccache /root/.ccache && scripts/test.sh" >"$work/test.log" 2>&1 || status=$?
test_time=$((SECONDS - t0))
echo "test.sh: exit $status after $((test_time / 60)) min $((test_time % 60)) s; load $(load)"
sed -n '/^== times/,$p' "$work/test.log"
