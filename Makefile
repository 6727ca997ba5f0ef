# The two commands of the README, and the steps they are made of.
#   make demo   build the plug-in and decode the examples through it under Wine
#   make test   run every test of both targets, and the fuzz targets for a bounded time

.PHONY: demo test setup native win32 win64 fuzz bench clean

EXAMPLES = sprites.qtl sprites-raw.qtl yuuyake.qtl

# Every example through the real qtlimp.spi (32-bit) and qtlimp.sph (64-bit),
# under Wine with the Japanese code page, so that the comments read as written.
demo: win32 win64
	@mkdir -p build/demo/spi build/demo/sph
	@cd build/demo/spi && LC_ALL=ja_JP.UTF-8 ../../../cmake/wine-run.sh ../../win32/qtlconv.exe -v \
	  $(addprefix ../../../examples/,$(EXAMPLES))
	@cd build/demo/spi && ../../../cmake/wine-run.sh ../../win32/qtlconv.exe --offset 512 \
	  -o embedded.bmp ../../../examples/embedded-at-512.bin
	@cd build/demo/sph && LC_ALL=ja_JP.UTF-8 ../../../cmake/wine-run.sh ../../win64/qtlconv.exe -v \
	  $(addprefix ../../../examples/,$(EXAMPLES))
	@echo "The decoded pictures are in build/demo/spi and build/demo/sph."

test: native win32 win64 fuzz
	sh tools/lint.sh
	ctest --preset native-debug -j 4
	ctest --preset win32 -j 4
	ctest --preset win64 -j 4
	ctest --preset fuzz -j 4

setup:
	@sh tools/setup.sh

native: setup
	cmake --preset native-debug
	cmake --build --preset native-debug

win32: setup
	cmake --preset win32
	cmake --build --preset win32

win64: setup
	cmake --preset win64
	cmake --build --preset win64

fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz

bench: setup
	sh bench/run.sh

clean:
	rm -rf build
