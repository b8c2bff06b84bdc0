; The Windows setup program: a per-user install, no administrator rights.
;
;   makensis -DVERSION=1.43 -DPAYLOAD=<program folder> -DOUTFILE=<setup.exe> quellbeck.nsi
;
; Layout, as the Linux per-user install has it, under
; %LOCALAPPDATA%\Programs\Quellbeck:
;   versions\<version>\   one whole program folder each
;   current               a text file naming the version that runs
;   uninstall.exe
; A first install makes its version current, with the Start menu entry and
; the entry in the user's installed programs. Over an existing install the
; new version is only put beside the others, and the current program is
; started with --watch-update <version> to watch it take over: the old one
; stays current until the new one runs.
;
; The updater starts it with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART
; /CLOSEAPPLICATIONS: the first makes it silent, the last makes it wait for a
; running copy of the same version to end; the other two change nothing here
; (it never restarts the system, and a silent run shows no message).
; Exit codes: 0 installed, 1 cancelled or failed, 2 the program stayed in use.

; The program is 64-bit only, and so is the setup.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef PAYLOAD
  !error "PAYLOAD is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "Quellbeck_Setup_${VERSION}.exe"
!endif

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quellbeck"

Name "Quellbeck ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quellbeck"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var updating      ; "1" when another version is already current
Var waitForClose  ; "1" with /CLOSEAPPLICATIONS

!define MUI_FINISHPAGE_RUN "$INSTDIR\versions\${VERSION}\quellbeck.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Quellbeck"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/VERYSILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  StrCpy $waitForClose "0"
  ClearErrors
  ${GetOptions} $0 "/CLOSEAPPLICATIONS" $1
  ${IfNot} ${Errors}
    StrCpy $waitForClose "1"
  ${EndIf}
FunctionEnd

; A program that runs cannot be overwritten. Waits up to 30 s for it to end
; when asked to, then asks (or, silent, gives up with exit code 2).
Function WaitUntilFree
  StrCpy $R1 "$INSTDIR\versions\${VERSION}\quellbeck.exe"
  ${IfNot} ${FileExists} $R1
    Return
  ${EndIf}
  StrCpy $R2 0
  ${Do}
    ClearErrors
    FileOpen $R3 $R1 a
    ${IfNot} ${Errors}
      FileClose $R3
      Return
    ${EndIf}
    ${If} $waitForClose == "1"
    ${AndIf} $R2 < 150
      Sleep 200
      IntOp $R2 $R2 + 1
      ${Continue}
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quellbeck ${VERSION} is running. Close it, then choose Retry." IDRETRY +3
    SetErrorLevel 2
    Quit
    StrCpy $R2 0
  ${Loop}
FunctionEnd

Section "Quellbeck"
  SetShellVarContext current
  StrCpy $updating "0"
  ${If} ${FileExists} "$INSTDIR\current"
    FileOpen $R0 "$INSTDIR\current" r
    FileRead $R0 $R4
    FileClose $R0
    ${If} $R4 != ""
    ${AndIf} $R4 != "${VERSION}"
    ${AndIf} ${FileExists} "$INSTDIR\versions\$R4\quellbeck.exe"
      StrCpy $updating "1"
    ${EndIf}
  ${EndIf}
  Call WaitUntilFree

  SetOutPath "$INSTDIR\versions\${VERSION}"
  SetOverwrite on
  ClearErrors
  File /r "${PAYLOAD}\*"
  ${If} ${Errors}
    SetErrorLevel 1
    Abort "The program files could not be written."
  ${EndIf}
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $updating == "1"
    ; The current program, known to start, watches the new one take over
    ; and starts again itself if it does not. The new one confirms only
    ; the version on trial.
    FileOpen $R0 "$INSTDIR\trying" w
    FileWrite $R0 "${VERSION}"
    FileClose $R0
    Exec '"$INSTDIR\versions\$R4\quellbeck.exe" --watch-update ${VERSION}'
  ${Else}
    FileOpen $R0 "$INSTDIR\current.new" w
    FileWrite $R0 "${VERSION}"
    FileClose $R0
    Delete "$INSTDIR\current"
    Rename "$INSTDIR\current.new" "$INSTDIR\current"
    CreateShortCut "$SMPROGRAMS\Quellbeck.lnk" "$INSTDIR\versions\${VERSION}\quellbeck.exe" "" \
      "$INSTDIR\versions\${VERSION}\quellbeck.exe" 0
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quellbeck"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quellbeck developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\versions\${VERSION}\quellbeck.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR\versions\${VERSION}" "/S=0K" $R5 $R6 $R7
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R5
  ${EndIf}
SectionEnd

; The data folder (settings, the account, the log) is the user's and stays.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Quellbeck.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$INSTDIR\versions"
  Delete "$INSTDIR\current"
  Delete "$INSTDIR\current.new"
  Delete "$INSTDIR\trying"
  Delete "$INSTDIR\failed"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
