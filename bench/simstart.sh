# Sourced by the bench scripts: starts a zk-sim in the background.
#
#   start_sim ZK_SIM LOG [zk-sim options...]
#
# Sets sim (its process id) and port (the port it listens on, picked freely
# unless the options give one); fails when it does not listen within 5 s.
# The caller's EXIT trap ends it: [[ -n $sim ]] && kill "$sim".
start_sim() {
    local program=$1 log=$2
    shift 2
    "$program" --port 0 "$@" >"$log" 2>&1 &
    sim=$!
    for _ in $(seq 100); do grep -q 'listening on' "$log" && break; sleep 0.05; done
    port=$(sed -n 's/^zk-sim: listening on .*:\([0-9]*\)$/\1/p' "$log")
    [[ -n $port ]] || { echo "zk-sim did not start:" >&2; cat "$log" >&2; return 1; }
}
