; SPDX-License-Identifier: MIT
; The Windows installer: kestrove-<version>-setup.exe, made by makensis from the build's programs.
;   makensis -DVERSION=2.1.0 -DKESTROVE_EXE=<kestrove.exe> -DSOURCE_DIR=<source> -DTEXT_DIR=<CRLF texts>
;            -DOUTFILE=<setup.exe> [-DCLI_EXE=<kestrove-cli.exe>] [-DARCH=x86] kestrove.nsi
; TEXT_DIR holds the zip's text files with Windows line ends: README.txt, LICENSE.txt, setting.ini.
; Paths given to makensis are the build machine's; those in the script are Windows's.
; Installs into Program Files\Kestrove for all users: kestrove.exe (and kestrove-cli.exe), setting.ini,
; the licence and the read-me, Start-menu entries for the window and for a command prompt in the folder,
; and an uninstaller listed in "Apps and features". A setting.ini that is there already is kept; the
; shipped one goes beside it as setting.ini.new. A later install goes into the folder of the installed copy
; unless /D= names another. Silent: /S, /D=FOLDER (last, unquoted); /PATH=1 adds the folder to the
; system's PATH (the uninstaller takes it out again). An uninstaller removes the Start-menu entries and the
; listing only while they are its own copy's.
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
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "x64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
; The installed copy's folder: a reinstall updates it.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
Icon "${SOURCE_DIR}/winapp/pictures/kestrove.ico"
UninstallIcon "${SOURCE_DIR}/winapp/pictures/kestrove.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT licence"
VIAddVersionKey "CompanyName" "Kestrove contributors"
VIAddVersionKey "OriginalFilename" "kestrove-${VERSION}-setup.exe"

!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"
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
  ; The text files as the zip has them, with Windows line ends.
  Delete "$INSTDIR\licence.txt"
  File "${TEXT_DIR}/LICENSE.txt"
  File "${TEXT_DIR}/README.txt"
  ; An administrator's setting.ini stays; the shipped one is put beside it.
  ${If} ${FileExists} "$INSTDIR\setting.ini"
    File /oname=setting.ini.new "${TEXT_DIR}/setting.ini"
  ${Else}
    File "${TEXT_DIR}/setting.ini"
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrove.exe" "" "$INSTDIR\kestrove.exe" 0
!ifdef CLI_EXE
  ; A command prompt in the folder, where kestrove-cli can be typed (the shortcut starts in $OUTDIR).
  CreateShortcut "$SMPROGRAMS\${PRODUCT} command prompt.lnk" "$SYSDIR\cmd.exe" '/k kestrove-cli --help' \
    "$INSTDIR\kestrove.exe" 0
!endif
  Call AddToPathWhenAsked

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kestrove contributors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kestrove.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in place (_?=), so that whoever runs it waits until it has ended; it leaves uninstall.exe behind.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The read-me in the folder is the help; the project's page where the build names one (-DHOME_PAGE=URL).
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
!ifdef HOME_PAGE
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOME_PAGE}"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
!endif
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; /PATH=1: the folder joins the system's PATH, once.
Function AddToPathWhenAsked
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH=" $R1
  ${If} ${Errors}
  ${OrIf} $R1 != "1"
    Return
  ${EndIf}
  ReadRegStr $R2 HKLM "${ENVIRONMENT_KEY}" "Path"
  ClearErrors
  ${WordFind} ";$R2;" ";$INSTDIR;" "E+1{" $R5
  ${If} ${Errors}
    ${If} $R2 == ""
      StrCpy $R2 "$INSTDIR"
    ${Else}
      StrCpy $R2 "$R2;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$R2"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\kestrove.exe"
  Delete "$INSTDIR\kestrove-cli.exe"
  Delete "$INSTDIR\licence.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\setting.ini"
  Delete "$INSTDIR\setting.ini.new"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; This folder leaves the PATH, where /PATH=1 put it.
  ReadRegStr $R2 HKLM "${ENVIRONMENT_KEY}" "Path"
  ClearErrors
  ${WordFind} ";$R2;" ";$INSTDIR;" "E+1{" $R3
  ${IfNot} ${Errors}
    ${WordReplace} ";$R2;" ";$INSTDIR;" ";" "+" $R2
    StrCpy $R2 $R2 "" 1
    StrCpy $R2 $R2 -1
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$R2"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
  ; The Start menu and the listing belong to the copy the listing names: a copy left in another folder
  ; takes only its own files.
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT} command prompt.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
