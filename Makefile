# Everything goes through CMake; these targets only chain the steps.
BUILD ?= build
WINBUILD ?= build-windows
SANBUILD ?= build-sanitize
SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
CMAKE_FLAGS ?=

# Our builds treat warnings as errors; CMake's own output is dropped except its warnings and
# errors (which go to the error stream).
CONFIGURE = cmake -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

.PHONY: all deps configure build test sanitize bench run windows windows-test \
	package clean format format-check

# A plain `make` builds the programs, with only what `make run` needs installed.
all: DEPS = run
all: TESTS = OFF
all: build

# What a target installs: `make run` needs only the compiler, CMake and Qt.
DEPS ?= test
deps:
	@bash scripts/install-deps $(DEPS)

# Tests and benchmarks are built unless a target says otherwise.
TESTS ?= ON
configure: deps
	@$(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPROGRAMMER_TESTS=$(TESTS) \
	    -DPROGRAMMER_BENCH=$(TESTS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: format-check build
	@cd $(BUILD) && ctest --output-on-failure -j2
	@$(MAKE) --no-print-directory sanitize
	@$(MAKE) --no-print-directory windows-test

# The tests once more with AddressSanitizer and UndefinedBehaviorSanitizer, in their own folder.
# Clang builds it: GCC's bounds warnings misfire on Qt's headers once the sanitizers are on, and
# so both compilers see the code in every test run.
sanitize: deps
	@$(CONFIGURE) -S . -B $(SANBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DPROGRAMMER_BENCH=OFF -DCMAKE_CXX_FLAGS="$(SANITIZE)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANBUILD)
	@cd $(SANBUILD) && ctest --output-on-failure -j2

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

run: DEPS = run
run: TESTS = OFF
run: build
	@bash scripts/run-program $(BUILD)

# The whole program and every test program for 64-bit Windows (MinGW-w64, posix threads),
# against Qt built from Debian's source package (cached under ~/.cache; the first build takes
# a while), with the pictures drawn by the host build's drawing program.
windows: configure
	@cmake --build $(BUILD) --target drawresources
	@qt=$$(bash scripts/build-qt-windows) && \
	    $(CONFIGURE) -S . -B $(WINBUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DPROGRAMMER_TESTS=$(TESTS) -DPROGRAMMER_BENCH=OFF \
	    -DCMAKE_PREFIX_PATH="$$qt" \
	    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=$$(bash scripts/build-qt-windows --host-cmake-dir) \
	    -DPROGRAMMER_HOST_DRAWRESOURCES=$(abspath $(BUILD))/resources/drawresources >/dev/null
	@cmake --build $(WINBUILD)
	@cmake -DWINDRES=x86_64-w64-mingw32-windres -DSOURCE_DIR=resources \
	    -DICON_DIR=$(WINBUILD)/resources -DOUTPUT=$(WINBUILD)/programmer.res -P resources/check-rc.cmake

# Every test of the Windows build, under Wine in a sandbox (scripts/wine-sandbox); the
# sandbox's wineserver is stopped at the end whatever the outcome.
windows-test: windows
	@cd $(WINBUILD) && status=0 && ctest --output-on-failure -j4 || status=$$?; \
	    bash $(CURDIR)/scripts/wine-sandbox --state wine --stop; exit $$status

# The release packages, in out/: the .deb (checked with lintian and appstreamcli), the Windows
# zip and the Windows installer (installed, started and uninstalled under Wine), and the source
# archive of the commit checked out. They are built in folders of their own with the programs
# only, no tests or benchmarks; the .deb's programs with Debian's hardening flags
# (dpkg-buildflags: fortify, stack protector, relro, bindnow). The whole build runs with
# SOURCE_DATE_EPOCH, the release's time from NEWS unless given, so that the same commit gives
# the same .deb.
PKGBUILD ?= build-package
PKGWINBUILD ?= build-package-windows
DEBFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: DEPS = package
package: TESTS = OFF
package: BUILD = $(PKGBUILD)
package: WINBUILD = $(PKGWINBUILD)
package: export SOURCE_DATE_EPOCH ?= $(shell cmake -P cmake/release.cmake 2>/dev/null)
package: CMAKE_FLAGS += -DPROGRAMMER_PACKAGE=ON \
	"-DCMAKE_CXX_FLAGS=$$($(DEBFLAGS) CPPFLAGS) $$($(DEBFLAGS) CXXFLAGS)" \
	"-DCMAKE_EXE_LINKER_FLAGS=$$($(DEBFLAGS) LDFLAGS)"
package: build windows
	@rm -rf out $(PKGBUILD)/packages $(PKGWINBUILD)/packages && mkdir out
	@cd $(PKGBUILD) && cpack -G DEB >/dev/null
	@cd $(PKGWINBUILD) && cpack -G ZIP >/dev/null && cpack -G NSIS >/dev/null
	@cmake --build $(PKGBUILD) --target source_archive >/dev/null
	@cp $(PKGBUILD)/packages/*.deb $(PKGWINBUILD)/packages/*.zip $(PKGWINBUILD)/packages/*.exe \
	    $(PKGBUILD)/packages/*.tar.xz out/
	@lintian --info --display-info --fail-on error,warning out/*.deb
	@appstreamcli validate --no-net --explain $(PKGBUILD)/resources/*.metainfo.xml
	@bash packaging/windows/installer-test out/*-setup.exe $(PKGWINBUILD)/installer-test
	@ls -l out/

# Every C++ file git lists, formatted by clang-format; the check fails, saying why, when it
# cannot run (no git, no clang-format, no git checkout).
format:
	@bash scripts/format-check --fix

format-check: deps
	@bash scripts/format-check

clean:
	rm -rf $(BUILD) $(WINBUILD) $(SANBUILD) $(PKGBUILD) $(PKGWINBUILD) out
