# Installs the Debian packages that building, running and testing cvpos need, when missing.
# Sourced by run.sh and test.sh. clang and its runtimes (libclang-rt-14-dev: libFuzzer and the
# sanitizers) build the fuzz targets of test.sh; dpkg-dev (dpkg-shlibdeps) and file let
# cpack find the Debian package's dependencies.

CVPOS_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libopencv-dev libopencv-contrib-dev qtbase5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-apps python3 python3-numpy
  opencv-doc locales
  libqt5charts5-dev libqt5datavisualization5-dev gstreamer1.0-plugins-base gstreamer1.0-tools
  clang libclang-rt-14-dev
  dpkg-dev file lintian
  liblo-dev libmosquitto-dev mosquitto mosquitto-clients python3-jsonschema
)

# A comma-decimal locale, so tests can show that numbers never depend on the locale.
cvpos_comma_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: no de_DE.UTF-8 locale; locale tests will skip"
  fi
}

# The MAVLink reader of the output tests (node-mavlink, from npm, pinned by its lock file).
# npm comes with Node.js; Debian's nodejs and npm are installed only where neither is present.
cvpos_node_readers() {
  local dir=tests/output/mavlink
  if ! command -v npm >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
  fi
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.cvpos"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) &&
      cp "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.cvpos"
  fi
}

cvpos_install_deps() {
  local missing=()
  local p
  for p in "${CVPOS_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    cvpos_comma_locale
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  cvpos_comma_locale
}
