# Sourced by the isolation scripts (sh). zrl_private_tmp mounts a private
# tmpfs on /tmp inside the caller's mount namespace. When the project itself
# (ZRL_ROOT) lives under /tmp it stays visible at its path, and so does the
# current directory when it lies inside the project.
zrl_private_tmp() {
  _zrl_here=$(pwd -P)
  case "$ZRL_ROOT/" in
    /tmp/*)
      cd "$ZRL_ROOT"
      mount -t tmpfs -o mode=1777 tmpfs /tmp
      mkdir -p "$ZRL_ROOT"
      # "." is the project directory under the new mount: resolve it in the
      # kernel, not by name, so that the old tree is what gets bound.
      mount --no-canonicalize --bind . "$ZRL_ROOT"
      cd "$_zrl_here" ;;
    *)
      mount -t tmpfs -o mode=1777 tmpfs /tmp ;;
  esac
}
