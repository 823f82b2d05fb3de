# Copies the UI font and its licence from SRC to DST when install-deps could fetch them.
if(EXISTS "${SRC}/SourceSansPro-Regular.ttf")
  file(COPY "${SRC}/SourceSansPro-Regular.ttf" "${SRC}/LICENSE.md" DESTINATION "${DST}")
else()
  message(STATUS "UI font not in ${SRC} (install-deps could not fetch it): the window falls back to the built-in font")
endif()
