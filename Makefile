# The README's commands. Everything else is CMake (see CMakeLists.txt).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CRASH_KILLS ?= 200
CRASH_ROUNDS ?= 40
CMAKE_GEN := -G Ninja

PREFIX ?= /usr/local

.PHONY: all setup build demo demo-line format format-check test soak tsan crash-safety crash-serials fuzz fuzz-long bench install package package-check package-check-clean clean

all: build

setup:
	@scripts/setup

# Optimised build with debug information; executables in build/bin beside
# their data (MCU/, Dll/). Compiled and linked with Debian's hardening flags
# (dpkg-buildflags: stack protector, _FORTIFY_SOURCE, relro, bind-now, PIE),
# as the package is; HARDEN=OFF builds without them. The sanitizer build
# (make test) takes them too, all but _FORTIFY_SOURCE.
HARDEN ?= ON
build: setup
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZISP_TESTS=OFF -DQZISP_DPKG_BUILDFLAGS=$(HARDEN) >/dev/null
	@cmake --build build -j $(JOBS)

demo: build
	@scripts/demo

# A line in one command: a throw-away PostgreSQL, three simulated stations
# programming in a loop (some chips failing) and qzisp-cli serve's page on
# DEMO_LISTEN (default 127.0.0.1:8080). Ctrl-C tears it all down.
demo-line: build
	@scripts/demo-line build

# Every C++ source laid out by .clang-format; make test fails on a file
# that is not (format-check), before it builds anything.
format: setup
	@scripts/format

format-check: setup
	@scripts/format --check

# The optimised build installed under PREFIX (default /usr/local; DESTDIR
# honoured): programs in bin/, data in share/qz-isp/, manual pages, desktop
# entry, icons, bash completion, and the udev rule in /etc/udev/rules.d
# (/usr/lib/udev/rules.d for PREFIX=/usr; UDEV_RULES_DIR chooses another).
install: build
	@DESTDIR="$(DESTDIR)" QZISP_UDEV_RULES_DIR="$(UDEV_RULES_DIR)" cmake --install build --prefix "$(PREFIX)"

# The Debian packages of the optimised build, in build/:
# qz-isp-cli_<version>_<arch>.deb (command-line tool, simulator, data, udev
# rule), qz-isp_<version>_<arch>.deb (desktop program) and their debug
# symbols, qz-isp-cli-dbgsym_... and qz-isp-dbgsym_<version>_<arch>.ddeb.
package: build
	@cd build && cpack -G DEB

# The packages checked: control data and dependencies (dpkg-shlibdeps),
# maintainer scripts, hardening-check, debug symbols, lintian --pedantic;
# then unpacked with dpkg-deb -x and checked file by file and run from there
# (make test does the same with its sanitizer build's packages).
package-check: package
	@tests/install/package_and_check build . build

# Both packages installed with apt into a minimal Debian 12 root made with
# debootstrap from the configured mirror, and run there as an ordinary user,
# the desktop program under Xvfb with its Chinese labels checked. Needs root
# and the network; some minutes; not part of make test.
package-check-clean: package
	@scripts/package-check-clean build

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer,
# each run once. The tests labelled e2e or user drive simulated chips at the
# real line rate on a machine of two cores: one of them that fails is run
# once more (its first failure stays in the output), so one late
# acknowledgement under load does not decide the run; the end of the output
# lists every test that passed only on its retry. Unit, GUI and install
# tests are never retried. TEST_REPEAT=1 retries nothing.
TEST_REPEAT ?= 2
test: setup format-check
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQZISP_SANITIZE=ON -DQZISP_DPKG_BUILDFLAGS=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/run-tests build-asan $$(($(TEST_REPEAT) - 1)) --timeout 600 -j $(JOBS) -LE soak

# The fault soak (minutes; left out of make test), under the same sanitizers.
# QZISP_SOAK_SEED repeats a run, QZISP_SOAK_ROUNDS scales it.
soak: setup
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQZISP_SANITIZE=ON -DQZISP_DPKG_BUILDFLAGS=ON >/dev/null
	@cmake --build build-asan -j $(JOBS) --target qzisp_soak_tests
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -V -L soak

# The concurrency tests under ThreadSanitizer (own build tree, no GUI).
TSAN_TESTS := TaskSimTest\.(FortyTasks|FileWatch|StopDuring|Repeat)|ProfileTest\.ConcurrentWriters|FaultSoak|TheTasksOfOneProcessNeverShareANumber/SQLite|GroupedWritesTest
tsan: setup
	@cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZISP_TSAN=ON -DQZISP_GUI=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target qzisp_unit_tests qzisp_e2e_tests qzisp_soak_tests
	@cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QZISP_SOAK_ROUNDS=40 \
	  ctest --output-on-failure --timeout 900 -R '$(TSAN_TESTS)'

# SIGKILL at random moments while the profile, the password log and a
# project file are written; every file must read whole after each kill.
crash-safety: setup
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQZISP_SANITIZE=ON -DQZISP_DPKG_BUILDFLAGS=ON >/dev/null
	@cmake --build build-asan -j $(JOBS) --target qzisp_crash_writer
	@scripts/crash-safety build-asan $(CRASH_KILLS)

# SIGKILL of qzisp-cli at random moments while it programs simulated chips,
# on the profile's series and on a line database of its own: no serial
# number on two chips, every gap recorded.
crash-serials: setup
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQZISP_SANITIZE=ON -DQZISP_DPKG_BUILDFLAGS=ON >/dev/null
	@cmake --build build-asan -j $(JOBS) --target qzisp-cli qzisp-sim qzisp_runtime_data
	@scripts/crash-serials build-asan $(CRASH_ROUNDS)

# libFuzzer targets (clang), each run for FUZZ_SECONDS on its seed corpus.
fuzz: setup
	@CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZISP_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# The same targets for the numbers in docs/reliability.md: FUZZ_SECONDS
# each, 600 unless given.
fuzz-long: FUZZ_SECONDS := $(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),600)
fuzz-long: setup
	@CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZISP_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

bench: setup
	@cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQZISP_TESTS=OFF -DQZISP_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench

clean:
	rm -rf build build-asan build-fuzz build-bench build-tsan
