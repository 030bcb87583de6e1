; The PATH choice of an unattended installation: /PATH=AllUsers, /PATH=CurrentUser or /PATH=No, as
; the options page would set it. Runs after the page's choice has been read and recorded and before
; the PATH is changed; the choice is recorded again, since the uninstaller reads it to take the
; folder off the PATH.
${GetParameters} $R0
ClearErrors
${GetOptions} $R0 "/PATH=" $R1
IfErrors trevalo_path_done
StrCpy $DO_NOT_ADD_TO_PATH "0"
StrCpy $ADD_TO_PATH_ALL_USERS "0"
StrCpy $ADD_TO_PATH_CURRENT_USER "0"
StrCmp $R1 "AllUsers" 0 +3
  StrCpy $ADD_TO_PATH_ALL_USERS "1"
  Goto trevalo_path_record
StrCmp $R1 "CurrentUser" 0 +3
  StrCpy $ADD_TO_PATH_CURRENT_USER "1"
  Goto trevalo_path_record
StrCpy $DO_NOT_ADD_TO_PATH "1"
trevalo_path_record:
WriteRegStr SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\${TREVALO_REGISTRY_KEY}" "DoNotAddToPath" $DO_NOT_ADD_TO_PATH
WriteRegStr SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\${TREVALO_REGISTRY_KEY}" "AddToPathAllUsers" $ADD_TO_PATH_ALL_USERS
WriteRegStr SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\${TREVALO_REGISTRY_KEY}" "AddToPathCurrentUser" $ADD_TO_PATH_CURRENT_USER
trevalo_path_done:
