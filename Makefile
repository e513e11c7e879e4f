# Everything goes through CMake; these targets only chain the steps.
BUILD ?= build
WINBUILD ?= build-windows
SANBUILD ?= build-sanitize
SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
CMAKE_FLAGS ?=

.PHONY: all deps configure build test sanitize bench run windows-check clean format format-check

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: format-check build windows-check
	@cd $(BUILD) && ctest --output-on-failure -j2
	@$(MAKE) --no-print-directory sanitize

# The tests once more with AddressSanitizer and UndefinedBehaviorSanitizer, in their own folder.
# Clang builds it: GCC's bounds warnings misfire on Qt's headers once the sanitizers are on, and
# so both compilers see the code in every test run.
sanitize: deps
	@cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DPROGRAMMER_BENCH=OFF -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANBUILD)
	@cd $(SANBUILD) && ctest --output-on-failure -j2

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

run: build
	@bash scripts/run-program $(BUILD)

# The Windows back ends and the Qt-free libraries, cross-compiled with MinGW-w64; then the
# program's resource script compiled with windres, with the icon the host build draws.
windows-check: configure
	@cmake -S . -B $(WINBUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DPROGRAMMER_GUI=OFF -DPROGRAMMER_TESTS=OFF \
	    -DPROGRAMMER_BENCH=OFF >/dev/null
	@cmake --build $(WINBUILD)
	@cmake --build $(BUILD) --target resource_pictures
	@cmake -DWINDRES=x86_64-w64-mingw32-windres -DSOURCE_DIR=resources \
	    -DICON_DIR=$(BUILD)/resources -DOUTPUT=$(WINBUILD)/programmer.res -P resources/check-rc.cmake
	@echo "windows-check: the Windows build compiled without warnings"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(WINBUILD) $(SANBUILD)
