# Thin wrapper over the CMake presets. `make run` builds the server alone and
# serves the current directory on 127.0.0.1:8000 (options in ARGS, such as
# ARGS="-b :9000 -f /srv/www", come after that and win); `make test` builds and
# runs every test.
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test bootstrap release asan tsan debug fuzz bench stress install clean

run: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target dirserve
	@./scripts/run.sh ./build/release/bin/dirserve $(ARGS)

test: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset release
	ctest --preset asan
	ctest --preset tsan
	QUICK=1 ./stress/run.sh

bootstrap:
	@./scripts/bootstrap.sh

release debug asan tsan: bootstrap
	cmake --preset $@ >/dev/null
	cmake --build --preset $@ -j $(JOBS)

fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# `make bench` installs wrk and the peers (h2o, lighttpd, nginx) and runs
# bench/load.sh; its settings come from the environment (W=4 ROUNDS=5 make bench).
bench: release
	./scripts/bootstrap.sh bench
	./bench/load.sh

# The stress and fault suite over the release and sanitizer binaries;
# `make stress QUICK=1` is the short version.
stress: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target dirserve
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target dirserve
	QUICK=$(QUICK) ./stress/run.sh

clean:
	rm -rf build

# `make install` puts the binary, the manual page and the service files under
# PREFIX (DESTDIR is honoured); `make deb` builds and checks the Debian
# package. Both build only what they install: the server and its documents.
PREFIX ?= /usr/local
.PHONY: deb installed-parts

installed-parts: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target dirserve dirserve_docs

install: installed-parts
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

deb: installed-parts
	./scripts/build_deb.sh build/release

# Style checks: clang-format over every tracked source, clang-tidy over src/.
.PHONY: format-check tidy
format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

tidy: release
	./scripts/tidy.sh
