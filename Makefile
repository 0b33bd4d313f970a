# The two commands of the README: `make run` and `make test`.
#   make run    installs what building and running need, builds the program
#               alone (no tests) and starts the manager
#   make test   installs the test tools too, builds the tests and the fuzz
#               targets' replays (not the benchmarks: `make bench`) with
#               clang 16 at -O0 into a tree of its own and runs the suite
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
JOBS ?= $(shell nproc)
# The suite runs three tests a core, up to six, and at least one a core:
# much of its time goes to tests waiting on their peers (browsers, servers,
# timers). On two cores two at a time left the cores idle half the time
# (937 s against 732 s), and four at a time still 7 % of it (914 s against
# 856 s with six).
TEST_JOBS ?= $(shell n=$$(nproc); j=$$(( 3 * n < 6 ? 3 * n : 6 )); echo $$(( n > j ? n : j )))
# The suite's tree is compiled by clang 16, which `make test` installs: at
# -O0 a cold build of it on two cores took 16.6 minutes, against 22.3 for
# g++ 12 at -Og, and its suite 11.7 minutes against 10.6.
TEST_CXX ?= clang++-16
TEST_CC ?= clang-16
# The program that `make run` starts, `make install` and `make package` ship
# and `make bench` measures is compiled by the suite's compiler too, at the
# build type's -O2: against g++ 12 at -O2 it was as fast or faster on every
# CPU-bound benchmark (the log condenser about twice as fast, the Jalali
# calendar 1.4x, git status and diff 1.0-1.5x) and within 5% elsewhere.
CXX_PROGRAM ?= clang++-16
CC_PROGRAM ?= clang-16
# Neither is built by g++: g++ 12 miscompiles coroutines that this code
# relies on (it destroys some temporaries of a co_await statement twice), and
# the code is written for clang. A compiler that names itself GNU without
# being clang is refused before anything is installed or configured (the
# CMake configuration refuses it too).
gnu_cxx = $(shell printf '' | $(1) -dM -E -x c++ - 2>/dev/null | \
  awk '/ __clang__ /{c=1} / __GNUC__ /{g=1} END{if (g && !c) print "yes"}')
gnu_refusal = $(1)=$(2) is refused: g++ 12 miscompiles coroutines that this code relies on, so PeluNox is built by clang (clang++-16)
PROGRAM_GOALS = configure build run install package lintian fresh-debian-test bench
ifneq ($(filter $(PROGRAM_GOALS),$(MAKECMDGOALS)),)
ifeq ($(call gnu_cxx,$(CXX_PROGRAM)),yes)
$(error $(call gnu_refusal,CXX_PROGRAM,$(CXX_PROGRAM)))
endif
endif
ifneq ($(filter test,$(MAKECMDGOALS)),)
ifeq ($(call gnu_cxx,$(TEST_CXX)),yes)
$(error $(call gnu_refusal,TEST_CXX,$(TEST_CXX)))
endif
endif
HOST ?= 127.0.0.1
PORT ?= 8090
CMAKE_CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps test-deps sanitize-deps configure build run install uninstall package lintian fresh-debian-test test bench clean fuzz sanitize tsan format-check build-profile

deps:
	@scripts/install-deps.sh

test-deps:
	@scripts/install-deps.sh --test

# The suite's packages and the sanitizers' runtimes.
sanitize-deps:
	@scripts/install-deps.sh --test --sanitize

# Configured afresh when last configured with other compilers, as the
# suite's tree is (below).
PROGRAM_COMPILERS_STAMP = $(BUILD_DIR)/.program-compilers
CONFIGURE_PROGRAM = fresh=; if [ -f $(BUILD_DIR)/CMakeCache.txt ] && \
	  [ "$$(cat $(PROGRAM_COMPILERS_STAMP) 2>/dev/null)" != "$(CXX_PROGRAM) $(CC_PROGRAM)" ]; then fresh=--fresh; fi; \
	$(CMAKE_CONFIGURE) $$fresh -B $(BUILD_DIR) -DCMAKE_CXX_COMPILER=$(CXX_PROGRAM) -DCMAKE_C_COMPILER=$(CC_PROGRAM)

