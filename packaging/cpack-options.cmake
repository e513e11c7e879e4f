# Read by CPack for each generator.

# One time stamp on every file of every package, the release's, unless the caller's
# SOURCE_DATE_EPOCH says otherwise (CPack's archives take their times from it).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PROGRAMMER_SOURCE_DATE_EPOCH})
endif()

# Windows: the installer has a name of its own and installs the files themselves into its
# folder; the zip keeps them in one top folder.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
