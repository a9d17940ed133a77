#!/bin/bash
# Runs the editor end-to-end test with the stand-in web service reachable at
# the page's real origin: inside private mount and network namespaces, where
# kinetrope.app resolves to loopback and a throw-away CA is trusted (nothing
# outside them changes). Then a private user session on its own X display runs
# the Node test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KT_TEST_CA_KEY:-}" ]; then
  exec "$here/../../support/private_net.sh" --host kinetrope.app --trust-test-ca -- "$0" "$@"
fi

# Short: the per-user socket path under XDG_RUNTIME_DIR must fit sun_path.
work=$(mktemp -d /tmp/kte.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# A certificate for kinetrope.app signed by the run's CA.
openssl req -newkey rsa:2048 -nodes -subj "/CN=kinetrope.app" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:kinetrope.app\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$KT_TEST_CA_CERT" -CAkey "$KT_TEST_CA_KEY" -CAcreateserial \
  -CAserial "$work/ca.srl" -days 2 -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null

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
"$here/../../support/with_xvfb.sh" -s 1600x1000x24 -- node --test --test-concurrency=1 "$work/test/editor.test.mjs"
