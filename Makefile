SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
# Front door. `make demo` and `make test` install what is missing (as root), build,
# then run. Build trees: build/ (normal), build-asan/ (address + undefined sanitizers) and
# build-tsan/ (thread sanitizer).
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

# What each target needs, and no more. The programs: the compiler, CMake, the MIDI
# systems' development files.
BUILD_PKGS   := g++ cmake make pkg-config libasound2-dev libjack-jackd2-dev
# The Debian package: dpkg-shlibdeps works out its dependencies (file finds the
# programs for it); lintian checks it.
PACKAGE_PKGS := dpkg-dev file lintian
# The service-free tests (make check): GoogleTest and nothing else.
UNIT_PKGS    := libgtest-dev
# The tests: GoogleTest, the package's tools (a test makes one), and real peers: a JACK
# server and clients, Python's RtMidi binding; the QEMU guest with a real ALSA sequencer
# (scripts/alsa-vm/: QEMU, busybox and kmod for its initramfs, alsa-utils); PipeWire's
# JACK interface; the network engines the suite runs across (netjack2 comes with jackd2,
# aseqnet with alsa-utils; qmidinet; iproute2 for the network namespaces of netjack2's rig).
GUEST_PKGS   := qemu-system-x86 busybox-static kmod cpio alsa-utils
TEST_PKGS    := libgtest-dev $(PACKAGE_PKGS) jackd2 jack-tools python3 python3-rtmidi \
                $(GUEST_PKGS) pipewire pipewire-bin pipewire-jack qmidinet iproute2
# The benchmark table's peers (bench/run.py): GNU time, hexdump, a python3-mido script,
# a JACK server with jack_midi_dump and jack_midi_latency_test, an RtMidi relay; the
# network rows' engines (netjack2 in namespaces: iproute2; aseqnet and qmidinet in the
# ALSA guest); midish, a processor on the ALSA sequencer, in the guest too.
BENCH_PKGS   := time bsdextrautils python3 python3-mido python3-rtmidi jackd2 iproute2 qmidinet midish $(GUEST_PKGS)

# The test targets build the tests (GoogleTest), the others only what they need; a
# target's setting carries over to the build, asan and tsan it starts.
TESTING ?=
test test-fast check fuzz: TESTING := -DBUILD_TESTING=ON

.PHONY: all deps test-deps check-deps build asan tsan demo test test-fast check lint fuzz bench package clean

all: build

deps:
	@scripts/ensure-deps.sh $(BUILD_PKGS)

test-deps:
	@scripts/ensure-deps.sh $(BUILD_PKGS) $(TEST_PKGS)

check-deps:
	@scripts/ensure-deps.sh $(BUILD_PKGS) $(UNIT_PKGS)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TESTING) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVAPI_SANITIZE=ON $(TESTING) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The thread sanitizer's build: its tests fail on any report (tests/tsan).
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAPI_TSAN=ON $(TESTING) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)/bin

# Every test, in the normal build and again in each sanitizer build.
test: test-deps build asan tsan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)
	@cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Only the normal build's tests, every service's included.
test-fast: test-deps build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The edit-compile-test cycle: the tests that need no MIDI service, no peer and no guest
# (label unit, see tests/CMakeLists.txt), with the build's own packages and GoogleTest.
check: check-deps build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L '^unit$$'

# clang-tidy's bugprone checks (.clang-tidy) over every program and library source.
lint: build
	@scripts/ensure-deps.sh clang-tidy
	@find platform midi_driver processor monitor sysex_capture sysex_sender -name '*.cpp' 2>/dev/null | \
	  xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet --extra-arg=-Wno-ignored-optimization-argument 2>&1 | grep -v 'warnings generated' ; \
	  test $${PIPESTATUS[1]:-0} -eq 0

# A Debian package of the programs, manuals and examples, in build/package/, checked
# by lintian with its info and pedantic tags shown: any error or warning fails the
# target (the build has Debian's hardening flags, cmake/Hardening.cmake).
package: build
	@scripts/ensure-deps.sh $(PACKAGE_PKGS)
	@cd $(BUILD) && cpack -G DEB >/dev/null
	@lintian -I --pedantic --fail-on error,warning $(BUILD)/package/vapi-midi-suite_*.deb
	@ls $(BUILD)/package/*.deb

# The benchmark table against the peers (bench/run.py); BENCH_REPEAT runs per figure.
bench: build
	@scripts/ensure-deps.sh $(BENCH_PKGS)
	@/usr/bin/python3 bench/run.py $(BUILD)/bin

# Every fuzz target for FUZZ_SECONDS each, from the committed seeds (tests/fuzz/corpus/).
# New inputs go to build-fuzz/corpus/, crashes to build-fuzz/findings/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/ensure-deps.sh clang libclang-rt-14-dev libgtest-dev
	@CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAPI_FUZZ=ON $(TESTING) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
