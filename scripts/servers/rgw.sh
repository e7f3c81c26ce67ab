#!/usr/bin/env bash
# rgw.sh start|stop DIR
#
# A throw-away S3 endpoint for the interop tests: Ceph's object gateway on
# a one-monitor, one-OSD cluster whose OSD keeps its data in memory. No
# authentication inside the cluster, pools of size 1. Everything the cluster
# writes (config, fsid, monitor and OSD data, sockets, pid files, logs) is
# under DIR; all traffic stays on 127.0.0.1. The gateway itself listens on
# NVX_SERVER_ADDR when that is set (see lib.sh).
#
# start writes DIR/env:
#   NVX_TEST_S3_URL=http://ADDRESS:PORT
#   NVX_TEST_S3_KEY_ID, NVX_TEST_S3_SECRET   a user with fixed keys
#   NVX_TEST_S3_BUCKET                       an empty bucket of that user
#   NVX_TEST_S3_REGION
#   NVX_TEST_AWS                             the aws command line to use
# For benchmarks that write much (the tests leave these unset):
#   NVX_RGW_MEMSTORE_MIB   memory the OSD may hold (default 2048)
#   NVX_RGW_GC_SECONDS     reclaim deleted and overwritten objects' data after
#                          this many seconds (default: Ceph's two hours)
# start is safe to repeat: a running gateway in DIR is kept. stop ends the
# processes that start recorded in DIR/run/*.pid and removes nothing
# outside DIR.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NVX_SERVER_NAME=rgw
# shellcheck source=lib.sh
source "$here/lib.sh"

readonly KEY_ID="NVXTESTACCESSKEY0001"
readonly SECRET="nvxTestSecretKey0000000000000000000000001"
readonly BUCKET="nvx-interop"
readonly REGION="us-east-1"
readonly RGW_USER="nvx-test"
readonly DAEMONS=(rgw osd mon)  # stop order

# Debian's awscli first: a python-version manager's shim earlier on PATH may
# point at another awscli, or at none.
find_aws() {
  nvx_find_program /usr/bin/aws "$(command -v aws 2>/dev/null || true)"
}

new_uuid() {
  python3 -c 'import uuid; print(uuid.uuid4())'
}

write_config() {
  local dir=$1 fsid=$2 mon_v2=$3 mon_v1=$4 rgw_port=$5 memstore_mib gc_lines=""
  memstore_mib=${NVX_RGW_MEMSTORE_MIB:-2048}
  [[ "$memstore_mib" =~ ^[1-9][0-9]{0,5}$ ]] || nvx_die "NVX_RGW_MEMSTORE_MIB must be a number of MiB"
  if [[ -n "${NVX_RGW_GC_SECONDS:-}" ]]; then
    [[ "$NVX_RGW_GC_SECONDS" =~ ^[1-9][0-9]{0,4}$ ]] || nvx_die "NVX_RGW_GC_SECONDS must be a number"
    gc_lines="rgw_gc_obj_min_wait = 0
rgw_gc_processor_period = $NVX_RGW_GC_SECONDS"
  fi
  cat >"$dir/ceph.conf" <<EOF
[global]
fsid = $fsid
mon_host = [v2:127.0.0.1:$mon_v2,v1:127.0.0.1:$mon_v1]
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
ms_bind_ipv6 = false
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
ms_mon_client_mode = crc
keyring = $dir/keyring
run_dir = $dir/run
crash_dir = $dir/crash
log_file = $dir/log/\$name.log
mon_cluster_log_file = $dir/log/cluster.\$channel.log
log_to_stderr = false
err_to_stderr = true
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
osd_pool_default_pg_autoscale_mode = off
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
mon_max_pg_per_osd = 1000
osd_crush_chooseleaf_type = 0
mon_allow_pool_delete = true

[mon]
mon_data = $dir/mon/\$cluster-\$id
admin_socket = $dir/run/\$name.asok
pid_file = $dir/run/\$name.pid.ceph

[osd]
osd_data = $dir/osd/\$cluster-\$id
osd_objectstore = memstore
memstore_device_bytes = $((memstore_mib * 1048576))
admin_socket = $dir/run/\$name.asok
pid_file = $dir/run/\$name.pid.ceph

[client.rgw.a]
rgw_frontends = beast endpoint=$NVX_SERVER_ADDR:$rgw_port
rgw_data = $dir/rgw
admin_socket = $dir/run/\$name.asok
pid_file = $dir/run/\$name.pid.ceph
rgw_enable_usage_log = false
rgw_dns_name = $NVX_SERVER_ADDR
$gc_lines
EOF
}

