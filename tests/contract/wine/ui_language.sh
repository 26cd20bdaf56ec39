# The interface-language contract tests in a Chinese session, sourced by tools/test.sh after
# wine_init (the suite's own run afterwards is the English session).
#
# Wine follows the locale of each process: under zh_CN every language identifier is 0x0804
# and both preferred lists begin with "zh-CN", while the prefix's InstallLanguage is "0409".
# That machine is run once as it is, and once with InstallLanguage "0804" as on a Chinese
# installation; the value is put back afterwards for the rest of the suite.
ui_language_key='HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language'

ui_language_run() {  # install language of the prefix for this run
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 MENDARO_UI_SESSION=Chinese MENDARO_INSTALL_LANGUAGE="$1" \
    wine_gtest "${contract_build:-$root/build/win64}/bin/contract_win32.exe" \
    --gtest_filter='ContractUiLanguage.*:ContractCapture.*' \
    || { echo "contract: interface language tests failed in the zh_CN session (install $1)" >&2
         return 1; }
}

ui_language_set_install() {
  wine_run reg add "$ui_language_key" /v InstallLanguage /t REG_SZ /d "$1" /f /reg:64 >/dev/null
}

echo "== interface language, zh_CN session"
ui_language_run 0409
ui_language_set_install 0804
ui_language_run 0804
ui_language_set_install 0409
