; The Windows installer: the program in Program Files, the VST3 bundle in Common Files\VST3 (where
; every host looks), a Start-menu entry and an uninstaller in the system's list of programs.
; Made by the Windows build (cmake/Packaging.cmake), which passes the files and the version:
;   makensis -DVERSION=0.4.6 -DPROGRAM=<program.exe> -DVST3_BUNDLE=<bundle folder> -DOUTFILE=<setup.exe> kelvara-tq7-control.nsi
; Setup.exe /S installs silently, /D=FOLDER (last, unquoted) chooses the program's folder;
; Uninstall.exe /S removes it silently. An installed version, older or not, is removed by its own
; uninstaller first and its folder kept, so an upgrade leaves one copy.

!ifndef VERSION | PROGRAM | VST3_BUNDLE | OUTFILE
  !error "VERSION, PROGRAM, VST3_BUNDLE and OUTFILE must be defined (-D...)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh

!define NAME "Kelvara TQ7 Control"
!define PUBLISHER "Brisquel Audio"
!define PROGRAM_FILE "Kelvara TQ7 Control.exe"
!define VST3_FILE "Kelvara TQ7 Control.vst3"
!define UNINSTALLER "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvaraTQ7Control"

Name "${NAME}"
OutFile "${OUTFILE}"
; A 64-bit installer sees the 64-bit folders and registry without redirection.
InstallDir "$PROGRAMFILES64\${NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
    SetShellVarContext all

    ; An installed version goes first, by its own uninstaller, waited for (_?= keeps it in
    ; place), so that files it had and this one has not do not stay behind.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
        DetailPrint "Removing the installed version in $0"
        ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
        ${If} $1 != 0
            MessageBox MB_OK|MB_ICONSTOP "The installed version in $0 could not be removed (exit code $1)." /SD IDOK
            Abort "The installed version could not be removed."
        ${EndIf}
        Delete "$0\${UNINSTALLER}"
        RMDir "$0"
    ${EndIf}

    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM_FILE}" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    SetOutPath "$COMMONFILES64\VST3\${VST3_FILE}"
    File /r "${VST3_BUNDLE}\*"

    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${PROGRAM_FILE}"

    ; The entry in the system's list of programs, with the quiet command for silent removal.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    SectionGetSize 0 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $2
SectionEnd

; Only what the installer put in place is removed, file by file: the program's folder goes only
; when it is then empty (it may be a folder the user chose, with files of their own). The user's
; settings and presets stay.
Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${NAME}.lnk"
    RMDir /r "$COMMONFILES64\VST3\${VST3_FILE}"
    RMDir "$COMMONFILES64\VST3"
    Delete "$INSTDIR\${PROGRAM_FILE}"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    ; Last: once the entry is gone, everything else is.
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
