#!/bin/sh
# The bridge harness session's web browser: hands the address it was asked to
# open back to the harness.
exec curl -s -o /dev/null --data-binary "$1" "$KT_HARNESS_OPENED"
