# Cross-compiling with Debian's multiarch cross compilers; the target's
# libraries are installed with apt as pkg:ARCH. Tests run under qemu-user.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DPAGESTOW_TRIPLET=aarch64-linux-gnu
if(NOT PAGESTOW_TRIPLET)
    message(FATAL_ERROR "PAGESTOW_TRIPLET is not set (aarch64-linux-gnu, arm-linux-gnueabihf)")
endif()
# try_compile projects read this file again, and need the triplet too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAGESTOW_TRIPLET)

string(REGEX MATCH "^[^-]+" cpu "${PAGESTOW_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cpu})
set(CMAKE_C_COMPILER ${PAGESTOW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PAGESTOW_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PAGESTOW_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${PAGESTOW_TRIPLET}-pkg-config)

# The multiarch loader and libraries are where qemu finds them by itself.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${cpu})

# moc and the other Qt tools are the build machine's own.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)
