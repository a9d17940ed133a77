#!/bin/sh
# Stands in for the browser and the web service: notes the opened sign-in URL,
# then, as the service's redirect would, opens the callback URL with the
# challenge as "state" and SIGN_IN_E2E_ANSWER as the rest of the query
# ("none": the user never comes back).
set -eu
url=$1
printf '%s\n' "$url" >> "$SIGN_IN_E2E_OPENED"
challenge=$(printf '%s' "$url" | sed -n 's/.*[?&]challenge=\([0-9a-f]*\).*/\1/p')
if [ "$SIGN_IN_E2E_ANSWER" = none ]; then
  exit 0
fi
# First a callback whose state differs in letter case, handed to a second start
# directly (it ends once handed over): it must be ignored, the wait go on.
"$SIGN_IN_HARNESS" "com.kinetrope.desktop:/auth/callback?state=$(printf '%s' "$challenge" | tr a-f A-F)&code=stranger"
exec gio open "com.kinetrope.desktop:/auth/callback?state=$challenge&$SIGN_IN_E2E_ANSWER"
