# The app's fonts, copied at build time from the Debian font packages into a generated resource
# file; the font files themselves are not part of the source tree.
set(QUORL_FONT_FILES
  /usr/share/fonts/opentype/inter/Inter-Regular.otf
  /usr/share/fonts/opentype/inter/Inter-Medium.otf
  /usr/share/fonts/opentype/inter/Inter-SemiBold.otf
  /usr/share/fonts/opentype/inter/Inter-Bold.otf
  /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf
  /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf
  /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)

set(QUORL_FONT_DIR ${CMAKE_BINARY_DIR}/resources/fonts)
set(QUORL_FONT_QRC ${CMAKE_BINARY_DIR}/resources/fonts.qrc)
set(qrc "<RCC>\n  <qresource prefix=\"/fonts\">\n")
foreach(font IN LISTS QUORL_FONT_FILES)
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: run scripts/setup-deps.sh")
  endif()
  get_filename_component(name ${font} NAME)
  configure_file(${font} ${QUORL_FONT_DIR}/${name} COPYONLY)
  string(APPEND qrc "    <file alias=\"${name}\">fonts/${name}</file>\n")
endforeach()
string(APPEND qrc "  </qresource>\n</RCC>\n")
file(WRITE ${QUORL_FONT_QRC}.in "${qrc}")
configure_file(${QUORL_FONT_QRC}.in ${QUORL_FONT_QRC} COPYONLY)
