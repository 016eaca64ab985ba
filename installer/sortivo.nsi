; Installer of FileSortivo.dll. Build with:
;   makensis -DVERSION=1.2.3.4 -DCLSID={...} -DDLL32=path\FileSortivo.dll -DEXE32=path\sortivo.exe
;            -DLAUNCHER=path\sortivow.exe
;            [-DDLL64=path\FileSortivo.dll -DEXE64=path\sortivo.exe] -DOUTFILE=SortivoSetup.exe sortivo.nsi
; sortivo.exe, the command-line tool, goes beside each DLL: it finds the rules
; file beside the DLL that is registered for its own bitness.
;
; The option "Sort received files as they arrive" (off by default; /WATCH when
; silent) starts `sortivo.exe watch` at log-on, without a console window,
; through sortivow.exe and the value "Sortivo watch" of the user's Run key.
; The 64-bit tool watches where it is installed. A running watcher holds
; sortivo.exe, so an update or an uninstall first stops every watcher of the
; session through their named event, and waits for them to end; an update
; starts it again when the option stays on, and so does a run that fails or
; is refused. An update keeps the option as it was unless the user changes it
; on the components page.
;
; Uninstall.exe /S keeps the rules; Uninstall.exe /S /REMOVERULES removes them
; too, with their journals and scratch files.
; Exit codes of the installer and of the uninstaller (run the uninstaller as
; `Uninstall.exe /S _?=FOLDER` to get its code: without _?= it returns at once
; from a copy of itself):
;   0  done
;   1  cancelled by the user
;   2  refused or failed; an earlier installation is left as it was
;   3  a file of the installation is in use (the messenger, or sortivo.exe, is
;      running) and the user chose Cancel, or the run was silent; nothing changed
Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"

!ifndef OUTFILE
  !define OUTFILE "SortivoSetup.exe"
!endif
!ifndef VERSION
  !error "VERSION is not defined: the build passes it (-DVERSION=...)"
!endif
!ifndef CLSID
  !error "CLSID is not defined: the build passes the class id of Organise (-DCLSID={...})"
!endif
!ifndef EXE32
  !error "EXE32 is not defined: the build passes sortivo.exe (-DEXE32=...)"
!endif
!ifndef LAUNCHER
  !error "LAUNCHER is not defined: the build passes sortivow.exe (-DLAUNCHER=...)"
!endif
!ifdef DLL64
  !ifndef EXE64
    !error "EXE64 is not defined: the 64-bit sortivo.exe goes beside the 64-bit DLL (-DEXE64=...)"
  !endif
!endif
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo"
!define CLASSKEY "Software\Classes\CLSID\${CLSID}\InprocServer32"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUNVALUE "Sortivo watch"
; Set, it stops every `sortivo watch` of the session (platform/win32/notify_win32.cpp).
!define WATCH_STOP "Local\Sortivo.Watch.Stop"
!define EXIT_FAILED 2
!define EXIT_IN_USE 3
; Backups of the files an update replaces, until it has succeeded.
!define OLD ".sortivo-old"
; NSIS strings hold 1024 characters; a longer PATH cannot be edited whole.
!define PATH_ROOM 1023

Name "Wrennic File Sortivo"
OutFile "${OUTFILE}"
; For the current user alone, without elevation: a folder in the user's own
; profile, which other standard users cannot write, and the user's own class
; registrations (HKCU\Software\Classes).
InstallDir "$LOCALAPPDATA\Programs\Sortivo"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
RequestExecutionLevel user
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Sortivo"
VIAddVersionKey /LANG=1033 "FileDescription" "Sortivo setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Wrennic"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

Page components
Page directory "" "" DirectoryLeave
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Wine        ; 1 under Wine, whose COM reads classes only from HKLM\Software\Classes
Var Bits64      ; 1 when the 64-bit pair goes in as well
Var Updating    ; 1 when $INSTDIR holds this user's installation
Var OldWine     ; 1 when that installation also registered under HKLM (Wine)
Var MadeDir     ; 1 when this run created $INSTDIR
Var MadeDir64   ; 1 when this run created $INSTDIR\x64
Var Wrote       ; 1 once this run has begun writing program files
Var Reg         ; the registrations this run made: "u" user 32, "U" user 64, "m", "M" machine
Var MachineRules ; the folder of a per-machine installation whose rules to copy, or ""
Var WatchDir    ; where sortivow.exe goes: beside the tool that watches
Var WatchStopped ; 1 when this run stopped a running watcher

