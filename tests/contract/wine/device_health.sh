# Prefix set-up for the device health contract (sourced by tools/test.sh after wine_init).
# Mirrored on the simulated PC by tests/contract/sim_device_health.cpp: a Norva5 dongle with
# its driver key, and a device whose descriptors could not be read.
wine_reg_import 'Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_2E7B&PID_0055\HEALTH1]
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,5f,00,32,00,45,00,37,00,42,00,26,00,50,00,49,00,44,00,5f,00,30,00,30,00,35,00,35,00,00,00,00,00
"DeviceDesc"="Korvel USB Key"
"FriendlyName"="Korvel Norva5 Key"
"Class"="USB"
"ClassGUID"="{36fc9e60-c465-11cf-8056-444553540000}"
"Service"="KvUsbDrv"
"Driver"="{36fc9e60-c465-11cf-8056-444553540000}\\0042"
"LocationInformation"="Port_#0003.Hub_#0001"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{36fc9e60-c465-11cf-8056-444553540000}\0042]
"InfPath"="oem12.inf"
"ProviderName"="Korvel"
"DriverVersion"="2.4.1.7"
"DriverDate"="5-17-2023"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB\VID_0000&PID_0002\5&DESC&0&4]
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,55,00,4e,00,4b,00,4e,00,4f,00,57,00,4e,00,00,00,00,00
"DeviceDesc"="Unknown USB Device (Device Descriptor Request Failed)"
"Class"="USB"
"ClassGUID"="{36fc9e60-c465-11cf-8056-444553540000}"
"LocationInformation"="Port_#0004.Hub_#0001"
'
