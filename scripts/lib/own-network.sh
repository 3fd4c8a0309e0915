# Sourced by the scripts that run the desktop program for tests and benchmarks:
# `run_on_own_network COMMAND...` runs the command on a private session bus in
# a network namespace of its own with only loopback up, so the endpoint's
# fixed port 17843 and the inspector ports never meet another run's, or a
# Kinetta the user has running. The X server stays outside: clients reach it
# through its socket file. Needs root or user namespaces.

own_network_options=(--net)
if [ "$(id -u)" -ne 0 ]; then own_network_options+=(--map-root-user); fi

# Whether a network namespace can be made here.
can_have_own_network() { unshare "${own_network_options[@]}" true 2>/dev/null; }

run_on_own_network() {
  (
    unset DBUS_SESSION_BUS_ADDRESS
    exec unshare "${own_network_options[@]}" sh -c 'ip link set lo up && exec dbus-run-session -- "$@"' sh "$@"
  )
}
