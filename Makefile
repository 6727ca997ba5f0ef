# The two commands of the README (sh make.sh demo, sh make.sh test: set-up,
# then make), and the steps they are made of.
#   make demo   build the plug-in and decode the examples through it under Wine
#   make test   run every test of every target, and the fuzz targets for a bounded time
#   make web    the web page and its WebAssembly module, in build/web/

.PHONY: demo test setup native win32 win64 arm64 fuzz web release deb bench clean

EXAMPLES = sprites.qtl sprites-raw.qtl yuuyake.qtl

# Every example through the real qtlimp.spi (32-bit) and qtlimp.sph (64-bit),
# under Wine with the Japanese code page, so that the comments read as written.
# Each runs in its build tree's Wine prefix: the demo makes none of its own.
WINE32 = QTL_WINEPREFIX=$(CURDIR)/build/win32/wineprefix $(CURDIR)/cmake/wine-run.sh
WINE64 = QTL_WINEPREFIX=$(CURDIR)/build/win64/wineprefix $(CURDIR)/cmake/wine-run.sh

demo: win32 win64
	@mkdir -p build/demo/spi build/demo/sph
	@cd build/demo/spi && LC_ALL=ja_JP.UTF-8 $(WINE32) ../../win32/qtlconv.exe -v --format bmp -d . \
	  $(addprefix ../../../examples/,$(EXAMPLES))
	@cd build/demo/spi && $(WINE32) ../../win32/qtlconv.exe --offset 512 \
	  -o embedded.bmp ../../../examples/embedded-at-512.bin
	@cd build/demo/sph && LC_ALL=ja_JP.UTF-8 $(WINE64) ../../win64/qtlconv.exe -v --format bmp -d . \
	  $(addprefix ../../../examples/,$(EXAMPLES))
	@echo "The decoded pictures are in build/demo/spi and build/demo/sph."

test: web native win32 win64 arm64 fuzz
	sh scripts/lint.sh
	ctest --preset native-debug -j 4
	ctest --preset win32 -j 4
	ctest --preset win64 -j 4
	@# Says why, where the ARM64 tests are skipped (no user namespaces here).
	@python3 cmake/arm64_namespace.py --probe || true
	ctest --preset arm64 -j 4
	ctest --preset fuzz -j 4
	sh tests/package/check_archive.sh
	sh tests/package/check_deb_install.sh
	sh tests/package/check_qt_deb_install.sh
	@# KDE's viewer with the Qt 5 plug-in of the package's build, made by the
	@# check above (it opens no picture with a sanitizer's run-time preloaded).
	sh tests/kde/check_gwenview.sh build/package/check-gwenview $(CURDIR)/build/package/qt/qt5 \
	  mime/qtl-mime.xml build/native-debug/qtlconv examples/yuuyake.qtl
	sh tests/package/check_tools_deb_install.sh
	sh tests/package/check_gimp_deb_install.sh

# Each target installs what it needs itself (scripts/setup.sh TARGET).
setup:
	@sh scripts/setup.sh

native:
	@sh scripts/setup.sh native
	cmake --preset native-debug
	cmake --build --preset native-debug

win32:
	@sh scripts/setup.sh win32
	cmake --preset win32
	cmake --build --preset win32

win64:
	@sh scripts/setup.sh win64
	cmake --preset win64
	cmake --build --preset win64

arm64:
	@sh scripts/setup.sh arm64
	cmake --preset arm64
	cmake --build --preset arm64

fuzz:
	@sh scripts/setup.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz

# The web page and the WebAssembly module: build/web/ (for any static host)
# and build/qtlimp-VERSION-web.zip of it.
web:
	@sh scripts/setup.sh web
	cmake --preset wasm
	cmake --build --preset wasm
	sh dist/web/make_folder.sh

# For maintainers: the archive for Windows users (the plug-ins, the WIC
# codecs and the tools) and the Debian packages of the gdk-pixbuf loader and
# of the tools, all in build/.
release: win32 win64 arm64 web
	sh dist/windows/make_archive.sh

deb:
	@sh scripts/setup.sh deb
	sh dist/debian/build_deb.sh

bench:
	@sh scripts/setup.sh bench
	sh bench/run.sh

clean:
	rm -rf build