; Wine is told by what its ntdll exports, never by a guess.
!macro DetectWine
  StrCpy $Wine 0
  System::Call 'kernel32::GetModuleHandleW(w "ntdll.dll") p .r0'
  ${If} $0 != 0
    System::Call 'kernel32::GetProcAddress(p r0, m "wine_get_version") p .r1'
    ${If} $1 != 0
      StrCpy $Wine 1
    ${EndIf}
  ${EndIf}
!macroend

; regsvr32 of the right bitness; scope "user" is DllInstall for the current
; user, "machine" DllRegisterServer. Its exit code tells whether it worked.
!macro Regsvr32 sysdir flags path scope
  StrCpy $0 "not run"
  !if "${scope}" == "user"
    ExecWait '"${sysdir}\regsvr32.exe" /s ${flags} /n /i:user "${path}"' $0
  !else
    ExecWait '"${sysdir}\regsvr32.exe" /s ${flags} "${path}"' $0
  !endif
  ${If} $0 != 0
    DetailPrint "regsvr32 ${flags} (${scope}) ${path} failed with $0"
    SetErrors
  ${EndIf}
!macroend
!macro Regsvr32x64 flags path scope
  ${DisableX64FSRedirection}
  !insertmacro Regsvr32 "$SYSDIR" "${flags}" "${path}" "${scope}"
  ${EnableX64FSRedirection}
!macroend

; A DLL loaded by a running host, or a running sortivo.exe, cannot be opened
; for writing: that is how a file in use is told.
!macro InUseFunctions un
  Function ${un}InUse  ; path -> $0 "1" when it exists and is in use
    Exch $1
    StrCpy $0 0
    ${If} ${FileExists} $1
      ClearErrors
      FileOpen $2 $1 a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $2
      ${EndIf}
    ${EndIf}
    Pop $1
  FunctionEnd

  ; Stops the running watchers of this session and waits (at most 10 s) until
  ; they have ended: their stop event is gone with the last of them, and
  ; sortivo.exe is free.
  Function ${un}StopWatchers
    StrCpy $WatchStopped 0
    ; EVENT_MODIFY_STATE | SYNCHRONIZE
    System::Call 'kernel32::OpenEventW(i 0x00100002, i 0, w "${WATCH_STOP}") p .R0'
    ${If} $R0 == 0
      Return
    ${EndIf}
    StrCpy $WatchStopped 1
    DetailPrint "Stopping sortivo watch"
    System::Call 'kernel32::SetEvent(p R0)'
    System::Call 'kernel32::CloseHandle(p R0)'
    StrCpy $R1 0
    ${Do}
      System::Call 'kernel32::OpenEventW(i 0x00100000, i 0, w "${WATCH_STOP}") p .R0'
      ${If} $R0 == 0
        Push "$INSTDIR\sortivo.exe"
        Call ${un}InUse
        StrCpy $R2 $0
        Push "$INSTDIR\x64\sortivo.exe"
        Call ${un}InUse
        ${If} $0 == 0
        ${AndIf} $R2 == 0
          Return
        ${EndIf}
      ${Else}
        System::Call 'kernel32::CloseHandle(p R0)'
      ${EndIf}
      IntOp $R1 $R1 + 1
      ${If} $R1 >= 100
        DetailPrint "sortivo watch did not end within 10 s"
        Return
      ${EndIf}
      Sleep 100
    ${Loop}
  FunctionEnd

  ; A watcher this run stopped starts again from its log-on entry, when the
  ; run ends without changing the installation.
  Function ${un}RestartWatcher
    ${If} $WatchStopped == 1
      ReadRegStr $0 HKCU "${RUNKEY}" "${RUNVALUE}"
      ${If} $0 != ""
        Exec $0
      ${EndIf}
      StrCpy $WatchStopped 0
    ${EndIf}
  FunctionEnd

  ; Asks until the program files are free (Retry) or the user gives up
  ; (Cancel, and always when silent): then it ends the run with EXIT_IN_USE,
  ; before anything has changed.
  Function ${un}WaitUntilFree
    ${Do}
      StrCpy $R8 ""
      Push "$INSTDIR\FileSortivo.dll"
      Call ${un}InUse
      ${If} $0 == 1
        StrCpy $R8 "$R8$\r$\n$INSTDIR\FileSortivo.dll"
      ${EndIf}
      Push "$INSTDIR\sortivo.exe"
      Call ${un}InUse
      ${If} $0 == 1
        StrCpy $R8 "$R8$\r$\n$INSTDIR\sortivo.exe"
      ${EndIf}
      Push "$INSTDIR\x64\FileSortivo.dll"
      Call ${un}InUse
      ${If} $0 == 1
        StrCpy $R8 "$R8$\r$\n$INSTDIR\x64\FileSortivo.dll"
      ${EndIf}
      Push "$INSTDIR\x64\sortivo.exe"
      Call ${un}InUse
      ${If} $0 == 1
        StrCpy $R8 "$R8$\r$\n$INSTDIR\x64\sortivo.exe"
      ${EndIf}
      ${If} $R8 == ""
        Return
      ${EndIf}
      DetailPrint "In use:$R8"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "These files of Sortivo are in use:$R8$\r$\n$\r$\nClose the messenger (and any window running sortivo.exe), then choose Retry." /SD IDCANCEL IDRETRY again
      Call ${un}RestartWatcher
      SetErrorLevel ${EXIT_IN_USE}
      Abort "Sortivo's files are in use; nothing was changed."
      again:
    ${Loop}
  FunctionEnd
