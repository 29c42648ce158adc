# A cross build for another Debian architecture, run under qemu-user:
# Debian's cross compiler with its own C and C++ libraries (headers, crt
# files, link-time libraries), and the target's Qt, GTest and the libraries
# under them from the target's .debs extracted into a folder that holds no
# development files of those C and C++ libraries. No --sysroot: the
# compiler's own search list stays the toolchain's alone. The tests run on
# the target's own run-time libraries. tests/arch/check-arch sets these:
#   COPYMODE_CROSS_TRIPLET   the GNU triplet, e.g. s390x-linux-gnu
#   COPYMODE_CROSS_SYSROOT   the folder the .debs were extracted into
#   COPYMODE_CROSS_QEMU      the qemu-user program, e.g. qemu-s390x
# They come from the environment so that CMake's own trial builds see them too.
foreach(var COPYMODE_CROSS_TRIPLET COPYMODE_CROSS_SYSROOT COPYMODE_CROSS_QEMU)
  if(NOT DEFINED ENV{${var}})
    message(FATAL_ERROR "cross.cmake: ${var} is not set")
  endif()
  set(${var} "$ENV{${var}}")
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${COPYMODE_CROSS_TRIPLET}")
set(CMAKE_CXX_COMPILER ${COPYMODE_CROSS_TRIPLET}-g++)

# Libraries, headers and packages from the target's folder only; programs
# (moc, uic) from this machine.
set(CMAKE_FIND_ROOT_PATH "${COPYMODE_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's code generators are this machine's own, of the same Qt version.
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH OUTPUT_VARIABLE build_multiarch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(tools Qt6CoreTools Qt6GuiTools Qt6WidgetsTools Qt6DBusTools)
  set(${tools}_DIR /usr/lib/${build_multiarch}/cmake/${tools})
endforeach()

# The linker finds the libraries Qt's own depend on there too. The flags go
# to a shell as they stand: the folder is quoted, as it may hold spaces.
set(CMAKE_EXE_LINKER_FLAGS_INIT "\"-Wl,-rpath-link,${COPYMODE_CROSS_SYSROOT}/usr/lib/${COPYMODE_CROSS_TRIPLET}\"")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " \"-Wl,-rpath-link,${COPYMODE_CROSS_SYSROOT}/lib/${COPYMODE_CROSS_TRIPLET}\"")

# ctest and gtest_discover_tests run the target's programs through qemu,
# which finds the target's loader and libraries in the folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${COPYMODE_CROSS_QEMU} -L "${COPYMODE_CROSS_SYSROOT}")
