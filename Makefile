# Lornavi: `make run` starts the local backend and the desktop shell; `make test` runs every
# test tier. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all deps web native native-local native-run test run fuzz bench format lint tidy clean

all: native

deps:
	@scripts/install-deps

web: deps
	@scripts/build-web

native: web
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

native-local: web
	cmake --preset local
	cmake --build --preset local -j $(JOBS)

test: deps
	@scripts/test-all

# Only what `make run` starts: the shell (which brings the asset packer it needs) and the
# gateway; the test programs and benchmarks are left to `make test` and `make bench`.
native-run: web
	cmake --preset local
	cmake --build --preset local -j $(JOBS) --target lornavi lornavi-backend

run: native-run
	@scripts/run

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

bench: native-local
	@scripts/bench-all

format:
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format -i

lint:
	@scripts/lint-native

tidy:
	@scripts/lint-native --tidy

clean:
	rm -rf build native-dist
