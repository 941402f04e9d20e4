# Read by cpack for each kind of package it makes. Each Debian package's description starts with
# its own synopsis line ("... (command line)", "... (windows)"); CPack would put the project's
# one summary in front of both, making it the synopsis of each.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
