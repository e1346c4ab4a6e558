# Writes the shell's table of alert kinds (C++) from config/alert-kinds.json, the one table of
# alert kinds that the shell, the pages and the database checks share.
#
#   cmake -DINPUT=config/alert-kinds.json -DOUTPUT=<build>/alert_kinds.inc -P cmake/alert-kinds.cmake
#
# Each kind has its table in the database, its page route and its text in Serbian, English and
# German; `shell_text` replaces single languages of that text in the shell's pop-up. A table
# the shell cannot use stops the build with a message that names the kind.
cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "alert-kinds.cmake needs -DINPUT=<json> and -DOUTPUT=<file>")
endif()

# The reason goes out on one line (FATAL_ERROR would wrap it), then the script stops.
function(fail text)
  message(NOTICE "${INPUT}: ${text}")
  message(FATAL_ERROR "no alert kinds written")
endfunction()

file(READ "${INPUT}" document)

# The text at the path (keys and indices) given after `what`: present, a string, not empty, on
# one line; `what` names it in messages.
function(json_text out what)
  string(JSON type ERROR_VARIABLE error TYPE "${document}" ${ARGN})
  if(error)
    fail("${what} is missing")
  endif()
  if(NOT type STREQUAL "STRING")
    fail("${what} must be a string")
  endif()
  string(JSON value GET "${document}" ${ARGN})
  if(value STREQUAL "")
    fail("${what} is empty")
  endif()
  if(value MATCHES "[\n\r\t]")
    fail("${what} holds a line break or tab")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A C++ string literal of the text.
function(literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

string(JSON kinds_type ERROR_VARIABLE error TYPE "${document}" kinds)
if(error)
  fail("not a JSON object with a list `kinds` (${error})")
endif()
if(NOT kinds_type STREQUAL "ARRAY")
  fail("`kinds` must be a list")
endif()
string(JSON count LENGTH "${document}" kinds)
if(count EQUAL 0)
  fail("`kinds` is empty")
endif()

json_text(fallback_route "`fallback_route`" fallback_route)
if(NOT fallback_route MATCHES "^#/")
  fail("`fallback_route` must begin with #/")
endif()

set(languages sr en de)
set(seen "")
set(rows "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json_text(kind "kind number ${i}" kinds ${i} kind)
  if(NOT kind MATCHES "^[a-z][a-z_]*$")
    fail("kind \"${kind}\" must be lower-case letters and underscores")
  endif()
  if(kind IN_LIST seen)
    fail("kind \"${kind}\" appears twice")
  endif()
  list(APPEND seen "${kind}")

  json_text(table "the table of \"${kind}\"" kinds ${i} table)
  if(NOT table MATCHES "^(lq_notifications|lq_activity_alerts)$")
    fail("kind \"${kind}\": table \"${table}\" is not an alert table (lq_notifications, lq_activity_alerts)")
  endif()
  json_text(route "the route of \"${kind}\"" kinds ${i} route)
  if(NOT route MATCHES "^#/")
    fail("kind \"${kind}\": route must begin with #/")
  endif()

  string(JSON text_keys ERROR_VARIABLE error LENGTH "${document}" kinds ${i} text)
  if(error OR NOT text_keys EQUAL 3)
    fail("kind \"${kind}\": `text` must hold exactly sr, en and de")
  endif()
  string(JSON shell_keys ERROR_VARIABLE error LENGTH "${document}" kinds ${i} shell_text)
  if(error)
    set(shell_keys 0)
  endif()
  if(shell_keys GREATER 0)
    math(EXPR last_key "${shell_keys} - 1")
    foreach(k RANGE ${last_key})
      string(JSON language MEMBER "${document}" kinds ${i} shell_text ${k})
      if(NOT language IN_LIST languages)
        fail("kind \"${kind}\": `shell_text` has an unknown language \"${language}\"")
      endif()
    endforeach()
  endif()

  foreach(language IN LISTS languages)
    json_text(text "the ${language} text of \"${kind}\"" kinds ${i} text ${language})
    string(JSON shell_type ERROR_VARIABLE error TYPE "${document}" kinds ${i} shell_text ${language})
    if(NOT error)
      json_text(text "the ${language} shell text of \"${kind}\"" kinds ${i} shell_text ${language})
    endif()
    literal(${language}_literal "${text}")
  endforeach()
  literal(kind_literal "${kind}")
  literal(route_literal "${route}")
  string(APPEND rows "    {${kind_literal}, ${route_literal}, ${en_literal}, ${de_literal}, ${sr_literal}},\n")
endforeach()

literal(fallback_literal "${fallback_route}")
file(WRITE "${OUTPUT}.new"
"// Written by cmake/alert-kinds.cmake from config/alert-kinds.json: edit that file instead.
constexpr std::string_view kFallbackRoute = ${fallback_literal};
constexpr std::array<KindEntry, ${count}> kKinds{{
${rows}}};
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
