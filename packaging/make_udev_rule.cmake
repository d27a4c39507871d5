# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=kestrove-cli -DSETTINGS=setting.ini -DOUTPUT=70-kestrove.rules -P make_udev_rule.cmake
# The package's udev rule, printed by the program from the settings file it ships.
execute_process(COMMAND ${PROGRAM} udev-rule --settings ${SETTINGS}
  OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "kestrove-cli udev-rule --settings ${SETTINGS} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
