# Install rules and packages.
# Linux: the usual /usr layout, with the read-only files in share/quorin-inbox/ (the program
# finds them there, and keeps its data under the user's home), desktop entry, AppStream file and
# icons; CPack makes the Debian package.
# Windows: the portable layout, everything beside quorin-inbox.exe with Qt's DLLs and plug-ins
# (windeployqt) and the other DLLs it loads; CPack makes the NSIS installer and a ZIP.
include(GNUInstallDirs)

set(TESSARY_ICON_SIZES 16 24 32 48 64 128 256)
set(TESSARY_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

if(WIN32)
  set(TESSARY_INSTALL_BIN .)
  set(TESSARY_INSTALL_SHARE .)
else()
  set(TESSARY_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
  set(TESSARY_INSTALL_SHARE ${CMAKE_INSTALL_DATADIR}/quorin-inbox)
endif()

install(TARGETS quorin-inbox RUNTIME DESTINATION ${TESSARY_INSTALL_BIN} BUNDLE DESTINATION .)
# The modules the program loads on first use: where src/tessary/core/modules.cpp looks for them.
foreach(module quorin-inbox-documents quorin-inbox-handoff quorin-inbox-msg quorin-inbox-xlsx)
  if(NOT TARGET ${module})
    continue()
  endif()
  if(WIN32)
    install(TARGETS ${module} LIBRARY DESTINATION .)
  elseif(APPLE)
    install(TARGETS ${module} LIBRARY DESTINATION quorin-inbox.app/Contents/MacOS)
  else()
    install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quorin-inbox)
  endif()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/src/tessary/db/schema.sql ${CMAKE_SOURCE_DIR}/src/tessary/db/schema_pg.sql
        ${CMAKE_SOURCE_DIR}/resources/EULA.txt
        DESTINATION ${TESSARY_INSTALL_SHARE})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/sample DESTINATION ${TESSARY_INSTALL_SHARE})
# The third-party licences: beside the program on Windows, with the package's documents on Linux.
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION .)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorin-inbox)
endif()

