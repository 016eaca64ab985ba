; Installer of FileSortivo.dll. Build with:
;   makensis -DVERSION=1.2.3.4 -DDLL32=path\FileSortivo.dll [-DDLL64=path\FileSortivo.dll] -DOUTFILE=SortivoSetup.exe sortivo.nsi
Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"

!ifndef OUTFILE
  !define OUTFILE "SortivoSetup.exe"
!endif
!ifndef VERSION
  !error "VERSION is not defined: the build passes it (-DVERSION=...)"
!endif
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo"

Name "Wrennic File Sortivo"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Sortivo"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Sortivo"
VIAddVersionKey /LANG=1033 "FileDescription" "Sortivo setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Wrennic"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; regsvr32 of the right bitness; its exit code tells whether registration worked.
!macro Regsvr32 sysdir flags path
  StrCpy $0 "not run"
  ExecWait '"${sysdir}\regsvr32.exe" /s ${flags} "${path}"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 ${flags} ${path} failed with $0"
    SetErrors
  ${EndIf}
!macroend

Section "Sortivo"
  SetOutPath "$INSTDIR"
  File "/oname=FileSortivo.dll" "${DLL32}"
  ClearErrors
  ; The installer is a 32-bit process: $SYSDIR leads to the 32-bit regsvr32.
  !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll"
  ${If} ${Errors}
    Abort "FileSortivo.dll could not be registered."
  ${EndIf}

!ifdef DLL64
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=FileSortivo.dll" "${DLL64}"
    ${DisableX64FSRedirection}
    !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\x64\FileSortivo.dll"
    ${EnableX64FSRedirection}
    ${If} ${Errors}
      Abort "The 64-bit FileSortivo.dll could not be registered."
    ${EndIf}
  ${EndIf}
!endif

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "Wrennic File Sortivo"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Wrennic"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
!ifdef DLL64
  ${If} ${RunningX64}
  ${AndIf} ${FileExists} "$INSTDIR\x64\FileSortivo.dll"
    ${DisableX64FSRedirection}
    !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\x64\FileSortivo.dll"
    ${EnableX64FSRedirection}
    Delete "$INSTDIR\x64\FileSortivo.dll"
    RMDir "$INSTDIR\x64"
  ${EndIf}
!endif
  !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll"
  Delete "$INSTDIR\FileSortivo.dll"
  ; The user's rules stay unless the user asks for their removal; a silent
  ; uninstall keeps them.
  ${If} ${FileExists} "$INSTDIR\Organisations.dtb"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove your rules (Organisations.dtb) as well?" /SD IDNO IDNO keep
    Delete "$INSTDIR\Organisations.dtb"
    keep:
  ${EndIf}
  ; Scratch files of an interrupted lookup or rule removal.
  Delete "$INSTDIR\Organisations.dtb.tmp"
  Delete "$INSTDIR\BinStart.bmc"
  Delete "$INSTDIR\BinEnd.BIN"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
