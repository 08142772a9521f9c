#!/usr/bin/env bash
# Makes the release archive dist/kesmo_dravel-VERSION.zip: builds the two DLLs (presets win64 and
# win32) and packs them with docs/INSTALL.txt, LICENSE and SHA256SUMS, the sums of those four
# (packaging/ holds the CPack project). Needs what scripts/install-deps.sh main installs; run
# that first on a fresh machine. docs/release.md says how to check an archive and rebuild it.
#
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

for preset in win64 win32; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" --target kesmo_dravel
done

cmake -S packaging -B build/package \
    -DDRAVEL_WIN64_DLL="$PWD/build/win64/bin/kesmo_dravel_64.dll" \
    -DDRAVEL_WIN32_DLL="$PWD/build/win32/bin/kesmo_dravel_32.dll"
cpack --config build/package/CPackConfig.cmake -B build/package/cpack

archive=$(ls -t dist/kesmo_dravel-*.zip | head -n 1)
echo
echo "package: $archive"
cmake -E tar tf "$archive" | sed 's/^/  /'

# The archive as a user unpacks it: its sums must hold.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$OLDPWD/$archive")
top=$(basename "$archive" .zip)
echo "package: sha256sum -c SHA256SUMS in the unpacked archive"
(cd "$unpacked/$top" && sha256sum -c SHA256SUMS | sed 's/^/  /'; exit "${PIPESTATUS[0]}")
echo "package: the archive's own SHA-256"
sha256sum "$archive" | sed 's/^/  /'
