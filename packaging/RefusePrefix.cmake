message(FATAL_ERROR "This build installs to ${CPACK_PACKAGING_INSTALL_PREFIX}; "
  "a Debian package needs -DCMAKE_INSTALL_PREFIX=/usr (scripts/package configures it so)")