configure: deps
	@$(CONFIGURE_PROGRAM) -DPELUNOX_TESTS=OFF -DPELUNOX_SUITE_BUILD=OFF >/dev/null && \
	echo "$(CXX_PROGRAM) $(CC_PROGRAM)" > $(PROGRAM_COMPILERS_STAMP)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/pelunox manager --hostname $(HOST) --port $(PORT)

# The program, its libraries, its interface, the menu entry and icon, the
# manual page, the shell completion and the systemd user unit under PREFIX
# (/usr/local by default), staged under DESTDIR when given. The binaries are
# stripped of their symbols and debug information, as Debian's packages are.
PREFIX ?= /usr/local
DESTDIR ?=

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# Removes what `make install PREFIX=P` put under P, as that install's record
# (P/lib/pelunox/installed-files) lists it (an install over an earlier one
# takes over its record), and the folders the installs made there once they
# are empty. The user's data stays: the interface is in share/pelunox-web,
# apart from the data folder ~/.local/share/pelunox of a prefix ~/.local.
uninstall:
	@record="$(PREFIX)/lib/pelunox/installed-files"; \
	if [ ! -f "$$record" ]; then \
	  echo "make uninstall: $$record is missing: nothing was installed under $(PREFIX) by make install" >&2; exit 1; \
	fi; \
	list=$$(mktemp) && cp "$$record" "$$list" && \
	sed -n 's/^file //p' "$$list" | while IFS= read -r f; do rm -f "$$f"; done; \
	sed -n 's/^folder //p' "$$list" | sort -r | while IFS= read -r d; do rmdir "$$d" 2>/dev/null || true; done; \
	rm -f "$$list"; \
	echo "make uninstall: PeluNox is removed from $(PREFIX); the data in ~/.local/share/pelunox and ~/.config/pelunox stays"

# The Debian package of the same install under /usr, in BUILD_DIR
# (`sudo apt install ./build/pelunox_*.deb`).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The package installed with apt into a fresh Debian 12 (debootstrap, in a
# temporary folder; needs root and the network) and run there: its version,
# a manager and its health check, a git status.
fresh-debian-test: package
	scripts/fresh-debian-test.sh $$(ls -t $(BUILD_DIR)/pelunox_*.deb | head -n 1)

# The package checked against Debian's policy: lintian reports no error and
# no warning (the one it would report, a copy of zlib in the executable, is
# overridden with its reason in cmake/install/lintian-overrides).
lintian: package
	@command -v lintian > /dev/null || { echo "make lintian: lintian is missing: scripts/install-deps.sh --test installs it" >&2; exit 1; }
	lintian --fail-on error,warning $$(ls -t $(BUILD_DIR)/pelunox_*.deb | head -n 1)

# A tree last configured with other compilers (or before they were chosen
# here) is configured afresh: CMake would clear its cache by itself when the
# compiler changes, and with it every option given here.
TEST_COMPILERS_STAMP = $(TEST_BUILD_DIR)/.test-compilers

test: test-deps
	@fresh=; if [ -f $(TEST_BUILD_DIR)/CMakeCache.txt ] && \
	  [ "$$(cat $(TEST_COMPILERS_STAMP) 2>/dev/null)" != "$(TEST_CXX) $(TEST_CC)" ]; then fresh=--fresh; fi; \
	$(CMAKE_CONFIGURE) $$fresh -B $(TEST_BUILD_DIR) -DCMAKE_CXX_COMPILER=$(TEST_CXX) -DCMAKE_C_COMPILER=$(TEST_CC) \
	  -DPELUNOX_TESTS=ON -DPELUNOX_SUITE_BUILD=ON >/dev/null && \
	echo "$(TEST_CXX) $(TEST_CC)" > $(TEST_COMPILERS_STAMP)
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS)

# The benchmarks whose file name matches BENCH (an extended regular
# expression; every one by default), one after another; a benchmark that
# fails is named and the others still run. They measure the program as
# `make run` builds it (-O2), in BUILD_DIR with the tests beside it. Not run
# alone: the libraries beside them, the tests among them, and the converter
# commands, which the scripts beside them run on files.
BENCH ?= .

