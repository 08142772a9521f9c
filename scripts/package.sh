#!/usr/bin/env bash
# Makes the release archive dist/kesmo_dravel-VERSION.zip: builds the two DLLs (presets win64 and
# win32) and packs them with docs/INSTALL.txt and LICENSE (packaging/ holds the CPack project).
# Needs what scripts/install-deps.sh installs; run that first on a fresh machine.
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
