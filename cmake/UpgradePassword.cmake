# The password the upgrade gives both sides (the source file set and the target database), stored
# in the program as 12 scrambled bytes. udbgen and udbdump use the same bytes as their default
# password, so test data and support dumps never need the clear text.
set(TABSHIFT_PASSWORD_BYTES "24 14 48 32 2D 1E 04 02 20 39 07 07" CACHE STRING
    "The 12 scrambled bytes of the upgrade password, as two-digit hex numbers separated by blanks")

string(STRIP "${TABSHIFT_PASSWORD_BYTES}" _password_text)
string(REGEX REPLACE " +" ";" _password_bytes "${_password_text}")
list(LENGTH _password_bytes _password_count)
if(NOT _password_count EQUAL 12)
  message(FATAL_ERROR "TABSHIFT_PASSWORD_BYTES needs 12 bytes, not ${_password_count}")
endif()
set(TABSHIFT_PASSWORD_INITIALIZER "")
foreach(_byte IN LISTS _password_bytes)
  if(NOT _byte MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "TABSHIFT_PASSWORD_BYTES: '${_byte}' is not a two-digit hex number")
  endif()
  string(APPEND TABSHIFT_PASSWORD_INITIALIZER "0x${_byte}, ")
endforeach()
string(REGEX REPLACE ", $" "" TABSHIFT_PASSWORD_INITIALIZER "${TABSHIFT_PASSWORD_INITIALIZER}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/UpgradePassword.h.in
               ${PROJECT_BINARY_DIR}/generated/UpgradePassword.h @ONLY)
add_library(upgrade_password INTERFACE)
target_include_directories(upgrade_password INTERFACE ${PROJECT_BINARY_DIR}/generated)