!macroend
!insertmacro InUseFunctions ""
!insertmacro InUseFunctions "un."

; Entries that belong to Sortivo's data, which an uninstall may keep: the
; rules file, its journals and replacement (Organisations.dtb*), the lookup's
; scratch files. $0: a name; $1 := 1 when it is one of them.
!macro KeptDataFunction un
  Function ${un}IsKeptData
    StrCpy $1 0
    StrCpy $2 $0 17
    ${If} $2 == "Organisations.dtb"
    ${OrIf} $0 == "BinStart.bmc"
    ${OrIf} $0 == "BinEnd.BIN"
      StrCpy $1 1
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro KeptDataFunction ""
!insertmacro KeptDataFunction "un."

; $R7 := 1 when the folder $R6 holds nothing but Sortivo's data, its program
; files (a remnant of a failed uninstall of an earlier version) and, at the
; top, an x64 folder that holds the same.
Function HoldsOnlyOurs
  Exch $R6
  Push $R5
  Push $R4
  StrCpy $R7 1
  FindFirst $R5 $R4 "$R6\*.*"
  ${DoWhile} $R4 != ""
    StrCpy $0 $R4
    Call IsKeptData
    ${If} $R4 == "."
    ${OrIf} $R4 == ".."
    ${OrIf} $1 == 1
    ${OrIf} $R4 == "FileSortivo.dll"
    ${OrIf} $R4 == "sortivo.exe"
    ${OrIf} $R4 == "sortivow.exe"
    ${OrIf} $R4 == "sortivo-watch.log"
    ${OrIf} $R4 == "sortivo-watch.log.old"
    ${ElseIf} $R4 == "x64"
    ${AndIf} $R6 == $INSTDIR
    ${AndIf} ${FileExists} "$R6\x64\*.*"
      Push $R7
      Push "$R6\x64"
      Call HoldsOnlyOurs
      StrCpy $0 $R7
      Pop $R7
      ${If} $0 != 1
        StrCpy $R7 0
      ${EndIf}
    ${Else}
      StrCpy $R7 0
    ${EndIf}
    FindNext $R5 $R4
  ${Loop}
  FindClose $R5
  Pop $R4
  Pop $R5
  Pop $R6
FunctionEnd

; Whether files may go into $INSTDIR: $R9 := "" and $Updating set, or $R9 :=
; the reason for refusing. One installation per user: another folder is
; refused while this user's installation lives elsewhere.
Function CheckTarget
  StrCpy $R9 ""
  StrCpy $Updating 0
  StrCpy $OldWine 0
  ReadRegStr $1 HKCU "${UNINSTKEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\Uninstall.exe"
    ${If} $1 == $INSTDIR
      StrCpy $Updating 1
      ReadRegDWORD $OldWine HKCU "${UNINSTKEY}" "WineClasses"
      ${If} $OldWine != 1
        StrCpy $OldWine 0
      ${EndIf}
      Return
    ${EndIf}
    StrCpy $R9 "Sortivo is already installed for you in $1.$\r$\nInstall it there to update it, or uninstall it first (your rules can be kept) and then install it in $INSTDIR."
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    Return
  ${EndIf}
  Push $INSTDIR
  Call HoldsOnlyOurs
  ${If} $R7 != 1
    StrCpy $R9 "$INSTDIR already holds files of its own. Choose a new or empty folder."
  ${EndIf}
FunctionEnd

