# Shell pieces shared by the tools that run kestrel against the simulator (sourced).

# A settings file that keeps kestrel off its configuration screen and off the clock
# question, for a site at 40 N 75 W.
write_sim_settings() {
  cat <<'INI'
PortAddress = 0
HouseCode = A
Latitude = 40.0
Longitude = -75.0
TimeZone = -5
DaylightSavingsTime = Yes
OverRideTime = True
SynchronizeTime = No
INI
}
