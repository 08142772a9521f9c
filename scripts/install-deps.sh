#!/usr/bin/env bash
# Installs what the builds need, and only what is missing: a second run does nothing.
# Debian 12; needs root when anything is missing (CI runs as root on a fresh machine).
#
#   bash scripts/install-deps.sh         everything the test command needs (the default)
#   bash scripts/install-deps.sh main    only what the main command builds and runs
set -euo pipefail

# The compilers, Wine and the libraries that the module and dravel-host are built from. The
# configure step of every preset looks for GoogleTest (natively Debian's build of it, for Windows
# its sources) and for xmllint, so those come too, though the main command builds no test.
main_packages=(
    cmake ninja-build g++
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    wine wine64 wine32:i386
    googletest libgtest-dev libstb-dev nlohmann-json3-dev
    libboost1.74-dev
    libxml2-utils
)
# What only the tests use: memcheck, the live page in a real browser (and its camera maths under
# node), the layout check, and the fuzz targets (libFuzzer comes with clang's runtime libraries).
test_packages=(
    valgrind
    chromium chromium-driver python3-selenium nodejs
    clang-format
    clang-16 libclang-rt-16-dev
)

case ${1:-all} in
    main) packages=("${main_packages[@]}") ;;
    all) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
    *)
        echo "install-deps: no set '$1'; the sets are: main, all" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "install-deps: all ${#packages[@]} packages are installed"
    exit 0
fi

echo "install-deps: missing: ${missing[*]}"
if ((EUID != 0)); then
    echo "install-deps: run as root to install them" >&2
    exit 1
fi

# wine32 is an i386 package; without the architecture apt cannot even see it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: dpkg --add-architecture i386"
    dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
echo "install-deps: apt-get update"
apt-get update
echo "install-deps: apt-get install ${missing[*]}"
apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done"
