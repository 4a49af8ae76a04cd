#!/usr/bin/env bash
# rabbitmq_broker.sh - runs a command against a throwaway RabbitMQ broker.
#
# Usage: rabbitmq_broker.sh COMMAND [ARG...]
#
# Starts a broker node of its own (node name, ports, Erlang cookie, database
# and logs all in a fresh temporary directory) with the AMQP 1.0 plugin,
# listening on loopback only, declares the feed's exchange "CFXExchange"
# (topic) with the queue "talvek-feed" bound with "#" (every message, for
# the consumer), and runs COMMAND with
#   TALVEK_TEST_AMQP      amqp://guest:guest@127.0.0.1:PORT
#   TALVEK_TEST_BROKER    this script's "ctl" entry: "$TALVEK_TEST_BROKER stop"
#                         stops the broker application (connections refused),
#                         "$TALVEK_TEST_BROKER start" starts it again
# The broker is stopped and the directory removed on every way out, failures
# and signals included.  Exit status: COMMAND's, or 77 (skipped) with the
# reason on standard error when no broker can be had.
#
# As root (CI), the broker runs as the system user "rabbitmq" (made by the
# Debian package), or as "nobody" where that user is missing.
set -euo pipefail

# The "ctl" entry, run as $dir/ctl.sh (a copy of this script) while the
# broker runs: the broker's environment is in $dir/env.
if [ "${1:-}" = ctl ]; then
    # shellcheck disable=SC1091
    . "$(dirname "$0")/env"
    case "${2:-}" in
    stop) "${as_owner[@]}" env "${broker_env[@]}" "$sbin/rabbitmqctl" -q stop_app ;;
    start) "${as_owner[@]}" env "${broker_env[@]}" "$sbin/rabbitmqctl" -q start_app ;;
    *) echo "usage: ctl stop|start" >&2; exit 2 ;;
    esac
    exit
fi

server=rabbitmq_broker
# shellcheck source=SCRIPTDIR/../server_lib.sh
. "$(dirname "$0")/../server_lib.sh"
need_command "$@"

sbin=/usr/lib/rabbitmq/bin
{ [ -x "$sbin/rabbitmq-server" ] && [ -x "$sbin/rabbitmqctl" ]; } ||
    skip "rabbitmq-server not found under $sbin (Debian package rabbitmq-server)"
python=/usr/bin/python3
"$python" -c 'import proton' 2>/dev/null ||
    skip "the consumer needs $python with the proton module (Debian package python3-qpid-proton)"

owner_when_root rabbitmq

free_port() {
    "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

dir=$(mktemp -d /tmp/talvek-mq-XXXXXX)
node=talvek-test-$$@localhost
amqp_port=$(free_port)
dist_port=$(free_port)
epmd_port=$(free_port)
broker_env=(
    HOME="$dir"
    RABBITMQ_NODENAME="$node"
    RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
    RABBITMQ_NODE_PORT="$amqp_port"
    RABBITMQ_DIST_PORT="$dist_port"
    ERL_EPMD_PORT="$epmd_port"
    ERL_EPMD_ADDRESS=127.0.0.1
    RABBITMQ_MNESIA_BASE="$dir/mnesia"
    RABBITMQ_LOG_BASE="$dir/log"
    RABBITMQ_PID_FILE="$dir/broker.pid"
    RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins"
    RABBITMQ_CONFIG_FILE="$dir/rabbitmq.conf"
    RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config"
    RABBITMQ_CONF_ENV_FILE="$dir/rabbitmq-env.conf"
)
# shellcheck disable=SC2317  # reached through the trap
stop_server() {
    "${as_owner[@]}" env "${broker_env[@]}" "$sbin/rabbitmqctl" -q shutdown >/dev/null 2>&1 ||
        { [ -s "$dir/broker.pid" ] && kill -KILL "$(cat "$dir/broker.pid")" 2>/dev/null; } || true
    # The node's own port mapper, started for ERL_EPMD_PORT.
    "${as_owner[@]}" env ERL_EPMD_PORT="$epmd_port" epmd -kill >/dev/null 2>&1 || true
}
guard_server

mkdir -p "$dir/mnesia" "$dir/log"
echo '[rabbitmq_amqp1_0].' >"$dir/enabled_plugins"
: >"$dir/rabbitmq-env.conf"
echo '[].' >"$dir/advanced.config"
# Definitions loaded at boot replace the default user: it is declared here.
hash=$("$python" -c 'import base64, hashlib, os; salt = os.urandom(4)
print(base64.b64encode(salt + hashlib.sha256(salt + b"guest").digest()).decode())')
cat >"$dir/definitions.json" <<JSON
{
  "users": [{"name": "guest", "password_hash": "$hash", "tags": "administrator",
             "hashing_algorithm": "rabbit_password_hashing_sha256"}],
  "permissions": [{"user": "guest", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
  "vhosts": [{"name": "/"}],
  "exchanges": [{"name": "CFXExchange", "vhost": "/", "type": "topic", "durable": true,
                 "auto_delete": false, "internal": false, "arguments": {}}],
  "queues": [
    {"name": "talvek-feed", "vhost": "/", "durable": true, "auto_delete": false, "arguments": {}}],
  "bindings": [
    {"source": "CFXExchange", "vhost": "/", "destination": "talvek-feed",
     "destination_type": "queue", "routing_key": "#", "arguments": {}}]
}
JSON
cat >"$dir/rabbitmq.conf" <<CONF
listeners.tcp.default = 127.0.0.1:$amqp_port
load_definitions = $dir/definitions.json
log.file.level = warning
CONF
declare -p as_owner broker_env sbin >"$dir/env"
cp -- "$0" "$dir/ctl.sh"
[ "$owner" = "$(id -un)" ] || chown -R "$owner" "$dir"
# The caller (another user, perhaps) runs ctl.sh in here.
chmod 0711 "$dir"
chmod 0755 "$dir/ctl.sh"
cd "$dir"

started=1
"${as_owner[@]}" env "${broker_env[@]}" "$sbin/rabbitmq-server" -detached >"$dir/start.log" 2>&1 ||
    { cat "$dir/start.log" >&2; skip "rabbitmq-server did not start (see above)"; }
if ! "${as_owner[@]}" env "${broker_env[@]}" "$sbin/rabbitmqctl" -q --timeout 60 wait "$dir/broker.pid" \
        >"$dir/await.log" 2>&1; then
    cat "$dir/await.log" "$dir"/log/*.log >&2 2>/dev/null || true
    skip "the broker did not come up (see above)"
fi

export TALVEK_TEST_AMQP="amqp://guest:guest@127.0.0.1:$amqp_port"
export TALVEK_TEST_BROKER="$dir/ctl.sh ctl"
run_command "$@"
