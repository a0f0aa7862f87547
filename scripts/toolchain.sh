# Sourced by the scripts, from the project's root: the Node.js that setup.sh
# installs into the project when the system's is too old comes first on PATH.
if [[ -x "$PWD/.toolchain/node/bin/node" && ":$PATH:" != *":$PWD/.toolchain/node/bin:"* ]]; then
  export PATH="$PWD/.toolchain/node/bin:$PATH"
fi
