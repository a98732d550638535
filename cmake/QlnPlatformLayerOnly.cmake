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