; An earlier installation for all users (under HKLM, from Program Files):
; the user is told, and offered its rules. $MachineRules := its folder when
; the user accepts.
Function FindMachineInstall
  StrCpy $MachineRules ""
  StrCpy $2 ""
  ReadRegStr $2 HKLM "${UNINSTKEY}" "InstallLocation"
  ${If} $2 == ""
    SetRegView 32
    ReadRegStr $3 HKLM "${CLASSKEY}" ""
    SetRegView lastused
    StrCpy $2 ""
    ${If} $3 != ""
      ; Under Wine this user's own installation registers there too.
      StrLen $4 "$INSTDIR\"
      StrCpy $5 $3 $4
      ${If} $5 != "$INSTDIR\"
        Push $3
        Call FolderOf
        Pop $2
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $2 == ""
    Return
  ${EndIf}
  StrCpy $4 ""
  ${If} ${FileExists} "$2\Organisations.dtb"
    StrCpy $4 "$\r$\n$\r$\nCopy its rules (Organisations.dtb) to your installation? Rules you already have are never overwritten."
  ${EndIf}
  ${If} $4 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "Sortivo is also installed for all users in $2. That installation stays as it is; yours, for you alone, takes precedence for you." /SD IDOK
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "Sortivo is also installed for all users in $2. That installation stays as it is; yours, for you alone, takes precedence for you.$4" /SD IDYES IDNO done
  StrCpy $MachineRules $2
  done:
FunctionEnd

Function FolderOf  ; path on the stack -> its folder
  Exch $0
  Push $1
  Push $2
  StrLen $1 $0
  ${Do}
    IntOp $1 $1 - 1
    ${If} $1 < 0
      StrCpy $0 ""
      ${Break}
    ${EndIf}
    StrCpy $2 $0 1 $1
    ${If} $2 == "\"
      StrCpy $0 $0 $1
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function DirectoryLeave
  Call CheckTarget
  ${If} $R9 != ""
    MessageBox MB_OK|MB_ICONSTOP "$R9"
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  !insertmacro DetectWine
  StrCpy $Bits64 0
!ifdef DLL64
  ${If} ${RunningX64}
    StrCpy $Bits64 1
  ${EndIf}
!endif
  Call PreselectWatch
FunctionEnd

; The files an update replaces are moved aside first and put back when the
; run fails.
!macro BackUp file
  ${If} ${FileExists} "${file}"
    Delete "${file}${OLD}"
    ClearErrors
    Rename "${file}" "${file}${OLD}"
    ${If} ${Errors}
      StrCpy $R9 "${file} could not be replaced."
      Call Fail
    ${EndIf}
  ${EndIf}
!macroend
!macro TakeBack file
  ${If} $Wrote == 1
    Delete "${file}"
  ${EndIf}
  ${If} ${FileExists} "${file}${OLD}"
    Delete "${file}"
    Rename "${file}${OLD}" "${file}"
  ${EndIf}
!macroend

; The run has failed at $R9: what this run added goes, the earlier
; installation is put back as it was, and the run ends with EXIT_FAILED.
Function Fail
  SetOutPath "$TEMP"
  DetailPrint "$R9"
  DetailPrint "Taking back what this run changed."
  ; Registrations the earlier installation did not have, made by this run.
  ${If} $Updating != 1
    ${If} $Reg != ""
!ifdef DLL64
      ${If} $Bits64 == 1
        !insertmacro Regsvr32x64 "/u" "$INSTDIR\x64\FileSortivo.dll" "user"
      ${EndIf}
!endif
      !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll" "user"
    ${EndIf}
  ${EndIf}
  ${If} $Updating != 1
  ${OrIf} $OldWine != 1
    ${If} $Wine == 1
    ${AndIf} $Reg != ""
!ifdef DLL64
      ${If} $Bits64 == 1
        !insertmacro Regsvr32x64 "/u" "$INSTDIR\x64\FileSortivo.dll" "machine"
      ${EndIf}
!endif
      !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll" "machine"
    ${EndIf}
  ${EndIf}
  !insertmacro TakeBack "$INSTDIR\FileSortivo.dll"
  !insertmacro TakeBack "$INSTDIR\sortivo.exe"
  !insertmacro TakeBack "$INSTDIR\x64\FileSortivo.dll"
  !insertmacro TakeBack "$INSTDIR\x64\sortivo.exe"
  !insertmacro TakeBack "$INSTDIR\sortivow.exe"
  !insertmacro TakeBack "$INSTDIR\x64\sortivow.exe"
  ; The earlier installation registered again, in the scopes it had.
  ${If} $Updating == 1
  ${AndIf} $Reg != ""
    ${If} ${FileExists} "$INSTDIR\FileSortivo.dll"
      !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll" "user"
      ${If} $OldWine == 1
        !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll" "machine"
      ${EndIf}
    ${EndIf}