# ceph CLI against this cluster, bounded in time.
cluster() {
  timeout 30 ceph -c "$DIR/ceph.conf" --connect-timeout 20 "$@"
}

# Starts daemon `name` (mon, osd or rgw), which must run in the foreground
# (see nvx_launch).
launch() {
  local name=$1
  shift
  nvx_launch "$DIR/run/$name.pid" "$DIR/log/$name.out" "$@"
}

all_logs() {
  echo "$DIR/log/mon.a.log" "$DIR/log/mon.out" "$DIR/log/osd.0.log" "$DIR/log/osd.out" \
    "$DIR/log/client.rgw.a.log" "$DIR/log/rgw.out" "$DIR/log/setup.log"
}

fail() {
  # shellcheck disable=SC2046
  nvx_show_logs $(all_logs)
  stop_daemons
  nvx_die "$*"
}

# Runs `what` every half second until it succeeds or `seconds` pass.
wait_for() {
  local seconds=$1 deadline
  shift
  deadline=$((SECONDS + seconds))
  until "$@" >>"$DIR/log/setup.log" 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.5
  done
}

osd_is_up() {
  cluster osd dump 2>/dev/null | grep '^osd\.0 up' >/dev/null
}

daemon_alive() {
  nvx_pidfile_alive "$DIR/run/$1.pid" || fail "$1 exited during start-up"
}

start_monitor() {
  local mon_v2=$1 mon_v1=$2
  monmaptool --create --fsid "$FSID" --enable-all-features \
    --addv a "[v2:127.0.0.1:$mon_v2,v1:127.0.0.1:$mon_v1]" "$DIR/monmap" \
    >>"$DIR/log/setup.log" 2>&1 || fail "monmaptool failed"
  timeout 60 ceph-mon -c "$DIR/ceph.conf" -i a --mkfs --monmap "$DIR/monmap" \
    >>"$DIR/log/setup.log" 2>&1 || fail "ceph-mon --mkfs failed"
  launch mon ceph-mon -c "$DIR/ceph.conf" -i a -f
  wait_for 60 cluster mon stat || fail "monitor did not answer"
}

start_osd() {
  local osd_uuid id
  osd_uuid=$(new_uuid)
  id=$(cluster osd new "$osd_uuid" 2>>"$DIR/log/setup.log") || fail "ceph osd new failed"
  [[ "$id" == 0 ]] || fail "unexpected OSD id '$id'"
  mkdir -p "$DIR/osd/ceph-0"
  timeout 60 ceph-osd -c "$DIR/ceph.conf" -i 0 --mkfs --osd-uuid "$osd_uuid" \
    >>"$DIR/log/setup.log" 2>&1 || fail "ceph-osd --mkfs failed"
  launch osd ceph-osd -c "$DIR/ceph.conf" -i 0 -f
  local deadline=$((SECONDS + 90))
  until osd_is_up; do
    daemon_alive osd
    ((SECONDS < deadline)) || fail "OSD did not come up"
    sleep 0.5
  done
}

start_gateway() {
  local url=$1 deadline
  launch rgw radosgw -c "$DIR/ceph.conf" -n client.rgw.a -f
  deadline=$((SECONDS + 120))
  until curl -s -o /dev/null --max-time 2 "$url/"; do
    daemon_alive rgw
    ((SECONDS < deadline)) || fail "gateway did not answer at $url"
    sleep 0.5
  done
}

