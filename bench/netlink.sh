#!/usr/bin/env bash
# bench/netlink.sh - a network namespace behind a link with a fixed round
# trip, for benchmarks of far-away servers on this machine.
#
# Sourced by bench/run.sh, which calls:
#   nvx_link_up STATE TUNDELAY   makes the namespace and the link (round trip
#                                0 ms) and writes STATE/link.env:
#                                  NVX_LINK_NETNS  namespace name
#                                  NVX_LINK_NEAR   address on this side
#                                  NVX_LINK_FAR    address in the namespace
#                                  NVX_LINK_KIND   netem or tundelay
#                                fails with status 2 when this machine cannot
#                                make them (no ip, no namespaces, no TUN and
#                                no netem), 1 when making them went wrong;
#                                the reason goes to stderr
#   nvx_link_down STATE          removes all of it; safe to repeat
# Run as a command:
#   netlink.sh set-rtt STATE MS  sets the round trip (each way gets MS/2)
#   netlink.sh check STATE       measures connect times and throughput
#   netlink.sh smoke TUNDELAY    up, forwards connections both ways at 20 ms,
#                                down; exit 77 when the machine cannot make
#                                the namespace or the link
#
# The delay is netem's where the kernel has it (a veth pair, netem on both
# ends); elsewhere bench/tundelay (two TUN devices and a forwarding
# program). The tundelay process is a child of the calling shell and ends
# with it, so a benchmark that dies leaves no link behind; the namespace is
# removed by nvx_link_down (run.sh's exit trap).
#
# Addresses come from the benchmarking range 198.18.0.0/15 only: a /30 of
# 198.18.N.0 that no interface here uses yet.

nvx_link_log() { printf '[netlink] %s\n' "$*" >&2; }

# Prints a third octet N whose 198.18.N.0/30 no interface here uses. The
# search starts at a place given by our process id, so that two links made
# at the same moment (parallel test runs) do not pick the same one.
nvx_link_free_subnet() {
  local i n used
  used=$(ip -4 -o addr show 2>/dev/null || true)
  for ((i = 0; i < 254; i++)); do
    n=$(((($$ + i) % 254) + 1))
    grep -q "198\.18\.$n\." <<<"$used" || { echo "$n"; return 0; }
  done
  return 1
}

# True when this kernel has netem (tried on the namespace's own loopback).
nvx_link_has_netem() {
  local ns=$1
  ip netns exec "$ns" tc qdisc add dev lo root netem delay 1ms >/dev/null 2>&1 || return 1
  ip netns exec "$ns" tc qdisc del dev lo root >/dev/null 2>&1 || true
}

nvx_link_up_netem() {
  local state=$1 ns=$2 near=$3 far=$4 dev=$5
  ip link add "${dev}a" type veth peer name "${dev}b" || return 1
  ip link set "${dev}b" netns "$ns" || return 1
  ip addr add "$near/30" dev "${dev}a" && ip link set "${dev}a" up || return 1
  ip netns exec "$ns" ip addr add "$far/30" dev "${dev}b" &&
    ip netns exec "$ns" ip link set "${dev}b" up || return 1
  # A queue long enough for a full window held for the round trip.
  tc qdisc add dev "${dev}a" root netem delay 0ms limit 100000 &&
    ip netns exec "$ns" tc qdisc add dev "${dev}b" root netem delay 0ms limit 100000 || return 1
  echo "${dev}a ${dev}b" >"$state/link.devices"
}

