# Prefix set-up for the dongle enumeration contract (sourced by tools/test.sh after wine_init).
# Mirrored on the simulated PC by tests/contract/sim_dongle.cpp. The DOS device names are made
# by the test itself (they live while its link handles are open).

# USB devices SetupAPI lists as present: a maker's dongle, another vendor's, and an unknown one.
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_2E7B&PID_0071\PL0001]
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,32,00,45,00,37,00,42,00,26,00,50,00,49,00,44,00,5f,00,30,00,30,00,37,00,31,00,26,00,52,00,45,00,56,00,5f,00,30,00,31,00,30,00,30,00,00,00,55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,32,00,45,00,37,00,42,00,26,00,50,00,49,00,44,00,5f,00,30,00,30,00,37,00,31,00,00,00,00,00
"DeviceDesc"="USB Input Device"
"Class"="HIDClass"
"ClassGUID"="{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"
"Service"="HidUsb"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_04B9&PID_8001\SN77]
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,30,00,34,00,42,00,39,00,26,00,50,00,49,00,44,00,5f,00,38,00,30,00,30,00,31,00,26,00,52,00,45,00,56,00,5f,00,30,00,32,00,30,00,30,00,00,00,55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,30,00,34,00,42,00,39,00,26,00,50,00,49,00,44,00,5f,00,38,00,30,00,30,00,31,00,00,00,00,00
"DeviceDesc"="Sentinel Hardware Key"
"Class"="USB"
"ClassGUID"="{36fc9e60-c465-11cf-8056-444553540000}"
"Service"="Sentinel"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_1234&PID_5678\OTHER]
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,31,00,32,00,33,00,34,00,26,00,50,00,49,00,44,00,5f,00,35,00,36,00,37,00,38,00,26,00,52,00,45,00,56,00,5f,00,30,00,30,00,30,00,31,00,00,00,55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,31,00,32,00,33,00,34,00,26,00,50,00,49,00,44,00,5f,00,35,00,36,00,37,00,38,00,00,00,00,00
"DeviceDesc"="Unknown USB Device"
"Class"="USB"
"ClassGUID"="{36fc9e60-c465-11cf-8056-444553540000}"
"Service"="usbccgp"
'

# The files the test's DOS names point at, openable through the names.
mkdir -p "$WINEPREFIX/drive_c/contract/devices"
: >"$WINEPREFIX/drive_c/contract/devices/USBPDO-7"
: >"$WINEPREFIX/drive_c/contract/devices/USBPDO-8"
