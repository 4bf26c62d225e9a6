#!/usr/bin/env bash
# Runs the browser test: installs playwright-core (the locked version, no browser) into
# BUILD/browser with `npm ci`, then runs console.test.mjs with node's test runner.
#   tests/browser/run.sh TOOL SOURCE BUILD
set -euo pipefail
tool=$1 source=$2 build=$3
here="$source/tests/browser"
work="$build/browser"
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/console.test.mjs" "$work/"
cd "$work"
# --prefer-offline: a filled npm cache serves the install without the network.
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
CORVANTIS_TOOL="$tool" CORVANTIS_SOURCE="$source" CORVANTIS_SHOTS="$build/screenshots" \
  node --test --test-reporter=spec console.test.mjs
