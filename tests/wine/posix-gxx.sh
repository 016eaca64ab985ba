#!/bin/sh
# Compiler launcher for the test programs that run under Wine. GoogleTest needs
# std::mutex, which only the posix thread model of MinGW-w64 g++ provides.
# Usage: posix-gxx.sh POSIX-COMPILER CONFIGURED-COMPILER ARGS...
real=$1
shift 2
exec "$real" "$@"
