#!/usr/bin/env bash
# Shows quilconvert at work: prints its version and converts the given files (or generated samples).
set -euo pipefail
build_dir=${1:-build}
shift || true
cli="$build_dir/quilconvert"
"$cli" --version
