# Writes the manual pages pelunox(1) and pelunox-bridge(1) from the
# executables' own help texts: the general one, each mode's and the cli's
# manual, and the relay's, so that the pages say what the programs answer to
# --help. Each is gzipped beside it (<page>.gz), as Debian keeps its pages.
# Its ENVIRONMENT section is the README's list of the variables.
#   cmake -DEXE=<pelunox> -DOUT=<pelunox.1> -DBRIDGE_EXE=<pelunox-bridge>
#         -DBRIDGE_OUT=<pelunox-bridge.1> -DREADME=<README.md> -DVERSION=<x.y.z> -P man_page.cmake

function(help_of out)
  help_of_program(text ${EXE} ${ARGN})
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(help_of_program out exe)
  execute_process(COMMAND ${exe} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status
                  TIMEOUT 30)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "`${exe} ${ARGN}` failed (${status}): ${err}")
  endif()
  # roff: a backslash is written \e, and a line may not begin with a
  # control character.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(general --help)
help_of(manager manager --help)
help_of(web web --help)
help_of(stop stop --help)
help_of(upgrade upgrade --help)
help_of(cli cli --help)

# The ENVIRONMENT section from the README's list (between its
# "<!-- environment -->" marks), one item a variable or a group of them:
#   - `NAME`, `NAME`: what it does.
file(READ ${README} readme)
string(FIND "${readme}" "<!-- environment -->\n" from)
string(FIND "${readme}" "<!-- /environment -->" to)
if(from EQUAL -1 OR to EQUAL -1)
  message(FATAL_ERROR "${README} holds no environment list")
endif()
math(EXPR from "${from} + 21")
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${readme}" ${from} ${length} list)
string(REPLACE "\\" "\\e" list "${list}")
string(REGEX REPLACE "\n$" "" list "${list}")
# A semicolon of the text is no list separator here.
string(REPLACE ";" "@SEMICOLON@" list "${list}")
string(REPLACE "\n" ";" items "${list}")
set(environment "")
foreach(item IN LISTS items)
  if(NOT item MATCHES "^- (`[^:]+`): (.*)$")
    message(FATAL_ERROR "not an item of the environment list: ${item}")
  endif()
  set(names "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" names "${names}")
  string(REGEX REPLACE "`([^`]*)`" "\\\\fI\\1\\\\fR" text "${text}")
  string(REPLACE "@SEMICOLON@" ";" text "${text}")
  string(APPEND environment ".TP\n${names}\n${text}\n")
endforeach()

set(page ".TH PELUNOX 1 \"\" \"pelunox ${VERSION}\" \"User Commands\"
.SH NAME
pelunox \\- desktop workplace for AI agents
.SH SYNOPSIS
.B pelunox
[\\fBweb\\fR | \\fBcli\\fR | \\fBmanager\\fR | \\fBstop\\fR | \\fBupgrade\\fR] [\\fIflags\\fR]
.SH DESCRIPTION
.nf
${general}.fi
.SH MANAGER
.nf
${manager}.fi
.SH WEB
.nf
${web}.fi
.SH STOP
.nf
${stop}.fi
.SH UPGRADE
.nf
${upgrade}.fi
.SH CLI
.nf
${cli}.fi
.SH FILES
.TP
.I $XDG_DATA_HOME/pelunox
(else \\fI~/.local/share/pelunox\\fR; \\fBPELUNOX_DATA_DIR\\fR names another) the data folder: chats,
settings, provider keys, sign-ins, and the files below.
.TP
.I $XDG_DATA_HOME/pelunox/manager.lock
the running manager's lock: its process, port and host.
.TP
.I $XDG_DATA_HOME/pelunox/manager.log
the log of a manager started in the background (\\fBmanager.log.1\\fR to \\fB.3\\fR the older ones).
.TP
.I $XDG_DATA_HOME/pelunox/config
settings and the model providers (\\fBproviders.json\\fR).
.TP
.I $XDG_DATA_HOME/pelunox/activity/sessions
the chats, one file each.
.TP
.I $XDG_CONFIG_HOME/pelunox/api.token
(else \\fI~/.config/pelunox/api.token\\fR) the credential the interface, the cli and scripts reach the
manager with.
.TP
.I $XDG_CONFIG_HOME/pelunox/protect.key
(else \\fI~/.config/pelunox/protect.key\\fR) the key the stored secrets are encrypted with.
.TP
.I bin/../share/pelunox-web
beside the executable: the web interface the manager serves (\\fBPELUNOX_DIST\\fR names another).
.SH ENVIRONMENT
${environment}.SH VERSION
${VERSION}
")

help_of_program(bridge ${BRIDGE_EXE} --help)
set(bridge_page ".TH PELUNOX-BRIDGE 1 \"\" \"pelunox ${VERSION}\" \"User Commands\"
.SH NAME
pelunox-bridge \\- relay that connects PeluNox managers to the user's other devices
.SH SYNOPSIS
.B pelunox-bridge
[\\fB--help\\fR | \\fB--version\\fR]
.SH DESCRIPTION
.nf
${bridge}.fi
.SH SEE ALSO
.BR pelunox (1)
.SH VERSION
${VERSION}
")

function(write_page file text)
  file(WRITE ${file} "${text}")
  # -n: no name or time in the archive, so that the same page gives the same bytes.
  execute_process(COMMAND gzip -9 -n -f -k ${file} RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()

write_page(${OUT} "${page}")
write_page(${BRIDGE_OUT} "${bridge_page}")
