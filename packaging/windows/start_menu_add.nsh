; The Start menu's entries beside the console's: a command prompt in trevalo-remote's folder, which
; shows its help and then takes commands, and the manual. The prompt starts in the folder (the
; shortcut's working folder is the output path at the time it is made).
SetOutPath "$INSTDIR\bin"
CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Trevalo Remote command prompt.lnk" "$SYSDIR\cmd.exe" \
  "/k trevalo-remote.exe --help" "$INSTDIR\bin\trevalo-remote.exe"
SetOutPath "$INSTDIR"
CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Trevalo Test manual.lnk" "$INSTDIR\README.txt"
