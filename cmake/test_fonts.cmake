# The tests' fonts: the faces tools/install-deps installs (fonts-liberation2,
# fonts-dejavu-core, fonts-vlgothic), linked into the build tree, under a
# fontconfig configuration that lists that folder alone with fontconfig's
# and those packages' own rules, and no user's or site's. Every test program
# sets FONTCONFIG_FILE to it (cmake/test_environment.cpp), so a face resolved
# or a text drawn in a test does not depend on the other fonts a machine has
# (another package's aliases for "Times" or "Courier", a user's
# configuration). A test that writes a configuration of its own
# (platform/gdi/tests/private_fonts.h) replaces it.
set(KESTO_TEST_FONTS ${CMAKE_BINARY_DIR}/test-fonts)
set(KESTO_TEST_FONTCONFIG ${KESTO_TEST_FONTS}/fonts.conf)
file(REMOVE_RECURSE ${KESTO_TEST_FONTS}/fonts)
file(MAKE_DIRECTORY ${KESTO_TEST_FONTS}/fonts)
set(kesto_test_font_files)
foreach(style Regular Bold Italic BoldItalic)
  foreach(family Sans Serif Mono)
    list(APPEND kesto_test_font_files liberation2/Liberation${family}-${style}.ttf)
  endforeach()
endforeach()
foreach(face DejaVuSans DejaVuSerif DejaVuSansMono)
  list(APPEND kesto_test_font_files dejavu/${face}.ttf dejavu/${face}-Bold.ttf)
endforeach()
list(APPEND kesto_test_font_files vlgothic/VL-Gothic-Regular.ttf vlgothic/VL-PGothic-Regular.ttf)
foreach(file IN LISTS kesto_test_font_files)
  get_filename_component(name ${file} NAME)
  if(EXISTS /usr/share/fonts/truetype/${file})
    file(CREATE_LINK /usr/share/fonts/truetype/${file} ${KESTO_TEST_FONTS}/fonts/${name} SYMBOLIC)
  else()
    message(STATUS "Tests' fonts: /usr/share/fonts/truetype/${file} is missing (tools/install-deps installs it)")
  endif()
endforeach()
set(kesto_test_font_rules)
foreach(rule 10-hinting-slight 10-scale-bitmap-fonts 10-yes-antialias 11-lcdfilter-default 20-unhint-small-vera
    30-metric-aliases 40-nonlatin 45-generic 45-latin 48-spacing 49-sansserif 60-generic 60-latin 65-fonts-persian
    65-nonlatin 69-unifont 70-no-bitmaps 80-delicious 90-synthetic)
  string(APPEND kesto_test_font_rules
    "  <include ignore_missing=\"yes\">/usr/share/fontconfig/conf.avail/${rule}.conf</include>\n")
endforeach()
foreach(rule 20-unhint-small-dejavu-sans 20-unhint-small-dejavu-serif 20-unhint-small-dejavu-sans-mono
    57-dejavu-sans 57-dejavu-serif 57-dejavu-sans-mono)
  string(APPEND kesto_test_font_rules "  <include ignore_missing=\"yes\">/etc/fonts/conf.avail/${rule}.conf</include>\n")
endforeach()
file(WRITE ${KESTO_TEST_FONTCONFIG} "<?xml version=\"1.0\"?>
<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">
<fontconfig>
  <dir>${KESTO_TEST_FONTS}/fonts</dir>
  <cachedir>${KESTO_TEST_FONTS}/cache</cachedir>
${kesto_test_font_rules}</fontconfig>
")
