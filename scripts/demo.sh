#!/usr/bin/env bash
# The main job on the bundled example: set everything up, then scan the
# example agent project and print its findings.
#   scripts/demo.sh            text report
#   scripts/demo.sh --format sarif   (any further arguments go to `zelvar scan`)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# `zelvar scan` exits 1 when it finds something, which is the point of the
# demo; only a status of 2 or more is a failure here.
status=0
.venv/bin/zelvar scan examples/agent_project "$@" || status=$?
[ "$status" -le 1 ]