create_user_and_bucket() {
  local url=$1 aws
  timeout 60 radosgw-admin -c "$DIR/ceph.conf" -n client.admin user create \
    --uid="$RGW_USER" --display-name="nvx interop tests" \
    --access-key="$KEY_ID" --secret="$SECRET" >>"$DIR/log/setup.log" 2>&1 ||
    fail "radosgw-admin user create failed"
  aws=$(find_aws) || fail "aws command not found (install awscli)"
  AWS_ACCESS_KEY_ID=$KEY_ID AWS_SECRET_ACCESS_KEY=$SECRET AWS_DEFAULT_REGION=$REGION \
    AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null \
    timeout 60 "$aws" --endpoint-url "$url" s3 mb "s3://$BUCKET" \
    >>"$DIR/log/setup.log" 2>&1 || fail "creating bucket $BUCKET failed"
  {
    echo "NVX_TEST_S3_URL=$url"
    echo "NVX_TEST_S3_KEY_ID=$KEY_ID"
    echo "NVX_TEST_S3_SECRET=$SECRET"
    echo "NVX_TEST_S3_BUCKET=$BUCKET"
    echo "NVX_TEST_S3_REGION=$REGION"
    echo "NVX_TEST_AWS=$aws"
  } >"$DIR/env"
}

already_running() {
  local d
  [[ -f "$DIR/env" ]] || return 1
  for d in "${DAEMONS[@]}"; do
    nvx_pidfile_alive "$DIR/run/$d.pid" || return 1
  done
  # shellcheck disable=SC1091
  (source "$DIR/env" && curl -s -o /dev/null --max-time 2 "$NVX_TEST_S3_URL/")
}

stop_daemons() {
  local d pidfiles=()
  for d in "${DAEMONS[@]}"; do
    pidfiles+=("$DIR/run/$d.pid")
  done
  nvx_stop_server "$DIR" 15 "${pidfiles[@]}"
}

start() {
  local t0=$SECONDS mon_v2 mon_v1 rgw_port url
  DIR=$1
  [[ "$DIR" != / ]] || nvx_die "refusing to use / as the state folder"
  if already_running; then
    nvx_log "already running ($(grep NVX_TEST_S3_URL "$DIR/env"))"
    return 0
  fi
  stop_daemons
  command -v ceph-mon >/dev/null && command -v ceph-osd >/dev/null &&
    command -v radosgw >/dev/null && command -v radosgw-admin >/dev/null ||
    nvx_die "ceph-mon, ceph-osd or radosgw missing (install radosgw ceph-mon ceph-osd)"
  # A fresh cluster each time: state of an earlier run is in DIR only.
  rm -rf "$DIR/mon" "$DIR/osd" "$DIR/run" "$DIR/rgw" "$DIR/crash" "$DIR/log" \
    "$DIR/env" "$DIR/monmap" "$DIR/ceph.conf" "$DIR/keyring"
  mkdir -p "$DIR/mon/ceph-a" "$DIR/osd" "$DIR/run" "$DIR/rgw" "$DIR/crash" "$DIR/log"
  : >"$DIR/keyring"
  FSID=$(new_uuid)
  mon_v2=$(nvx_free_port)
  mon_v1=$(nvx_free_port)
  rgw_port=$(nvx_free_port)
  while [[ $mon_v1 == "$mon_v2" ]]; do mon_v1=$(nvx_free_port); done
  while [[ $rgw_port == "$mon_v2" || $rgw_port == "$mon_v1" ]]; do rgw_port=$(nvx_free_port); done
  url="http://$NVX_SERVER_ADDR:$rgw_port"
  write_config "$DIR" "$FSID" "$mon_v2" "$mon_v1" "$rgw_port"

  start_monitor "$mon_v2" "$mon_v1"
  nvx_log "monitor up after $((SECONDS - t0))s"
  start_osd
  nvx_log "OSD up after $((SECONDS - t0))s"
  start_gateway "$url"
  nvx_log "gateway answers after $((SECONDS - t0))s"
  create_user_and_bucket "$url"
  nvx_log "ready at $url after $((SECONDS - t0))s"
}

stop() {
  DIR=$1
  stop_daemons
}

nvx_server_main "$@"
