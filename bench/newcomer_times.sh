#!/usr/bin/env bash
# Times README's two commands as a newcomer meets them: a clean Debian 12 root
# (debootstrap --variant=minbase bookworm) entered with chroot, as root or as a
# user with sudo, with a fresh clone of this repository's committed HEAD.
#   1. scripts/run.sh, until the window shows the demo roll (the page writes
#      the roll's lock file when it has loaded it), as README has it for a
#      machine without a desktop: scripts/install-deps.sh && xvfb-run -a scripts/run.sh;
#   2. scripts/test.sh in a second fresh clone in the same root (nothing built,
#      an empty compiler cache), so it builds everything from nothing.
# Each command's output goes to WORK/*.log; the times, test.sh's stage times,
# the number of Debian packages in the root after each command (and how many of
# them are node-* packages) and the machine's load go to standard output. It
# exits non-zero when run.sh shows no window or test.sh fails. On two cores
# (KELVRA_NEWCOMER_CORES naming two) test.sh is held to its target, at most
# 30 minutes, in the words of the other benches (bench_target, bench/load.sh:
# KELVRA_BENCH_STRICT=1 makes a miss exit 2, KELVRA_BENCH_TARGET_SCALE
# scales the bound).
#
#   bench/newcomer_times.sh [WORK]                  (default /srv/kelvra-newcomer)
#   KELVRA_NEWCOMER_CORES=0,1 KELVRA_JOBS=2 ...      both commands on these cores only
#   KELVRA_NEWCOMER_KEEP=1 ...                       keep the root afterwards
#   KELVRA_NEWCOMER_COMMIT=REV ...                   the clones check out REV, not HEAD
#   KELVRA_NEWCOMER_ONLY=install-deps ...            only scripts/install-deps.sh, timed
#   KELVRA_NEWCOMER_ONLY=run ...                     only scripts/run.sh, not scripts/test.sh
#   KELVRA_NEWCOMER_USER=NAME ...                    both commands as NAME, a user in the sudo group (sudo
#                                                    asks no password), in a login shell with a user's PATH
#
# The root gets a /dev of its own (a tmpfs with the few devices that builds and
# tests use), never a bind mount of the host's. Everything mounted under it is
# unmounted at the end, and it is removed only when nothing is mounted there.
# The debootstrapped base is kept in WORK/base and copied for each run, into
# WORK/root (WORK/root-NAME for a user's run, so that root's and a user's can
# run at once).
set -euo pipefail
# chroot and the mounts need root: a user's run goes through sudo, its settings with it.
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=KELVRA_JOBS,KELVRA_BENCH_STRICT,KELVRA_BENCH_TARGET_SCALE,KELVRA_NEWCOMER_CORES,KELVRA_NEWCOMER_KEEP,KELVRA_NEWCOMER_COMMIT,KELVRA_NEWCOMER_ONLY,KELVRA_NEWCOMER_USER,NODE_EXTRA_CA_CERTS \
    "$0" "$@"
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/load.sh
. "$repo/bench/load.sh"
work="${1:-/srv/kelvra-newcomer}"
cores="${KELVRA_NEWCOMER_CORES:-}"
commit="$(git -C "$repo" rev-parse --verify "${KELVRA_NEWCOMER_COMMIT:-HEAD}^{commit}")"
only="${KELVRA_NEWCOMER_ONLY:-}"
case "$only" in
  "" | install-deps | run) ;;
  *) echo "newcomer_times: KELVRA_NEWCOMER_ONLY is install-deps, run or unset, not '$only'" >&2; exit 1 ;;
esac
user="${KELVRA_NEWCOMER_USER:-}"
if [ -n "$user" ] && ! [[ "$user" =~ ^[a-z][a-z0-9]{0,30}$ ]] || [ "$user" = root ]; then
  echo "newcomer_times: KELVRA_NEWCOMER_USER is a user name of lower-case letters and digits, not '$user'" >&2
  exit 1
fi
home=/root
[ -z "$user" ] || home="/home/$user"
base="$work/base"
root="$work/root${user:+-$user}"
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
  if [ -n "$(mounted_under "$root")" ]; then
    echo "newcomer_times: still mounted under $root, not removing it:" >&2
    mounted_under "$root" >&2
    return
  fi
  [ -n "${KELVRA_NEWCOMER_KEEP:-}" ] || rm -rf --one-file-system "$root"
}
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

