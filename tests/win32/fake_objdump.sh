#!/bin/sh
# Stands in for objdump in the checker's own tests: "-p FILE" prints FILE, a saved dump.
[ "$1" = "-p" ] && [ -f "$2" ] && exec cat "$2"
exit 1
