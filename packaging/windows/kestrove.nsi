; SPDX-License-Identifier: MIT
; The Windows installer: kestrove-<version>-setup.exe, made by makensis from the build's programs.
;   makensis -DVERSION=2.1.0 -DKESTROVE_EXE=<kestrove.exe> -DSOURCE_DIR=<source> -DOUTFILE=<setup.exe> [-DCLI_EXE=<kestrove-cli.exe>] [-DARCH=x86] kestrove.nsi
; Paths given to makensis are the build machine's; those in the script are Windows's.
; Installs into Program Files\Kestrove for all users: kestrove.exe (and kestrove-cli.exe), setting.ini,
; the licence, a Start-menu entry, and an uninstaller listed in "Apps and features". A setting.ini that
; is there already is kept; the shipped one goes beside it as setting.ini.new. Silent: /S, /D=FOLDER.
; A 64-bit installer for the 64-bit programs (it runs where they do, also on a Wine without 32-bit support);
; -DARCH=x86 makes a 32-bit one for the 32-bit programs, which installs into the 32-bit Program Files.
!ifndef ARCH
  !define ARCH x64
!endif
!if "${ARCH}" == "x64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define PRODUCT "Kestrove"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrove"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "x64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
BrandingText "${PRODUCT} ${VERSION}"
Icon "${SOURCE_DIR}/winapp/pictures/kestrove.ico"
UninstallIcon "${SOURCE_DIR}/winapp/pictures/kestrove.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT licence"

!include "LogicLib.nsh"
!include "x64.nsh"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${SOURCE_DIR}/LICENSE"

Function .onInit
!if "${ARCH}" == "x64"
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
!if "${ARCH}" == "x64"
  SetRegView 64
!endif
FunctionEnd

Section "Kestrove"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${KESTROVE_EXE}"
!ifdef CLI_EXE
  File "${CLI_EXE}"
!endif
  File /oname=licence.txt "${SOURCE_DIR}/LICENSE"
  ; An administrator's setting.ini stays; the shipped one is put beside it.
  ${If} ${FileExists} "$INSTDIR\setting.ini"
    File /oname=setting.ini.new "${SOURCE_DIR}/packaging/setting.ini"
  ${Else}
    File "${SOURCE_DIR}/packaging/setting.ini"
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrove.exe" "" "$INSTDIR\kestrove.exe" 0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kestrove contributors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrove.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\kestrove.exe"
  Delete "$INSTDIR\kestrove-cli.exe"
  Delete "$INSTDIR\licence.txt"
  Delete "$INSTDIR\setting.ini"
  Delete "$INSTDIR\setting.ini.new"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
