# cmake -DLICENSE=... -DCOPYRIGHT=... -P CopyrightMatches.cmake: the Debian
# copyright file must carry LICENSE's notice and licence text, word for word.
file(READ ${LICENSE} license)
file(READ ${COPYRIGHT} copyright)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "${LICENSE}: no copyright notice")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
# The machine-readable form: each line indented, blank lines as " .".
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text " ${text}")
string(FIND "${copyright}" "Copyright: ${holder}\nLicense: Expat\n" at_notice)
string(FIND "${copyright}" "License: Expat\n${text}\n" at_text)
if(at_notice EQUAL -1 OR at_text EQUAL -1)
  message(FATAL_ERROR "${COPYRIGHT} does not carry the notice and the text of ${LICENSE}")
endif()
