# The platform layer alone with its tests: the Windows cross build. Its tests run under wine on
# a private Xvfb (tests/support/wine/wine-desktop.sh), GoogleTest built from Debian's sources with
# the same compiler.
if(MINGW)
  # Self-contained executables: wine then needs no MinGW runtime libraries on its search path.
  add_link_options(-static)
endif()
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(QLN_WINE_STATE_DIR ${PROJECT_BINARY_DIR}/wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/tests/support/wine/wine-desktop.sh run ${QLN_WINE_STATE_DIR})
endif()

# The platform layer logs through QlnLogger on spdlog. spdlog and fmt are used header-only from
# Debian's headers (the same on every target); only their two folders are staged, so that no
# other host header reaches the cross compiler. The logger's file set-up is POSIX code: a
# stand-in that logs to the console takes its place here.
find_path(QLN_HOST_SPDLOG_DIR spdlog/spdlog.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(QLN_HOST_FMT_DIR fmt/format-inl.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QLN_HOST_SPDLOG_DIR OR NOT QLN_HOST_FMT_DIR)
  message(FATAL_ERROR "spdlog and fmt headers are needed (Debian: libspdlog-dev, libfmt-dev)")
endif()
set(_staged ${PROJECT_BINARY_DIR}/staged-headers)
file(MAKE_DIRECTORY ${_staged})
file(CREATE_LINK ${QLN_HOST_SPDLOG_DIR}/spdlog ${_staged}/spdlog SYMBOLIC)
file(CREATE_LINK ${QLN_HOST_FMT_DIR}/fmt ${_staged}/fmt SYMBOLIC)
add_library(qln_logger STATIC ${PROJECT_SOURCE_DIR}/tests/support/wine/QlnLoggerStandIn.cpp)
target_include_directories(qln_logger SYSTEM PUBLIC ${_staged})
target_include_directories(qln_logger PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(qln_logger PUBLIC SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
target_link_libraries(qln_logger PUBLIC Threads::Threads)

add_subdirectory(src/model)
add_subdirectory(src/platform)

if(QLN_BUILD_TESTS)
  enable_testing()
  set(QLN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest sources, built here with the project's compiler")
  if(NOT EXISTS ${QLN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QLN_GTEST_SOURCE_DIR} (Debian: googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QLN_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
  include(GoogleTest)
  add_subdirectory(tests/platform)
endif()