!ifdef DLL64
    ${If} ${FileExists} "$INSTDIR\x64\FileSortivo.dll"
      !insertmacro Regsvr32x64 "" "$INSTDIR\x64\FileSortivo.dll" "user"
      ${If} $OldWine == 1
        !insertmacro Regsvr32x64 "" "$INSTDIR\x64\FileSortivo.dll" "machine"
      ${EndIf}
    ${EndIf}
!endif
  ${EndIf}
  ${If} $MadeDir64 == 1
    RMDir "$INSTDIR\x64"
  ${EndIf}
  ${If} $MadeDir == 1
    RMDir "$INSTDIR"
  ${EndIf}
  Call RestartWatcher
  MessageBox MB_OK|MB_ICONSTOP "$R9" /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Abort "$R9"
FunctionEnd

Function Refuse  ; before anything has changed
  MessageBox MB_OK|MB_ICONSTOP "$R9" /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Abort "$R9"
FunctionEnd

Section "Sortivo (required)" SecMain
  SectionIn RO
  StrCpy $Wrote 0
  StrCpy $Reg ""
  StrCpy $MadeDir 0
  StrCpy $MadeDir64 0
  StrCpy $WatchStopped 0
  StrCpy $WatchDir "$INSTDIR"
  ${If} $Bits64 == 1
    StrCpy $WatchDir "$INSTDIR\x64"
  ${EndIf}
  Call CheckTarget
  ${If} $R9 != ""
    Call Refuse
  ${EndIf}
  Call StopWatchers
  Call WaitUntilFree
  Call FindMachineInstall

  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $MadeDir 1
  ${EndIf}
  ${If} $Bits64 == 1
  ${AndIfNot} ${FileExists} "$INSTDIR\x64\*.*"
    StrCpy $MadeDir64 1
  ${EndIf}
  CreateDirectory "$INSTDIR"
  !insertmacro BackUp "$INSTDIR\FileSortivo.dll"
  !insertmacro BackUp "$INSTDIR\sortivo.exe"
  !insertmacro BackUp "$INSTDIR\x64\FileSortivo.dll"
  !insertmacro BackUp "$INSTDIR\x64\sortivo.exe"
  !insertmacro BackUp "$INSTDIR\sortivow.exe"
  !insertmacro BackUp "$INSTDIR\x64\sortivow.exe"

  StrCpy $Wrote 1
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=FileSortivo.dll" "${DLL32}"
  File "/oname=sortivo.exe" "${EXE32}"
  ${If} ${Errors}
    StrCpy $R9 "FileSortivo.dll or sortivo.exe could not be written to $INSTDIR."
    Call Fail
  ${EndIf}
!ifdef DLL64
  ${If} $Bits64 == 1
    SetOutPath "$INSTDIR\x64"
    File "/oname=FileSortivo.dll" "${DLL64}"
    File "/oname=sortivo.exe" "${EXE64}"
    ${If} ${Errors}
      StrCpy $R9 "The 64-bit FileSortivo.dll or sortivo.exe could not be written to $INSTDIR\x64."
      Call Fail
    ${EndIf}
  ${EndIf}
!endif
  SetOutPath "$WatchDir"
  File "/oname=sortivow.exe" "${LAUNCHER}"
  ${If} ${Errors}
    StrCpy $R9 "sortivow.exe could not be written to $WatchDir."
    Call Fail
  ${EndIf}
  SetOutPath "$TEMP"

  ; The installer is a 32-bit process: $SYSDIR leads to the 32-bit regsvr32.
  StrCpy $Reg "u"
  !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll" "user"
  ${If} ${Errors}
    StrCpy $R9 "FileSortivo.dll could not be registered."
    Call Fail
  ${EndIf}
!ifdef DLL64
  ${If} $Bits64 == 1
    ; The 64-bit regsvr32 records it in the 64-bit registry view.
    StrCpy $Reg "uU"
    !insertmacro Regsvr32x64 "" "$INSTDIR\x64\FileSortivo.dll" "user"
    ${If} ${Errors}
      StrCpy $R9 "The 64-bit FileSortivo.dll could not be registered."
      Call Fail
    ${EndIf}
  ${EndIf}
