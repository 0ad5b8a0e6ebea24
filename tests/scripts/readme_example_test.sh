#!/usr/bin/env bash
# Checks that each file the README shows under a "<!-- path -->" line is, in the fenced
# block below that line, exactly the file of the repository.
#   readme_example_test.sh REPOSITORY_ROOT
set -uo pipefail
root=$1
readme="$root/README.md"
shown=$(grep -E '^<!-- [^ ]+ -->$' "$readme" | sed -E 's/^<!-- (.*) -->$/\1/')
[ -n "$shown" ] || { echo "the README shows no files"; exit 1; }
failed=0
for path in $shown; do
  block=$(awk -v marker="<!-- $path -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```$/ { exit }
    found == 2 { print }' "$readme")
  if [ ! -f "$root/$path" ]; then
    echo "the README shows $path, which does not exist"
    failed=1
  elif ! diff -u --label "$path" --label "README.md: $path" "$root/$path" <(printf '%s\n' "$block"); then
    failed=1
  else
    echo "README shows $path as it is"
  fi
done
exit $failed
