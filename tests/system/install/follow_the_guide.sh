#!/usr/bin/env bash
# Installs a build, and makes and runs a project from nothing but the files that the guide prints.
set -euo pipefail
guide=$1 build=$2 keys=$3

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
cmake --install "$build" --prefix "$folder/kandrel" >/dev/null

# A block of the guide is a file when its first line is a comment that names one.
awk '/^```/ { file = ""; starts = !inside; inside = !inside; next }
     starts && $2 ~ /^[A-Za-z]+\.(c|cpp|txt)$/ { file = $2 }
     { starts = 0 }
     file { print > file }' "$guide"

cmake -B build -G Ninja -DCMAKE_PREFIX_PATH="$folder/kandrel" -DKANDREL_KEYS="$keys"
cmake --build build
[[ $(build/ask build) == "twice 21 is 42" ]]
