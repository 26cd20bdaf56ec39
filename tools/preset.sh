# Sourced by the build scripts: configures a CMake preset once, with ccache as the compiler
# launcher when the machine has it (several checkouts then share their unchanged objects).
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
configure_preset() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  [ -f "build/$1/build.ninja" ] || cmake --preset "$1" "${launcher[@]}" >/dev/null
}
