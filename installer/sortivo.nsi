; Installer of FileSortivo.dll. Build with:
;   makensis -DVERSION=1.2.3.4 -DDLL32=path\FileSortivo.dll -DEXE32=path\sortivo.exe
;            [-DDLL64=path\FileSortivo.dll -DEXE64=path\sortivo.exe] -DOUTFILE=SortivoSetup.exe sortivo.nsi
; sortivo.exe, the command-line tool, goes beside each DLL: it finds the rules
; file beside the DLL that is registered for its own bitness.
Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"

!ifndef OUTFILE
  !define OUTFILE "SortivoSetup.exe"
!endif
!ifndef VERSION
  !error "VERSION is not defined: the build passes it (-DVERSION=...)"
!endif
!ifndef EXE32
  !error "EXE32 is not defined: the build passes sortivo.exe (-DEXE32=...)"
!endif
!ifdef DLL64
  !ifndef EXE64
    !error "EXE64 is not defined: the 64-bit sortivo.exe goes beside the 64-bit DLL (-DEXE64=...)"
  !endif
!endif
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo"

Name "Wrennic File Sortivo"
OutFile "${OUTFILE}"
; For the current user alone, without elevation: a folder in the user's own
; profile, which other standard users cannot write, and the user's own class
; registrations (HKCU\Software\Classes).
InstallDir "$LOCALAPPDATA\Programs\Sortivo"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
RequestExecutionLevel user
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

; regsvr32 of the right bitness, for the current user (DllInstall "user");
; its exit code tells whether registration worked.
!macro Regsvr32 sysdir flags path
  StrCpy $0 "not run"
  ExecWait '"${sysdir}\regsvr32.exe" /s ${flags} /n /i:user "${path}"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 ${flags} ${path} failed with $0"
    SetErrors
  ${EndIf}
!macroend

!macro Regsvr32x64 flags path
  ${DisableX64FSRedirection}
  !insertmacro Regsvr32 "$SYSDIR" "${flags}" "${path}"
  ${EnableX64FSRedirection}
!macroend

; Removes the registrations and the program files of this installation; the
; user's rules file stays, and so does the folder when anything is left in it.
!macro RemoveInstallation un
  Function ${un}RemoveInstallation
    ; Out of the folder, which cannot be removed while it is the working folder.
    SetOutPath "$TEMP"
!ifdef DLL64
    ${If} ${FileExists} "$INSTDIR\x64\FileSortivo.dll"
      !insertmacro Regsvr32x64 "/u" "$INSTDIR\x64\FileSortivo.dll"
      Delete "$INSTDIR\x64\FileSortivo.dll"
    ${EndIf}
    Delete "$INSTDIR\x64\sortivo.exe"
    Delete "$INSTDIR\x64\Organisations.dtb.tmp"
    Delete "$INSTDIR\x64\BinStart.bmc"
    Delete "$INSTDIR\x64\BinEnd.BIN"
    RMDir "$INSTDIR\x64"
!endif
    ${If} ${FileExists} "$INSTDIR\FileSortivo.dll"
      !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll"
      Delete "$INSTDIR\FileSortivo.dll"
    ${EndIf}
    Delete "$INSTDIR\sortivo.exe"
    ; Scratch files of an interrupted lookup or rule removal.
    Delete "$INSTDIR\Organisations.dtb.tmp"
    Delete "$INSTDIR\BinStart.bmc"
    Delete "$INSTDIR\BinEnd.BIN"
    Delete "$INSTDIR\Uninstall.exe"
    DeleteRegKey HKCU "${UNINSTKEY}"
    RMDir "$INSTDIR"
  FunctionEnd
!macroend
!insertmacro RemoveInstallation ""
!insertmacro RemoveInstallation "un."

; Files are written only into a new or empty folder, or over an earlier
; installation of this program in the same folder: never over files that
; belong to something else.
Function CheckFolder
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "${UNINSTKEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
    Return
  ${EndIf}
  FindFirst $2 $3 "$INSTDIR\*.*"
  ${DoWhile} $3 != ""
    ${If} $3 != "."
    ${AndIf} $3 != ".."
      FindClose $2
      MessageBox MB_OK|MB_ICONSTOP "$INSTDIR already holds files of its own. Choose a new or empty folder." /SD IDOK
      Abort "$INSTDIR is not empty."
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
FunctionEnd

; A failed registration takes everything of this run back out again.
; $R9 says what failed.
Function Fail
  Call RemoveInstallation
  MessageBox MB_OK|MB_ICONSTOP "$R9" /SD IDOK
  Abort "$R9"
FunctionEnd

Section "Sortivo"
  Call CheckFolder
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=FileSortivo.dll" "${DLL32}"
  File "/oname=sortivo.exe" "${EXE32}"
  ${If} ${Errors}
    StrCpy $R9 "FileSortivo.dll or sortivo.exe could not be written to $INSTDIR."
    Call Fail
  ${EndIf}
  ; The installer is a 32-bit process: $SYSDIR leads to the 32-bit regsvr32.
  !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll"
  ${If} ${Errors}
    StrCpy $R9 "FileSortivo.dll could not be registered."
    Call Fail
  ${EndIf}

!ifdef DLL64
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=FileSortivo.dll" "${DLL64}"
    File "/oname=sortivo.exe" "${EXE64}"
    ${If} ${Errors}
      StrCpy $R9 "The 64-bit FileSortivo.dll or sortivo.exe could not be written to $INSTDIR\x64."
      Call Fail
    ${EndIf}
    ; The 64-bit regsvr32 records it in the 64-bit registry view.
    !insertmacro Regsvr32x64 "" "$INSTDIR\x64\FileSortivo.dll"
    ${If} ${Errors}
      StrCpy $R9 "The 64-bit FileSortivo.dll could not be registered."
      Call Fail
    ${EndIf}
    SetOutPath "$INSTDIR"
  ${EndIf}
!endif

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "Wrennic File Sortivo"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Wrennic"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; The user's rules stay unless the user asks for their removal; a silent
  ; uninstall keeps them.
  ${If} ${FileExists} "$INSTDIR\Organisations.dtb"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove your rules (Organisations.dtb) as well?" /SD IDNO IDNO keep
    Delete "$INSTDIR\Organisations.dtb"
    keep:
  ${EndIf}
  Call un.RemoveInstallation
SectionEnd
