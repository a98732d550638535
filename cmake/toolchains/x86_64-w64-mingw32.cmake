# Cross build for 64-bit Windows with Debian's mingw-w64 (packages mingw-w64 and
# g++-mingw-w64-x86-64-posix). The POSIX thread model is the one whose C++ library has
# std::thread, std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_qln_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qln_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qln_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_qln_triplet}-windres)

# Headers, libraries and CMake packages come from the Windows side only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_qln_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
