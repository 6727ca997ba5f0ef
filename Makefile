# The two commands of the README, and the steps they are made of.
#   make demo   build the plug-in and decode the examples through it under Wine
#   make test   run every test of both targets

.PHONY: demo test setup native win32 bench clean

demo: win32
	@mkdir -p build/demo
	@cd build/demo && LC_ALL=ja_JP.UTF-8 ../../cmake/wine-run.sh ../win32/qtlconv.exe \
	  ../../examples/sprites.qtl ../../examples/sprites-raw.qtl ../../examples/yuuyake.qtl
	@cd build/demo && ../../cmake/wine-run.sh ../win32/qtlconv.exe --offset 512 \
	  -o embedded.bmp ../../examples/embedded-at-512.bin
	@echo "The decoded pictures are in build/demo/."

test: native win32
	ctest --preset native-debug -j 4
	ctest --preset win32 -j 4

setup:
	@sh tools/setup.sh

native: setup
	cmake --preset native-debug
	cmake --build --preset native-debug

win32: setup
	cmake --preset win32
	cmake --build --preset win32

bench: setup
	sh bench/run.sh

clean:
	rm -rf build
