; What start_menu_add.nsh made, taken away again by the uninstaller.
Delete "$SMPROGRAMS\$MUI_TEMP\Trevalo Remote command prompt.lnk"
Delete "$SMPROGRAMS\$MUI_TEMP\Trevalo Test manual.lnk"