bench: test-deps
	@$(CONFIGURE_PROGRAM) -DPELUNOX_TESTS=ON -DPELUNOX_SUITE_BUILD=OFF >/dev/null && \
	echo "$(CXX_PROGRAM) $(CC_PROGRAM)" > $(PROGRAM_COMPILERS_STAMP)
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@failed=0; for b in $$(find $(BUILD_DIR)/bench -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print | sort); do \
	  case "$$(basename $$b)" in *.sh|*.mjs|*.py|*.so|*.so.*|*_tests|dedevi_convert|dedevi_convert_file) continue;; esac; \
	  echo "$$(basename $$b)" | grep -Eq -- '$(BENCH)' || continue; \
	  echo "== $$b"; "$$b" || { echo "failed: $$b"; failed=1; }; \
	done; exit $$failed

# The parsers under AddressSanitizer and UndefinedBehaviorSanitizer with
# libFuzzer (clang 16): every target for FUZZ_SECONDS (60) each, FUZZ_JOBS
# (1) side by side; the first finding stops the run (fuzz/run.sh).
FUZZ_DIR ?= build-fuzz

fuzz:
	@scripts/install-deps.sh --fuzz
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -C fuzz/cache.cmake >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	@fuzz/run.sh $(FUZZ_DIR)

# The whole suite built by clang 16 with AddressSanitizer (leaks detected)
# and UndefinedBehaviorSanitizer, in a tree of its own, every test run; any
# report, also one of a process a test started, fails the run and is printed
# (scripts/sanitizers/run.sh, which names the suppressions, all of them for
# third-party libraries). The benchmarks are left out: they measure nothing
# there, and their instrumented programs took 9 GB. Not part of `make test`.
SANITIZE_DIR ?= build-asan
SANITIZE_JOBS ?= $(JOBS)

sanitize: sanitize-deps
	@$(CMAKE_CONFIGURE) -B $(SANITIZE_DIR) -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
	  -DPELUNOX_TESTS=ON -DPELUNOX_SUITE_BUILD=ON -DPELUNOX_SANITIZE=ON -DPELUNOX_BENCH=OFF >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@scripts/sanitizers/run.sh asan $(SANITIZE_DIR) -j $(SANITIZE_JOBS)

# ThreadSanitizer on the tests of the code that shares state between
# threads: the async helpers, mailboxes and broadcast, the event bus, the
# manager's state and a chat's turns, the stores, the inbound road and its
# ledger, the connectors' bus, the MCP and browser clients, the converter's
# threads. clang 16 at -O1 (tests/sanitize/tsan.cmake), in a tree of its own.
TSAN_DIR ?= build-tsan
TSAN_TESTS ?= core_tests events_tests app_tests chat_turn_tests stores_tests inbound_tests \
  inbound_ledger_tests connector_bus_tests input_rules_trail_stress_tests mcp_tests \
  browser_automation_tests dedevi_tests

tsan: sanitize-deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -C tests/sanitize/tsan.cmake -DPELUNOX_TESTS=ON >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target pelunox $(TSAN_TESTS)
	@scripts/sanitizers/run.sh tsan $(TSAN_DIR) -j $(SANITIZE_JOBS) -L "^($(shell echo $(TSAN_TESTS) | tr ' ' '|'))$$"

# The C++ lines changed since the branch left main (uncommitted ones
# included) laid out as .clang-format says; FORMAT_BASE names another commit
# to compare with.
FORMAT_BASE ?=

format-check:
	@scripts/format_check.py . $(if $(FORMAT_BASE),--base $(FORMAT_BASE))

# Where the last build of the suite's tree spent its time: by kind of step,
# by folder, the costliest units and links, and the share of units that
# include Asio, Beast or the root state (scripts/build_costs.py).
build-profile:
	@python3 scripts/build_costs.py $(TEST_BUILD_DIR)

# A data folder an earlier version kept in build/data (`make run` used it)
# may hold the user's chats and keys: it stays, and the clean says so.
clean:
	@if [ -d "$(BUILD_DIR)/data" ]; then \
	  find "$(BUILD_DIR)" -mindepth 1 -maxdepth 1 ! -name data -exec rm -rf {} +; \
	  echo "make clean: $(BUILD_DIR)/data is kept: it is a data folder an earlier version used (to move it: stop PeluNox, then mv -T -- $(BUILD_DIR)/data ~/.local/share/pelunox, which refuses while that folder holds anything)"; \
	else \
	  rm -rf "$(BUILD_DIR)"; \
	fi
	rm -rf $(TEST_BUILD_DIR)
