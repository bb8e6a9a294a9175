# The host build: the portable parts built natively with the system's
# compiler, in a tree of their own (build/host), so that what reads traces
# and application libraries runs where those files are collected.
# With -DQV_SANITIZE=ON (build/sanitize, clang) everything here is built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets too.
project(qvtrace_host C CXX)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)

option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets" OFF)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

enable_testing()

# GoogleTest from Debian's sources, for the portable unit tests.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# tracereport, the report over trace files, natively.
add_subdirectory(tools/tracereport)

# Under the sanitizers: the system's stand-ins and the portable parts built
# on them, their unit tests, and a fuzz target beside each piece that reads
# outside input.
if(QV_SANITIZE)
  add_subdirectory(testbed/support/host)
  add_subdirectory(mbstring/tests/host)
  add_subdirectory(launcher/tests/host)
  add_subdirectory(launcher/fuzz)
  add_subdirectory(tools/apppack/fuzz)
  add_subdirectory(tracedriver/records/fuzz)
  add_subdirectory(tools/tracereport/fuzz)
endif()