nvx_link_up_tundelay() {
  local state=$1 ns=$2 near=$3 far=$4 dev=$5 program=$6 i
  [[ -x "$program" ]] || { nvx_link_log "no delay program at $program"; return 1; }
  [[ -c /dev/net/tun ]] || { nvx_link_log "no /dev/net/tun"; return 2; }
  echo 0 >"$state/delay-us"
  # A child of this shell (it ends with it); not in a subshell.
  # The MTU of a real path, 1500: with the offloads the devices still pass
  # whole 64 KiB segments, so the link stays fast, while TCP keeps a real
  # path's segment size. (With a 65535-byte MTU, TCP's segment was 64 KiB
  # and a client that reads 16 KiB at a time, libcurl's default, crawled at
  # 1-2 MiB/s at 20 ms.) NVX_TUNDELAY_MTU sets another; NVX_TUNDELAY_PLAIN=1
  # runs without offloads (the simple pump, to compare).
  local plain=() mtu=${NVX_TUNDELAY_MTU:-1500}
  [[ "${NVX_TUNDELAY_PLAIN:-0}" == 1 ]] && plain=(--plain) && mtu=1500
  "$program" --near "${dev}a" --far "${dev}b" --netns "/run/netns/$ns" \
    --delay-file "$state/delay-us" "${plain[@]}" >"$state/tundelay.out" 2>"$state/tundelay.err" &
  echo $! >"$state/tundelay.pid"
  for ((i = 0; i < 50; i++)); do
    grep -q '^ready$' "$state/tundelay.out" 2>/dev/null && break
    kill -0 "$(cat "$state/tundelay.pid")" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready$' "$state/tundelay.out" 2>/dev/null ||
    { nvx_link_log "tundelay did not start: $(cat "$state/tundelay.err")"; return 1; }
  ip link set "${dev}a" mtu "$mtu" && ip addr add "$near/30" dev "${dev}a" &&
    ip link set "${dev}a" up || return 1
  ip netns exec "$ns" ip link set "${dev}b" mtu "$mtu" &&
    ip netns exec "$ns" ip addr add "$far/30" dev "${dev}b" &&
    ip netns exec "$ns" ip link set "${dev}b" up || return 1
}

nvx_link_up() {
  local state=$1 program=$2 n ns dev kind
  mkdir -p "$state"
  command -v ip >/dev/null || { nvx_link_log "no ip command (iproute2)"; return 2; }
  n=$(nvx_link_free_subnet) || { nvx_link_log "no free 198.18.N.0/30"; return 1; }
  ns="nvxbench$$"
  dev="nvxb$$"
  dev=${dev:0:13}  # interface names have at most 15 characters
  ip netns add "$ns" 2>"$state/netns.err" ||
    { nvx_link_log "cannot create a network namespace: $(cat "$state/netns.err")"; return 2; }
  echo "$ns" >"$state/link.netns"
  ip netns exec "$ns" ip link set lo up || return 1
  if nvx_link_has_netem "$ns"; then
    kind=netem
    nvx_link_up_netem "$state" "$ns" "198.18.$n.1" "198.18.$n.2" "$dev" || return 1
  else
    kind=tundelay
    nvx_link_log "no netem in this kernel: delaying with $(basename "$2")"
    nvx_link_up_tundelay "$state" "$ns" "198.18.$n.1" "198.18.$n.2" "$dev" "$program" || return $?
  fi
  # No IPv6 chatter on the link.
  sysctl -qw "net.ipv6.conf.${dev}a.disable_ipv6=1" 2>/dev/null || true
  {
    echo "NVX_LINK_NETNS=$ns"
    echo "NVX_LINK_NEAR=198.18.$n.1"
    echo "NVX_LINK_FAR=198.18.$n.2"
    echo "NVX_LINK_KIND=$kind"
  } >"$state/link.env"
  nvx_link_log "$kind link 198.18.$n.1 <-> 198.18.$n.2 (namespace $ns)"
}

nvx_link_down() {
  local state=$1 pid ns dev
  [[ -d "$state" ]] || return 0
  if [[ -f "$state/tundelay.pid" ]]; then
    pid=$(cat "$state/tundelay.pid")
    if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
    rm -f "$state/tundelay.pid"
  fi
  if [[ -f "$state/link.devices" ]]; then
    read -r dev _ <"$state/link.devices"
    ip link del "$dev" 2>/dev/null || true  # takes its veth peer along
    rm -f "$state/link.devices"
  fi
  if [[ -f "$state/link.netns" ]]; then
    ns=$(cat "$state/link.netns")
    ip netns del "$ns" 2>/dev/null || true
    rm -f "$state/link.netns"
  fi
  rm -f "$state/link.env"
}

