#!/bin/bash
# Runs the editor end-to-end test with the stand-in web service reachable at
# the page's real origin: a throw-away CA in the system store and
# kinetrope.app pointed at loopback in /etc/hosts, both undone on every exit.
# Then a private user session on its own X display runs the Node test.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: e2e_editor must run as root (it trusts a throw-away CA and edits /etc/hosts)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
# Short: the per-user socket path under XDG_RUNTIME_DIR must fit sun_path.
work=$(mktemp -d /tmp/kte.XXXXXX)
ca_name=kinetrope-e2e-editor-ca.crt
hosts_backup="$work/hosts.orig"
cp -p /etc/hosts "$hosts_backup"

cleanup() {
  cp -p "$hosts_backup" /etc/hosts
  if [ -e "/usr/local/share/ca-certificates/$ca_name" ]; then
    rm -f "/usr/local/share/ca-certificates/$ca_name"
    update-ca-certificates --fresh >/dev/null 2>&1 || echo "warning: update-ca-certificates --fresh failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The CA and a certificate for kinetrope.app signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kinetrope e2e test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=kinetrope.app" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:kinetrope.app\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null
cp "$work/ca.crt" "/usr/local/share/ca-certificates/$ca_name"
update-ca-certificates >/dev/null 2>&1

printf '\n127.0.0.1 kinetrope.app\n' >> /etc/hosts

# The private user session.
session="$work/s"
mkdir -p "$session/home" "$session/data" "$session/config" "$session/cache" "$session/rt" "$session/app-data"
chmod 0700 "$session/rt"
export HOME="$session/home" XDG_DATA_HOME="$session/data" XDG_CONFIG_HOME="$session/config" \
       XDG_CACHE_HOME="$session/cache" XDG_RUNTIME_DIR="$session/rt" \
       KINETROPE_DESKTOP_DATA_DIR="$session/app-data" \
       E2E_SERVER_CERT="$work/server.crt" E2E_SERVER_KEY="$work/server.key" \
       E2E_STANDIN_BROWSER="$here/standin_browser.sh"
unset DBUS_SESSION_BUS_ADDRESS
# The scripts import the MCP clients by package name: run copies of them
# beside a node_modules link to the installed packages.
mkdir -p "$work/test"
cp "$here"/*.mjs "$work/test/"
ln -s "${E2E_NODE_MODULES:?E2E_NODE_MODULES must name tests/integration/node_modules}" "$work/node_modules"
# Not exec: the trap must run when the test ends.
xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 "$work/test/editor.test.mjs"
