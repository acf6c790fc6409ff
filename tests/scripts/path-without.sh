# Shared by the tests of the project's commands (source it).

# Fills FOLDER with links to every program of today's PATH but TOOL and prints it: a PATH on
# which TOOL is missing and everything else is found.
path_without() {
  local tool=$1 bin=$2 dir i
  mkdir -p "$bin"
  local -a dirs
  IFS=: read -r -a dirs <<<"$PATH"
  # The earlier folders of PATH win, as they do in a lookup.
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    dir=${dirs[i]}
    [[ -d $dir ]] || continue
    find "$dir" -mindepth 1 -maxdepth 1 ! -name "$tool" -exec ln -sfn -t "$bin" {} +
  done
  echo "$bin"
}
