// Where this build tree keeps its programs, modules and fake modules, and where the sources
// are. The values live in one generated file of the build tree (build_paths.cpp.in), so no
// compile command carries a path of the checkout and a second clone hits the compiler cache.
#pragma once

#include <string>

// <build>/bin: tollans and the modules it loads (libpondrel.so, libsekrin.so ...).
const std::string& BuildBinDir();
// <build>/fakes: the fake modules of the binding tests.
const std::string& BuildFakesDir();
// The top of the source checkout.
const std::string& SourceDir();
