# Prefix set-up for tests/contract/system_tools_test.cpp: the captured pnputil listing the
# pnputil stand-in prints (the stand-ins themselves are installed by wine_install_fakes).
mkdir -p "$WINEPREFIX/drive_c/contract/fakes"
cp -f "$root/tests/data/pnputil_e_en.txt" "$WINEPREFIX/drive_c/contract/fakes/pnputil.listing"
