# The Windows installer (CPack NSIS). Included by cmake/install_and_package.cmake.
# NSIS shows its pages in the language of Windows: Japanese on a Japanese PC (every language of
# CPack's template is compiled in). The installer adds a Start-menu entry and registers the
# program under "Open with" for .eml and .msg without taking over the default program.
set(CPACK_NSIS_DISPLAY_NAME "Quorin Inbox")
set(CPACK_NSIS_PACKAGE_NAME "Quorin Inbox ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "quorin-inbox.exe")
set(CPACK_NSIS_MUI_ICON "${CMAKE_SOURCE_DIR}/packaging/icons/jp.quorin.Inbox.ico")
set(CPACK_NSIS_MUI_UNIICON "${CMAKE_SOURCE_DIR}/packaging/icons/jp.quorin.Inbox.ico")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The terms are shown and accepted in the program at its first start (they are UTF-8 Japanese).
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "quorin-inbox.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
# The installed program's folder cannot be written by users: the program keeps its data in
# %LOCALAPPDATA%\Quorin_Inbox\Tessary_Data on its own.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")

# Registry paths pass through two configure steps: four backslashes here are one in the script.
set(_app "Software\\\\Classes\\\\Applications\\\\quorin-inbox.exe")
set(_progid "Software\\\\Classes\\\\QuorinInbox.Mail")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  WriteRegStr SHCTX '${_app}' 'FriendlyAppName' 'Quorin Inbox'
  WriteRegStr SHCTX '${_app}\\\\shell\\\\open\\\\command' '' '\"$INSTDIR\\\\quorin-inbox.exe\" \"%1\"'
  WriteRegStr SHCTX '${_app}\\\\DefaultIcon' '' '$INSTDIR\\\\quorin-inbox.exe,0'
  WriteRegStr SHCTX '${_app}\\\\SupportedTypes' '.eml' ''
  WriteRegStr SHCTX '${_app}\\\\SupportedTypes' '.msg' ''
  WriteRegStr SHCTX '${_progid}' '' 'Mail (Quorin Inbox)'
  WriteRegStr SHCTX '${_progid}\\\\DefaultIcon' '' '$INSTDIR\\\\quorin-inbox.exe,0'
  WriteRegStr SHCTX '${_progid}\\\\shell\\\\open\\\\command' '' '\"$INSTDIR\\\\quorin-inbox.exe\" \"%1\"'
  WriteRegStr SHCTX 'Software\\\\Classes\\\\.eml\\\\OpenWithProgids' 'QuorinInbox.Mail' ''
  WriteRegStr SHCTX 'Software\\\\Classes\\\\.msg\\\\OpenWithProgids' 'QuorinInbox.Mail' ''
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  DeleteRegKey SHCTX '${_app}'
  DeleteRegKey SHCTX '${_progid}'
  DeleteRegValue SHCTX 'Software\\\\Classes\\\\.eml\\\\OpenWithProgids' 'QuorinInbox.Mail'
  DeleteRegValue SHCTX 'Software\\\\Classes\\\\.msg\\\\OpenWithProgids' 'QuorinInbox.Mail'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
")
# The ZIP is the portable form: unpacked into a folder the user can write, the data stays beside
# the program.
set(CPACK_ARCHIVE_FILE_NAME "quorin-inbox-${PROJECT_VERSION}-windows-x64-portable")
