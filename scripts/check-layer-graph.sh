#!/usr/bin/env bash
# Writes the graph of the build's targets with `cmake --graphviz` (configuring a throwaway build
# folder, building nothing) and checks it: no cycle, and every link between two layers goes down.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=$(mktemp -d)
trap 'rm -rf -- "$folder"' EXIT
cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORL_BUILD_BENCH=OFF \
  --graphviz="$folder/layers.dot" >"$folder/configure.log" 2>&1 || { cat "$folder/configure.log"; exit 1; }
cmake -DQUORL_LAYER_MANIFEST="$folder/layers.cmake" -DQUORL_LAYER_GRAPH="$folder/layers.dot" \
  -P "$root/cmake/CheckLayers.cmake"
