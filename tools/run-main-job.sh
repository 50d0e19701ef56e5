#!/usr/bin/env bash
# Set-up, build, and the main job on a simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
exec build/tools/kelMainJob
