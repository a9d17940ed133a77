#!/bin/sh
# Stands in for the system browser: takes the opened sign-in URL, has the
# stand-in web service issue a code for its challenge (as the real service does
# after the provider's sign-in), then opens the app's callback the way the
# service's redirect would: a second start of the app hands it over.
set -eu
url=$1
printf '%s\n' "$url" >> "$E2E_OPENED_URLS"
challenge=$(printf '%s' "$url" | sed -n 's/.*[?&]challenge=\([0-9a-f]*\).*/\1/p')
code=$(curl -sS --fail --max-time 10 -X POST -H 'Content-Type: application/json' \
  --data "{\"challenge\":\"$challenge\"}" https://kinetrope.app/standin/issue-code)
exec "$KINETROPE_DESKTOP" "com.kinetrope.desktop:/auth/callback?state=$challenge&code=$code"
