# Read by cpack: the package puts links, desktop entry and icons under /usr, the rule in /usr/lib/udev.
set(ENV{KESTROVE_SYSTEM_PREFIX} /usr)
