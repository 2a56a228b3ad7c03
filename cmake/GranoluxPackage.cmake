# cpack -G DEB: one package with the three programs and their desktop files. Its dependencies
# are the shared libraries the programs load, as dpkg-shlibdeps finds them.
set(CPACK_PACKAGE_NAME granolux)
set(CPACK_PACKAGE_VENDOR "Granolux")
set(CPACK_PACKAGE_CONTACT "Granolux maintainers <granolux@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote silo monitoring: silo levels from a weighing indicator")
set(CPACK_PACKAGE_DESCRIPTION "Granolux talks to a weighing indicator over a serial line, \
directly or through a modem, shows up to eight silos with their level bars and logs their \
weights to a dBase table.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only what cmake --install puts under the prefix: the tests and benchmarks install nothing.
set(CPACK_STRIP_FILES ON)
include(CPack)
