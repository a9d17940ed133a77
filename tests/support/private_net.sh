#!/bin/bash
# Runs a command in private mount and network namespaces, so that a test can
# bind fixed ports, point names at loopback and trust a throw-away CA without
# touching the machine: the hosts file and the certificate directory seen
# inside are copies bind-mounted over the real ones, and every mount ends with
# the namespace, however the test ends (a SIGKILL included).
#
#   private_net.sh [--host NAME]... [--trust-test-ca] -- COMMAND [ARG]...
#
# --host NAME       NAME resolves to 127.0.0.1 inside.
# --trust-test-ca   makes a CA for this run, trusted inside only; its files are
#                   $KT_TEST_CA_CERT and $KT_TEST_CA_KEY, for signing the
#                   stand-in servers' certificates.
set -euo pipefail

if [ -z "${KT_PRIVATE_NET_INSIDE:-}" ]; then
  # A user namespace gives a user who is not root the rights to do the same.
  user_ns=()
  [ "$(id -u)" -eq 0 ] || user_ns=(--map-root-user)
  KT_PRIVATE_NET_INSIDE=1 exec unshare "${user_ns[@]}" --mount --net --propagation private "$0" "$@"
fi

hosts=()
trust_ca=
while [ $# -gt 0 ]; do
  case "$1" in
    --host) hosts+=("$2"); shift 2 ;;
    --trust-test-ca) trust_ca=1; shift ;;
    --) shift; break ;;
    *) echo "private_net.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "private_net.sh: no command" >&2; exit 2; }

work=$(mktemp -d /tmp/ktnet.XXXXXX)
trap 'rm -rf "$work"' EXIT

ip link set lo up
# Resolvers asking with AI_ADDRCONFIG find no IPv4 address when loopback's is
# the only one; a documentation-range address with no route out answers that.
ip addr add 192.0.2.1/32 dev lo

if ((${#hosts[@]})); then
  cp /etc/hosts "$work/hosts"
  for name in "${hosts[@]}"; do printf '127.0.0.1 %s\n' "$name" >> "$work/hosts"; done
  mount --bind "$work/hosts" /etc/hosts
fi

if [ -n "$trust_ca" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kinetrope test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
  # The whole directory, not the bundle file alone: a bind mount of a file is
  # dropped when something on the machine replaces that file.
  cp -RP --preserve=mode,links /etc/ssl/certs "$work/certs"
  cat "$work/ca.crt" >> "$work/certs/ca-certificates.crt"
  cp "$work/ca.crt" "$work/certs/kinetrope-test-ca.pem"
  ln -s kinetrope-test-ca.pem "$work/certs/$(openssl x509 -hash -noout -in "$work/ca.crt").0"
  mount --bind "$work/certs" /etc/ssl/certs
  export KT_TEST_CA_CERT="$work/ca.crt" KT_TEST_CA_KEY="$work/ca.key"
fi

unset KT_PRIVATE_NET_INSIDE
# Not exec: the work folder is removed when the command ends.
status=0
"$@" || status=$?
exit "$status"
