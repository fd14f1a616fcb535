# Which error tables the build takes (cmake -P, with KESTO_SOURCE, WORK and
# GENERATOR): the project in tables/ configured on copies of the English
# table, as German and Japanese tables with an id left out, with one added,
# and whole. Only the whole ones configure; a refusal names the table and
# the id.
set(english ${KESTO_SOURCE}/ui/bridge/errors/ERR_ENG.txt)
file(READ ${english} whole)
# Some text of an id, then the table without that line.
string(REGEX MATCH "\n5053\t[^\n]*\n" no_paper "${whole}")
string(REPLACE "${no_paper}" "\n" lacking "${whole}")
set(added "${whole}5099\tEin Text, den die englische Tabelle nicht hat.\n")

function(configure_with name german japanese expect)
  set(folder ${WORK}/${name})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/ERR_ENG.txt "${whole}")
  file(WRITE ${folder}/ERR_GER.txt "${german}")
  file(WRITE ${folder}/ERR_JPN.txt "${japanese}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${KESTO_SOURCE}/ui/bridge/tests/tables -B ${WORK}/build
      "-G${GENERATOR}" -DKESTO_SOURCE=${KESTO_SOURCE} -DTABLES=${folder}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "accepted")
    if(failed)
      message(SEND_ERROR "${name}: refused\n${err}")
    endif()
  elseif(NOT failed)
    message(SEND_ERROR "${name}: accepted, expected the refusal \"${expect}\"")
  else()
    string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
    string(FIND "${said}" "${expect}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: refused, but not with \"${expect}\":\n${err}")
    endif()
  endif()
endfunction()

configure_with(german-lacks "${lacking}" "${whole}" "${WORK}/german-lacks/ERR_GER.txt: not the ids of ERR_ENG.txt (lacks: 5053; not in it: )")
configure_with(japanese-adds "${whole}" "${added}" "${WORK}/japanese-adds/ERR_JPN.txt: not the ids of ERR_ENG.txt (lacks: ; not in it: 5099)")
configure_with(whole "${whole}" "${whole}" accepted)
