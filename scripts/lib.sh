# Shared by the scripts: package installation and configuration.

PACKAGES=(build-essential cmake ninja-build pkg-config git
          libgtest-dev libgmock-dev libbenchmark-dev
          libeigen3-dev coinor-libclp-dev libftdi1-dev rapidjson-dev
          swig mono-mcs mono-runtime nuget
          clang libclang-rt-14-dev clang-format clang-tidy tshark locales
          libpugixml-dev qlcplus-data
          ola libola-dev
          libcpp-httplib-dev libncurses-dev tmux curl chromium-headless-shell nodejs
          uuid-dev iproute2 dpkg-dev file)

step() { printf '\n==== %s ====\n' "$*"; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# npm for the browser test's playwright-core: Debian's nodejs comes without it (its npm package);
# a nodejs that bundles npm conflicts with that package, so it is installed only when missing.
ensure_npm() {
  command -v npm >/dev/null && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  step "installing npm"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
}

# A locale with a decimal comma, so the tests can show that number texts ignore the locale.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf8$' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
}

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The test command's build tree, build/, which scripts/demo and scripts/csharp-example share:
# configured when it is not yet, then brought up to date for the targets given (all without).
MAIN_BUILD_OPTIONS=(-DCORVANTIS_BENCH=ON -DCORVANTIS_OLA=ON)
main_build() {
  [ -f build/build.ninja ] || configure build "${MAIN_BUILD_OPTIONS[@]}"
  cmake --build build -j"$(nproc)" ${1:+--target "$@"}
}
