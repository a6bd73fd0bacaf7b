# Sourced by the scripts that keep a virtual environment of their own.
#   venv_ensure DIR REQUIREMENTS   creates the venv DIR when missing and installs
#                                  REQUIREMENTS into it, again only when that file changes
venv_ensure() {
  local venv=$1 requirements=$2
  local stamp="$venv/.requirements-stamp"
  if [ ! -x "$venv/bin/python" ]; then
    python3 -m venv "$venv"
  fi
  if [ ! -f "$stamp" ] || ! cmp -s "$requirements" "$stamp"; then
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q -r "$requirements"
    cp "$requirements" "$stamp"
  fi
}
