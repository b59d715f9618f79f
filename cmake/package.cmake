# cpack -G DEB makes pagestow_VERSION_ARCH.deb for the build's architecture.
set(CPACK_PACKAGE_NAME pagestow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Pagestow developers <pagestow@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "swap to a file on the memory card")
# Under the summary line; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pagestow gives a phone that is short of memory more room by swapping to a
file on its memory card. From one small window you create a swap file of
the size you choose (4 MiB to 512 MiB) and switch it on, stop swapping,
delete the file, and choose whether the phone switches it on at every start
through one line in its start-up script.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# free from procps, mkswap from busybox; swapon and swapoff are essential;
# pkexec takes the phone's user to the helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "busybox, procps, pkexec")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
# What the phone's own system would have, laid at installation and taken
# away at removal when nobody changed it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/data/postinst;${PROJECT_SOURCE_DIR}/data/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -t ${PAGESTOW_TRIPLET} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
endif()
include(CPack)