!endif
  ; Wine's COM reads classes only from HKLM\Software\Classes, which in a Wine
  ; prefix belongs to its user; on Windows nothing is written under HKLM.
  ${If} $Wine == 1
    StrCpy $Reg "$Reg m"
    !insertmacro Regsvr32 "$SYSDIR" "" "$INSTDIR\FileSortivo.dll" "machine"
    ${If} ${Errors}
      StrCpy $R9 "FileSortivo.dll could not be registered where Wine looks for it (HKLM\Software\Classes)."
      Call Fail
    ${EndIf}
!ifdef DLL64
    ${If} $Bits64 == 1
      !insertmacro Regsvr32x64 "" "$INSTDIR\x64\FileSortivo.dll" "machine"
      ${If} ${Errors}
        StrCpy $R9 "The 64-bit FileSortivo.dll could not be registered where Wine looks for it (HKLM\Software\Classes)."
        Call Fail
      ${EndIf}
    ${EndIf}
!endif
  ${EndIf}

  ClearErrors
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ${If} ${Errors}
    StrCpy $R9 "$INSTDIR\Uninstall.exe could not be written."
    Call Fail
  ${EndIf}
  ; Done: the earlier program files are not needed any more.
  Delete "$INSTDIR\FileSortivo.dll${OLD}"
  Delete "$INSTDIR\sortivo.exe${OLD}"
  Delete "$INSTDIR\x64\FileSortivo.dll${OLD}"
  Delete "$INSTDIR\x64\sortivo.exe${OLD}"
  Delete "$INSTDIR\sortivow.exe${OLD}"
  Delete "$INSTDIR\x64\sortivow.exe${OLD}"

  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "Wrennic File Sortivo"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Wrennic"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
  ${If} $Wine == 1
    WriteRegDWORD HKCU "${UNINSTKEY}" "WineClasses" 1
  ${EndIf}

  ; The rules of a per-machine installation, copied once and never over the user's own.
  ${If} $MachineRules != ""
    ${IfNot} ${FileExists} "$INSTDIR\Organisations.dtb"
      CopyFiles /SILENT "$MachineRules\Organisations.dtb" "$INSTDIR\Organisations.dtb"
      DetailPrint "Rules copied from $MachineRules\Organisations.dtb"
    ${Else}
      DetailPrint "Your own rules kept; those of $MachineRules were not copied."
    ${EndIf}
  ${EndIf}
SectionEnd

; PATH: the user's own (HKCU\Environment), its type (REG_SZ or REG_EXPAND_SZ)
; kept. $5 := 0 when the value exists, $6 its type, $7 its length in characters.
!macro PathValueFunction un
  Function ${un}PathValue
    StrCpy $6 0
    StrCpy $7 0
    ; RRF_RT_ANY | RRF_NOEXPAND: the value as stored, %VAR% not expanded.
    System::Call 'advapi32::RegGetValueW(p 0x80000001, w "Environment", w "Path", i 0x1000ffff, *i .r6, p 0, *i 0 r7) i .r5'
    IntOp $7 $7 / 2
    ${If} $7 > 0
      IntOp $7 $7 - 1
    ${EndIf}
  FunctionEnd
  Function ${un}WritePath  ; $8: the new value, $6 its type
    ${If} $6 == 1
      WriteRegStr HKCU "Environment" "Path" $8
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" $8
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro PathValueFunction ""
!insertmacro PathValueFunction "un."