if(NOT WIN32 AND NOT APPLE)
  configure_file(${TESSARY_PACKAGING_DIR}/${TESSARY_APP_ID}.metainfo.xml
                 ${CMAKE_BINARY_DIR}/packaging/${TESSARY_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${TESSARY_PACKAGING_DIR}/${TESSARY_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${TESSARY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${TESSARY_PACKAGING_DIR}/icons/${TESSARY_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS TESSARY_ICON_SIZES)
    install(FILES ${TESSARY_PACKAGING_DIR}/icons/hicolor/${size}x${size}/apps/${TESSARY_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

if(WIN32)
  # Qt's DLLs, plug-ins (platform, styles, SQL drivers, image formats) and the Japanese
  # translations, so that message boxes say はい / いいえ / キャンセル.
  find_program(TESSARY_WINDEPLOYQT NAMES windeployqt windeployqt6 windeployqt-qt6
               HINTS ${Qt6_DIR}/../../../bin ${QT6_INSTALL_PREFIX}/bin)
  if(NOT TESSARY_WINDEPLOYQT)
    message(FATAL_ERROR "windeployqt not found: install the Qt tools (MSYS2: mingw-w64-ucrt-x86_64-qt6-tools)")
  endif()
  # Configure-time values for the install scripts below, which are kept verbatim.
  get_filename_component(TESSARY_TOOLCHAIN_BIN ${CMAKE_CXX_COMPILER} DIRECTORY)
  install(CODE "
    set(tessary_windeployqt \"${TESSARY_WINDEPLOYQT}\")
    set(tessary_toolchain_bin \"${TESSARY_TOOLCHAIN_BIN}\")
    set(CMAKE_OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(tessary_msvc \"${MSVC}\")
  ")
  # PDF text: poppler's pdftotext.exe beside the program, a program of its own run as a separate
  # process (never linked), shipped with its licence (GPL); the DLLs it loads come below.
  find_program(TESSARY_PDFTOTEXT NAMES pdftotext HINTS ${TESSARY_TOOLCHAIN_BIN} NO_DEFAULT_PATH)
  if(TESSARY_PDFTOTEXT)
    install(PROGRAMS ${TESSARY_PDFTOTEXT} DESTINATION .)
    get_filename_component(tessary_ucrt_root ${TESSARY_TOOLCHAIN_BIN} DIRECTORY)
    install(FILES ${tessary_ucrt_root}/share/licenses/poppler/COPYING DESTINATION licenses/poppler
            RENAME COPYING.txt OPTIONAL)
  else()
    message(WARNING "pdftotext.exe not found (MSYS2: mingw-w64-ucrt-x86_64-poppler): the package will skip PDF text")
  endif()
  install(CODE [[
    set(exe "${CMAKE_INSTALL_PREFIX}/quorin-inbox.exe")
    # The modules bring Qt Network, libgsf and libxlsxwriter, which the program itself
    # does not link.
    file(GLOB modules "${CMAKE_INSTALL_PREFIX}/quorin-inbox-*.dll")
    execute_process(COMMAND "${tessary_windeployqt}" --release --no-compiler-runtime --no-system-d3d-compiler
                            --no-opengl-sw --translations ja --dir "${CMAKE_INSTALL_PREFIX}" "${exe}" ${modules}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "windeployqt failed: ${rc}")
    endif()
    # Every other DLL the program, its modules, Qt's plug-ins and pdftotext load (GMime,
    # GLib, libgsf, yaml-cpp, OpenSSL, SQLite, libxlsxwriter, libzip, the compiler
    # runtime) from the toolchain's bin folder; Windows' own DLLs stay out.
    if(NOT tessary_msvc)
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
      set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${CMAKE_OBJDUMP}")
    endif()
    file(GLOB_RECURSE plugins "${CMAKE_INSTALL_PREFIX}/*/*.dll")
    list(APPEND plugins ${modules})
    file(GLOB helpers "${CMAKE_INSTALL_PREFIX}/pdftotext.exe")
    file(GET_RUNTIME_DEPENDENCIES
      EXECUTABLES "${exe}" ${helpers}
      MODULES ${plugins}
      RESOLVED_DEPENDENCIES_VAR resolved
      UNRESOLVED_DEPENDENCIES_VAR unresolved
      DIRECTORIES "${tessary_toolchain_bin}"
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES "[Ss][Yy][Ss][Tt][Ee][Mm]32")
    foreach(dll IN LISTS resolved)
      file(INSTALL "${dll}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
    endforeach()
    if(unresolved)
      message(STATUS "Left to Windows: ${unresolved}")
    endif()
  ]])
endif()

# Packages.
set(CPACK_PACKAGE_NAME quorin-inbox)
set(CPACK_PACKAGE_VENDOR "Quorin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Legal department request intake (Japanese)")
set(CPACK_PACKAGE_DESCRIPTION "Quorin Inbox registers requests to the legal department from saved mails (.eml, .msg) and documents, and tracks them to completion. Japanese user interface.")
set(CPACK_PACKAGE_CONTACT "Quorin Inbox maintainers <inbox@quorin.jp>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quorin.jp/inbox/")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quorin Inbox")
set(CPACK_PACKAGE_EXECUTABLES quorin-inbox "Quorin Inbox")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/resources/EULA.txt)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  include(${CMAKE_SOURCE_DIR}/packaging/windows/nsis.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quorin-inbox_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What the libraries' own dependencies do not bring: the plug-ins Qt loads at run time (the
  # window system, the SQLite driver) and Qt's Japanese translations for its standard buttons.
  # pdftotext reads the stored PDFs' text as a program of its own (nothing of poppler is linked).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite, qt6-translations-l10n, poppler-utils")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, fonts-noto-cjk, xdg-utils, poppler-data")
endif()
include(CPack)
