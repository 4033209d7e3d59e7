#!/usr/bin/env bash
# Checks that the C++ sources follow the committed .clang-format; prints the
# files that do not and exits non-zero. Run by CTest as the "format" test.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(find src sim tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null | sort)
bad=()
for f in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ "${#bad[@]}" -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}"
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (fix: clang-format -i FILE)"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