Section "Add Sortivo to your PATH" SecPath
  ; 64-bit first on 64-bit Windows, so that `sortivo` is the 64-bit tool.
  StrCpy $9 "$INSTDIR"
  ${If} $Bits64 == 1
    StrCpy $9 "$INSTDIR\x64;$INSTDIR"
  ${EndIf}
  Call PathValue
  ReadRegStr $3 HKCU "${UNINSTKEY}" "PathAdded"
  ${If} $5 == 0
    ReadRegStr $4 HKCU "Environment" "Path"
  ${Else}
    StrCpy $4 ""
  ${EndIf}
  ; An update finds its own entry still there.
  ${If} $3 != ""
    Push $4
    Push $3
    Call FindIn
    Pop $0
    ${If} $0 >= 0
      DetailPrint "PATH already holds $9"
      Return
    ${EndIf}
  ${EndIf}
  StrLen $0 $9
  IntOp $0 $0 + $7
  IntOp $0 $0 + 1
  ${If} $0 >= ${PATH_ROOM}
    DetailPrint "Your PATH is too long to be changed safely here; add $9 to it yourself."
    MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is too long for this installer to change it safely. To run sortivo.exe from any console, add this to your PATH yourself:$\r$\n$9" /SD IDOK
    Return
  ${EndIf}
  ${If} $5 != 0
    StrCpy $6 2
    StrCpy $8 $9
    StrCpy $3 $9
    WriteRegDWORD HKCU "${UNINSTKEY}" "PathCreated" 1
  ${ElseIf} $4 == ""
    StrCpy $8 $9
    StrCpy $3 $9
  ${Else}
    StrCpy $0 $4 1 -1
    ${If} $0 == ";"
      StrCpy $3 $9
    ${Else}
      StrCpy $3 ";$9"
    ${EndIf}
    StrCpy $8 "$4$3"
  ${EndIf}
  Call WritePath
  WriteRegStr HKCU "${UNINSTKEY}" "PathAdded" $3
  DetailPrint "Added to your PATH: $9"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

Section /o "Sort received files as they arrive (sortivo watch at log-on)" SecWatch
  WriteRegStr HKCU "${RUNKEY}" "${RUNVALUE}" '"$WatchDir\sortivow.exe" watch'
  DetailPrint "sortivo watch starts at log-on"
  ; Started now too, rather than at the next log-on.
  Exec '"$WatchDir\sortivow.exe" watch'
SectionEnd

; The option turned off: its log-on entry goes.
Section "-WatchOff"
  ${IfNot} ${SectionIsSelected} ${SecWatch}
    DeleteRegValue HKCU "${RUNKEY}" "${RUNVALUE}"
  ${EndIf}
SectionEnd

; The option is on with /WATCH, and in an update of an installation that has it.
Function PreselectWatch
  Push $CMDLINE
  Push "/WATCH"
  Call FindIn
  Pop $0
  ReadRegStr $1 HKCU "${RUNKEY}" "${RUNVALUE}"
  ${If} $0 >= 0
  ${OrIf} $1 != ""
    !insertmacro SelectSection ${SecWatch}
  ${EndIf}
FunctionEnd

; Where the text on top of the stack first occurs, exactly (case and all),
; in the text below it: its offset, or -1.
!macro FindInFunction un
  Function ${un}FindIn
    Exch $1  ; needle
    Exch
    Exch $0  ; haystack
    Push $2
    Push $3
    Push $4
    Push $5
    StrLen $2 $1
    StrLen $3 $0
    IntOp $3 $3 - $2
    StrCpy $4 0
    ${Do}
      ${If} $4 > $3
        StrCpy $4 -1
        ${Break}
      ${EndIf}
      StrCpy $5 $0 $2 $4
      ${If} $5 S== $1
        ${Break}
      ${EndIf}
      IntOp $4 $4 + 1
    ${Loop}
    StrCpy $0 $4
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd
!macroend
!insertmacro FindInFunction ""
!insertmacro FindInFunction "un."

; ---------------------------------------------------------------- uninstall

Function un.onInit
  !insertmacro DetectWine
FunctionEnd

; Removes the entry this installer added to PATH, and only that: the rest of
; the value stays as it is, byte for byte.
Function un.RemoveFromPath
  ReadRegStr $3 HKCU "${UNINSTKEY}" "PathAdded"
  ${If} $3 == ""
    Return
  ${EndIf}
  Call un.PathValue
  ${If} $5 != 0
    Return
  ${EndIf}
  ${If} $7 >= ${PATH_ROOM}
    DetailPrint "Your PATH is too long to be changed safely here; remove $3 from it yourself."
    MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is too long for this uninstaller to change it safely. Remove this from it yourself:$\r$\n$3" /SD IDOK
    Return
  ${EndIf}
  ReadRegStr $4 HKCU "Environment" "Path"
  Push $4
  Push $3
  Call un.FindIn
  Pop $0
  ${If} $0 < 0
    Return
  ${EndIf}
  StrLen $1 $3
  IntOp $1 $1 + $0
  StrCpy $2 $4 $0
  StrCpy $8 $4 "" $1
  StrCpy $8 "$2$8"
  ReadRegDWORD $0 HKCU "${UNINSTKEY}" "PathCreated"
  ${If} $8 == ""
  ${AndIf} $0 == 1
    DeleteRegValue HKCU "Environment" "Path"
  ${Else}
    Call un.WritePath
  ${EndIf}
  DetailPrint "Removed from your PATH: $3"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

