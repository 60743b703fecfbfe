# Shared by the run and test scripts: one build folder, configured once, rebuilt incrementally.
# clang++: GCC 12 miscompiles coroutine temporaries.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tandrel-ccache}"


configure_and_build() {
  local src="$1" target="$2"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$src}"
  export TANDREL_BUILD_DIR="${TANDREL_BUILD_DIR:-$src/build}"
  if [ ! -f "$TANDREL_BUILD_DIR/build.ninja" ]; then
    cmake -S "$src" -B "$TANDREL_BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$TANDREL_BUILD_DIR" --target "$target"
}

# The sanitizer build (ASan, UBSan and the fuzzers' coverage) in a folder of its own.
configure_sanitizer_build() {
  local src="$1" build="$2"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$src}"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DTANDREL_SANITIZE=ON -DTANDREL_FUZZ=ON \
      -DTANDREL_BUILD_BENCH=OFF >/dev/null
  fi
}
