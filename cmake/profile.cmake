# Configuration profile: the backend origin, the update endpoints and the updater's public key
# are fixed when the shell is built. `local` points at the loopback gateway of `make run`;
# `release` takes every value from the operator and refuses to configure without them.
set(LORNAVI_PROFILE "local" CACHE STRING "Configuration profile: local or release")
set_property(CACHE LORNAVI_PROFILE PROPERTY STRINGS local release)

set(LORNAVI_BACKEND_ORIGIN "" CACHE STRING "Backend project origin")
set(LORNAVI_PUBLISHABLE_KEY "" CACHE STRING "Backend publishable key the pages hold")
set(LORNAVI_UPDATE_ENDPOINTS "" CACHE STRING "Two update endpoints, separated by ';'")
set(LORNAVI_UPDATER_PUBKEY "" CACHE STRING "minisign public key (base64 of the key file)")
set(LORNAVI_MAKER_SITE "" CACHE STRING "Origin of the maker's public web site")

set(LORNAVI_LOCAL_BACKEND_PORT "54321" CACHE STRING "Port of the local gateway")

if(LORNAVI_PROFILE STREQUAL "local")
  if(LORNAVI_BACKEND_ORIGIN STREQUAL "")
    set(LORNAVI_BACKEND_ORIGIN "http://127.0.0.1:${LORNAVI_LOCAL_BACKEND_PORT}")
  endif()
  if(LORNAVI_UPDATE_ENDPOINTS STREQUAL "")
    set(LORNAVI_UPDATE_ENDPOINTS
        "https://127.0.0.1:54380/transport/updates/latest.json;https://localhost:54381/transport/updates/latest.json")
  endif()
  if(LORNAVI_MAKER_SITE STREQUAL "")
    set(LORNAVI_MAKER_SITE "https://lornavi.example")
  endif()
  # Updater key: a local build signs its own test releases with a key pair made once per build
  # folder. The secret key stays in the build folder (never in the sources); the public key file's
  # text, base64-encoded, becomes the built-in updater key.
  if(LORNAVI_UPDATER_PUBKEY STREQUAL "")
    set(LORNAVI_UPDATE_KEYS_DIR "${CMAKE_BINARY_DIR}/update-keys")
    set(LORNAVI_UPDATER_SECRET_KEY "${LORNAVI_UPDATE_KEYS_DIR}/updater.key")
    set(_updater_pub "${LORNAVI_UPDATE_KEYS_DIR}/updater.pub")
    if(NOT EXISTS "${_updater_pub}" OR NOT EXISTS "${LORNAVI_UPDATER_SECRET_KEY}")
      find_program(LORNAVI_MINISIGN minisign REQUIRED)
      file(MAKE_DIRECTORY "${LORNAVI_UPDATE_KEYS_DIR}")
      execute_process(
        COMMAND "${LORNAVI_MINISIGN}" -G -f -W -p "${_updater_pub}" -s "${LORNAVI_UPDATER_SECRET_KEY}"
        RESULT_VARIABLE _minisign_rc OUTPUT_QUIET ERROR_VARIABLE _minisign_err)
      if(NOT _minisign_rc EQUAL 0)
        message(FATAL_ERROR "Could not generate the local updater key: ${_minisign_err}")
      endif()
    endif()
    execute_process(COMMAND base64 -w0 "${_updater_pub}" OUTPUT_VARIABLE LORNAVI_UPDATER_PUBKEY
                    RESULT_VARIABLE _base64_rc)
    if(NOT _base64_rc EQUAL 0)
      message(FATAL_ERROR "Could not read the local updater key ${_updater_pub}")
    endif()
  endif()
elseif(LORNAVI_PROFILE STREQUAL "release")
  foreach(var LORNAVI_BACKEND_ORIGIN LORNAVI_PUBLISHABLE_KEY LORNAVI_UPDATE_ENDPOINTS
              LORNAVI_UPDATER_PUBKEY LORNAVI_MAKER_SITE)
    if("${${var}}" STREQUAL "")
      message(FATAL_ERROR "The release profile needs ${var}")
    endif()
  endforeach()
  if(NOT LORNAVI_BACKEND_ORIGIN MATCHES "^https://[a-z0-9]+\\.supabase\\.co$")
    message(FATAL_ERROR "LORNAVI_BACKEND_ORIGIN must be a hosted project origin (https://<ref>.supabase.co)")
  endif()
else()
  message(FATAL_ERROR "Unknown LORNAVI_PROFILE '${LORNAVI_PROFILE}'")
endif()

list(LENGTH LORNAVI_UPDATE_ENDPOINTS _n_endpoints)
if(NOT _n_endpoints EQUAL 2)
  message(FATAL_ERROR "LORNAVI_UPDATE_ENDPOINTS must hold exactly two addresses")
endif()
