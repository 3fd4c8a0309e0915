; The Windows installer of Kinetta, built with NSIS (makensis) by the Windows
; build: kinetta.exe, WebView2Loader.dll, the licence files and the browser
; extension under Program Files, the kinetta: address scheme, a Start menu
; entry, a start with Windows in the tray, and an uninstaller in Add/Remove
; Programs that removes all of it but the user's configuration folder.
;
; Defines given by the build: VERSION, BUILD_DIR (the folder holding the
; program and its files), NOTICES (the third-party notices), ICON and OUTFILE.
;
; Silent use: setup.exe /S [/ADMINSHORTCUT] [/D=folder]
;             uninstall.exe /S

; kinetta.exe is a 64-bit program, and so is its installer: it then runs
; wherever the program can, also under a 64-bit-only wine.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define APP_NAME "Kinetta"
!define PUBLISHER "The Kinetta developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kinetta"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; kinetta: addresses (the browser extension's "Open Kinetta" link) start Kinetta.
!define URL_KEY "Software\Classes\kinetta"
!define SHORTCUT "$SMPROGRAMS\Kinetta.lnk"
!define ADMIN_SHORTCUT "$SMPROGRAMS\Kinetta (administrator).lnk"
; The shell link's flags start at byte 0x14; RunAsUser is 0x2000.
!define LINK_FLAGS_RUN_AS_BYTE 0x15
!define LINK_RUN_AS_BIT 0x20

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kinetta"
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Kinetta is installed and starts with Windows in the tray.$\r$\n$\r$\nTo block websites, Kinetta must be started with permission to write the hosts file: use $\"Kinetta (administrator)$\" in the Start menu. Blocking applications works either way."
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"


Section "Kinetta" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BUILD_DIR}/kinetta.exe"
  File "${BUILD_DIR}/WebView2Loader.dll"
  File "${BUILD_DIR}/WebView2-LICENSE.txt"
  File "${BUILD_DIR}/WebView2-NOTICE.txt"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The browser extension, unpacked, for the user to add to a browser.
  SetOutPath "$INSTDIR\browser-extension"
  File /r "${BUILD_DIR}/browser-extension/*"
  SetOutPath "$INSTDIR"

  ; Kinetta takes the address as a plain start: it never reads what it says.
  WriteRegStr HKLM "${URL_KEY}" "" "URL:Kinetta"
  WriteRegStr HKLM "${URL_KEY}" "URL Protocol" ""
  WriteRegStr HKLM "${URL_KEY}\DefaultIcon" "" '"$INSTDIR\kinetta.exe",0'
  WriteRegStr HKLM "${URL_KEY}\shell\open\command" "" '"$INSTDIR\kinetta.exe" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\kinetta.exe" "" "$INSTDIR\kinetta.exe" 0 SW_SHOWNORMAL "" \
    "Kinetta. To block websites too, start Kinetta (administrator) or start it with permission to write the hosts file."

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kinetta.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Start with Windows, in the tray" SecAutostart
  ; The daily lock only works while Kinetta runs.
  WriteRegStr HKCU "${RUN_KEY}" "Kinetta" '"$INSTDIR\kinetta.exe" --hidden'
SectionEnd

Section /o "Shortcut that starts Kinetta as administrator (blocks websites)" SecAdminShortcut
  CreateShortcut "${ADMIN_SHORTCUT}" "$INSTDIR\kinetta.exe" "" "$INSTDIR\kinetta.exe" 0 SW_SHOWNORMAL "" \
    "Kinetta with permission to write the hosts file, so that websites are blocked too."
  ; Marks the shortcut "Run as administrator", as its Properties dialog would.
  FileOpen $0 "${ADMIN_SHORTCUT}" a
  FileSeek $0 ${LINK_FLAGS_RUN_AS_BYTE} SET
  FileReadByte $0 $1
  IntOp $1 $1 | ${LINK_RUN_AS_BIT}
  FileSeek $0 ${LINK_FLAGS_RUN_AS_BYTE} SET
  FileWriteByte $0 $1
  FileClose $0
SectionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; /ADMINSHORTCUT picks the administrator shortcut in a silent install.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADMINSHORTCUT" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecAdminShortcut} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Kinetta, the WebView2 loader and the licences."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} "Starts Kinetta in the tray when you sign in, so that the daily lock is kept."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAdminShortcut} "Websites can only be blocked by a Kinetta started with permission to write the hosts file."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The user's configuration folder (%APPDATA%\velmar.tovari.kinetta) is theirs
; and stays. A running Kinetta takes its hosts section out when it quits.
Section "Uninstall"
  Delete /REBOOTOK "$INSTDIR\kinetta.exe"
  Delete /REBOOTOK "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\WebView2-NOTICE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /r "$INSTDIR\browser-extension"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "${SHORTCUT}"
  Delete "${ADMIN_SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "Kinetta"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${URL_KEY}"
SectionEnd
