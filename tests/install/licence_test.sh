#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source, build and script file of the tree names its licence in its first lines.
# Usage: licence_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
[[ -f LICENSE ]] && grep -q "Apache License" LICENSE || { echo "FAIL: no Apache LICENSE"; exit 1; }
missing=0
while IFS= read -r -d '' f; do
  if ! head -n 3 "$f" | grep -q "SPDX-License-Identifier: Apache-2.0"; then
    echo "FAIL: no SPDX line at the head of $f"
    missing=$((missing + 1))
  fi
done < <(find . \( -path './build*' -o -path './.git' -o -path './fuzz/corpus' -o -path './tests/data' \) -prune \
  -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name 'CMakeLists.txt' \
  -o -name '*.cmake' \) -print0)
((missing == 0)) || exit 1
echo "every source file names its licence"
