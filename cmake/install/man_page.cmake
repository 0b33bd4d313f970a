# Writes the manual page pelunox(1) from the executable's own help texts:
# the general one, each mode's and the cli's manual, so that the page says
# what the program answers to --help.
#   cmake -DEXE=<pelunox> -DOUT=<pelunox.1> -DVERSION=<x.y.z> -P man_page.cmake

function(help_of out)
  execute_process(COMMAND ${EXE} ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status
                  TIMEOUT 30)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "`pelunox ${ARGN}` failed (${status}): ${err}")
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
(else \\fI~/.local/share/pelunox\\fR) the data folder: chats, settings, provider keys, sign-ins,
\\fBmanager.log\\fR and \\fBmanager.lock\\fR; \\fBPELUNOX_DATA_DIR\\fR names another one.
.TP
.I $XDG_CONFIG_HOME/pelunox/protect.key
(else \\fI~/.config/pelunox/protect.key\\fR) the key the stored secrets are encrypted with.
.SH VERSION
${VERSION}
")
file(WRITE ${OUT} "${page}")