; Sortivo's data in folder $R6: whether there is any ($R7 := 1), or (with
; $R5 = 1) its removal.
Function un.Data
  StrCpy $R7 0
  FindFirst $R3 $R4 "$R6\*.*"
  ${DoWhile} $R4 != ""
    StrCpy $0 $R4
    Call un.IsKeptData
    ${If} $1 == 1
    ${AndIf} $R4 != "."
    ${AndIf} $R4 != ".."
      StrCpy $R7 1
      ${If} $R5 == 1
        ${If} ${FileExists} "$R6\$R4\*.*"
          RMDir /r "$R6\$R4"
        ${Else}
          Delete "$R6\$R4"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    FindNext $R3 $R4
  ${Loop}
  FindClose $R3
FunctionEnd

; A DLL that cannot be deleted after all (a host loaded it since the check)
; goes at the user's next log-on, through the user's own RunOnce.
!macro DeleteProgramFile file
  ClearErrors
  Delete "${file}"
  ${If} ${Errors}
    WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\RunOnce" "Sortivo cleanup" '"$SYSDIR\cmd.exe" /c del /f /q "${file}" & rmdir "$INSTDIR\x64" & rmdir "$INSTDIR"'
    DetailPrint "${file} is in use: it goes at your next log-on."
  ${EndIf}
!macroend

Section "Uninstall"
  ; Out of the folder, which cannot be removed while it is the working folder.
  SetOutPath "$TEMP"
  Call un.StopWatchers
  Call un.WaitUntilFree

  ; The user's rules (of either bitness), their journals and scratch files stay
  ; unless the user asks for their removal; a silent uninstall keeps them
  ; unless given /REMOVERULES.
  StrCpy $R5 0
  StrCpy $R6 "$INSTDIR"
  Call un.Data
  StrCpy $R2 $R7
  StrCpy $R6 "$INSTDIR\x64"
  Call un.Data
  Push $CMDLINE
  Push "/REMOVERULES"
  Call un.FindIn
  Pop $0
  ${If} $R7 == 1
  ${OrIf} $R2 == 1
    ${If} $0 < 0
      MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Remove your rules (Organisations.dtb, of 32-bit and 64-bit programs), their journals and scratch files as well?$\r$\n$\r$\nChoose No to keep them for a later installation." /SD IDNO IDNO keep
    ${EndIf}
    StrCpy $R5 1
    StrCpy $R6 "$INSTDIR"
    Call un.Data
    StrCpy $R6 "$INSTDIR\x64"
    Call un.Data
    keep:
  ${EndIf}

  ReadRegDWORD $R1 HKCU "${UNINSTKEY}" "WineClasses"
  ${If} ${FileExists} "$INSTDIR\x64\FileSortivo.dll"
    !insertmacro Regsvr32x64 "/u" "$INSTDIR\x64\FileSortivo.dll" "user"
    ${If} $R1 == 1
      !insertmacro Regsvr32x64 "/u" "$INSTDIR\x64\FileSortivo.dll" "machine"
    ${EndIf}
    !insertmacro DeleteProgramFile "$INSTDIR\x64\FileSortivo.dll"
  ${EndIf}
  Delete "$INSTDIR\x64\sortivo.exe"
  Delete "$INSTDIR\x64\sortivow.exe"
  Delete "$INSTDIR\x64\sortivo-watch.log"
  Delete "$INSTDIR\x64\sortivo-watch.log.old"
  RMDir "$INSTDIR\x64"
  ${If} ${FileExists} "$INSTDIR\FileSortivo.dll"
    !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll" "user"
    ${If} $R1 == 1
      !insertmacro Regsvr32 "$SYSDIR" "/u" "$INSTDIR\FileSortivo.dll" "machine"
    ${EndIf}
    !insertmacro DeleteProgramFile "$INSTDIR\FileSortivo.dll"
  ${EndIf}
  Delete "$INSTDIR\sortivo.exe"
  ; The log-on entry of the option, and what its watcher wrote.
  DeleteRegValue HKCU "${RUNKEY}" "${RUNVALUE}"
  Delete "$INSTDIR\sortivow.exe"
  Delete "$INSTDIR\sortivo-watch.log"
  Delete "$INSTDIR\sortivo-watch.log.old"
  Call un.RemoveFromPath
  Delete "$INSTDIR\Uninstall.exe"
  DeleteRegKey HKCU "${UNINSTKEY}"
  RMDir "$INSTDIR"
SectionEnd
