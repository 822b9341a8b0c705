# The two commands an operator or developer needs: `make rehearse` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build test rehearse deps clean format-check

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	bash tools/sandbox/run.sh ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

# The rehearsal reaches the database through the MySQL 8 front, as
# production is MySQL 8; REHEARSE_DB=mariadb rehearses on plain MariaDB.
REHEARSE_DB ?= mysql8

# It builds quietly itself (the output in $(BUILD_DIR)/rehearse-build.log,
# shown when the build fails) and prints one line per step.
rehearse: deps
	@REHEARSE_DB=$(REHEARSE_DB) JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash tools/rehearse/rehearse.sh $(BUILD_DIR)

# The same cycle on the package: the .deb of `make deb` installed in a clean
# Debian root, its programs run there against the sandbox, as the runbook's
# least-privilege account (tools/rehearse/rehearse-package.sh; root, the
# Debian mirror, a few minutes). Kept apart so that `make rehearse` stays
# quick.
.PHONY: rehearse-package

rehearse-package: build
	$(MAKE) --no-print-directory deb BUILD_DIR=$(BUILD_DIR)
	bash tools/rehearse/rehearse-package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Installs what the shipped commands need at run time under PREFIX (DESTDIR
# is honoured): the commands, their manual pages, the runbook and the DSN
# notes. It installs from a finished build and nothing else: it runs no
# package manager and builds nothing, so that `sudo make install` cannot put
# the build and test toolchain on the host it installs to. On the production
# host install the Debian package instead (docs/RUNBOOK.md, section 2).
PREFIX ?= /usr/local

.PHONY: install deb deb-check deb-install-check

install:
	@bash packaging/install.sh $(BUILD_DIR) $(PREFIX)

# The Debian package, from the same build as `make build` (the hardening
# flags of dpkg-buildflags are part of every build). File times in the
# package are those of the last commit, unless SOURCE_DATE_EPOCH is set.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null || date -d "$$(dpkg-parsechangelog -l packaging/changelog -S Date)" +%s)

deb: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target shipped
	@rm -f $(BUILD_DIR)/migrate-test-avatars-cos_*.deb
	cd $(BUILD_DIR) && SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) cpack --config CPackConfig.cmake

# lintian and the package's own checks on the package `make deb` built
# (packaging/lint-deb.sh); part of CI.
deb-check: deb
	SOURCE_DATE_EPOCH=$(SOURCE_DATE_EPOCH) bash packaging/lint-deb.sh $(BUILD_DIR)

# The package installed with apt on a clean minbase system of this host's
# Debian release (packaging/check-deb.sh; root, the Debian mirror, minutes).
deb-install-check:
	bash packaging/check-deb.sh

# Times the avatar preparation against the floor and two peers over three
# generated sets (scripts/bench.sh; RUNS, SETS and BENCH_BUILD_DIR pass
# through). Not part of `make test`: the sets are large and the peers are
# installed only here. `bash scripts/bench.sh --check` checks the thumbnails.
.PHONY: bench

bench: deps
	bash scripts/bench.sh

# The whole test suite again under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, in the sandbox like `make test`. Any report
# fails: the runtimes stop at the first one (no recovery), and the address
# and leak reports are also kept in ASAN_DIR/sanitizer-reports/ and fail the
# target afterwards, whatever a test made of the crash. GCC warns falsely
# about uninitialised reads and overlapping copies in sanitized optimised
# code, so those two warnings are off here only; the normal build keeps them
# as errors. -O1 with line tables only halves the build time of -O2 -g and
# keeps file and line in every stack trace. LeakSanitizer needs ptrace; where
# it cannot run, the leak check is turned off with a warning and the other
# checks stay.
ASAN_DIR ?= build-asan
ASAN_REPORTS = $(CURDIR)/$(ASAN_DIR)/sanitizer-reports

.PHONY: asan fuzz

asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DENABLE_SANITIZERS=ON -DWARNINGS_AS_ERRORS=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
	  "-DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized -Wno-restrict" $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	@rm -rf $(ASAN_REPORTS) && mkdir -p $(ASAN_REPORTS)
	@printf 'int main() { return 0; }\n' | c++ -x c++ -fsanitize=address - -o $(ASAN_DIR)/lsan-probe
	@leaks=1; \
	if ! ASAN_OPTIONS=detect_leaks=1 $(ASAN_DIR)/lsan-probe >/dev/null 2>&1; then \
	  echo "asan: LeakSanitizer cannot run here (it needs ptrace); leak checks are off" >&2; leaks=0; \
	fi; \
	set +e; \
	ASAN_OPTIONS=detect_leaks=$$leaks:halt_on_error=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$(ASAN_REPORTS)/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  bash tools/sandbox/run.sh ctest --test-dir $(ASAN_DIR) -j $(JOBS) --output-on-failure; \
	rc=$$?; \
	if [ -n "$$(ls -A $(ASAN_REPORTS))" ]; then \
	  echo "asan: sanitizer reports:" >&2; cat $(ASAN_REPORTS)/* >&2; exit 1; \
	fi; \
	exit $$rc

# Builds the fuzz targets in fuzz/ with clang and runs each for FUZZ_SECONDS
# (default 60) from its seed corpus; see scripts/fuzz.sh.
FUZZ_SECONDS ?= 60

fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh
