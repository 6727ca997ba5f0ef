#!/bin/sh
# Static analysis of the plug-in and the tools. The checks are cppcheck's
# warning, performance and portability classes; style is left to clang-format.
# A finding that is intended is suppressed where it stands, with its reason.
# cppcheck's qt library knows the Qt plug-in's macros (Q_OBJECT and the like).
set -eu
cd "$(dirname "$0")/.."
cppcheck --enable=warning,performance,portability --std=c++17 --inline-suppr \
  --error-exitcode=1 --quiet --library=qt -I . io format plugin wic writer tools pixbuf qt gimp web
echo "lint: cppcheck found nothing"
