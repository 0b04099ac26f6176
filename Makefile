# The two everyday commands: `make run` opens the app with sample media (or converts them in the
# terminal without a display), `make test` runs every test.
# Both install missing Debian packages first and build with Ninja (Release with debug info).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_FLAGS += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
endif

.PHONY: all deps configure build run check-layers test install bench sanitize tsan clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-demo.sh $(BUILD_DIR) $(FILES)

# No #include under Sources/ may run against the layers (Sources/README.md).
check-layers:
	@python3 scripts/check-layers.py

test: build check-layers
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The installed tree under PREFIX: bin/, libexec/, share/applications/, share/icons/hicolor/, share/quilconvert/.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# Each engine against the reference command line doing the same work; prints the ratios.
bench: build
	@for program in NativeImageEngineBench AVEngineBench GIFExporterBench FFmpegAdapterBench ImageCoreBench SegmentationBench SuperResolutionBench AppResponsivenessBench BatchBench; do \
		echo "== $$program"; $(BUILD_DIR)/bench/$$program || exit 1; done

sanitize: deps
	cmake --preset sanitize $(CMAKE_FLAGS)
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The thread sanitizer build (build-tsan); scripts/tsan.supp lists the races known to lie inside
# libraries not built with it.
tsan: deps
	cmake --preset tsan $(CMAKE_FLAGS)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-tsan
