# Sourced by the scripts that run Wine: one 32-bit prefix of the project's, quiet, without the
# Mono and Gecko installers (they would open dialogs and download).
: "${MORVANE_WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/morvane/wine32}"
export WINEPREFIX="$MORVANE_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
