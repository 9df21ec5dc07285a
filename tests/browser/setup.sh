#!/bin/sh
# Installs the browser test's npm packages into tests/browser/node_modules
# from the lock file. Does nothing when they are installed already, so it is
# safe to run before every test run.
set -eu
cd "$(dirname "$0")"
command -v npm >/dev/null 2>&1 || { echo "setup.sh: npm is not installed" >&2; exit 1; }
stamp=node_modules/.installed-lock.json
if [ -f package-lock.json ]; then
    if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
        exit 0
    fi
    npm ci --no-audit --no-fund
    cp package-lock.json "$stamp"
else
    npm install --no-audit --no-fund
fi
