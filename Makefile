# Kinetta: the two everyday entry points are `make run` and `make test`.
# Both install whatever is missing first, so they work on a fresh Debian 12.

.PHONY: all deps build page run test bench package clean

all: build

# Debian packages, the page's npm packages and the Windows build's NuGet
# package (the WebView2 SDK).
deps:
	scripts/install-deps.sh
	scripts/npm-deps.sh
	scripts/nuget-deps.sh

# The page staged with its fonts, runtime and model, then the native build.
page:
	node tools/stage-page.mjs build/page

build: page
	cmake --preset default
	cmake --build --preset default

run: deps build
	scripts/run-app.sh

test: deps
	scripts/test-all.sh

bench: deps build
	scripts/bench.sh

# The Debian package: build/kinetta_<version>_amd64.deb.
package: deps build
	cmake --build --preset default --target package

clean:
	rm -rf build
