#!/usr/bin/env bash
# The man page, the completions and README's usage that the build made,
# against what `sortivo --help` says: every command, every option of each, and
# the values of --on-conflict (which sortivo itself must take); README's usage
# block as the build made it. Then the completions as the shells run them:
# commands, option values, rule numbers from `sortivo rules list`, folders
# where a FOLDER is asked.
#   docs.sh SORTIVO DOCS_DIR README
set -uo pipefail
sortivo=$(realpath "$1") docs=$(realpath "$2") readme=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$(dirname "$sortivo"):$PATH" XDG_CONFIG_HOME=$work/config
man=$docs/sortivo.1 bash_=$docs/sortivo.bash zsh_=$docs/_sortivo fish_=$docs/sortivo.fish usage=$docs/usage.md

# The commands and their options, as --help lists them.
mapfile -t cmds < <("$sortivo" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z]\+\( [a-z]\+\)\?\)\( [][A-Z|. ]*\)\? \{2,\}.*/\1/p' |
                     sed 's/ \(\[\|[A-Z]\).*//')
[ ${#cmds[@]} -ge 4 ] || fail "no commands read from --help: ${cmds[*]}"
for c in "${cmds[@]}"; do
  read -ra words <<<"$c"
  grep -qF ".SS \"sortivo $c " "$man" || fail "the man page has no section of '$c'"
  grep -qF "['$c']=" "$bash_" || fail "the bash completion does not know '$c'"
  grep -qE "^ *'?${words[-1]}[:)']" "$zsh_" || fail "the zsh completion does not know '$c'"
  grep -qF -- "-a ${words[-1]} " "$fish_" || fail "the fish completion does not know '$c'"
  grep -qE "^    sortivo $c( |$)" "$usage" || fail "README's usage does not show '$c'"
  mapfile -t opts < <("$sortivo" $c --help | sed -n '/^Options:/,/^$/s/^  --\([a-z-]\+\).*/\1/p')
  [ ${#opts[@]} -ge 2 ] || fail "no options read from 'sortivo $c --help'"
  for o in "${opts[@]}"; do
    # The option within the command's own part of each file.
    sed -n "/^\.SS \"sortivo $c /,/^\.SS/p" "$man" | grep -qF -- "\\-\\-${o//-/\\-}" || fail "man: '$c' lacks --$o"
    grep -F "['$c']=" "$bash_" | grep -qF -- "--$o" || fail "bash: '$c' lacks --$o"
    grep -F "__sortivo_in \"$c\"" "$fish_" | grep -qE -- "-l $o( |$)" || fail "fish: '$c' lacks --$o"
    # In README, with the command, or among those every command takes.
    sed -n "/^    sortivo $c\( \|$\)/,/^\(    sortivo\|$\)/{/^    sortivo $c\( \|$\)/!p}" "$usage" | grep -qF -- "[--$o" ||
      sed -n '/^Every command also takes/,/^$/p' "$usage" | grep -qF -- "\`--$o" || fail "README's usage: '$c' lacks --$o"
  done
  zopts=$(sed -n "/^ *${words[-1]})/,/;;/p" "$zsh_" | grep -o -- "'--[a-z-]*=\?\[\|,--help}" | tr -d "',=[}" | sort -u)
  for o in "${opts[@]}"; do grep -qx -- "--$o" <<<"$zopts" || fail "zsh: '$c' lacks --$o"; done
done
# README holds the usage made from the table, between its markers.
awk '/^<!-- usage: end -->$/ { inside = 0 } inside; /^<!-- usage: begin \(made by sortivo-docs\) -->$/ { inside = 1 }' \
  "$readme" | cmp -s - "$usage" ||
  fail "README's usage is not the one the command table makes; run: build/native/cli/sortivo-docs --readme README.md"
# The man page renders without a warning.
warnings=$(groff -man -ww -z "$man" 2>&1) && [ -z "$warnings" ] || fail "groff: $warnings"
for f in "$zsh_"; do zsh -n "$f" || fail "zsh cannot read $f"; done
fish -n "$fish_" || fail "fish cannot read $fish_"
bash -n "$bash_" || fail "bash cannot read $bash_"

# Completion in bash: one case a line, the words typed (the last one being
# completed, '' for empty) and the candidates offered.
mkdir -p "$work/here/Pictures" "$work/here/Papers" && touch "$work/here/photo.jpg"
"$sortivo" rules add .jpg "$work/here/Pictures" >/dev/null && "$sortivo" rules add .pdf "$work/here/Papers" >/dev/null ||
  fail "rules add failed"
"$sortivo" rules add .png "$work/here/Pictures" --rules "$work/other.dtb" >/dev/null || fail "rules add --rules failed"
bash_complete() {
  (cd "$work/here" && bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _sortivo 2>&1
       printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "' _ "$bash_" "$@")
}
while IFS='|' read -r typed expected; do
  eval "args=($typed)"
  got=$(bash_complete sortivo "${args[@]}")
  [ "$got" = "$expected" ] || fail "bash: 'sortivo $typed<Tab>' offers '$got', not '$expected'"
done <<'EOF'
r|rules run
''|history preview rules run undo watch
w|watch
watch --no|--no-initial
rules ''|add list path remove
run --on-conflict ''|rename skip stop
run --on-conflict=s|skip stop
run ''|Papers Pictures
run --all P|Papers Pictures
rules remove ''|1 2
rules remove --rules ../other.dtb ''|1
rules remove 1 ''|Papers Pictures
rules add .jpg Pa|Papers
rules add .jpg|
undo --|--help --json --list --quiet --rules
-|--help --version
EOF
# Each value offered for --on-conflict is one that sortivo takes, and --help names it.
for v in $(bash_complete sortivo run --on-conflict ''); do
  "$sortivo" preview --on-conflict "$v" "$work/here" >/dev/null 2>&1 || fail "sortivo refuses --on-conflict $v, which completion offers"
  "$sortivo" run --help | tr -d '\n' | grep -qF "'$v'" || fail "run --help does not name '$v'"
done
"$sortivo" preview --on-conflict other "$work/here" >/dev/null 2>&1; [ $? -eq 2 ] || fail "sortivo takes --on-conflict other"

# The same in fish, through its own completion engine.
fish_complete() {
  (cd "$work/here" && fish -c "source '$fish_'; complete -C '$1'" 2>&1 | cut -f1 | LC_ALL=C sort | paste -sd' ')
}
while IFS='|' read -r typed expected; do
  got=$(fish_complete "sortivo $typed")
  [ "$got" = "$expected" ] || fail "fish: 'sortivo $typed<Tab>' offers '$got', not '$expected'"
done <<'EOF'
r|rules run
rules |add list path remove
run --on-conflict |rename skip stop
run |Papers/ Pictures/
rules remove |1 2
rules remove 1 |Papers/ Pictures/
EOF

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "docs: ${#cmds[@]} commands and their options in the man page, the bash, zsh and fish completions and README's usage; completion cases in bash and fish"
