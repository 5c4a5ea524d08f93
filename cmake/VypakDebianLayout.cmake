# The install layout of the Debian packages (VYPAK_DEBIAN): the system's
# folders under /usr, multiarch library folder, the reference in the
# development package's documentation folder.  Included before any target
# or GNUInstallDirs, so that the folders below are the ones it caches.
if(WIN32)
  message(FATAL_ERROR "VYPAK_DEBIAN is for Linux builds")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "VYPAK_DEBIAN needs -DCMAKE_INSTALL_PREFIX=/usr (it is ${CMAKE_INSTALL_PREFIX})")
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/libvypak-dev CACHE PATH "The reference's folder")
# Python's folder for packages of the distribution.
set(VYPAK_INSTALL_PYTHONDIR lib/python3/dist-packages/vypak)