# xvfb-run in the root looks for a free display among the root's own lock
# files only, while the X servers' abstract sockets are shared with the host:
# it starts from a number that no server on the host holds.
free_display() {
  local n=600
  while [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do n=$((n + 1)); done
  echo "$n"
}

# A command in the root, as root with root's PATH, or as the user from a
# login shell (su -l), which sets a user's PATH (no /usr/sbin, no /sbin).
in_root() {
  local pin=() settings=(TERM=dumb LANG=C.UTF-8 ${KELVRA_JOBS:+KELVRA_JOBS=$KELVRA_JOBS}
    ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS})
  [ -z "$cores" ] || pin=(taskset -c "$cores")
  if [ -z "$user" ]; then
    setsid "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root "${settings[@]}" \
      PATH=/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin /bin/bash -c "$1"
  else
    setsid "${pin[@]}" chroot "$root" /usr/bin/env -i "${settings[@]}" \
      /bin/su -l -w LANG,KELVRA_JOBS,NODE_EXTRA_CA_CERTS "$user" -c "$1"
  fi
}
as_root_in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 PATH=/usr/bin:/usr/sbin:/bin:/sbin /bin/bash -c "$1"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
# The root's installed Debian packages: how many, and how many are node-*.
packages() {
  chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' |
    awk '$1 == "ii" { n++; if ($2 ~ /^node-/) node++ } END { printf "%d Debian packages, %d of them node-*\n", n, node }'
}
# A user as the Debian installer makes one who may use sudo: in the sudo
# group, with sudo installed; here sudo asks no password, as no one types it.
if [ -n "$user" ]; then
  as_root_in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo &&
    useradd -m -s /bin/bash -G sudo $user && echo '$user ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/$user &&
    chmod 440 /etc/sudoers.d/$user" >"$work/user-$user.log" 2>&1
fi
fresh_clone() {
  git clone -q --no-hardlinks --no-checkout "$repo" "$root$home/$1"
  git -C "$root$home/$1" checkout -q --detach "$commit"
  [ -z "$user" ] || as_root_in_root "chown -R $user: $home/$1"
}
fresh_clone first
[ -n "$only" ] || fresh_clone second
echo "commit $(git -C "$repo" rev-parse --short "$commit"); $(nproc) cores on the host${cores:+, commands on cores $cores}"
echo "as ${user:-root}; the clean root: $(packages)"

if [ "$only" = install-deps ]; then
  echo "load before install-deps.sh: $(load)"
  t0=$SECONDS
  status=0
  in_root "cd ~/first && scripts/install-deps.sh" >"$work/install-deps${user:+-$user}.log" 2>&1 || status=$?
  took=$((SECONDS - t0))
  echo "install-deps.sh: exit $status after $((took / 60)) min $((took % 60)) s; load $(load)"
  echo "after install-deps.sh: $(packages)"
  exit "$status"
fi

echo "load before run.sh: $(load)"
t0=$SECONDS
in_root "cd ~/first && scripts/install-deps.sh && xvfb-run -a -n $(free_display) scripts/run.sh" \
  >"$work/run${user:+-$user}.log" 2>&1 &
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
if [ "$run_ok" != yes ]; then
  echo "newcomer_times: scripts/run.sh did not show the window: $work/run${user:+-$user}.log" >&2
  exit 1
fi
[ "$only" != run ] || exit 0

echo "load before test.sh: $(load)"
t0=$SECONDS
status=0
in_root "cd ~/second && rm -rf ~/.cache/ccache ~/.ccache && scripts/test.sh" >"$work/test${user:+-$user}.log" 2>&1 ||
  status=$?
test_time=$((SECONDS - t0))
echo "test.sh: exit $status after $((test_time / 60)) min $((test_time % 60)) s; load $(load)"
sed -n '/^== times/,$p' "$work/test${user:+-$user}.log"
[ "$status" -eq 0 ] || echo "newcomer_times: scripts/test.sh failed: $work/test${user:+-$user}.log" >&2
if [ -n "$cores" ] && [ "$(taskset -c "$cores" nproc)" -eq 2 ]; then
  # A test.sh that failed has no time to hold to the bound: its figure is not
  # taken (NOT met); its time is on the test.sh line above.
  minutes=""
  [ "$status" -ne 0 ] || minutes="$(awk -v s="$test_time" 'BEGIN { print s / 60 }')"
  bench_target "scripts/test.sh in a clean clone, empty compiler cache, on two cores" "$minutes" min 30
fi
bench_targets_end "$status" || exit $?
