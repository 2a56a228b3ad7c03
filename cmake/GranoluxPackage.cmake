# cpack -G DEB: one package with the programs and their desktop files. Its dependencies are
# the shared libraries the programs load, as dpkg-shlibdeps finds them, and the font the forms
# are drawn in.
set(CPACK_PACKAGE_NAME granolux)
set(CPACK_PACKAGE_VENDOR "Granolux")
set(CPACK_PACKAGE_CONTACT "Granolux developers <maintainers@granolux.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote silo monitoring: silo levels from a weighing indicator")
# Lines of at most 80 characters, as Debian's descriptions are.
set(CPACK_PACKAGE_DESCRIPTION "\
Granolux talks to a weighing indicator over a serial line, directly or
through a modem that dials out to the site, asks it for each silo's weight
in turn and shows up to eight silos, each with its level bar, its name and
its weight. At a set interval it appends the weights to the dBase table
LOG.DBF, which its log window edits and spreadsheets open; a low-level alarm
warns once per silo, and the Reports window gives each silo's daily figures,
a forecast of when it runs low and a history chart.
.
The package also holds granolux-logtable, which makes, checks and exports
the log table and prints its daily summary and forecast for scripts, and
granolux-scale-sim, a simulated scale and modem for trying Granolux out.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://granolux.org/")
# The forms ask for Liberation Sans; with another font their labels do not fit.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Only what cmake --install puts under the prefix: the tests and benchmarks install nothing.
set(CPACK_STRIP_FILES ON)
include(CPack)