nvx_link_set_rtt() {
  local state=$1 ms=$2 near far ns pid
  [[ "$ms" =~ ^[0-9]+$ ]] || { nvx_link_log "round trip must be whole milliseconds"; return 64; }
  [[ -f "$state/link.env" ]] || { nvx_link_log "no link in $state"; return 1; }
  ns=$(cat "$state/link.netns")
  if [[ -f "$state/link.devices" ]]; then
    read -r near far <"$state/link.devices"
    tc qdisc change dev "$near" root netem delay "$((ms * 500))us" limit 100000 &&
      ip netns exec "$ns" tc qdisc change dev "$far" root netem delay "$((ms * 500))us" limit 100000
  else
    pid=$(cat "$state/tundelay.pid")
    echo "$((ms * 500))" >"$state/delay-us"
    kill -HUP "$pid"
    sleep 0.2  # let the program read it
  fi
}

# Starts link_check.py's listener on `address` inside the namespace and
# prints its pid and port.
nvx_link_check_listener() {
  local state=$1 address=$2 out i port=""
  out="$state/check-listener-$address.out"
  ip netns exec "$NVX_LINK_NETNS" python3 "$NVX_LINK_HERE/link_check.py" serve "$address" \
    >"$out" 2>&1 &
  local pid=$!
  for ((i = 0; i < 100; i++)); do
    port=$(head -n 1 "$out" 2>/dev/null || true)
    [[ "$port" =~ ^[0-9]+$ ]] && break
    sleep 0.1
  done
  echo "$pid $port"
}

# Connect times (a TCP connect takes one round trip) and throughput of the
# link, measured against a listener inside the namespace; then the same
# transfers over the namespace's own loopback, as a reference of what this
# machine moves right now without the link.
nvx_link_check() {
  local state=$1 rc=0 pid port
  NVX_LINK_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  # shellcheck disable=SC1091
  source "$state/link.env"
  read -r pid port < <(nvx_link_check_listener "$state" "$NVX_LINK_FAR")
  python3 "$NVX_LINK_HERE/link_check.py" measure "$NVX_LINK_FAR" "$port" || rc=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ((rc == 0)) && [[ -z "${NVX_LINK_CHECK_RTT_MS:-}" ]]; then
    read -r pid port < <(nvx_link_check_listener "$state" 127.0.0.1)
    ip netns exec "$NVX_LINK_NETNS" python3 "$NVX_LINK_HERE/link_check.py" measure 127.0.0.1 \
      "$port" | sed 's/^link check:/loopback reference:/' || rc=$?
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  return "$rc"
}

nvx_link_smoke() {
  local program=$1 state rc=0
  state=$(mktemp -d "${TMPDIR:-/tmp}/nvx-netlink.XXXXXX")
  nvx_link_up "$state" "$program" || rc=$?
  if ((rc != 0)); then
    nvx_link_down "$state"
    rm -rf "$state"
    if ((rc == 2)); then
      echo "netlink smoke: SKIPPED (this machine cannot make the namespace or the link)"
      return 77
    fi
    echo "netlink smoke: FAILED to make the link"
    return 1
  fi
  nvx_link_set_rtt "$state" 20 &&
    NVX_LINK_CHECK_QUICK=1 NVX_LINK_CHECK_RTT_MS=20 nvx_link_check "$state" || rc=$?
  nvx_link_down "$state"
  rm -rf "$state"
  return "$rc"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  case "${1:-}" in
    set-rtt) [[ $# -eq 3 ]] && nvx_link_set_rtt "$2" "$3" ;;
    check) [[ $# -eq 2 ]] && nvx_link_check "$2" ;;
    smoke) [[ $# -eq 2 ]] && nvx_link_smoke "$2" ;;
    *) echo "usage: $0 set-rtt STATE MS | check STATE | smoke TUNDELAY" >&2; exit 64 ;;
  esac
fi
